// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/key/keying.h"
#include "reference_key.h"

#include <QBuffer>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The kernels this processor can run, the portable one always among them. Each one is checked
// against the reference, since only one of them would run otherwise.
QList<const char *> runnableKernels()
{
    QList<const char *> names;
    const std::vector<const char *> built = Keying::kernelNames();
    for (const char *name : built) {
        if (Keying::selectKernel(name))
            names << name;
    }
    Keying::selectKernel("best");
    return names;
}

// Restores the automatic kernel choice however a test ends.
struct KernelGuard {
    ~KernelGuard() { Keying::selectKernel("best"); }
};

QString describe(QRgb key, QRgb pixel)
{
    return QStringLiteral("key %1,%2,%3 pixel %4,%5,%6")
        .arg(qRed(key))
        .arg(qGreen(key))
        .arg(qBlue(key))
        .arg(qRed(pixel))
        .arg(qGreen(pixel))
        .arg(qBlue(pixel));
}

// Every channel differs from the pixel's, so a replaced pixel can always be told apart.
QRgb backgroundFor(QRgb pixel)
{
    return (~pixel & 0x00ffffffu) | 0x5a000000u;
}

QImage withBackgroundFor(const QImage &src)
{
    QImage bkg(src.size(), QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        QRgb *b = reinterpret_cast<QRgb *>(bkg.scanLine(y));
        for (int x = 0; x < src.width(); ++x)
            b[x] = backgroundFor(s[x]);
    }
    return bkg;
}

int clampChannel(int v)
{
    return std::clamp(v, 0, 255);
}

// Fixed-seed pixels, from raw mt19937 output only so every platform draws the same ones. Most sit
// near the key (where the closeness and dominance edges are), some are anywhere, some are dark.
class PixelSource
{
public:
    explicit PixelSource(quint32 seed)
        : m_gen(seed)
    {
    }

    quint32 bits() { return m_gen(); }
    int below(int n) { return int(m_gen() % quint32(n)); }

    QRgb key()
    {
        switch (below(4)) {
        case 0:
            return 0xff000000u | (bits() & 0xffffffu);
        case 1: // green backdrop, possibly dark
            return qRgb(below(120), 40 + below(216), below(120));
        case 2: // blue backdrop
            return qRgb(below(120), below(160), 40 + below(216));
        default: // dark and near-zero channels
            return qRgb(below(8) * below(6), below(60), below(60));
        }
    }

    QRgb pixelNear(QRgb key)
    {
        switch (below(8)) {
        case 0:
            return bits(); // anything, alpha included
        case 1: // dark, with zeros
            return qRgba(below(3) * below(20), below(3) * below(40), below(3) * below(40), below(256));
        default: {
            const int spread = below(2) ? 95 : 30;
            auto near = [&](int c) { return clampChannel(c + below(2 * spread + 1) - spread); };
            return qRgba(near(qRed(key)), near(qGreen(key)), near(qBlue(key)), below(256));
        }
        }
    }

    QImage imageNear(QSize size, QRgb key, QImage::Format format = QImage::Format_RGB32)
    {
        QImage image(size, format);
        for (int y = 0; y < size.height(); ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                line[x] = pixelNear(key);
        }
        return image;
    }

private:
    std::mt19937 m_gen;
};

QImage referenceResult(const QImage &src, const QImage &bkg, QRgb key)
{
    QImage expected = src.copy();
    referenceMaskOut(expected, bkg, key);
    return expected;
}

