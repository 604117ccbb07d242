// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/pixels.h"

#include "core/base/areascale.h"
#include "core/base/bands.h"
#include "core/base/imagemetadata.h"

#include <QColorTransform>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Pixels {
namespace {

// Qt splits a conversion over its pool from 2 × 65536 pixels on; below, it converts in place.
constexpr qint64 QtAlone = 2 * 65536 - 1;

// Qt's raster engine splits a fill over its pool from 96 spans on; a picture painted scaled comes
// in at most a few spans a row, so bands of this many rows are filled alone.
constexpr int RowsPaintedAlone = 16;

// From this many pixels on, Qt smooth-scales any 32-bit picture by its area-average scale.
constexpr qint64 QtScalesByArea = qint64(1) << 20;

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

QImage scaled(const QImage &image, QSize size, int threads)
{
    if (image.isNull() || size.isEmpty())
        return QImage();
    if (image.size() == size)
        return image;
    QImage out;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        out = AreaScale::scaled(image, size, threads);
        break;
    default: {
        if (image.depth() > 32)
            return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Qt takes its area-average scale too, through one of the two formats it has it for and
        // back, when a side comes to less than half (its painting is bilinear only) and for a
        // picture of a megapixel or more (to scale it on its pool); otherwise it paints the
        // picture scaled, as here in bands.
        const bool belowHalf = 2 * size.width() < image.width() || 2 * size.height() < image.height();
        if (belowHalf || qint64(image.width()) * image.height() >= QtScalesByArea) {
            QImage source = converted(image,
                image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32,
                threads);
            if (source.isNull())
                return source;
            out = converted(AreaScale::scaled(source, size, threads), image.format(), threads);
            break;
        }
        if (image.depth() != 32)
            return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out = QImage(size, image.format());
        if (out.isNull())
            return out;
        out.fill(0);
        const QTransform scale
            = QImage::trueMatrix(QTransform::fromScale(double(size.width()) / image.width(),
                                     double(size.height()) / image.height()),
                image.width(), image.height());
        if (!paint(
                out,
                [&](QPainter &painter) {
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.setRenderHint(QPainter::SmoothPixmapTransform);
                    painter.setTransform(scale);
                    painter.drawImage(QPoint(0, 0), image);
                },
                threads))
            return QImage();
        break;
    }
    }
    if (!out.isNull())
        ImageMetadata::copy(out, image);
    return out;
}

bool paint(QImage &target, const std::function<void(QPainter &)> &paint, int threads)
{
    uchar *bits = target.bits();
    if (!bits)
        return false;
    const int width = target.width(), height = target.height();
    const qsizetype bytesPerLine = target.bytesPerLine();
    const QImage::Format format = target.format();
    std::atomic<bool> failed { false };
    Bands::forEach(height, qint64(width) * height, threads, [&](int y0, int y1) {
        // A view of the whole picture, so that each band's painter has the picture's coordinates.
        QImage whole(bits, width, height, bytesPerLine, format);
        whole.setDevicePixelRatio(target.devicePixelRatio());
        whole.setColorSpace(target.colorSpace());
        QPainter painter(&whole);
        if (!painter.isActive()) {
            failed = true;
            return;
        }
        for (int y = y0; y < y1; y += RowsPaintedAlone) {
            painter.save();
            painter.setClipRect(QRect(0, y, width, std::min(RowsPaintedAlone, y1 - y)));
            paint(painter);
            painter.restore();
        }
    });
    return !failed;
}

} // namespace Pixels
