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

    /// The copy keyed by `keyer` against its background; null when memory runs out.
    QImage composite(const Keyer &keyer, QRgb key, int threads = 0) const;
    /// The copy's matte (Keyer::matte).
    QImage matte(const Keyer &keyer, QRgb key, int threads = 0) const
    {
        return keyer.matte(m_photo, key, threads);
    }

private:
    qint64 m_photoKey = 0, m_backgroundKey = 0;
    QSize m_box;
    QImage m_photo, m_background;
};

} // namespace KeyView
