// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/key/cutout.h"

#include "core/base/imagemetadata.h"
#include "core/base/pixels.h"
#include "core/key/keying.h"

#include <QColorSpace>

#include <cstdlib>

namespace Cutout {

namespace {

void freeZeros(void *memory)
{
    std::free(memory);
}

} // namespace

QImage rulePremultiplied(const QImage &src, QRgb key, const Edges::Settings &edges, int threads)
{
    return rulePremultiplied(src, std::vector<QRgb> { key }, edges, threads);
}

QImage rulePremultiplied(
    const QImage &src, const std::vector<QRgb> &keys, const Edges::Settings &edges, int threads)
{
    const bool empty = src.width() == 0 || src.height() == 0;
    if (!empty && !Keying::is32Bit(src.format()))
        return QImage();
    if (empty || Keying::classify(Keying::firstKey(keys)) == Keying::KeyClass::Neither)
        return Pixels::converted(src, QImage::Format_ARGB32_Premultiplied, threads);
    // The photo keyed against nothing by the keying itself: an opaque 32-bit pixel is a valid
    // premultiplied one, a replaced pixel becomes the clear background, and the clean edges'
    // blend of all four bytes with it is the subject's share, premultiplied.
    QImage photo = src.format() == QImage::Format_ARGB32
        ? Pixels::converted(src, QImage::Format_ARGB32_Premultiplied, threads)
        : src;
    const QImage subject(photo.constBits(), photo.width(), photo.height(), photo.bytesPerLine(),
        QImage::Format_ARGB32_Premultiplied);
    // calloc's zero pages cost no memory while they are only read.
    const qsizetype stride = qsizetype(src.width()) * 4;
    void *zeros = std::calloc(size_t(stride) * size_t(src.height()), 1);
    const QImage clear(static_cast<uchar *>(zeros), src.width(), src.height(), stride,
        QImage::Format_ARGB32_Premultiplied, freeZeros, zeros);
    QImage out;
    if (subject.isNull() || clear.isNull() || !Edges::key(subject, clear, keys, out, edges, threads))
        return QImage();
    ImageMetadata::copy(out, src);
    return out;
}

QImage rule(const QImage &src, QRgb key, const Edges::Settings &edges, int threads)
{
    return rule(src, std::vector<QRgb> { key }, edges, threads);
}

QImage rule(const QImage &src, const std::vector<QRgb> &keys, const Edges::Settings &edges, int threads)
{
    const QImage premultiplied = rulePremultiplied(src, keys, edges, threads);
    return Pixels::converted(premultiplied, QImage::Format_ARGB32, threads);
}

} // namespace Cutout
