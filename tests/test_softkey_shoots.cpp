// SPDX-License-Identifier: GPL-3.0-or-later
// The soft keyer on what real shoots bring: a backdrop lit hard from one side (a fifth of the
// light on the far side, its hue drifting, crease lines, the lit side cut off at the sensor's top),
// flat saturated colour as stock cut-outs come, spill on the subject's outline, translucent
// material, noise and JPEG beside fine hair, several key points and a clean plate.
#include "core/key/softkey.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// A drawn scene with its true coverage: photo = plate · (1 − coverage) + subject · coverage.
struct Scene {
    QImage photo;
    QImage plate; ///< the backdrop alone, as a clean plate shot beside it would be
    std::vector<float> coverage; ///< 0..1, the subject's share of each pixel
    int width = 0, height = 0;
    float at(int x, int y) const { return coverage[size_t(y) * size_t(width) + size_t(x)]; }
};

struct Colour {
    double c[3];
};

// Draws a scene from the backdrop's colour and the subject's colour and coverage at each pixel,
// with noise of up to `noise` levels either way.
Scene draw(QSize size, const std::function<Colour(int, int)> &backdrop,
    const std::function<double(int, int, Colour &)> &subject, int noise, quint32 seed)
{
    Scene s;
    s.width = size.width();
    s.height = size.height();
    s.photo = QImage(size, QImage::Format_RGB32);
    s.plate = QImage(size, QImage::Format_RGB32);
    s.coverage.assign(size_t(s.width) * size_t(s.height), 0.0f);
    QRandomGenerator rng(seed);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const Colour b = backdrop(x, y);
            Colour f { { 0, 0, 0 } };
            const double c = subject(x, y, f);
            s.coverage[size_t(y) * size_t(s.width) + size_t(x)] = float(c);
            int p[3], q[3];
            for (int k = 0; k < 3; ++k) {
                const int n = noise > 0 ? int(rng.bounded(2 * noise + 1)) - noise : 0;
                p[k] = std::clamp(int(std::lround(b.c[k] * (1 - c) + f.c[k] * c)) + n, 0, 255);
                q[k] = std::clamp(int(std::lround(b.c[k])), 0, 255);
            }
            s.photo.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            s.plate.setPixel(x, y, qRgb(q[0], q[1], q[2]));
        }
    }
    return s;
}

QImage flat(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The matte a composite shows (0..1, the background's share), from composites over black and white.
std::vector<float> shownMatte(
    const QImage &photo, const Soft::Backdrop &backdrop, const Soft::Settings &settings)
{
    QImage black, white;
    const bool keyed = Soft::key(photo, flat(photo.size(), 0xff000000), backdrop, black, settings)
        && Soft::key(photo, flat(photo.size(), 0xffffffff), backdrop, white, settings);
    std::vector<float> m;
    if (!keyed)
        return m;
    m.resize(size_t(photo.width()) * size_t(photo.height()));
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
            const QRgb b = black.pixel(x, y), w = white.pixel(x, y);
            m[size_t(y) * size_t(photo.width()) + size_t(x)]
                = float(qRed(w) - qRed(b) + qGreen(w) - qGreen(b) + qBlue(w) - qBlue(b)) / (3 * 255.0f);
        }
    }
    return m;
}

// Whether every pixel within `margin` of (x, y) has no subject at all.
bool clearAround(const Scene &s, int x, int y, int margin)
{
    for (int dy = -margin; dy <= margin; ++dy) {
        for (int dx = -margin; dx <= margin; ++dx) {
            const int xx = std::clamp(x + dx, 0, s.width - 1), yy = std::clamp(y + dy, 0, s.height - 1);
            if (s.at(xx, yy) > 0.0f)
                return false;
        }
    }
    return true;
}

bool wholeAround(const Scene &s, int x, int y, int margin)
{
    for (int dy = -margin; dy <= margin; ++dy) {
        for (int dx = -margin; dx <= margin; ++dx) {
            const int xx = std::clamp(x + dx, 0, s.width - 1), yy = std::clamp(y + dy, 0, s.height - 1);
            if (s.at(xx, yy) < 1.0f)
                return false;
        }
    }
    return true;
}

