// SPDX-License-Identifier: GPL-3.0-or-later
// The key colour found in the photo: it must key the backdrop as a click on the backdrop's most
// ordinary pixel does, wherever the subject stands, and say so when there is no backdrop.
#include "core/codecs/photo.h"
#include "core/key/autokey.h"
#include "core/key/keying.h"
#include "testutils.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

enum Touch { None = 0, Bottom = 1, Left = 2, Right = 4 };

struct Scene {
    QImage photo;
    std::vector<bool> backdrop; ///< the truth, pixel by pixel
};

// A studio shot: cloth lit from the left and falling off to the right, darker towards the
// corners, with noise; a subject in skin, a teal or navy garment and a dark plant of the
// backdrop's hue, standing on the edges `touch` names.
Scene studio(QSize size, bool green, int touch, quint32 seed, QRgb garment = 0)
{
    QRandomGenerator rng(seed);
    Scene s { QImage(size, QImage::Format_RGB32), std::vector<bool>(size_t(size.width()) * size.height()) };
    const int w = size.width(), h = size.height();
    const double cx = w * (touch & Left ? 0.22 : touch & Right ? 0.78 : 0.5);
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(s.photo.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double fall = 1.0 - 0.5 * x / w;
            const double dx = (x - w / 2.0) / w, dy = (y - h / 2.0) / h;
            const double light = fall * (1.0 - 1.2 * (dx * dx + dy * dy));
            int r = int(60 * light), g = int(240 * light), b = int(80 * light);
            if (!green)
                std::swap(g, b), r = int(45 * light), g = int(100 * light), b = int(245 * light);
            bool isBackdrop = true;
            // The body: a wide block from the bottom (or the named side) up to a head.
            const double bodyHalf = w * 0.2;
            const bool inBody = std::abs(x - cx) < bodyHalf && y > h * (touch & Bottom ? 0.45 : 0.45)
                && (touch & Bottom ? true : y < h * 0.85);
            const bool toSide = (touch & Left && x < cx && y > h * 0.55 && y < h * 0.7)
                || (touch & Right && x > cx && y > h * 0.55 && y < h * 0.7);
            const double hx = x - cx, hy = y - h * 0.32;
            const bool inHead = hx * hx + hy * hy < (h * 0.13) * (h * 0.13);
            const bool inPlant = green && x > w * 0.05 && x < w * 0.15 && y > h * 0.1 && y < h * 0.3;
            if (inHead) {
                r = 215, g = 165, b = 135, isBackdrop = false;
            } else if (inBody || toSide) {
                // A garment tempting for the key: teal before green, navy before blue.
                if (garment)
                    r = qRed(garment), g = qGreen(garment), b = qBlue(garment);
                else if (green)
                    r = 30, g = 120, b = 110;
                else
                    r = 35, g = 45, b = 95;
                isBackdrop = false;
            } else if (inPlant) {
                r = 20, g = 75, b = 25, isBackdrop = false;
            }
            const int n = int(rng.bounded(7)) - 3;
            line[x] = qRgb(std::clamp(r + n, 0, 255), std::clamp(g + n, 0, 255), std::clamp(b + n, 0, 255));
            s.backdrop[size_t(y) * w + x] = isBackdrop;
        }
    }
    return s;
}

// The share of backdrop and of subject pixels that `key` replaces.
std::pair<double, double> keyedShares(const Scene &s, QRgb key)
{
    const int w = s.photo.width();
    std::vector<uchar> matte(static_cast<size_t>(w));
    qint64 back = 0, backKeyed = 0, subject = 0, subjectKeyed = 0;
    for (int y = 0; y < s.photo.height(); ++y) {
        Keying::markRow(reinterpret_cast<const QRgb *>(s.photo.constScanLine(y)), nullptr, nullptr,
            matte.data(), w, key, 0);
        for (int x = 0; x < w; ++x) {
            const bool isBack = s.backdrop[size_t(y) * w + x];
            (isBack ? back : subject) += 1;
            if (matte[size_t(x)])
                (isBack ? backKeyed : subjectKeyed) += 1;
        }
    }
    return { 100.0 * backKeyed / std::max<qint64>(1, back),
        100.0 * subjectKeyed / std::max<qint64>(1, subject) };
}

