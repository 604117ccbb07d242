// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/fit.h"
#include "core/base/pixels.h"

#include <algorithm>

namespace Fit {

QImage stretchBackground(const QImage &background, QSize size)
{
    if (background.isNull() || size.isEmpty())
        return QImage();
    if (background.size() == size)
        return background;
    return background.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QImage fillBackground(const QImage &background, QSize size)
{
    if (background.isNull() || size.isEmpty())
        return QImage();
    // The part of the background that ends up in the picture, cut before scaling so that a
    // panorama behind a portrait is not first scaled whole. Its size is the photo's, divided by
    // the scale that makes the background cover the photo.
    const double bw = background.width(), bh = background.height();
    const double scale = std::max(size.width() / bw, size.height() / bh);
    const double cropW = std::min(bw, size.width() / scale);
    const double cropH = std::min(bh, size.height() / scale);
    const QRect crop(qRound((bw - cropW) / 2), qRound((bh - cropH) / 2), std::max(1, qRound(cropW)),
        std::max(1, qRound(cropH)));
    QImage part = crop.size() == background.size() ? background : background.copy(crop);
    if (part.size() == size)
        return part;
    QImage scaled = Pixels::scaled(part, size);
    if (scaled.isNull())
        return scaled;
    // Smooth scaling hands an ARGB32 picture back premultiplied.
    if (scaled.format() != background.format())
        scaled = Pixels::converted(scaled, background.format());
    return scaled;
}

QImage fitBackground(const QImage &background, QSize size, Mode mode)
{
    return mode == Mode::Fill ? fillBackground(background, size) : stretchBackground(background, size);
}

namespace {
QColorSpace orSrgb(const QColorSpace &space)
{
    return space.isValid() ? space : QColorSpace(QColorSpace::SRgb);
}
} // namespace

bool sameColourSpace(const QColorSpace &a, const QColorSpace &b)
{
    return orSrgb(a) == orSrgb(b);
}

QImage backgroundFor(const QImage &background, QSize size, const QColorSpace &space, Mode mode)
{
    if (background.isNull() || size.isEmpty() || sameColourSpace(background.colorSpace(), space))
        return fitBackground(background, size, mode);
    // Convert whichever of the photo and its fit has fewer pixels. Each pixel converts on its
    // own, so for a stretch, which only picks pixels, the order does not change the result; a
    // fill's smooth scaling blends neighbours, so there the order can shift a colour slightly.
    const bool fitFirst
        = qint64(size.width()) * size.height() < qint64(background.width()) * background.height();
    QImage image = fitFirst ? fitBackground(background, size, mode) : background;
    image.setColorSpace(orSrgb(background.colorSpace()));
    if (!Pixels::toColourSpace(image, orSrgb(space)))
        return QImage();
    return fitFirst ? image : fitBackground(image, size, mode);
}

QSize previewSize(QSize image, QSize box)
{
    return image.scaled(box, Qt::KeepAspectRatio);
}

QImage previewImage(const QImage &image, QSize box)
{
    if (image.isNull())
        return QImage();
    if (box.isEmpty())
        return QImage();
    // At least a pixel a side, as QImage::scaled() gives it.
    return Pixels::scaled(image, image.size().scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
}

} // namespace Fit