// Shares of backdrop pixels less than 95 % replaced and of subject pixels more than half.
struct Left {
    double leftAny = 0, eaten = 0;
};

Left leftAndEaten(const Scene &s, const std::vector<float> &m)
{
    Left l;
    int backdrop = 0, subject = 0;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const float v = m[size_t(y) * size_t(s.width) + size_t(x)];
            if (clearAround(s, x, y, 2)) {
                ++backdrop;
                l.leftAny += v < 0.95f;
            } else if (wholeAround(s, x, y, 2)) {
                ++subject;
                l.eaten += v > 0.5f;
            }
        }
    }
    l.leftAny *= 100.0 / std::max(1, backdrop);
    l.eaten *= 100.0 / std::max(1, subject);
    return l;
}

// A speck: a pixel of the backdrop that shows the photo's colour plainly, well away from the subject.
constexpr float kSpeck = 0.8f;
constexpr int kSpeckMargin = 3;

int specksIn(const Scene &s, const std::vector<float> &m, QPoint *first = nullptr)
{
    int specks = 0;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            if (m[size_t(y) * size_t(s.width) + size_t(x)] < kSpeck && clearAround(s, x, y, kSpeckMargin)) {
                if (specks++ == 0 && first)
                    *first = QPoint(x, y);
            }
        }
    }
    return specks;
}

constexpr Colour kGreenBase { { 62, 168, 84 } };
constexpr Colour kBlueBase { { 34, 78, 196 } };

// A backdrop lit hard from the left: the light falls to a fifth across the frame, the other
// channels fall faster than the key channel (so the hue drifts from pale to deep), the lit side
// is pushed past the top of the key channel, and three sharp crease lines cross it.
std::function<Colour(int, int)> hardBackdrop(bool green, int width, int height)
{
    return [=](int x, int y) {
        const Colour base = green ? kGreenBase : kBlueBase;
        const int k = green ? 1 : 2;
        double light = 1.0 - 0.8 * double(x) / (width - 1);
        for (const double line : { 0.25, 0.5, 0.75 }) {
            // Slanted a little, each a third darker at its middle and some 3 px wide.
            const double d = x - line * width - 0.1 * (y - height / 2.0);
            light *= 1.0 - 0.3 * std::exp(-(d * d) / 2.5);
        }
        Colour c;
        const double gain = 300.0 / base.c[k];
        for (int i = 0; i < 3; ++i)
            c.c[i] = base.c[i] * gain * (i == k ? light : std::pow(light, 1.5));
        return c;
    };
}

} // namespace

class TestSoftKeyShoots : public QObject
{
    Q_OBJECT
private slots:
    void aFlatSaturatedBackdropKeysWhole_data();
    void aFlatSaturatedBackdropKeysWhole();
    void aHardLitCreasedBackdropKeysFromEitherEnd_data();
    void aHardLitCreasedBackdropKeysFromEitherEnd();
    void theDarkestRunsOfACreaseKeyOut_data();
    void theDarkestRunsOfACreaseKeyOut();
    void despillTakesTheCastOffTheOutline();
    void aVeilHasNoBlocks();
    void noSpecksBesideFineHair();
    void aSecondKeyPointAddsTheBackdropItReaches();
    void aPartClosedOffInTheSubjectsShadow_data();
    void aPartClosedOffInTheSubjectsShadow();
    void aCleanPlateKeysGlass();
    void aCleanPlateOfAnotherSizeIsRefused();
};

void TestSoftKeyShoots::aFlatSaturatedBackdropKeysWhole_data()
{
    QTest::addColumn<QRgb>("backdrop");
    QTest::newRow("green at the top of its range") << qRgb(73, 255, 17);
    QTest::newRow("blue at the top of its range") << qRgb(17, 64, 255);
}

