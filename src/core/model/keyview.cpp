// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/keyview.h"

#include "core/base/fit.h"

namespace KeyView {

QImage PreviewCopy::composite(const Keyer &keyer, QRgb key, int threads) const
{
    QImage out;
    return keyer.key(m_photo, m_background, key, out, threads) ? out : QImage();
}

void PreviewCopy::take(const QImage &photo, const QImage &background, QSize box)
{
    if (!isNull() && photo.cacheKey() == m_photoKey && background.cacheKey() == m_backgroundKey
        && box == m_box)
        return;
    m_photoKey = photo.cacheKey();
    m_backgroundKey = background.cacheKey();
    m_box = box;
    // Scaled to one size (the photo's preview size) and kept in the photo's 32-bit format, as the
    // keyers want.
    const QSize size = Fit::previewSize(photo.size(), box);
    m_photo
        = photo.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(photo.format());
    m_background = background.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(background.format());
    m_background.setColorSpace(background.colorSpace());
}

} // namespace KeyView
