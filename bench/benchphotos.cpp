// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchphotos.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace BenchPhotos {

namespace {

// Noise from the pixel's position alone, so the picture doesn't depend on how rows are shared out.
inline uint32_t noiseAt(uint32_t x, uint32_t y, uint32_t salt)
{
    // Row in the high half and column in the low half give each pixel its own input. Salts 1, 2
    // and 3 keep the grain of backdrop, subject and background photo apart. The multiplications
    // are meant to wrap, as unsigned arithmetic does.
    uint64_t z = (uint64_t(y) << 32 | x) + 0x9e3779b97f4a7c15ull * (salt + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return uint32_t(z ^ (z >> 31));
}

// A value in [-amplitude, amplitude] from one byte of the noise.
inline float spread(uint32_t noise, int byte, float amplitude)
{
    // Byte 0 gives -amplitude and byte 255 gives +amplitude. With amplitude 5, a byte of 51 gives
    // (0.4 - 1) * 5 = -3.
    return (float((noise >> (8 * byte)) & 0xffu) / 127.5f - 1.0f) * amplitude;
}

// Rounds before clamping, so 254.6 becomes 255 and -3.2 becomes 0. The clamp matters because
// qRgb() keeps just the low 8 bits, and 260 would turn into 4.
inline int toChannel(float v)
{
    return std::clamp(int(std::lround(v)), 0, 255);
}

// Runs `band` on contiguous row ranges, one per thread, and returns when all are done. Each range
// ends where the next begins: 10 rows on 4 threads split at 0, 2, 5, 7 and 10.
void forEachRowBand(int height, const std::function<void(int, int)> &band)
{
    // hardware_concurrency() may return 0, hence the lower bound of 1. The inner max keeps the
    // clamp's bounds in order for a height of 0.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(1, height));
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(band, height * i / threads, height * (i + 1) / threads);
    // The bands capture the caller's locals by reference, so no thread may outlive this call.
    for (std::thread &t : workers)
        t.join();
}

// One shaded ellipse of the subject. The centre and radii are fractions, so the figure scales with
// the picture; the colour is the value before shading.
struct Blob {
    float cx, cy, rx, ry; // as fractions of width and height
    float r, g, b;
    float texture; // strength of a woven pattern, 0 for skin and hair
};

// A person from the waist up, painted back to front: arms, torso, neck, head, hair.
const Blob kSubject[] = {
    { 0.235f, 0.80f, 0.075f, 0.33f, 88, 62, 48, 5 }, // left sleeve, brown
    { 0.765f, 0.80f, 0.075f, 0.33f, 88, 62, 48, 5 }, // right sleeve
    { 0.50f, 0.93f, 0.245f, 0.56f, 150, 38, 52, 8 }, // jumper, burgundy
    { 0.50f, 0.47f, 0.045f, 0.07f, 205, 150, 122, 0 }, // neck
    { 0.50f, 0.32f, 0.088f, 0.155f, 226, 176, 146, 0 }, // face
    { 0.50f, 0.215f, 0.094f, 0.075f, 62, 42, 30, 0 }, // hair
};

} // namespace

// The buffer writes straight into `bytes`, so the encoder needs no file. A null image gives an
// empty array.
QByteArray jpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

namespace {

// The green screen as the camera would have seen it, before compression; with no subject, the
// empty backdrop.
QImage renderGreenScreen(QSize size, bool withSubject = true)
{
    const int w = size.width(), h = size.height();
    QImage image(size, QImage::Format_RGB32);
    // Fetched once before the threads start, because the non-const bits() may detach the image.
    // Each band then writes to its own rows and needs no lock.
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();

    forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(bits + y * stride);
            const float fy = (y + 0.5f) / h;
            for (int x = 0; x < w; ++x) {
                const float fx = (x + 0.5f) / w;
                const uint32_t n = noiseAt(uint32_t(x), uint32_t(y), 1);
                // A soft spotlight a little left of centre and a falloff towards the edges.
                const float dx = fx - 0.45f, dy = fy - 0.4f;
                // Brightest near the spotlight's centre, 0.84 + 0.2 + 0.0225 = 1.0625, and 0.9275
                // in the lower left corner, so green runs from about 178 down to 156 before grain.
                const float light = 0.84f + 0.2f * (1.0f - (dx * dx + dy * dy)) + 0.05f * fx;
                // One byte moves the three channels together as brightness noise; the other three
                // bytes add a smaller colour noise to each channel.
                const float grain = spread(n, 0, 5.0f);
                float r = 62 * light + grain + spread(n, 1, 3.0f);
                float g = 168 * light + grain + spread(n, 2, 3.0f);
                float b = 80 * light + grain + spread(n, 3, 3.0f);

                for (const Blob &s : kSubject) {
                    if (!withSubject)
                        break;
                    // `e` is the squared distance from the centre in radii: below 1 inside the
                    // ellipse, 1 on its outline.
                    const float ex = (fx - s.cx) / s.rx, ey = (fy - s.cy) / s.ry;
                    const float e = ex * ex + ey * ey;
                    const float radiusPx = std::min(s.rx * w, s.ry * h);
                    // Skips pixels clearly outside before the square root is taken. The 3 pixel
                    // margin is wider than the soft edge: for the neck at 6000 x 4000 the radius
                    // is 270 and the limit is about 1.022.
                    if (e > (1.0f + 3.0f / radiusPx) * (1.0f + 3.0f / radiusPx))
                        continue;
                    // Coverage over a pixel or so at the outline, so edges mix with the backdrop.
                    const float edgePx = (1.0f - std::sqrt(e)) * radiusPx;
                    // Half covered on the outline, full from half a pixel inside, nothing from
                    // half a pixel outside.
                    const float alpha = std::clamp(0.5f + edgePx, 0.0f, 1.0f);
                    // 1.08 at the centre. At the rim it is 0.70 at the sides, 0.82 at the top and
                    // 0.58 at the bottom, as if lit from above.
                    const float shade = 1.08f - 0.38f * std::min(e, 1.0f) - 0.12f * ey;
                    // Steps through four levels from -1.5 to 1.5 along a diagonal, so the jumper's
                    // texture of 8 shifts its colour by up to 12.
                    const float weave = s.texture * (float(((x * 7 + y * 13) >> 2) & 3) - 1.5f);
                    const uint32_t m = noiseAt(uint32_t(x), uint32_t(y), 2);
                    const float sr = s.r * shade + weave + spread(m, 0, 4.0f);
                    const float sg = s.g * shade + weave + spread(m, 1, 4.0f);
                    const float sb = s.b * shade + weave + spread(m, 2, 4.0f);
                    // Blends over whatever is already there, which is why the order of kSubject
                    // decides what covers what.
                    r += (sr - r) * alpha;
                    g += (sg - g) * alpha;
                    b += (sb - b) * alpha;
                }
                line[x] = qRgb(toChannel(r), toChannel(g), toChannel(b));
            }
        }
    });
    return image;
}