// Stock cut-outs and overexposed booth shots read the key channel as 255 everywhere: that is
// "at least this bright", so the backdrop keys whole, not to half.
void TestSoftKeyShoots::aFlatSaturatedBackdropKeysWhole()
{
    QFETCH(QRgb, backdrop);
    const QSize size(160, 120);
    const QRect box(60, 40, 40, 40);
    QImage photo = flat(size, backdrop);
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            photo.setPixel(x, y, qRgb(120, 110, 100));
    const QImage matte = Soft::matte(photo, photo.pixel(5, 5), Soft::Settings());
    QImage overBlack;
    QVERIFY(Soft::key(photo, flat(size, 0xff000000), photo.pixel(5, 5), overBlack, Soft::Settings()));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QByteArray where = QStringLiteral("at %1,%2: matte %3, over black %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(matte.scanLine(y)[x])
                                         .arg(overBlack.pixel(x, y), 8, 16)
                                         .toUtf8();
            if (box.contains(x, y)) {
                QVERIFY2(matte.scanLine(y)[x] == 0, where.constData());
                QVERIFY2(overBlack.pixel(x, y) == photo.pixel(x, y), where.constData());
            } else {
                QVERIFY2(matte.scanLine(y)[x] >= 253, where.constData()); // 0.99
                QVERIFY2(qGray(overBlack.pixel(x, y)) <= 2, where.constData());
            }
        }
    }
}

void TestSoftKeyShoots::aHardLitCreasedBackdropKeysFromEitherEnd_data()
{
    QTest::addColumn<bool>("green");
    QTest::addColumn<bool>("fromTheDarkEnd");
    QTest::newRow("green, a click on the lit end") << true << false;
    QTest::newRow("green, a click on the dark end") << true << true;
    QTest::newRow("blue, a click on the lit end") << false << false;
    QTest::newRow("blue, a click on the dark end") << false << true;
}

// One click keys the whole backdrop however far its light falls and its hue drifts, across
// the crease lines, while a subject of about the key's hue (teal before green, denim before
// blue) and a dark strand stay.
void TestSoftKeyShoots::aHardLitCreasedBackdropKeysFromEitherEnd()
{
    QFETCH(bool, green);
    QFETCH(bool, fromTheDarkEnd);
    const QSize size(480, 320);
    const QRect garment(170, 140, 140, 180);
    const Scene s = draw(
        size, hardBackdrop(green, size.width(), size.height()),
        [&](int x, int y, Colour &f) {
            if (garment.contains(x, y)) {
                f = green ? Colour { { 22, 122, 118 } } : Colour { { 52, 74, 118 } };
                return 1.0;
            }
            if (x == 100 && y > 40 && y < 280) { // a strand across the cloth, half a pixel wide
                f = Colour { { 60, 40, 30 } };
                return 0.5;
            }
            return 0.0;
        },
        2, green ? 3 : 4);
    const QPoint click = fromTheDarkEnd ? QPoint(size.width() - 4, 20) : QPoint(3, 20);
    Soft::Backdrop backdrop(s.photo.pixel(click));
    backdrop.seeds = { click };
    const std::vector<float> m = shownMatte(s.photo, backdrop, Soft::Settings());
    QVERIFY(!m.empty());
    const Left l = leftAndEaten(s, m);
    double strand = 0;
    for (int y = 41; y < 280; ++y)
        strand += m[size_t(y) * size_t(size.width()) + 100];
    strand /= 239;
    const QByteArray line = QStringLiteral("backdrop left %1 %, subject eaten %2 %, strand %3")
                                .arg(l.leftAny)
                                .arg(l.eaten)
                                .arg(strand)
                                .toUtf8();
    QVERIFY2(l.leftAny <= 1.5, line.constData());
    QVERIFY2(l.eaten <= 1.0, line.constData());
    QPoint speck;
    QVERIFY2(specksIn(s, m, &speck) == 0,
        qPrintable(QStringLiteral("a speck at %1,%2").arg(speck.x()).arg(speck.y())));
    QVERIFY2(strand >= 0.2 && strand <= 0.8, line.constData());
}

void TestSoftKeyShoots::theDarkestRunsOfACreaseKeyOut_data()
{
    QTest::addColumn<bool>("green");
    QTest::newRow("green") << true;
    QTest::newRow("blue") << false;
}

