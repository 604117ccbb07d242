// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's pixel work without Qt's thread pool: the smooth scale and the painting in bands give Qt's
// own pixels to the bit, and none of it waits on a pool whose threads never start.
#include "core/base/fit.h"
#include "core/base/pixels.h"
#include "core/compose/compose.h"
#include "testutils.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Every channel at random, alpha too, so that no rounding hides in flat colour.
QImage noise(QSize size, QImage::Format format, quint32 seed)
{
    QImage image(size, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = rng.generate();
    }
    image.setDotsPerMeterX(11811);
    image.setText(QStringLiteral("Comment"), QStringLiteral("noise"));
    image.setColorSpace(QColorSpace::DisplayP3);
    return image.convertToFormat(format);
}

bool sameMetadata(const QImage &a, const QImage &b)
{
    return a.dotsPerMeterX() == b.dotsPerMeterX() && a.dotsPerMeterY() == b.dotsPerMeterY()
        && a.colorSpace() == b.colorSpace() && a.text() == b.text();
}

// Qt's global pool with its one thread held: any work Qt hands to it waits until let go, as it
// waits for ever where the pool's threads cannot start.
class HeldPool
{
public:
    HeldPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        hold();
    }
    ~HeldPool()
    {
        m_release.release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;

    /// Runs `work` beside; true when it ended without the pool, `*made` telling what it returned.
    /// When it waited on the pool, the pool is let go so that the work can end, and held again
    /// after.
    bool endsAlone(const std::function<bool()> &work, bool *made)
    {
        std::atomic<bool> done { false };
        std::thread beside([&] {
            *made = work();
            done = true;
        });
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 20000)
            QTest::qSleep(5);
        const bool alone = done;
        if (!alone)
            m_release.release();
        beside.join();
        if (!alone)
            hold();
        return alone;
    }

private:
    void hold()
    {
        QThreadPool::globalInstance()->start([this] { m_release.acquire(); });
    }

    int m_threads;
    QSemaphore m_release;
};

} // namespace

class TestPixels : public QObject
{
    Q_OBJECT

private slots:
    void scaledIsQtsToTheBit_data();
    void scaledIsQtsToTheBit();
    void paintedInBandsIsOnePaintersPicture_data();
    void paintedInBandsIsOnePaintersPicture();
    void nothingWaitsOnQtsPool();
};

