// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/keyview.h"

#include "core/base/fit.h"
#include "core/key/cutout.h"
#include "core/key/edges.h"
#include "core/key/softkey.h"

namespace KeyView {

QImage matte(const Settings &settings, const QImage &photo, QRgb key, int threads)
{
    if (settings.keyer.isSoft())
        return Soft::matte(photo, key, settings.keyer.soft, threads);
    const QImage cut = Cutout::rule(photo, key, settings.keyer.edges, threads);
    if (cut.isNull())
        return QImage();
    QImage grey(cut.size(), QImage::Format_Grayscale8);
    if (grey.isNull())
        return QImage();
    for (int y = 0; y < cut.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(cut.constScanLine(y));
        uchar *out = grey.scanLine(y);
        for (int x = 0; x < cut.width(); ++x)
            out[x] = uchar(255 - qAlpha(in[x]));
    }
    return grey;
}

QImage composite(
    const Settings &settings, const QImage &photo, const QImage &background, QRgb key, int threads)
{
    QImage out;
    const bool keyed = settings.keyer.isSoft()
        ? Soft::key(photo, background, key, out, settings.keyer.soft, threads)
        : Edges::key(photo, background, key, out, settings.keyer.edges, threads);
    return keyed ? out : QImage();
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