// Where the cloth folds sharpest, short runs of a crease are far darker than a step over the
// backdrop allows (here to 0.45 of the light around, deeper in hue as a crease is): they key out
// with the backdrop around them, while the subject and a dark strand across the cloth stay.
void TestSoftKeyShoots::theDarkestRunsOfACreaseKeyOut()
{
    QFETCH(bool, green);
    const QSize size(480, 320);
    const auto cloth = hardBackdrop(green, size.width(), size.height());
    struct Run {
        int x, y, length;
    };
    const Run runs[]
        = { { 40, 60, 16 }, { 150, 40, 12 }, { 220, 110, 18 }, { 60, 230, 14 }, { 380, 50, 16 } };
    const int k = green ? 1 : 2;
    const QRect garment(300, 170, 120, 150);
    const Scene s = draw(
        size,
        [&](int x, int y) {
            Colour c = cloth(x, y);
            for (const Run &r : runs) {
                if (x >= r.x && x < r.x + r.length && std::abs(y - r.y - 0.1 * (x - r.x)) < 1.5) {
                    for (int i = 0; i < 3; ++i)
                        c.c[i] *= i == k ? 0.45 : std::pow(0.45, 1.5);
                }
            }
            return c;
        },
        [&](int x, int y, Colour &f) {
            if (garment.contains(x, y)) {
                f = Colour { { 150, 90, 70 } };
                return 1.0;
            }
            if (x == 120 && y > 140 && y < 300) { // a strand across the cloth, half a pixel wide
                f = Colour { { 60, 40, 30 } };
                return 0.5;
            }
            return 0.0;
        },
        2, green ? 5 : 6);
    const QPoint click(3, 20);
    Soft::Backdrop backdrop(s.photo.pixel(click));
    backdrop.seeds = { click };
    const std::vector<float> m = shownMatte(s.photo, backdrop, Soft::Settings());
    QVERIFY(!m.empty());
    QPoint speck;
    const int specks = specksIn(s, m, &speck);
    // A stray pixel at a run's end may stay half keyed, as noise does; a run is some 50.
    QVERIFY2(specks <= 2,
        qPrintable(QStringLiteral("%1 pixels of the creases left, the first at %2,%3")
                       .arg(specks)
                       .arg(speck.x())
                       .arg(speck.y())));
    double strand = 0;
    for (int y = 141; y < 300; ++y)
        strand += m[size_t(y) * size_t(size.width()) + 120];
    strand /= 159;
    QVERIFY2(strand >= 0.2 && strand <= 0.8, qPrintable(QStringLiteral("strand %1").arg(strand)));
    QVERIFY2(leftAndEaten(s, m).eaten <= 1.0, "the subject is eaten");
}

namespace {

// A studio backdrop, lit a little unevenly.
Colour studio(int x, int y, int width)
{
    const double light = (1.0 - 0.3 * x / double(width)) * (1.0 + 0.03 * std::sin(y * 0.05));
    return { { kGreenBase.c[0] * light, kGreenBase.c[1] * light, kGreenBase.c[2] * light } };
}

// The key channel's excess over the mean of the other two (green), as a share of that mean:
// the colour's cast whatever its light, averaged over `pixels` of `image`.
double castOver(const QImage &image, const std::vector<QPoint> &pixels)
{
    double sum = 0;
    for (const QPoint &p : pixels) {
        const QRgb c = image.pixel(p);
        const double others = 0.5 * (qRed(c) + qBlue(c));
        sum += (qGreen(c) - others) / std::max(others, 1.0);
    }
    return sum / double(std::max<size_t>(1, pixels.size()));
}

} // namespace

