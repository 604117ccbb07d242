// SPDX-License-Identifier: GPL-3.0-or-later
#include "owncodecs.h"

#include "heifcodec.h"
#include "rawcodec.h"

namespace Photo::Own {

// Routes HEIF and raw photos to HeifCodec or RawCodec. kindOf() settles the kind from the sniffed
// format and the bytes, and the other functions branch on that kind, so it is needed first. A kind
// they do not know gives an empty size, zero bytes or a Damaged result.
QByteArray kindOf(const QByteArray &sniffed, const QByteArray &bytes)
{
    if (sniffed == "heif" || sniffed == "raw")
        return sniffed;
    if (sniffed == "tiff" && RawCodec::isRaw(bytes))
        return "raw";
    return QByteArray();
}

QSize uprightSize(const QByteArray &kind, const QByteArray &bytes)
{
    if (kind == "heif")
        return HeifCodec::uprightSize(bytes);
    if (kind == "raw")
        return RawCodec::header(bytes).size;
    return QSize();
}

qint64 memoryNeeded(const QByteArray &kind, const QByteArray &bytes, QSize thumbnail)
{
    if (kind == "heif") {
        const QSize size = HeifCodec::uprightSize(bytes);
        return size.isEmpty() ? 0
                              : bytes.size() + HeifCodec::memoryNeeded(qint64(size.width()) * size.height());
    }
    if (kind == "raw") {
        // The header alone decides the estimate. With a thumbnail wanted, a 1600 × 1200 preview
        // adds 1600 * 1200 * 8 = 15,360,000 bytes to the file's own.
        const RawCodec::Header header = RawCodec::header(bytes);
        if (header.size.isEmpty())
            return 0;
        // A preview's JPEG, its decode and the turned copy.
        if (thumbnail.isValid() && header.preview.isValid())
            return bytes.size() + qint64(header.preview.width()) * header.preview.height() * 8;
        return bytes.size() + RawCodec::memoryNeeded(header);
    }
    return 0;
}

Codec::Decoded decode(
    const QByteArray &kind, const QByteArray &bytes, QSize thumbnail, qint64 maxPixels, QSize *fullSize)
{
    if (kind == "heif") {
        if (thumbnail.isValid())
            return HeifCodec::decodeThumbnail(bytes, thumbnail, maxPixels, fullSize);
        Codec::Decoded whole = HeifCodec::decode(bytes, maxPixels);
        // A whole decode is its own full size; for thumbnails the codec is handed the pointer
        // instead.
        if (fullSize)
            *fullSize = whole.size;
        return whole;
    }
    if (kind == "raw") {
        // Only a Damaged preview falls through to develop(), which is not told the thumbnail size,
        // so callers must not count on a small picture. Other failures return at once.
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
