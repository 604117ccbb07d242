// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/codecs/owncodecs.h"

#include "core/codecs/heifcodec.h"
#include "core/codecs/rawcodec.h"

#include <QBuffer>

#include <algorithm>

namespace Photo::Own {

QByteArray kindOf(const QByteArray &sniffed, const QByteArray &bytes)
{
    if (sniffed == "heif" || sniffed == "raw")
        return sniffed;
    if (sniffed == "tiff") {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        if (RawCodec::namesCamera(buffer) && (!RawCodec::available() || RawCodec::isRaw(bytes)))
            return "raw";
    }
    return QByteArray();
}

QByteArray kindOf(const QByteArray &sniffed, QIODevice &file)
{
    if (sniffed == "heif" || sniffed == "raw")
        return sniffed;
    if (sniffed == "tiff" && RawCodec::namesCamera(file)) {
        if (!RawCodec::available())
            return "raw";
        const RawCodec::Header header = RawCodec::header(file);
        if (header.size.isValid() || header.readerFailed)
            return "raw";
    }
    return QByteArray();
}

QSize uprightSize(const QByteArray &kind, QIODevice &file)
{
    if (kind == "heif")
        return HeifCodec::uprightSize(file);
    if (kind == "raw")
        return RawCodec::header(file).size;
    return QSize();
}

qint64 memoryNeeded(const QByteArray &kind, QIODevice &file, QSize thumbnail)
{
    const qint64 fileBytes = file.size();
    if (kind == "heif") {
        const QSize size = HeifCodec::uprightSize(file);
        return size.isEmpty() ? 0 : fileBytes + HeifCodec::memoryNeeded(qint64(size.width()) * size.height());
    }
    if (kind == "raw") {
        const RawCodec::Header header = RawCodec::header(file);
        if (header.size.isEmpty())
            return 0;
        // LibRaw's own state, about 1 MB, beside the picture.
        constexpr qint64 LibRawState = 1 << 20;
        // The preview decodes shrunk as for decode() below: it, our copy and the turned one.
        if (thumbnail.isValid() && header.preview.isValid()) {
            const QSize want = thumbnail * 2;
            int denom = 1;
            while (denom < 8 && header.preview.width() / (denom * 2) >= std::min(want.width(), want.height())
                && header.preview.height() / (denom * 2) >= std::min(want.width(), want.height()))
                denom *= 2;
            const qint64 pixels
                = qint64(header.preview.width() / denom + 1) * (header.preview.height() / denom + 1);
            // An icon reads the preview alone (rawIcon()), the whole file only when that fails.
            return header.previewBytes + LibRawState + pixels * 12;
        }
        return fileBytes + LibRawState + RawCodec::memoryNeeded(header);
    }
    return 0;
}

Codec::Decoded rawIcon(
    const QByteArray &sniffed, QIODevice &file, QSize thumbnail, qint64 maxPixels, QSize *fullSize)
{
    if (sniffed != "raw" && !(sniffed == "tiff" && RawCodec::namesCamera(file)))
        return Codec::failed(Codec::Decoded::Status::Damaged);
    // Twice the icon, as for a JPEG, so the last fast scale looks like a smooth one.
    return RawCodec::preview(file, thumbnail * 2, maxPixels, fullSize);
}

Codec::Decoded decode(
    const QByteArray &kind, const QByteArray &bytes, QSize thumbnail, qint64 maxPixels, QSize *fullSize)
{
    if (kind == "heif") {
        if (thumbnail.isValid())
            return HeifCodec::decodeThumbnail(bytes, thumbnail, maxPixels, fullSize);
        Codec::Decoded whole = HeifCodec::decode(bytes, maxPixels);
        if (fullSize)
            *fullSize = whole.size;
        return whole;
    }
    if (kind == "raw") {
        if (thumbnail.isValid()) {
            // Twice the icon, as for a JPEG, so the last fast scale looks like a smooth one.
            Codec::Decoded quick = RawCodec::preview(bytes, thumbnail * 2, maxPixels, fullSize);
            // No preview, or none that can be read: the photo itself still may be.
            if (quick.ok() || quick.status != Codec::Decoded::Status::Damaged)
                return quick;
        }
        Codec::Decoded whole = RawCodec::develop(bytes, maxPixels);
        if (fullSize)
            *fullSize = whole.size;
        return whole;
    }
    return Codec::failed(Codec::Decoded::Status::Damaged);
}

} // namespace Photo::Own