// Skin whose outline the backdrop's light wraps onto, beside a teal shirt: despill 0 leaves the
// subject as shot (only the backdrop is replaced), 50 and 100 take more and more of the cast off
// the outline, toward the mean of the other two channels, and neither greys the skin further in
// nor turns the teal.
void TestSoftKeyShoots::despillTakesTheCastOffTheOutline()
{
    const QSize size(320, 240);
    const QPoint centre(120, 120);
    const QRect shirt(220, 60, 70, 120);
    const Colour skin { { 206, 152, 122 } }, teal { { 22, 122, 118 } };
    const Scene s = draw(
        size, [&](int x, int y) { return studio(x, y, size.width()); },
        [&](int x, int y, Colour &f) {
            if (shirt.contains(x, y)) {
                f = teal;
                return 1.0;
            }
            const double r = std::hypot(x - centre.x(), y - centre.y());
            const double c = std::clamp(60.5 - r, 0.0, 1.0);
            if (c <= 0)
                return 0.0;
            // Spill: within 8 px of the outline, up to 40 % of the backdrop's light on the skin.
            const double spill = 0.4 * std::clamp((r - 52.0) / 8.0, 0.0, 1.0);
            const Colour b = studio(x, y, size.width());
            for (int k = 0; k < 3; ++k)
                f.c[k] = skin.c[k] * (1 - spill) + b.c[k] * 1.3 * spill;
            return c;
        },
        1, 5);
    const QRgb key = s.photo.pixel(5, 5);
    std::vector<QPoint> outline, skinInside, shirtInside;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const double r = std::hypot(x - centre.x(), y - centre.y());
            if (r >= 52 && r <= 59) // the spill-lit skin, opaque
                outline.push_back({ x, y });
            else if (r < 40)
                skinInside.push_back({ x, y });
            else if (shirt.adjusted(4, 4, -4, -4).contains(x, y))
                shirtInside.push_back({ x, y });
        }
    }
    const QImage grey = flat(size, qRgb(128, 128, 128));
    QImage out[3];
    const int values[3] = { 0, 50, 100 };
    for (int i = 0; i < 3; ++i) {
        Soft::Settings settings;
        settings.despill = values[i];
        QVERIFY(Soft::key(s.photo, grey, key, out[i], settings));
    }
    QVERIFY(out[0] != out[1] && out[1] != out[2] && out[0] != out[2]);
    const double cast[3]
        = { castOver(out[0], outline), castOver(out[1], outline), castOver(out[2], outline) };
    const QByteArray line = QStringLiteral("cast on the outline at despill 0, 50, 100: %1 %2 %3")
                                .arg(cast[0])
                                .arg(cast[1])
                                .arg(cast[2])
                                .toUtf8();
    QVERIFY2(cast[0] > cast[1] + 0.02 && cast[1] > cast[2] + 0.02, line.constData());
    // No more cast than the skin's own (green below the mean of red and blue) at 100.
    QVERIFY2(cast[2] <= castOver(s.photo, skinInside) + 0.01, line.constData());
    // Despill 0: where nothing of the backdrop shows, the pixel is as shot.
    const QImage matte0 = Soft::matte(s.photo, key, Soft::Settings { 50, 50, 0 });
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (matte0.scanLine(y)[x] == 0)
                QCOMPARE(out[0].pixel(x, y), s.photo.pixel(x, y));
    // Further in, the skin and the shirt keep their colour at every despill (the noise of the
    // shirt's rim may lose a level above its own cast).
    for (int i = 1; i < 3; ++i) {
        QVERIFY(std::abs(castOver(out[i], skinInside) - castOver(s.photo, skinInside)) <= 0.005);
        QVERIFY(std::abs(castOver(out[i], shirtInside) - castOver(s.photo, shirtInside)) <= 0.005);
    }
}

// A veil over the backdrop and a glass beside it: their mattes follow the photo, not the grid
// the plate is estimated on: the same photo with a few pixels cut off its top left corner (the
// grid then lies elsewhere on the scene) keys to the same matte there.
void TestSoftKeyShoots::aVeilHasNoBlocks()
{
    const QSize size(640, 480);
    const QRect veil(120, 80, 300, 260), glass(470, 260, 90, 170);
    const Scene s = draw(
        size, [&](int x, int y) { return studio(x, y, size.width()); },
        [&](int x, int y, Colour &f) {
            if (veil.contains(x, y)) {
                f = Colour { { 232, 230, 226 } };
                return 0.2 + 0.3 * (x - veil.left()) / double(veil.width()) + 0.08 * std::sin(y * 0.04);
            }
            if (glass.contains(x, y)) {
                f = Colour { { 214, 224, 226 } };
                return 0.06 + 0.08 * std::sin(x * 0.1) * std::sin(y * 0.07) + 0.08;
            }
            return 0.0;
        },
        1, 17);
    const std::vector<float> m = shownMatte(s.photo, s.photo.pixel(5, 5), Soft::Settings());
    QVERIFY(!m.empty());
    for (const int cut : { 1, 2, 3, 5, 8 }) {
        const QImage shifted = s.photo.copy(cut, cut, size.width() - cut, size.height() - cut);
        const std::vector<float> n = shownMatte(shifted, shifted.pixel(5, 5), Soft::Settings());
        QVERIFY(!n.empty());
        std::vector<float> differences;
        for (const QRect &r : { veil, glass }) {
            const QRect inside = r.adjusted(3, 3, -3, -3);
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    differences.push_back(255.0f
                        * std::abs(m[size_t(y) * size_t(size.width()) + size_t(x)]
                            - n[size_t(y - cut) * size_t(shifted.width()) + size_t(x - cut)]));
        }
        std::sort(differences.begin(), differences.end());
        const float most = differences[differences.size() * 995 / 1000];
        const QByteArray line
            = QStringLiteral("cut %1: differences of %2 levels or less on 99.5 %, %3 at most")
                  .arg(cut)
                  .arg(most)
                  .arg(differences.back())
                  .toUtf8();
        // Where the glass covers less than a tenth, at the backdrop's noise, a few pixels may pass
        // for backdrop on one grid and not on the other.
        QVERIFY2(most <= 6, line.constData());
    }
}