void TestPixels::scaledIsQtsToTheBit_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    const int rgb = QImage::Format_RGB32, premultiplied = QImage::Format_ARGB32_Premultiplied,
              straight = QImage::Format_ARGB32, rgbx = QImage::Format_RGBX8888;
    // Each way of each axis, through the steps Qt's scaler takes: shrinking both ways, one way and
    // enlarging the other, enlarging both, one side kept, to and from a single pixel, and ratios
    // that round every way.
    const QList<std::pair<const char *, QSize>> sizes {
        { "shrunk both ways", QSize(120, 80) },
        { "shrunk a little", QSize(299, 201) },
        { "shrunk across, enlarged down", QSize(97, 350) },
        { "enlarged across, shrunk down", QSize(640, 61) },
        { "enlarged both ways", QSize(903, 611) },
        { "width kept", QSize(301, 77) },
        { "height kept", QSize(1000, 203) },
        { "to a single pixel", QSize(1, 1) },
        { "to one row", QSize(450, 1) },
        { "shrunk by three", QSize(100, 67) },
    };
    for (const auto &[name, to] : sizes) {
        QTest::addRow("RGB32, %s", name) << rgb << QSize(301, 203) << to;
        QTest::addRow("premultiplied, %s", name) << premultiplied << QSize(301, 203) << to;
        QTest::addRow("RGBX8888, %s", name) << rgbx << QSize(301, 203) << to;
    }
    QTest::newRow("RGB32, from a single pixel") << rgb << QSize(1, 1) << QSize(40, 30);
    QTest::newRow("premultiplied, from one column") << premultiplied << QSize(1, 90) << QSize(7, 33);
    // Without premultiplied alpha, Qt takes its area-average scale below half the size only.
    QTest::newRow("ARGB32, below half across") << straight << QSize(301, 203) << QSize(150, 203);
    QTest::newRow("ARGB32, below half down") << straight << QSize(301, 203) << QSize(400, 101);
    QTest::newRow("ARGB32, just half: Qt's painting") << straight << QSize(300, 202) << QSize(150, 101);
    QTest::newRow("ARGB32, enlarged: Qt's painting") << straight << QSize(301, 203) << QSize(640, 480);
    // A megapixel or more: Qt takes the area-average scale whatever the ratio.
    QTest::newRow("ARGB32, shrunk a little, just below a megapixel")
        << straight << QSize(1023, 1024) << QSize(900, 1000);
    QTest::newRow("ARGB32, shrunk a little, a megapixel")
        << straight << QSize(1024, 1024) << QSize(900, 1000);
    QTest::newRow("ARGB32, enlarged, a megapixel") << straight << QSize(1024, 1024) << QSize(1500, 1100);
    QTest::newRow("ARGB32, 6 MP shrunk a little") << straight << QSize(3000, 2000) << QSize(2700, 1800);
    QTest::newRow("ARGB32, enlarged to 8 MP") << straight << QSize(1000, 700) << QSize(3600, 2400);
    // Other depths and orders: painted, or scaled by area through RGB32 or premultiplied.
    const int rgba = QImage::Format_RGBA8888, rgb888 = QImage::Format_RGB888,
              grey = QImage::Format_Grayscale8;
    QTest::newRow("RGBA8888, enlarged") << rgba << QSize(301, 203) << QSize(640, 480);
    QTest::newRow("RGBA8888, below half") << rgba << QSize(301, 203) << QSize(100, 100);
    QTest::newRow("RGB888, enlarged") << rgb888 << QSize(301, 203) << QSize(640, 480);
    QTest::newRow("RGB888, 2 MP shrunk a little") << rgb888 << QSize(1800, 1200) << QSize(1500, 1000);
    QTest::newRow("Grayscale8, enlarged") << grey << QSize(301, 203) << QSize(640, 480);
    QTest::newRow("Grayscale8, below half") << grey << QSize(301, 203) << QSize(120, 80);
    // Large enough for many bands on many threads: a 24 MP background filled onto a print.
    QTest::newRow("RGB32, 24 MP to a 6 x 4 in print") << rgb << QSize(6000, 4000) << QSize(1800, 1200);
    QTest::newRow("RGB32, 2 MP to 24 MP") << rgb << QSize(1800, 1200) << QSize(6000, 4000);
}

void TestPixels::scaledIsQtsToTheBit()
{
    QFETCH(int, format);
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    const QImage image = noise(from, QImage::Format(format), 7);
    const QImage qt = image.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (const int threads : { 1, 0 }) {
        const QImage ours = Pixels::scaled(image, to, threads);
        QCOMPARE(ours.format(), qt.format());
        QCOMPARE(ours.size(), qt.size());
        QVERIFY2(ours == qt, qPrintable(QStringLiteral("other pixels on %1 threads").arg(threads)));
        QVERIFY(sameMetadata(ours, qt));
    }
    // Its own size: the picture itself.
    QCOMPARE(Pixels::scaled(image, from).constBits(), image.constBits());
}

void TestPixels::paintedInBandsIsOnePaintersPicture_data()
{
    QTest::addColumn<QRectF>("where");
    QTest::addColumn<bool>("smooth");
    QTest::addColumn<int>("source");
    const int premultiplied = QImage::Format_ARGB32_Premultiplied, straight = QImage::Format_ARGB32;
    // As a canvas places its subject and lays its overlay: enlarged smoothly at edges between
    // pixels, partly off the picture, and drawn at a point.
    QTest::newRow("subject enlarged, between pixels")
        << QRectF(-10.5, -3.25, 700.3, 520.7) << true << premultiplied;
    QTest::newRow("subject enlarged over all") << QRectF(0, 0, 1200, 1800) << true << premultiplied;
    QTest::newRow("subject off the top") << QRectF(100.4, -250.6, 331, 541.5) << true << premultiplied;
    QTest::newRow("subject drawn at a point") << QRectF(13, 20, 320, 240) << false << premultiplied;
    QTest::newRow("overlay drawn at a point") << QRectF(0, 0, 320, 240) << false << straight;
}

