// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry: arbitrary bytes through the photo loader and the window's quick JPEG picture,
// and whatever decodes through the fit and the keying, as the window does with a photo from disk.

#include "core/base/fit.h"
#include "core/codecs/jpegcodec.h"
#include "core/codecs/photo.h"
#include "core/key/edges.h"
#include "core/key/keying.h"
#include "core/key/softkey.h"
#include "core/model/jpegstream.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Keeps each input to a few milliseconds of decoding and keying; the refusal above the cap runs
// the same code as at the real one.
constexpr qint64 FuzzMaxPixels = 1'000'000;

// A broken contract is a finding too, not only a crash.
void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_load: broken promise: %s\n", what);
        std::abort();
    }
}

void checkLoaded(const Photo::Loaded &loaded, const char *what)
{
    if (!loaded.ok()) {
        require(!loaded.reason.isEmpty(), what);
        return;
    }
    require(loaded.reason.isEmpty(), what);
    require(loaded.image.format() == QImage::Format_RGB32 || loaded.image.format() == QImage::Format_ARGB32,
        what);
    require(qint64(loaded.image.width()) * loaded.image.height() <= FuzzMaxPixels, what);
}

QImage background()
{
    QImage image(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(30 * x, 50 * y, 200));
    return image;
}

// Decoders report damage on the console for every bad input; the loader's reasons are checked
// instead, and the noise would slow the fuzzer down.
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
    // Image format plugins are found through the application object.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const QSize thumbSize(37, 23);
    const Photo::Loaded thumb = Photo::thumbnailFromData(bytes, thumbSize, FuzzMaxPixels);
    checkLoaded(thumb, "thumbnail");
    require(!thumb.ok() || thumb.image.size() == thumbSize, "thumbnail size");

    // The window's quick picture of a clicked JPEG, decoded with no checks before it.
    QSize full;
    const QImage quick = JpegCodec::decodeReduced(bytes, thumbSize, FuzzMaxPixels, &full);
    require(quick.isNull()
            || (quick.format() == QImage::Format_RGB32 && !full.isEmpty()
                && qint64(full.width()) * full.height() <= FuzzMaxPixels),
        "quick picture");

    // A JPEG keyed whole decodes in parts at once: when that gives a picture, it is the whole
    // decode's.
    const QImage parts = JpegStream::decodeWhole(bytes, FuzzMaxPixels, 16);
    require(parts.isNull() || parts == JpegCodec::decode(bytes, FuzzMaxPixels), "the decode in parts");

    const Photo::Loaded photo = Photo::loadFromData(bytes, FuzzMaxPixels);
    checkLoaded(photo, "photo");
    if (!photo.ok())
        return 0;

    const QImage &foreground = photo.image;
    const QImage fitted = Fit::stretchBackground(background(), foreground.size());
    require(fitted.size() == foreground.size(), "fitted background size");
    QImage keyed;
    require(
        Keying::keyImage(foreground, fitted, foreground.pixel(0, 0), keyed, 2), "keying on the first pixel");
    require(keyed.size() == foreground.size(), "keyed size");
    QImage inPlace = foreground.copy();
    require(Keying::keyInPlace(inPlace, fitted, qRgb(40, 180, 60), 1), "keying on green");

    // Clean edges walk the matte's words and rows around every pixel: odd sizes find their ends.
    const QImage filled = Fit::fillBackground(background(), foreground.size());
    require(filled.size() == foreground.size(), "filled background size");
    QImage clean;
    require(Edges::keyClean(foreground, filled, foreground.pixel(0, 0), clean, 2, 8, 2), "clean keying");
    require(clean.size() == foreground.size(), "clean keyed size");
    require(Edges::keyClean(inPlace, filled, qRgb(30, 60, 200), inPlace, 0, 5, 1), "clean keying in place");

    // The soft keyer's grids over odd sizes, one pixel wide or high, and a key point at a corner.
    Soft::Backdrop backdrop(foreground.pixel(0, 0));
    backdrop.keys.push_back(qRgb(40, 180, 60));
    backdrop.seeds = { QPoint(0, 0), QPoint(foreground.width() - 1, foreground.height() - 1) };
    QImage soft;
    require(Soft::key(foreground, fitted, backdrop, soft, Soft::Settings(), 2), "soft keying");
    require(soft.size() == foreground.size(), "soft keyed size");
    return 0;
}