// A noisy backdrop saved as a JPEG beside a head with fine strands of hair: no speck of the
// backdrop stays away from the subject (JPEG's ringing beside a strand may keep a tenth of it),
// and the strands stay.
void TestSoftKeyShoots::noSpecksBesideFineHair()
{
    const QSize size(480, 360);
    const QPoint head(240, 200);
    QRandomGenerator rng(7);
    struct Strand {
        double angle, length, bend;
    };
    std::vector<Strand> strands;
    for (int i = 0; i < 40; ++i)
        strands.push_back({ M_PI * (1.05 + 0.9 * rng.generateDouble()), 30 + 50 * rng.generateDouble(),
            rng.generateDouble() - 0.5 });
    const Scene drawn = draw(
        size, [&](int x, int y) { return studio(x, y, size.width()); },
        [&](int x, int y, Colour &f) {
            f = Colour { { 58, 40, 30 } };
            const double r = std::hypot(x - head.x(), y - head.y());
            if (r <= 70)
                return std::clamp(70.5 - r, 0.0, 1.0);
            // A strand from the head's edge outward, a pixel wide, covering 0.4..0.7 of it.
            const double a = std::atan2(y - head.y(), x - head.x()) + 2 * M_PI;
            for (const Strand &st : strands) {
                const double along = r - 70;
                if (along > st.length)
                    continue;
                const double expected = st.angle + st.bend * along / 70.0 / 3.0;
                const double across = std::remainder(a - expected, 2 * M_PI) * r;
                if (std::abs(across) < 0.5)
                    return 0.4 + 0.3 * (st.length - along) / st.length;
            }
            return 0.0;
        },
        4, 9);
    // Through a JPEG, as photos come.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(drawn.photo.save(&buffer, "JPEG", 80));
    const QImage photo = QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
    const std::vector<float> m = shownMatte(photo, photo.pixel(5, 5), Soft::Settings());
    QVERIFY(!m.empty());
    QPoint first;
    const int specks = specksIn(drawn, m, &first);
    double strand = 0;
    int strandPixels = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const float v = m[size_t(y) * size_t(size.width()) + size_t(x)];
            const double c = drawn.at(x, y);
            if (c > 0 && c < 1 && std::hypot(x - head.x(), y - head.y()) > 73) {
                strand += v;
                ++strandPixels;
            }
        }
    }
    strand /= std::max(1, strandPixels);
    const QByteArray line
        = QStringLiteral("%1 pixels of the backdrop away from the subject left, the first at %2,%3; "
                         "mean matte on the strands %4")
              .arg(specks)
              .arg(first.x())
              .arg(first.y())
              .arg(strand)
              .toUtf8();
    QVERIFY2(specks == 0, line.constData());
    QVERIFY2(strand <= 0.8, line.constData());
}

// The subject's arm closes a part of the backdrop off from the rest, in the shadow the subject
// casts: a second key point there keys it too, and nothing of the subject.
void TestSoftKeyShoots::aPartClosedOffInTheSubjectsShadow_data()
{
    QTest::addColumn<double>("light");
    QTest::addColumn<double>("fill");
    QTest::addColumn<bool>("keyed");
    // A shadow's fill light is whiter than the light it shades: the part is darker and duller.
    QTest::newRow("in shadow") << 0.6 << 8.0 << true;
    QTest::newRow("in deep shadow") << 0.58 << 4.0 << true;
    // Darker by the light alone, in just the backdrop's hue: a print of the backdrop's colour.
    QTest::newRow("the backdrop's colour, darker") << 0.6 << 0.0 << false;
}

