// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/settings.h"

#include <QImage>
#include <QRgb>
#include <QSize>

/// What the window shows while a key is tuned: the matte as grey, and the composite of a copy
/// the size of the preview, keyed again at every step of a slider.
namespace KeyView {

/// The settings' keyer's matte of `photo` by `key`, as grey (Format_Grayscale8), 255 where the
/// background shows through whole: the soft keyer's matte, or 255 less the rule's cutout alpha
/// (its 0/1 matte with hard edges, the softened one with clean edges). Null when memory runs out.
QImage matte(const Settings &settings, const QImage &photo, QRgb key, int threads = 0);

/// The settings' keyer applied to `photo` against `background` (of its size) by `key`; null
/// when the sizes differ or memory runs out.
QImage composite(
    const Settings &settings, const QImage &photo, const QImage &background, QRgb key, int threads = 0);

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

    QImage composite(const Settings &settings, QRgb key, int threads = 0) const
    {
        return KeyView::composite(settings, m_photo, m_background, key, threads);
    }
    QImage matte(const Settings &settings, QRgb key, int threads = 0) const
    {
        return KeyView::matte(settings, m_photo, key, threads);
    }

private:
    qint64 m_photoKey = 0, m_backgroundKey = 0;
    QSize m_box;
    QImage m_photo, m_background;
};

} // namespace KeyView