// The click the test compares with: the backdrop pixel nearest the backdrop's per-channel median.
QRgb medianClick(const Scene &s)
{
    std::vector<int> r, g, b;
    std::vector<QRgb> pixels;
    for (int y = 0; y < s.photo.height(); ++y)
        for (int x = 0; x < s.photo.width(); ++x)
            if (s.backdrop[size_t(y) * s.photo.width() + x]) {
                const QRgb p = s.photo.pixel(x, y);
                r.push_back(qRed(p)), g.push_back(qGreen(p)), b.push_back(qBlue(p));
                pixels.push_back(p);
            }
    const auto med = [](std::vector<int> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const int mr = med(r), mg = med(g), mb = med(b);
    const auto dist
        = [&](QRgb p) { return std::abs(qRed(p) - mr) + std::abs(qGreen(p) - mg) + std::abs(qBlue(p) - mb); };
    return *std::min_element(pixels.begin(), pixels.end(), [&](QRgb a, QRgb c) { return dist(a) < dist(c); });
}

} // namespace

class TestAutoKey : public QObject
{
    Q_OBJECT

private slots:
    void keysLikeAClickOnTheMedian_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("green");
        QTest::addColumn<int>("touch");
        QTest::addColumn<QRgb>("garment"); // 0: the scene's own
        QTest::newRow("green, free-standing") << QSize(400, 300) << true << int(None) << QRgb(0);
        QTest::newRow("green, on the bottom") << QSize(400, 300) << true << int(Bottom) << QRgb(0);
        QTest::newRow("green, bottom and left") << QSize(300, 400) << true << int(Bottom | Left) << QRgb(0);
        QTest::newRow("blue, bottom and right") << QSize(400, 300) << false << int(Bottom | Right) << QRgb(0);
        QTest::newRow("blue, on the bottom, large") << QSize(2400, 1600) << false << int(Bottom) << QRgb(0);
        // Denim: strongly enough of the backdrop's hue to pull a median off the cloth.
        for (const QRgb denim :
            { qRgb(55, 80, 130), qRgb(70, 95, 150), qRgb(40, 60, 110), qRgb(60, 90, 170) })
            QTest::addRow("blue, a denim garment #%06x", denim & 0xffffff)
                << QSize(600, 400) << false << int(Bottom) << denim;
    }
    void keysLikeAClickOnTheMedian()
    {
        QFETCH(QSize, size);
        QFETCH(bool, green);
        QFETCH(int, touch);
        QFETCH(QRgb, garment);
        const Scene s = studio(size, green, touch, 7, garment);
        const AutoKey::Found found = AutoKey::find(s.photo);
        QVERIFY2(found.ok(), qPrintable(found.reason));
        QCOMPARE(Keying::classify(found.key), green ? Keying::KeyClass::Green : Keying::KeyClass::Blue);
        const auto [autoBack, autoSubject] = keyedShares(s, found.key);
        const auto [clickBack, clickSubject] = keyedShares(s, medianClick(s));
        QVERIFY2(autoBack >= clickBack - 0.5,
            qPrintable(QStringLiteral("backdrop keyed %1 % against %2 %").arg(autoBack).arg(clickBack)));
        QVERIFY2(autoSubject <= clickSubject + 0.5,
            qPrintable(QStringLiteral("subject keyed %1 % against %2 %").arg(autoSubject).arg(clickSubject)));
    }

    void refusesWithoutBackdrop_data()
    {
        QTest::addColumn<QImage>("photo");
        QImage grey(64, 48, QImage::Format_RGB32);
        grey.fill(qRgb(128, 128, 128));
        QImage skin(64, 48, QImage::Format_RGB32);
        skin.fill(qRgb(215, 165, 135));
        // A green strip too small to be the backdrop.
        QImage strip = grey.copy();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 64; ++x)
                strip.setPixel(x, y, qRgb(40, 200, 60));
        QTest::newRow("grey") << grey;
        QTest::newRow("skin") << skin;
        QTest::newRow("a thin green strip") << strip;
        QTest::newRow("no picture") << QImage();
    }
    void refusesWithoutBackdrop()
    {
        QFETCH(QImage, photo);
        const AutoKey::Found found = AutoKey::find(photo);
        QVERIFY(!found.ok());
        QCOMPARE(found.reason, QStringLiteral("it has no green or blue backdrop"));
    }

    // A frame of the backdrop alone, lit unevenly, would come out as the background alone.
    void refusesWithoutSubject()
    {
        Scene s = studio(QSize(400, 300), false, None, 9);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                if (!s.backdrop[size_t(y) * 400 + x])
                    s.photo.setPixel(x, y, s.photo.pixel(5, 5));
        const AutoKey::Found found = AutoKey::find(s.photo);
        QVERIFY(!found.ok());
        QCOMPARE(found.reason, QStringLiteral("it has no subject: all of it is backdrop"));
    }

    // Pictures with green or blue in plenty but no studio backdrop: the samples' own backgrounds
    // (a beach's sky and sea, a city at dusk, a forest, a sunset), and a green card held in the
    // middle of a grey room, which reaches no edge.
    void refusesLandscapesAndSets_data()
    {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<bool>("backdrop");
        for (const char *name : { "Bkg/beach.jpg", "Bkg/city.JPG", "Bkg/forest.png", "Bkg/sunset.jpg" })
            QTest::newRow(name) << QStringLiteral(VELLUMO_SOURCE_DIR "/data/") + QLatin1String(name) << false;
        QTest::newRow("green sample") << QStringLiteral(VELLUMO_SOURCE_DIR "/data/1green.JPG") << true;
        QTest::newRow("blue sample") << QStringLiteral(VELLUMO_SOURCE_DIR "/data/blue1.JPG") << true;
        QTest::newRow("a card in the middle") << QString() << false;
    }
    void refusesLandscapesAndSets()
    {
        QFETCH(QString, photo);
        QFETCH(bool, backdrop);
        QImage image;
        if (photo.isEmpty()) {
            image = QImage(80, 60, QImage::Format_RGB32);
            image.fill(qRgb(128, 128, 128));
            for (int y = 10; y < 50; ++y)
                for (int x = 10; x < 70; ++x)
                    image.setPixel(x, y, qRgb(40, 200, 60));
        } else {
            image = Photo::load(photo).image;
            QVERIFY(!image.isNull());
        }
        const AutoKey::Found found = AutoKey::find(image);
        QCOMPARE(found.ok(), backdrop);
        if (!backdrop)
            QCOMPARE(found.reason,
                QStringLiteral("it has no green or blue backdrop (no large region of one green or blue "
                               "reaches the frame's edge)"));
    }

    // The share a report gives: the backdrop around a disc of a quarter of the short side.
    void keyedShareOfTheFrame()
    {
        const QImage photo = TestUtils::backdropPhoto(QSize(400, 300));
        const double disc = 3.14159 * 75 * 75 / (400.0 * 300.0);
        const double share = AutoKey::keyedShare(photo, AutoKey::find(photo).key);
        QVERIFY2(qAbs(share - (1 - disc)) < 0.01, qPrintable(QString::number(share)));
        AutoKey::Share banded;
        for (int y = 0; y < photo.height(); y += 37)
            banded.add(photo.copy(0, y, photo.width(), std::min(37, photo.height() - y)), y,
                AutoKey::find(photo).key);
        QVERIFY2(qAbs(banded.share() - (1 - disc)) < 0.01, qPrintable(QString::number(banded.share())));
    }

    void takesAnyPhotoFormat()
    {
        QImage photo(10, 10, QImage::Format_RGB888);
        photo.fill(QColor(40, 60, 200));
        for (int x = 3; x < 7; ++x)
            photo.setPixelColor(x, 5, QColor(200, 160, 130)); // a subject
        const AutoKey::Found found = AutoKey::find(photo);
        QVERIFY(found.ok());
        QCOMPARE(found.key, qRgb(40, 60, 200));
    }
};

QTEST_GUILESS_MAIN(TestAutoKey)
#include "test_autokey.moc"