// The conversion gives callers one pixel layout whatever the JPEG reader returns.
QImage decoded(const QByteArray &bytes)
{
    return QImage::fromData(bytes, "JPEG").convertToFormat(QImage::Format_RGB32);
}

// The encoded bytes and the picture decoded from them, kept together so that both accessors serve
// the same shot.
struct SharedShot {
    QByteArray jpeg;
    QImage image;
};

// The first call renders, encodes and decodes; later calls return the same object. Initialization
// of a local static is thread-safe.
const SharedShot &sharedShot()
{
    static const SharedShot shot = [] {
        SharedShot s;
        s.jpeg = jpeg(renderGreenScreen(QSize(6000, 4000)), 90);
        s.image = decoded(s.jpeg);
        return s;
    }();
    return shot;
}

} // namespace

QImage greenScreen(QSize size)
{
    return decoded(jpeg(renderGreenScreen(size), 90));
}

// Noise depends on position alone, so before encoding the backdrop equals greenScreen()'s wherever
// the subject doesn't reach.
QImage cleanPlate(QSize size)
{
    return decoded(jpeg(renderGreenScreen(size, false), 90));
}

QImage background(QSize size)
{
    const int w = size.width(), h = size.height();
    QImage image(size, QImage::Format_RGB32);
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();

    forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(bits + y * stride);
            const float fy = (y + 0.5f) / h;
            for (int x = 0; x < w; ++x) {
                const float fx = (x + 0.5f) / w;
                const uint32_t n = noiseAt(uint32_t(x), uint32_t(y), 3);
                // Stays between 0.46 and 0.64, so neither division below can meet a zero.
                const float horizon
                    = 0.55f + 0.06f * std::sin(fx * 9.0f) + 0.03f * std::sin(fx * 23.0f + 1.0f);
                float r, g, b;
                if (fy < horizon) { // sky, paler towards the horizon
                    const float t = fy / horizon;
                    r = 120 + 100 * t;
                    g = 165 + 60 * t;
                    b = 220 + 15 * t;
                } else { // sandy ground, darker towards the camera
                    const float t = (fy - horizon) / (1.0f - horizon);
                    r = 190 - 60 * t;
                    g = 160 - 55 * t;
                    b = 115 - 45 * t;
                }
                const float grain = spread(n, 0, 6.0f);
                line[x] = qRgb(toChannel(r + grain), toChannel(g + grain), toChannel(b + grain));
            }
        }
    });
    return image;
}