// A part of the backdrop the subject closes off all round (between an arm and the body, under
// the hair) keys from one point outside when it is what the backdrop in the subject's shadow is.
void TestSoftKeyShoots::aPartClosedOffInTheSubjectsShadow()
{
    QFETCH(double, light);
    QFETCH(double, fill);
    QFETCH(bool, keyed);
    const QSize size(400, 300);
    const QRect body(120, 50, 180, 250), hole(150, 90, 90, 80);
    const Scene s = draw(
        size,
        [&](int x, int y) {
            Colour c = studio(x, y, size.width());
            if (hole.contains(x, y))
                for (double &k : c.c)
                    k = k * light + fill;
            return c;
        },
        [&](int x, int y, Colour &f) {
            f = Colour { { 150, 60, 50 } };
            return body.contains(x, y) && !hole.contains(x, y) ? 1.0 : 0.0;
        },
        2, 12);
    const QPoint outside(5, 5);
    Soft::Backdrop backdrop(s.photo.pixel(outside));
    backdrop.seeds = { outside };
    const std::vector<float> m = shownMatte(s.photo, backdrop, Soft::Settings());
    QVERIFY(!m.empty());
    double inHole = 0, subject = 0;
    int holePixels = 0, subjectPixels = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const float v = m[size_t(y) * size_t(size.width()) + size_t(x)];
            if (hole.adjusted(2, 2, -2, -2).contains(x, y)) {
                inHole += v;
                ++holePixels;
            } else if (wholeAround(s, x, y, 2)) {
                subject = std::max(subject, double(v));
                ++subjectPixels;
            }
        }
    }
    inHole /= holePixels;
    const QByteArray line = QStringLiteral("the closed-off part keyed %1, the subject at most %2")
                                .arg(inHole)
                                .arg(subject)
                                .toUtf8();
    QVERIFY2(keyed ? inHole > 0.99 : inHole < 0.1, line.constData());
    QVERIFY2(subjectPixels > 0 && subject < 0.02, line.constData());
}

void TestSoftKeyShoots::aSecondKeyPointAddsTheBackdropItReaches()
{
    const QSize size(320, 240);
    const QRect body(100, 60, 120, 180), hole(130, 100, 40, 50);
    const Scene s = draw(
        size,
        [&](int x, int y) {
            Colour c = studio(x, y, size.width());
            if (hole.contains(x, y)) // the shadow, and light from the other side
                for (int k = 0; k < 3; ++k)
                    c.c[k] *= k == 1 ? 0.6 : 0.4;
            return c;
        },
        [&](int x, int y, Colour &f) {
            f = Colour { { 150, 60, 50 } };
            return body.contains(x, y) && !hole.contains(x, y) ? 1.0 : 0.0;
        },
        2, 11);
    const QPoint outside(5, 5), inside(hole.center());
    Soft::Backdrop one(s.photo.pixel(outside));
    one.seeds = { outside };
    Soft::Backdrop two = one;
    two.keys.push_back(s.photo.pixel(inside));
    two.seeds.push_back(inside);
    const std::vector<float> m1 = shownMatte(s.photo, one, Soft::Settings());
    const std::vector<float> m2 = shownMatte(s.photo, two, Soft::Settings());
    QVERIFY(!m1.empty() && !m2.empty());
    double holeOne = 0, holeTwo = 0;
    int holePixels = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const size_t i = size_t(y) * size_t(size.width()) + size_t(x);
            if (hole.adjusted(2, 2, -2, -2).contains(x, y)) {
                holeOne += m1[i];
                holeTwo += m2[i];
                ++holePixels;
            } else if (wholeAround(s, x, y, 2)) {
                QVERIFY2(m2[i] <= m1[i] + 0.02f, qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
            } else if (clearAround(s, x, y, 2)) {
                QVERIFY(m2[i] >= m1[i] - 0.02f);
            }
        }
    }
    holeOne /= holePixels;
    holeTwo /= holePixels;
    const QByteArray line = QStringLiteral("the closed-off part keyed %1 with one point, %2 with two")
                                .arg(holeOne)
                                .arg(holeTwo)
                                .toUtf8();
    QVERIFY2(holeOne < 0.5, line.constData());
    QVERIFY2(holeTwo > 0.99, line.constData());
}