// Raw 32-bit comparison (QImage::operator== would compare RGB32 pixels without their top byte)
// that names the first pixel that differs.
bool sameRaw(const QImage &actual, const QImage &expected, QString *where)
{
    if (actual.size() != expected.size() || actual.format() != expected.format()) {
        *where = QStringLiteral("size or format differs");
        return false;
    }
    for (int y = 0; y < actual.height(); ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(actual.constScanLine(y));
        const QRgb *e = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            if (a[x] != e[x]) {
                *where = QStringLiteral("at %1,%2: got %3, expected %4")
                             .arg(x)
                             .arg(y)
                             .arg(a[x], 8, 16, QLatin1Char('0'))
                             .arg(e[x], 8, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    return true;
}

#define COMPARE_RAW(actual, expected)                                                                        \
    do {                                                                                                     \
        QString where_;                                                                                      \
        if (!sameRaw((actual), (expected), &where_))                                                         \
            QFAIL(qPrintable(where_));                                                                       \
    } while (false)

// A small green- or blue-screen photo: a lit, noisy backdrop, a subject of skin and cloth
// tones, and the artefacts of a JPEG round trip.
QImage syntheticPhoto(QSize size, QRgb backdrop, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 gen(seed);
    for (int y = 0; y < size.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double light = 0.75 + 0.35 * x / size.width() - 0.15 * y / size.height();
            auto lit = [&](int c) { return clampChannel(int(c * light) + int(gen() % 13) - 6); };
            line[x] = qRgb(lit(qRed(backdrop)), lit(qGreen(backdrop)), lit(qBlue(backdrop)));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int w = size.width(), h = size.height();
    painter.setBrush(QColor(60, 50, 110)); // coat
    painter.drawEllipse(QRect(w * 3 / 10, h / 2, w * 2 / 5, h * 3 / 5));
    painter.setBrush(QColor(224, 172, 140)); // face
    painter.drawEllipse(QRect(w * 4 / 10, h / 6, w / 5, h * 2 / 5));
    painter.setBrush(QColor(70, 45, 30)); // hair
    painter.drawEllipse(QRect(w * 4 / 10, h / 8, w / 5, h / 7));
    painter.setBrush(QColor(190, 200, 60)); // a yellow-green scarf, close to the backdrop
    painter.drawEllipse(QRect(w * 4 / 10, h * 55 / 100, w / 5, h / 12));
    painter.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return QImage::fromData(bytes, "JPEG").convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestKeying : public QObject
{
    Q_OBJECT

private slots:
    void everyKernelIsCompared();
    void classifyKey_data();
    void classifyKey();
    void workedExamples_data();
    void workedExamples();
    void everyPixelColour_data();
    void everyPixelColour();
    void randomKeysAndPixels();
    void oddWidths_data();
    void oddWidths();
    void threadCountDoesNotMatter();
    void emptyImages();
    void refusesWithoutChanging();
    void alphaOfReplacedPixels_data();
    void alphaOfReplacedPixels();
    void destinationBuffers();
    void wholePhoto_data();
    void wholePhoto();
    void severalKeyPoints();
};

void TestKeying::everyKernelIsCompared()
{
    // The kernel comparisons below loop over runnableKernels(): an empty list, or one without the
    // portable kernel, would compare nothing on some processor and still pass.
    const std::vector<const char *> built = Keying::kernelNames();
    QVERIFY(!built.empty());
    const QList<const char *> runnable = runnableKernels();
    QVERIFY(runnable.contains(built.back()));
    QVERIFY(std::any_of(runnable.begin(), runnable.end(),
        [](const char *name) { return qstrcmp(name, Keying::kernelName()) == 0; }));
}

void TestKeying::classifyKey_data()
{
    QTest::addColumn<QRgb>("key");
    QTest::addColumn<int>("expected");
    QTest::newRow("green") << qRgb(40, 180, 60) << int(Keying::KeyClass::Green);
    QTest::newRow("blue") << qRgb(30, 60, 200) << int(Keying::KeyClass::Blue);
    QTest::newRow("red") << qRgb(200, 50, 50) << int(Keying::KeyClass::Neither);
    QTest::newRow("green equals blue") << qRgb(0, 120, 120) << int(Keying::KeyClass::Neither);
    QTest::newRow("green equals red") << qRgb(90, 90, 10) << int(Keying::KeyClass::Neither);
    QTest::newRow("black") << qRgb(0, 0, 0) << int(Keying::KeyClass::Neither);
    // Zero counts as 1, so a green of 1 over zeros ties with them.
    QTest::newRow("green 1 over zeros") << qRgb(0, 1, 0) << int(Keying::KeyClass::Neither);
    QTest::newRow("green 2 over zeros") << qRgb(0, 2, 0) << int(Keying::KeyClass::Green);
    QTest::newRow("blue 1 over zeros") << qRgb(0, 0, 1) << int(Keying::KeyClass::Neither);
    QTest::newRow("alpha ignored") << qRgba(5, 5, 6, 0) << int(Keying::KeyClass::Blue);
}

void TestKeying::classifyKey()
{
    QFETCH(QRgb, key);
    QFETCH(int, expected);
    QCOMPARE(int(Keying::classify(key)), expected);
}

void TestKeying::workedExamples_data()
{
    QTest::addColumn<QRgb>("key");
    QTest::addColumn<QRgb>("pixel");
    QTest::addColumn<bool>("replaced");
    struct Row {
        const char *name;
        int k[3], p[3];
        bool replaced;
    };
    const Row rows[] = {
        { "near the key", { 40, 180, 60 }, { 50, 170, 70 }, true },
        { "skin", { 40, 180, 60 }, { 200, 150, 120 }, false },
        { "g/b exactly 1.16", { 40, 180, 60 }, { 40, 116, 100 }, false },
        { "g/b just over 1.16", { 40, 180, 60 }, { 40, 117, 100 }, true },
        { "g/r exactly 1.29", { 40, 180, 60 }, { 100, 129, 107 }, false },
        { "g/r just over 1.29", { 40, 180, 60 }, { 99, 129, 107 }, true },
        { "red 89 from key", { 0, 200, 0 }, { 90, 200, 0 }, true },
        { "red 90 from key", { 0, 200, 0 }, { 91, 200, 0 }, false },
        { "dark, distinct green", { 20, 90, 30 }, { 15, 60, 20 }, true },
        { "sum 100, green only 15 over red", { 20, 90, 30 }, { 30, 45, 25 }, false },
        { "sum 101", { 20, 90, 30 }, { 30, 46, 25 }, true },
        { "dark, green 15 over blue", { 20, 90, 30 }, { 10, 40, 25 }, false },
        { "dark, green 16 over blue", { 20, 90, 30 }, { 10, 41, 25 }, true },
        { "blue near the key", { 30, 60, 200 }, { 40, 70, 180 }, true },
        { "dark, blue 7 over red", { 10, 20, 80 }, { 5, 10, 12 }, false },
        { "dark, distinct blue", { 10, 20, 80 }, { 5, 10, 40 }, true },
        { "red key, its own colour", { 200, 50, 50 }, { 200, 50, 50 }, false },
        { "red key, green pixel", { 200, 50, 50 }, { 40, 180, 60 }, false },
        { "cyan key, its own colour", { 0, 120, 120 }, { 0, 120, 120 }, false },
        { "cyan key, green pixel", { 0, 120, 120 }, { 20, 160, 60 }, false },
        { "black key, black pixel", { 0, 0, 0 }, { 0, 0, 0 }, false },
        { "black key, dark green pixel", { 0, 0, 0 }, { 5, 40, 5 }, false },
    };
    for (const Row &r : rows) {
        QTest::newRow(r.name) << qRgb(r.k[0], r.k[1], r.k[2]) << qRgb(r.p[0], r.p[1], r.p[2]) << r.replaced;
    }
}

void TestKeying::workedExamples()
{
    QFETCH(QRgb, key);
    QFETCH(QRgb, pixel);
    QFETCH(bool, replaced);
    const QRgb back = qRgb(1, 2, 3);
    const QRgb expected = replaced ? back : pixel;

    // The yardstick the random tests rely on must itself follow the table.
    QCOMPARE(ReferenceKey::isBackdrop(key, pixel), replaced);

    QImage image(1, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, pixel);
    QImage bkg(1, 1, QImage::Format_RGB32);
    bkg.setPixel(0, 0, back);
    QVERIFY(Keying::keyInPlace(image, bkg, key, 1));
    QCOMPARE(image.pixel(0, 0), expected);

    // A row long enough for the vector loop and its tail, through every kernel.
    KernelGuard guard;
    for (const char *kernel : runnableKernels()) {
        QVERIFY(Keying::selectKernel(kernel));
        std::vector<QRgb> src(37, pixel), bk(37, back), dst(37, 0);
        Keying::keyRow(src.data(), bk.data(), dst.data(), int(dst.size()), key, 0);
        for (QRgb v : dst)
            QCOMPARE(v, expected);
    }
}

void TestKeying::everyPixelColour_data()
{
    QTest::addColumn<QRgb>("key");
    QTest::newRow("green") << qRgb(40, 180, 60);
    QTest::newRow("dark green") << qRgb(20, 90, 30);
    QTest::newRow("pure green") << qRgb(0, 255, 0);
    QTest::newRow("blue") << qRgb(30, 60, 200);
    QTest::newRow("dark blue with zero") << qRgb(0, 20, 80);
}

// Every one of the 2^24 pixel colours against a few keys: the quotient thresholds and every other
// edge of the rule are met exactly, not just sampled.
void TestKeying::everyPixelColour()
{
    QFETCH(QRgb, key);
    KernelGuard guard;
    const QList<const char *> kernels = runnableKernels();

    // 16 slices of 2^20 colours keep memory small; colour = (slice << 20) | (y << 12) | x.
    QImage src(4096, 256, QImage::Format_RGB32);
    QImage bkg(4096, 256, QImage::Format_RGB32);
    std::vector<QImage> results(kernels.size());
    for (quint32 slice = 0; slice < 16; ++slice) {
        for (int y = 0; y < 256; ++y) {
            QRgb *s = reinterpret_cast<QRgb *>(src.scanLine(y));
            QRgb *b = reinterpret_cast<QRgb *>(bkg.scanLine(y));
            for (int x = 0; x < 4096; ++x) {
                s[x] = 0xff000000u | (slice << 20) | (quint32(y) << 12) | quint32(x);
                b[x] = backgroundFor(s[x]);
            }
        }
        for (int k = 0; k < kernels.size(); ++k) {
            QVERIFY(Keying::selectKernel(kernels[k]));
            QVERIFY(Keying::keyImage(src, bkg, key, results[k], 1));
        }
        for (int y = 0; y < 256; ++y) {
            const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
            std::vector<const QRgb *> got;
            for (const QImage &r : results)
                got.push_back(reinterpret_cast<const QRgb *>(r.constScanLine(y)));
            for (int x = 0; x < 4096; ++x) {
                const QRgb expected
                    = ReferenceKey::isBackdrop(key, s[x]) ? (backgroundFor(s[x]) | 0xff000000u) : s[x];
                for (int k = 0; k < kernels.size(); ++k) {
                    if (got[k][x] != expected)
                        QFAIL(
                            qPrintable(QStringLiteral("%1 kernel, %2").arg(kernels[k], describe(key, s[x]))));
                }
            }
        }
    }
}

// Eight million pairs over 4096 keys, every other row with an alpha to force on replaced pixels.
void TestKeying::randomKeysAndPixels()
{
    KernelGuard guard;
    const QList<const char *> kernels = runnableKernels();
    constexpr int keys = 4096, width = 2048;
    PixelSource source(20240611);
    std::vector<QRgb> src(width), bkg(width), dst(width);
    for (int row = 0; row < keys; ++row) {
        const QRgb key = source.key();
        const QRgb alphaOr = (row & 1) ? 0xff000000u : 0u;
        for (int x = 0; x < width; ++x) {
            src[x] = source.pixelNear(key);
            bkg[x] = source.bits();
        }
        for (const char *kernel : kernels) {
            QVERIFY(Keying::selectKernel(kernel));
            Keying::keyRow(src.data(), bkg.data(), dst.data(), width, key, alphaOr);
            for (int x = 0; x < width; ++x) {
                const QRgb expected = ReferenceKey::isBackdrop(key, src[x]) ? (bkg[x] | alphaOr) : src[x];
                if (dst[x] != expected)
                    QFAIL(qPrintable(QStringLiteral("%1 kernel, %2").arg(kernel, describe(key, src[x]))));
            }
        }
    }
}

void TestKeying::oddWidths_data()
{
    QTest::addColumn<int>("width");
    for (int w : { 1, 3, 7, 17, 1001 })
        QTest::addRow("%d columns", w) << w;
}

void TestKeying::oddWidths()
{
    QFETCH(int, width);
    const QRgb key = qRgb(40, 180, 60);
    PixelSource source { quint32(width) };
    const QImage src = source.imageNear(QSize(width, 5), key);
    const QImage bkg = withBackgroundFor(src);

    QImage dst;
    QVERIFY(Keying::keyImage(src, bkg, key, dst, 1));
    COMPARE_RAW(dst, referenceResult(src, bkg, key));

    // Words past the row's end, and in place from an unaligned start, stay untouched.
    KernelGuard guard;
    for (const char *kernel : runnableKernels()) {
        QVERIFY(Keying::selectKernel(kernel));
        const QRgb guardWord = 0xdeadbeefu;
        std::vector<QRgb> row(width + 9, guardWord);
        const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(0));
        std::copy(line, line + width, row.begin() + 1);
        Keying::keyRow(row.data() + 1, reinterpret_cast<const QRgb *>(bkg.constScanLine(0)), row.data() + 1,
            width, key, 0xff000000u);
        QCOMPARE(row.front(), guardWord);
        for (int i = width + 1; i < int(row.size()); ++i)
            QCOMPARE(row[i], guardWord);
        const QRgb *want = reinterpret_cast<const QRgb *>(dst.constScanLine(0));
        QVERIFY(std::equal(want, want + width, row.begin() + 1));
    }
}

void TestKeying::threadCountDoesNotMatter()
{
    const QRgb key = qRgb(40, 180, 60);
    PixelSource source(7);
    // Enough pixels to be split into bands, and a row count no band count divides evenly.
    const QImage src = source.imageNear(QSize(1001, 701), key);
    const QImage bkg = withBackgroundFor(src);
    const QImage expected = referenceResult(src, bkg, key);
    for (int threads : { 1, 2, 3, 8, 0 }) {
        QImage dst;
        QVERIFY(Keying::keyImage(src, bkg, key, dst, threads));
        COMPARE_RAW(dst, expected);
        QImage inPlace = src.copy();
        QVERIFY(Keying::keyInPlace(inPlace, bkg, key, threads));
        COMPARE_RAW(inPlace, expected);
    }
}

void TestKeying::emptyImages()
{
    const QRgb key = qRgb(40, 180, 60);
    QImage null;
    QVERIFY(Keying::keyInPlace(null, QImage(), key));
    QVERIFY(null.isNull());

    const QImage noRows(4, 0, QImage::Format_RGB32);
    QImage dst(3, 3, QImage::Format_RGB32);
    QVERIFY(Keying::keyImage(noRows, QImage(4, 0, QImage::Format_RGB32), key, dst));
    QCOMPARE(dst.size(), noRows.size());
}

void TestKeying::refusesWithoutChanging()
{
    const QRgb key = qRgb(40, 180, 60);
    const QRgb green = qRgb(40, 180, 60);
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(green);
    const QImage original = image.copy();
    QImage bkg(4, 4, QImage::Format_RGB32);
    bkg.fill(Qt::red);

    QImage taller(4, 5, QImage::Format_RGB32);
    taller.fill(Qt::red);
    QVERIFY(!Keying::keyInPlace(image, taller, key));
    QCOMPARE(image, original);

    QImage dst(4, 4, QImage::Format_RGB32);
    dst.fill(Qt::blue);
    const QImage dstBefore = dst.copy();
    QVERIFY(!Keying::keyImage(image, taller, key, dst));
    QCOMPARE(dst, dstBefore);

    QImage rgb888 = image.convertToFormat(QImage::Format_RGB888);
    const QImage rgb888Before = rgb888.copy();
    QVERIFY(!Keying::keyInPlace(rgb888, bkg, key));
    QCOMPARE(rgb888, rgb888Before);

    QVERIFY(!Keying::keyInPlace(image, bkg.convertToFormat(QImage::Format_RGB16), key));
    QCOMPARE(image, original);
    QVERIFY(!Keying::keyImage(image, bkg.convertToFormat(QImage::Format_Indexed8), key, dst));
    QCOMPARE(dst, dstBefore);

    // The same images are keyed once they are acceptable, so the refusals were about the inputs.
    QVERIFY(Keying::keyInPlace(image, bkg, key));
    QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
}

void TestKeying::alphaOfReplacedPixels_data()
{
    QTest::addColumn<int>("srcFormat");
    QTest::addColumn<int>("bkgFormat");
    QTest::addColumn<uint>("replacedAlpha");
    // QImage::setPixel forces an RGB32 image opaque; QImage::pixel reads an RGB32 background as
    // opaque whatever its unused byte holds.
    QTest::newRow("RGB32 on RGB32") << int(QImage::Format_RGB32) << int(QImage::Format_RGB32) << 0xffu;
    QTest::newRow("RGB32 on ARGB32") << int(QImage::Format_RGB32) << int(QImage::Format_ARGB32) << 0xffu;
    QTest::newRow("ARGB32 on ARGB32") << int(QImage::Format_ARGB32) << int(QImage::Format_ARGB32) << 0x40u;
    QTest::newRow("ARGB32 on RGB32") << int(QImage::Format_ARGB32) << int(QImage::Format_RGB32) << 0xffu;
    QTest::newRow("premultiplied on premultiplied")
        << int(QImage::Format_ARGB32_Premultiplied) << int(QImage::Format_ARGB32_Premultiplied) << 0x40u;
    QTest::newRow("premultiplied on RGB32")
        << int(QImage::Format_ARGB32_Premultiplied) << int(QImage::Format_RGB32) << 0xffu;
}

void TestKeying::alphaOfReplacedPixels()
{
    QFETCH(int, srcFormat);
    QFETCH(int, bkgFormat);
    QFETCH(uint, replacedAlpha);
    const QRgb key = qRgb(40, 180, 60);
    const QRgb backdrop = qRgba(40, 180, 60, 0x80);
    const QRgb subject = qRgba(80, 60, 50, 0x90);
    const QRgb back = qRgba(0x10, 0x20, 0x30, 0x40); // valid premultiplied too

    // Raw words, so an RGB32 background really carries 0x40 in its unused byte.
    QImage src(8, 2, QImage::Format(srcFormat));
    QImage bkg(8, 2, QImage::Format(bkgFormat));
    for (int y = 0; y < 2; ++y) {
        QRgb *s = reinterpret_cast<QRgb *>(src.scanLine(y));
        QRgb *b = reinterpret_cast<QRgb *>(bkg.scanLine(y));
        for (int x = 0; x < 8; ++x) {
            s[x] = (x + y) % 2 ? subject : backdrop;
            b[x] = back;
        }
    }
    const QImage expected = referenceResult(src, bkg, key);
    QImage dst;
    QVERIFY(Keying::keyImage(src, bkg, key, dst));
    QCOMPARE(int(dst.format()), srcFormat);
    COMPARE_RAW(dst, expected);

    const QRgb *line = reinterpret_cast<const QRgb *>(dst.constScanLine(0));
    QCOMPARE(line[0], (replacedAlpha << 24) | (back & 0xffffffu));
    QCOMPARE(line[1], subject); // untouched pixels keep their raw word, alpha and all
}

void TestKeying::destinationBuffers()
{
    const QRgb key = qRgb(40, 180, 60);
    PixelSource source(99);
    const QImage src = source.imageNear(QSize(300, 300), key);
    const QImage srcBefore = src.copy();
    const QImage bkg = withBackgroundFor(src);
    const QImage expected = referenceResult(src, bkg, key);

    // A wrong-sized destination is replaced by one shaped like the source.
    QImage dst(10, 10, QImage::Format_ARGB32);
    QVERIFY(Keying::keyImage(src, bkg, key, dst));
    COMPARE_RAW(dst, expected);
    COMPARE_RAW(src, srcBefore);

    // A fitting, unshared destination is written where it is, so callers can reuse it.
    const uchar *buffer = dst.constBits();
    QVERIFY(Keying::keyImage(src, withBackgroundFor(src), key, dst));
    QCOMPARE(dst.constBits(), buffer);
    COMPARE_RAW(dst, expected);

    // A destination shared with another image leaves that image alone.
    QImage other = dst;
    const QImage otherBefore = other.copy();
    QVERIFY(Keying::keyImage(src, bkg.convertToFormat(QImage::Format_RGB32), key, dst));
    COMPARE_RAW(other, otherBefore);
    COMPARE_RAW(dst, expected);

    // In place on a shared image: the other holder keeps the unkeyed pixels.
    QImage image = src;
    QVERIFY(Keying::keyInPlace(image, bkg, key));
    COMPARE_RAW(image, expected);
    COMPARE_RAW(src, srcBefore);

    // In place on an unshared image stays in its buffer.
    QImage own = src.copy();
    const uchar *ownBuffer = own.constBits();
    QVERIFY(Keying::keyInPlace(own, bkg, key));
    QCOMPARE(own.constBits(), ownBuffer);
    COMPARE_RAW(own, expected);

    // The destination may be the background itself, even when it must change format.
    QImage bkgArgb = bkg.copy();
    QVERIFY(Keying::keyImage(src, bkgArgb, key, bkgArgb));
    COMPARE_RAW(bkgArgb, expected);

    // A key of neither class leaves the source as it was, in dst too.
    QImage untouched(5, 5, QImage::Format_RGB32);
    untouched.fill(Qt::black);
    QVERIFY(Keying::keyImage(src, bkg, qRgb(200, 50, 50), untouched));
    COMPARE_RAW(untouched, src);
}

void TestKeying::wholePhoto_data()
{
    QTest::addColumn<QRgb>("backdrop");
    QTest::newRow("green screen") << qRgb(70, 170, 80);
    QTest::newRow("blue screen") << qRgb(40, 80, 190);
}

void TestKeying::wholePhoto()
{
    QFETCH(QRgb, backdrop);
    const QImage photo = syntheticPhoto(QSize(640, 480), backdrop, 5);
    const QImage bkg = syntheticPhoto(QSize(640, 480), qRgb(150, 120, 90), 6);
    const QRgb key = photo.pixel(20, 240); // clicked on the backdrop at the left edge

    QImage keyed;
    QVERIFY(Keying::keyImage(photo, bkg, key, keyed));
    COMPARE_RAW(keyed, referenceResult(photo, bkg, key));

    // Not a vacuous agreement: most of the backdrop went, the face stayed.
    int replaced = 0;
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x)
            replaced += keyed.pixel(x, y) != photo.pixel(x, y);
    }
    QVERIFY2(replaced > photo.width() * photo.height() / 2, qPrintable(QString::number(replaced)));
    QCOMPARE(keyed.pixel(320, 160), photo.pixel(320, 160));
}

QTEST_GUILESS_MAIN(TestKeying)
// Several key points: a pixel goes when it passes the rule for any point's colour, one point
// keys byte for byte as the single colour does, and a point of neither class adds nothing.
void TestKeying::severalKeyPoints()
{
    const QRgb bright = qRgb(60, 200, 70), dark = qRgb(20, 70, 30), red = qRgb(200, 40, 40);
    // Half the pixels near each backdrop colour, the dark ones out of the bright key's reach.
    PixelSource source(31);
    QImage src(701, 301, QImage::Format_RGB32);
    for (int y = 0; y < src.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(src.scanLine(y));
        for (int x = 0; x < src.width(); ++x)
            line[x] = source.pixelNear(x < src.width() / 2 ? bright : dark) | 0xff000000u;
    }
    const QImage bkg = withBackgroundFor(src);

    QImage one, single;
    QVERIFY(Keying::keyImage(src, bkg, std::vector<QRgb> { bright }, one));
    QVERIFY(Keying::keyImage(src, bkg, bright, single));
    COMPARE_RAW(one, single);

    QImage expected = src.copy();
    int onlyByTheSecond = 0;
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            const QRgb p = src.pixel(x, y);
            const bool first = ReferenceKey::isBackdrop(bright, p),
                       second = ReferenceKey::isBackdrop(dark, p);
            onlyByTheSecond += second && !first;
            if (first || second)
                expected.setPixel(x, y, bkg.pixel(x, y) | 0xff000000u);
        }
    }
    QVERIFY2(onlyByTheSecond > src.width() * src.height() / 10, qPrintable(QString::number(onlyByTheSecond)));
    for (int threads : { 1, 3, 0 }) {
        QImage both;
        QVERIFY(Keying::keyImage(src, bkg, std::vector<QRgb> { bright, red, dark }, both, threads));
        COMPARE_RAW(both, expected);
        QImage inPlace = src.copy();
        QVERIFY(Keying::keyImage(inPlace, bkg, std::vector<QRgb> { dark, bright }, inPlace, threads));
        COMPARE_RAW(inPlace, expected);
    }
}

#include "test_keying.moc"
