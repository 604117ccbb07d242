// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entries for the decoders built on their own libraries: arbitrary bytes straight into
// libheif (FUZZ_HEIF) or LibRaw (FUZZ_RAW) through our codec, then through the photo loader, with
// the promises of each checked.

#include "core/codecs/heifcodec.h"
#include "core/codecs/photo.h"
#include "core/codecs/rawcodec.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// As in fuzz_load: a few milliseconds an input, and the refusal above the cap is the real one.
constexpr qint64 FuzzMaxPixels = 1'000'000;

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_codecs: broken promise: %s\n", what);
        std::abort();
    }
}

void checkDecoded(const Codec::Decoded &decoded, const char *what)
{
    if (!decoded.ok())
        return;
    require(decoded.image.format() == QImage::Format_RGB32 || decoded.image.format() == QImage::Format_ARGB32,
        what);
    require(qint64(decoded.image.width()) * decoded.image.height() <= FuzzMaxPixels, what);
}

void checkLoaded(const Photo::Loaded &loaded, const char *what)
{
    require(loaded.ok() == loaded.reason.isEmpty(), what);
    require(!loaded.ok() || qint64(loaded.image.width()) * loaded.image.height() <= FuzzMaxPixels, what);
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(quiet);
    // Qt's threads without glib's event loop: glib's slice allocator keeps its chunks where
    // LeakSanitizer does not look, so each thread Qt's pool started for a large image (a GIF
    // 1 pixel wide and 8000 high, say) was reported as a leak.
    qputenv("QT_NO_GLIB", "1");
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QSize atLeast(37, 23);
    QSize full;
    // The header readers and the icon read through a file as through memory.
    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
#if defined(FUZZ_HEIF)
    require(HeifCodec::uprightSize(file) == HeifCodec::uprightSize(bytes), "heif header from a file");
    checkDecoded(HeifCodec::decode(bytes, FuzzMaxPixels, 1), "heif decode");
    const Codec::Decoded small = HeifCodec::decodeThumbnail(bytes, atLeast, FuzzMaxPixels, &full);
    checkDecoded(small, "heif thumbnail");
    require(!small.ok() || qint64(full.width()) * full.height() <= FuzzMaxPixels, "heif full size");
#elif defined(FUZZ_RAW)
    const RawCodec::Header header = RawCodec::header(bytes);
    require(header.size.isEmpty() || RawCodec::memoryNeeded(header) > 0, "raw memory");
    // Not compared with the header from memory: LibRaw 0.20 reads memory it never set on some
    // crafted files, so two reads of one file can differ.
    (void)RawCodec::header(file);
    checkDecoded(RawCodec::preview(file, atLeast, FuzzMaxPixels, &full), "raw preview from a file");
    checkDecoded(RawCodec::develop(bytes, FuzzMaxPixels), "raw develop");
    const Codec::Decoded quick = RawCodec::preview(bytes, atLeast, FuzzMaxPixels, &full);
    checkDecoded(quick, "raw preview");
#else
#error "define FUZZ_HEIF or FUZZ_RAW"
#endif
    checkLoaded(Photo::loadFromData(bytes, FuzzMaxPixels), "photo");
    const Photo::Loaded thumb = Photo::thumbnailFromData(bytes, atLeast, FuzzMaxPixels);
    checkLoaded(thumb, "thumbnail");
    require(!thumb.ok() || thumb.image.size() == atLeast, "thumbnail size");
    return 0;
}