// A glass before a blotchy backdrop that no estimate follows: against its clean plate, the
// glass's matte is its true one, within 0.05 on most of it.
void TestSoftKeyShoots::aCleanPlateKeysGlass()
{
    const QSize size(320, 240);
    const QRect glass(120, 60, 80, 140);
    const Scene s = draw(
        size,
        [&](int x, int y) {
            const double light = 0.75 + 0.25 * std::sin(x * 0.09) * std::cos(y * 0.07);
            const double tint = 0.1 * std::sin(x * 0.05 + y * 0.03);
            return Colour { { kGreenBase.c[0] * light * (1 + tint), kGreenBase.c[1] * light,
                kGreenBase.c[2] * light * (1 - tint) } };
        },
        [&](int x, int y, Colour &f) {
            if (!glass.contains(x, y))
                return 0.0;
            f = Colour { { 214, 224, 226 } };
            return 0.15 + 0.7 * (y - glass.top()) / double(glass.height());
        },
        1, 13);
    Soft::Backdrop backdrop(s.photo.pixel(5, 5));
    backdrop.cleanPlate = s.plate;
    const std::vector<float> m = shownMatte(s.photo, backdrop, Soft::Settings());
    QVERIFY(!m.empty());
    std::vector<float> errors;
    for (int y = glass.top() + 2; y < glass.bottom() - 1; ++y)
        for (int x = glass.left() + 2; x < glass.right() - 1; ++x)
            errors.push_back(std::abs(m[size_t(y) * size_t(size.width()) + size_t(x)] - (1.0f - s.at(x, y))));
    std::sort(errors.begin(), errors.end());
    double mean = 0;
    for (const float e : errors)
        mean += e;
    mean /= double(errors.size());
    const float most = errors[errors.size() * 95 / 100];
    const QByteArray line = QStringLiteral("glass: mean error %1, 95 % within %2, largest %3")
                                .arg(mean)
                                .arg(most)
                                .arg(errors.back())
                                .toUtf8();
    // Most of it within 0.05; the glass's own faint tint (4 levels of green) shows where it covers
    // three quarters of the plate's darkest blotches, as up to 0.12 there.
    QVERIFY2(mean <= 0.035 && most <= 0.07 && errors.back() <= 0.12f, line.constData());
    // The backdrop around keys whole.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (clearAround(s, x, y, 2))
                QVERIFY2(m[size_t(y) * size_t(size.width()) + size_t(x)] >= 0.95f,
                    qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
}

void TestSoftKeyShoots::aCleanPlateOfAnotherSizeIsRefused()
{
    const QImage photo = flat(QSize(64, 48), qRgb(62, 168, 84));
    Soft::Backdrop backdrop(photo.pixel(1, 1));
    backdrop.cleanPlate = flat(QSize(48, 64), qRgb(62, 168, 84)); // turned the other way up
    QImage out = flat(photo.size(), qRgb(1, 2, 3));
    const QImage before = out;
    QVERIFY(!Soft::key(photo, flat(photo.size(), 0xff000000), backdrop, out, Soft::Settings()));
    QCOMPARE(out, before);
    QVERIFY(Soft::matte(photo, backdrop, Soft::Settings()).isNull());
    QVERIFY(Soft::cutout(photo, backdrop, Soft::Settings()).isNull());
    const QString problem = Soft::cleanPlateProblem(photo, backdrop.cleanPlate);
    QVERIFY2(problem.contains(QStringLiteral("48 × 64")) && problem.contains(QStringLiteral("64 × 48")),
        qPrintable(problem));
    QVERIFY(Soft::cleanPlateProblem(photo, flat(photo.size(), 0)).isEmpty());
}

QTEST_GUILESS_MAIN(TestSoftKeyShoots)
#include "test_softkey_shoots.moc"