void TestPixels::paintedInBandsIsOnePaintersPicture()
{
    QFETCH(QRectF, where);
    QFETCH(bool, smooth);
    QFETCH(int, source);
    const QImage picture = noise(QSize(320, 240), QImage::Format(source), 3);
    const auto paint = [&](QPainter &painter) {
        if (smooth) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(where, picture);
        } else {
            painter.drawImage(where.topLeft(), picture);
        }
    };
    QImage canvas = noise(QSize(900, 700), QImage::Format_RGB32, 5);
    QImage once = canvas.copy();
    {
        QPainter painter(&once);
        paint(painter);
    }
    for (const int threads : { 1, 0 }) {
        QImage banded = canvas.copy();
        QVERIFY(Pixels::paint(banded, paint, threads));
        QVERIFY(banded == once);
    }
}

// Scaling, converting, painting, a background filled onto a photo and a subject placed on a
// print, with Qt's pool held: each ends, as it does where the pool's threads cannot start.
void TestPixels::nothingWaitsOnQtsPool()
{
    const QImage photo = noise(QSize(3000, 2000), QImage::Format_RGB32, 1);
    const QImage subject = noise(QSize(3000, 2000), QImage::Format_ARGB32_Premultiplied, 2);
    const QImage straight = noise(QSize(3000, 2000), QImage::Format_ARGB32, 3);
    const QImage overlay = noise(QSize(1000, 700), QImage::Format_ARGB32, 4); // painted when scaled
    HeldPool pool;
    const QList<std::pair<const char *, std::function<bool()>>> work {
        { "shrinking", [&] { return !Pixels::scaled(photo, QSize(1800, 1200)).isNull(); } },
        { "enlarging", [&] { return !Pixels::scaled(subject, QSize(4500, 3000)).isNull(); } },
        { "shrinking below half", [&] { return !Pixels::scaled(straight, QSize(900, 600)).isNull(); } },
        { "converting",
            [&] { return !Pixels::converted(straight, QImage::Format_ARGB32_Premultiplied).isNull(); } },
        { "painting",
            [&] {
                QImage canvas = photo.copy();
                return Pixels::paint(canvas, [&](QPainter &painter) {
                    painter.setRenderHint(QPainter::SmoothPixmapTransform);
                    painter.drawImage(QRectF(-7.5, 3.5, 3300, 2200), subject);
                });
            } },
        { "filling a background", [&] { return !Fit::fillBackground(photo, QSize(1800, 2400)).isNull(); } },
        { "placing a subject shrunk, under an overlay",
            [&] {
                return !Compose::finish(photo, subject, QRectF(200.5, 100.25, 1500, 1000), straight).isNull();
            } },
        { "placing a subject enlarged",
            [&] {
                return !Compose::finish(photo, subject, QRectF(-20, -30, 3600, 2400), QImage()).isNull();
            } },
        { "a preview", [&] { return !Fit::previewImage(photo, QSize(900, 700)).isNull(); } },
        { "stretching a background",
            [&] { return !Fit::stretchBackground(photo, QSize(1800, 2400)).isNull(); } },
        { "enlarging without premultiplied alpha",
            [&] { return !Pixels::scaled(overlay, QSize(4000, 2500)).isNull(); } },
        { "laying an overlay of another size",
            [&] {
                return !Compose::finish(photo, subject, QRectF(-20, -30, 3600, 2400), overlay).isNull();
            } },
    };
    QStringList waited, failed;
    for (const auto &[name, run] : work) {
        bool made = false;
        if (!pool.endsAlone(run, &made))
            waited << QString::fromLatin1(name);
        else if (!made)
            failed << QString::fromLatin1(name);
    }
    QVERIFY2(waited.isEmpty(), qPrintable(QStringLiteral("waited on Qt's pool: ") + waited.join(", ")));
    QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("made nothing: ") + failed.join(", ")));
}

QTEST_GUILESS_MAIN(TestPixels)
#include "test_pixels.moc"
