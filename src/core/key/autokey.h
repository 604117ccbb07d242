// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

/// Finding the key colour in the photo itself, for shoots where nobody clicks.
namespace AutoKey {

struct Found {
    QRgb key = 0;
    QString reason; ///< why no key colour was found; empty when `key` is one
    bool ok() const { return reason.isEmpty(); }
};

/// The backdrop's typical colour, as a click on its most ordinary part would give it: the
/// per-channel median of the pixels that the key rule takes for green (or blue) backdrop,
/// green or blue being whichever of the two covers more of the photo, and of those the larger
/// group of one colour where a garment of the backdrop's hue (denim before blue) forms another.
/// The border is not used, since it is often the darkest, vignetted part of the cloth and the
/// subject may touch it. A photo where neither covers a tenth of the picture has no backdrop to
/// key, nor one where no large region of one green or blue reaches the frame's edge (a
/// landscape, a sunset, a news set); one the key leaves not a thousandth of has no subject.
Found find(const QImage &photo);

/// The share of the frame, 0 to 1, that the key rule takes for backdrop by `key`, from a sample
/// of some 65 000 pixels: what a report says was keyed.
double keyedShare(const QImage &photo, QRgb key);

/// keyedShare() gathered band by band, for a photo that is never whole: every Step-th pixel of
/// every Step-th row.
class Share
{
public:
    static constexpr int Step = 16;
    /// `rows` are the photo's rows from `firstRow` on, before they are keyed.
    void add(const QImage &rows, int firstRow, QRgb key);
    double share() const { return m_seen > 0 ? double(m_keyed) / double(m_seen) : 0; }

private:
    qint64 m_keyed = 0, m_seen = 0;
};

} // namespace AutoKey