// Averages up to 5 x 5 pixels to even out the grain. At 6000 x 4000 the patch is centred on (480,
// 600).
QRgb backdropKey(const QImage &photo)
{
    // The upper left is backdrop in every size of greenScreen().
    const int cx = photo.width() * 8 / 100, cy = photo.height() * 15 / 100;
    int r = 0, g = 0, b = 0, count = 0;
    for (int y = std::max(0, cy - 2); y <= std::min(photo.height() - 1, cy + 2); ++y) {
        for (int x = std::max(0, cx - 2); x <= std::min(photo.width() - 1, cx + 2); ++x) {
            const QRgb p = photo.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p), ++count;
        }
    }
    // Reached when the photo is empty; the answer is the backdrop's colour before light and grain.
    if (count == 0)
        return qRgb(62, 168, 80);
    return qRgb(r / count, g / count, b / count);
}

QRgb backdropKey()
{
    return backdropKey(sharedGreenScreen());
}

const QImage &sharedGreenScreen()
{
    return sharedShot().image;
}

const QImage &sharedBackground()
{
    static const QImage photo = background();
    return photo;
}

const QByteArray &greenScreenJpeg()
{
    // The green screen's own JPEG, not a second generation of it.
    return sharedShot().jpeg;
}

// Encoded from the uncompressed picture, so decoding these bytes doesn't give sharedBackground()
// exactly, whereas greenScreenJpeg() decodes to sharedGreenScreen().
const QByteArray &backgroundJpeg()
{
    static const QByteArray bytes = jpeg(sharedBackground(), 90);
    return bytes;
}

const Files &files()
{
    // Static because its destructor removes the folder: the paths in `written` hold until the
    // process exits.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vellumo-bench-XXXXXX"));
    static const Files written = [] {
        Files f;
        f.folder = folder.path();
        f.greenScreen = folder.filePath(QStringLiteral("greenscreen.jpg"));
        f.background = folder.filePath(QStringLiteral("background.jpg"));
        const std::pair<QString, QByteArray> photos[] = {
            { f.greenScreen, greenScreenJpeg() },
            { f.background, backgroundJpeg() },
        };
        for (const auto &[path, bytes] : photos) {
            // Closed at the end of each pass, so the data is flushed before any caller gets the
            // paths.
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
        }
        return f;
    }();
    return written;
}

} // namespace BenchPhotos
