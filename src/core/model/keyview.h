// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/key/keyer.h"

#include <QImage>
#include <QRgb>
#include <QSize>

/// What the window shows while a key is tuned: the composite of a copy the size of the preview,
/// keyed again at every step of a slider.
namespace KeyView {

/// A photo and its fitted background scaled to the preview's size, kept while they are the same
/// pictures: a slider step keys some 400 × 300 pixels, not the whole photo.
class PreviewCopy
{
public:
    /// Takes copies of `photo` and `background` (the photo's size) scaled into `box`, unless the
    /// copies in hand were made from these very pictures.
    void take(const QImage &photo, const QImage &background, QSize box);
    bool isNull() const { return m_photo.isNull() || m_background.isNull(); }
    const QImage &photo() const { return m_photo; }
    const QImage &background() const { return m_background; }

    /// The copy keyed by `keyer` against its background by `key`, given for the whole photo (its
    /// key points and clean plate taken to the copy's size); null when memory runs out.
    QImage composite(const Keyer &keyer, const Keying::Backdrop &key, int threads = 0) const;
    /// The copy's matte (Keyer::matte).
    QImage matte(const Keyer &keyer, const Keying::Backdrop &key, int threads = 0) const;

private:
    /// `key` at the copy's size.
    Keying::Backdrop scaled(const Keying::Backdrop &key) const;

    qint64 m_photoKey = 0, m_backgroundKey = 0;
    QSize m_box, m_photoSize;
    QImage m_photo, m_background;
    mutable qint64 m_plateKey = 0;
    mutable QImage m_plate; ///< the last clean plate, at the copy's size
};

} // namespace KeyView
