// SPDX-License-Identifier: GPL-3.0-or-later
// What needs no libheif; the rest is the HEIF module's (heifmodule.cpp, see codecmodules.h).
#include "core/codecs/heifcodec.h"

#include "core/codecs/codecmodules.h"

#include <algorithm>
#include <cstring>

namespace HeifCodec {
namespace {

// libheif keeps the picture in its own planes: RGB(A) interleaved, 8 bits a sample, and the
// YCbCr planes it was converted from until the conversion ends.
constexpr qint64 DecodeBytesPerPixel = 4 + 2;
// Our 32-bit copy beside it.
constexpr qint64 CopyBytesPerPixel = 4;

Codec::Decoded unavailable(const QString &reason)
{
    return Codec::failed(Codec::Decoded::Status::Unavailable, reason);
}

} // namespace

bool sniff(const QByteArray &head)
{
    // An ISO media file starts with its 'ftyp' box: size, "ftyp", the major brand, a version,
    // then compatible brands. Phones name HEIF's brands major; other writers list them after.
    if (head.size() < 12 || std::memcmp(head.constData() + 4, "ftyp", 4) != 0)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    const qint64 boxSize = qint64(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    static const char *const brands[]
        = { "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis" };
    const qint64 end = std::min<qint64>(head.size(), boxSize);
    for (qint64 at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        for (const char *brand : brands)
            if (std::memcmp(head.constData() + at, brand, 4) == 0)
                return true;
    }
    return false;
}

QSize uprightSize(const QByteArray &bytes)
{
    const CodecModules::Heif *module = CodecModules::heif();
    return module ? module->uprightSizeOfBytes(bytes) : QSize();
}

QSize uprightSize(QIODevice &file)
{
    const CodecModules::Heif *module = CodecModules::heif();
    return module ? module->uprightSizeOfFile(file) : QSize();
}

qint64 memoryNeeded(qint64 pixels)
{
    return pixels * (DecodeBytesPerPixel + CopyBytesPerPixel);
}

Codec::Decoded decode(const QByteArray &bytes, qint64 maxPixels, int threads)
{
    QString reason;
    const CodecModules::Heif *module = CodecModules::heif(&reason);
    return module ? module->decode(bytes, maxPixels, threads) : unavailable(reason);
}

Codec::Decoded decodeThumbnail(const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize)
{
    QString reason;
    const CodecModules::Heif *module = CodecModules::heif(&reason);
    return module ? module->decodeThumbnail(bytes, atLeast, maxPixels, fullSize) : unavailable(reason);
}

} // namespace HeifCodec
