// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/pixels.h"

#include "core/base/bands.h"
#include "core/base/imagemetadata.h"

#include <QColorTransform>

#include <algorithm>
#include <cstring>

namespace Pixels {
namespace {

// Qt splits a conversion over its pool from 2 × 65536 pixels on; below, it converts in place.
constexpr qint64 QtAlone = 2 * 65536 - 1;

int rowsAlone(int width)
{
    return int(std::max<qint64>(1, QtAlone / std::max(1, width)));
}

bool hasTable(QImage::Format format)
{
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB
        || format == QImage::Format_Indexed8;
}

} // namespace

QImage converted(const QImage &image, QImage::Format format, int threads)
{
    if (image.isNull() || image.format() == format)
        return image;
    if (hasTable(format) || hasTable(image.format()))
        return image.convertToFormat(format);
    QImage out(image.size(), format);
    if (out.isNull())
        return out;
    const int width = image.width(), step = rowsAlone(width);
    bool short_ = false;
    Bands::forEach(image.height(), qint64(width) * image.height(), threads, [&](int y0, int y1) {
        for (int y = y0; y < y1; y += step) {
            const int rows = std::min(step, y1 - y);
            const QImage view(image.constScanLine(y), width, rows, image.bytesPerLine(), image.format());
            const QImage piece = view.convertToFormat(format);
            if (piece.isNull()) {
                short_ = true;
                return;
            }
            const size_t bytes = size_t(std::min(piece.bytesPerLine(), out.bytesPerLine()));
            for (int r = 0; r < rows; ++r)
                std::memcpy(out.scanLine(y + r), piece.constScanLine(r), bytes);
        }
    });
    if (short_)
        return QImage();
    ImageMetadata::copy(out, image);
    return out;
}

bool toColourSpace(QImage &image, const QColorSpace &space, int threads)
{
    if (image.isNull() || !space.isValid() || !image.colorSpace().isValid() || image.colorSpace() == space)
        return true;
    const QColorTransform transform = image.colorSpace().transformationToColorSpace(space);
    // The pixels are written where they are: the picture must be ours alone first.
    uchar *bits = image.bits();
    if (!bits)
        return false;
    const int width = image.width(), step = rowsAlone(width);
    Bands::forEach(image.height(), qint64(width) * image.height(), threads, [&](int y0, int y1) {
        for (int y = y0; y < y1; y += step) {
            QImage view(bits + qsizetype(y) * image.bytesPerLine(), width, std::min(step, y1 - y),
                image.bytesPerLine(), image.format());
            view.applyColorTransform(transform);
        }
    });
    image.setColorSpace(space);
    return true;
}

} // namespace Pixels
