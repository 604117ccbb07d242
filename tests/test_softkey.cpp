// SPDX-License-Identifier: GPL-3.0-or-later
// The soft keyer: how well it keys a studio scene whose true coverage is known, that it does per
// pixel what a plain reference does, whatever the number of threads, and that its cutouts (and
// the rule's) carry exactly the matte its composites show.
#include "core/key/cutout.h"
#include "core/key/edges.h"
#include "core/key/keying.h"
#include "core/key/softkey.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A studio shot made here, with its true coverage: a green backdrop lit from the left (the far
// side at 45 %) with folds, a teal shirt (a colour the key colour tempts), a dark strand that
// covers half of each pixel it crosses, a light veil over the backdrop that covers 40 % and
// carries some of the backdrop's light spilled onto it, and sensor noise.
struct Scene {
    QImage photo;
    std::vector<float> coverage; ///< 0..1, the subject's share of each pixel
    QRgb key = 0;
    enum Kind : uchar { Backdrop, Subject, Strand, Veil };
    std::vector<uchar> kind;
};

constexpr QRgb kBackdrop = 0xff3ea854; // (62, 168, 84)

Scene studioScene(QSize size, quint32 seed)
{
    Scene s;
    s.photo = QImage(size, QImage::Format_RGB32);
    const int w = size.width(), h = size.height();
    s.coverage.assign(size_t(w) * h, 0.0f);
    s.kind.assign(size_t(w) * h, Scene::Backdrop);
    QRandomGenerator rng(seed);
    const int strandX = w / 6;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double light = (1.0 - 0.55 * x / double(w)) * (1.0 + 0.04 * std::sin(x * 0.21 + y * 0.03));
            double plate[3]
                = { qRed(kBackdrop) * light, qGreen(kBackdrop) * light, qBlue(kBackdrop) * light };
            double fg[3] = { 0, 0, 0 };
            double c = 0;
            const size_t i = size_t(y) * w + x;
            if (x >= w * 2 / 5 && x < w * 4 / 5 && y >= h / 3) {
                const double shade = 0.8 + 0.3 * (y - h / 3) / double(h);
                fg[0] = 22 * shade, fg[1] = 122 * shade, fg[2] = 118 * shade;
                c = 1;
                s.kind[i] = Scene::Subject;
            } else if (x >= w * 5 / 6 && x < w * 19 / 20 && y >= h / 10 && y < h / 2) {
                // Near white, with the green cast a veil takes on before a lit green cloth.
                fg[0] = 212, fg[1] = 240, fg[2] = 214;
                c = 0.4;
                s.kind[i] = Scene::Veil;
            } else if (x == strandX && y >= h / 8 && y < h * 7 / 8) {
                fg[0] = 60, fg[1] = 40, fg[2] = 30;
                c = 0.5;
                s.kind[i] = Scene::Strand;
            }
            s.coverage[i] = float(c);
            int v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = std::clamp(
                    int(std::lround(plate[k] * (1 - c) + fg[k] * c)) + int(rng.bounded(7)) - 3, 0, 255);
            s.photo.setPixel(x, y, qRgb(v[0], v[1], v[2]));
        }
    }
    s.key = s.photo.pixel(3, 3);
    return s;
}

QImage flat(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The matte a composite shows: the background's share, from the composites over black and white.
std::vector<float> shownMatte(const QImage &overBlack, const QImage &overWhite)
{
    std::vector<float> m(size_t(overBlack.width()) * overBlack.height());
    for (int y = 0; y < overBlack.height(); ++y) {
        for (int x = 0; x < overBlack.width(); ++x) {
            const QRgb b = overBlack.pixel(x, y), w = overWhite.pixel(x, y);
            m[size_t(y) * overBlack.width() + x]
                = float(qRed(w) - qRed(b) + qGreen(w) - qGreen(b) + qBlue(w) - qBlue(b)) / (3 * 255.0f);
        }
    }
    return m;
}

struct Figures {
    double sadPerMp = 0; ///< 1000 × mean |matte − truth|
    double eatenPct = 0; ///< subject pixels more than half replaced
    double leftPct = 0; ///< backdrop pixels less than half replaced
    double strand = 0; ///< mean matte on the half-covered strand (truth 0.5)
    double veil = 0; ///< mean |matte − truth| on the veil
};

Figures figures(const Scene &s, const std::vector<float> &m)
{
    Figures f;
    int subject = 0, backdrop = 0, strand = 0, veil = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        const float truth = 1.0f - s.coverage[i];
        f.sadPerMp += std::abs(m[i] - truth);
        if (s.kind[i] == Scene::Subject) {
            ++subject;
            f.eatenPct += m[i] > 0.5f;
        } else if (s.kind[i] == Scene::Backdrop) {
            ++backdrop;
            f.leftPct += m[i] < 0.5f;
        } else if (s.kind[i] == Scene::Veil) {
            ++veil;
            f.veil += std::abs(m[i] - truth);
        } else {
            ++strand;
            f.strand += m[i];
        }
    }
    f.sadPerMp *= 1000.0 / double(m.size());
    f.eatenPct *= 100.0 / std::max(1, subject);
    f.leftPct *= 100.0 / std::max(1, backdrop);
    f.strand /= std::max(1, strand);
    f.veil /= std::max(1, veil);
    return f;
}

// The method, pixel by pixel and in double precision, from the plate the keyer estimated.
struct RefPixel {
    int a8;
    double f[3];
};

RefPixel referencePixel(QRgb pixel, const float *P, bool green, const Soft::Settings &settings)
{
    const int k = green ? 1 : 2, o1 = 0, o2 = green ? 2 : 1;
    const double p[3] = { double(qRed(pixel)), double(qGreen(pixel)), double(qBlue(pixel)) };
    const double plate[3] = { P[Soft::Plate::Red], P[Soft::Plate::Green], P[Soft::Plate::Blue] };
    const double subject = P[Soft::Plate::Subject], own = P[Soft::Plate::Own];
    const double t = settings.tolerance / 100.0, soft = settings.softness / 100.0;
    // The other channels weighted up by a tenth of the plate's saturation, for a subject's spill;
    // the subject's own (negative) key excess nearby taken out of the pixel's.
    const double others = std::max({ plate[o1], plate[o2], 1.0 });
    const double weight = 1 + 0.1 * std::max(0.0, plate[k] - others) / others;
    const double eP = std::max(plate[k] - weight * others, 4.0);
    double r = (p[k] - weight * std::max(p[o1], p[o2]) - own) / (eP - own);
    for (int c = 0; c < 3; ++c) {
        r = std::min(r, (p[c] + 4) / std::max(plate[c], 1.0));
        if (p[c] < 250) // a channel at the top of its range bounds nothing above
            r = std::min(r, (259 - p[c]) / std::max(255 - plate[c], 1.0));
    }
    r *= std::clamp((1.8 - r) / (1.8 - 1.4), 0.0, 1.0);
    r = std::clamp(r, 0.0, 1.0);
    const double hi = std::max(0.6, std::min(1 - 0.2 * t, 1.0 - P[Soft::Plate::Noise]));
    const double bend = hi - 0.15;
    const double measured = r <= bend ? r : std::min(1.0, bend + (r - bend) * (1 - bend) / 0.15);
    const double lo = std::max(0.0, hi - (0.15 + 0.6 * soft));
    const double ramped = std::clamp((r - lo) / (hi - lo), 0.0, 1.0);
    double light = 255;
    if (measured < 0.98) {
        const double wts[3] = { 0.299, 0.587, 0.114 };
        double lum = 0;
        for (int c = 0; c < 3; ++c)
            lum += wts[c] * std::max(0.0, p[c] - measured * plate[c]);
        light = lum / std::max(1 - measured, 0.02);
    }
    const double e0 = 80 + 50 * subject;
    const double x = std::clamp((light - e0) / 40, 0.0, 1.0);
    const double w = x * x * (3 - 2 * x);
    // Beside a warm subject a dim remainder is taken as measured.
    const double warm = std::clamp(-own / 15, 0.0, 1.0);
    const double asMeasured = measured * std::clamp((r - 0.08) / 0.08, 0.0, 1.0);
    const double dim = (1 - subject) * (ramped + warm * std::max(0.0, asMeasured - ramped));
    const double a = std::min(1.0, dim + w * (measured - dim) + P[Soft::Plate::Clear]);
    RefPixel out;
    out.a8 = int(std::floor(a * 255 + 0.5));
    const double af = out.a8 / 255.0;
    for (int c = 0; c < 3; ++c)
        out.f[c] = std::clamp(p[c] - af * plate[c], 0.0, 255.0 - out.a8);
    // Despill: the key channel's excess over the mean of the other two, beyond the subject's own
    // cast in the subject's share.
    const double limit = (1 + P[Soft::Plate::Cast] * (1 - af)) * 0.5 * (out.f[o1] + out.f[o2]);
    out.f[k] -= settings.despill / 100.0 * P[Soft::Plate::Despill] * std::max(0.0, out.f[k] - limit);
    return out;
}

// Pixels of every kind the keyer tells apart: backdrop lit and dim, mixes with dark and light
// colours, teal, colours far stronger than the backdrop, and others.
QImage mixedPixels(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const double light = 0.6 + 0.4 * rng.generateDouble();
            const double c = rng.bounded(3) == 0 ? 0.0 : rng.generateDouble();
            const QRgb f = qRgb(int(rng.bounded(256)), int(rng.bounded(256)), int(rng.bounded(256)));
            auto mix = [&](int b, int fc) { return std::clamp(int(b * light * (1 - c) + fc * c), 0, 255); };
            image.setPixel(x, y,
                qRgb(mix(qRed(kBackdrop), qRed(f)), mix(qGreen(kBackdrop), qGreen(f)),
                    mix(qBlue(kBackdrop), qBlue(f))));
        }
    }
    return image;
}

} // namespace

class TestSoftKey : public QObject
{
    Q_OBJECT
private slots:
    void keysAStudioScene();
    void matchesThePerPixelReference_data();
    void matchesThePerPixelReference();
    void sameResultOnAnyNumberOfThreads();
    void cutoutAlphaIsTheMatteTheCompositesShow_data();
    void cutoutAlphaIsTheMatteTheCompositesShow();
    void keyOfNeitherClassLeavesThePhoto();
    void aPatchOfTheKeyColourInsideTheSubjectStays();
};

// The figures the quality kit measures, on a scene that the key-colour rule cannot key from one
// click: its fall-off leaves the dim side, and a half-covered strand is all or nothing to it.
void TestSoftKey::keysAStudioScene()
{
    const Scene s = studioScene(QSize(320, 240), 11);
    const QSize size = s.photo.size();
    QImage black, white, ruleBlack, ruleWhite;
    QVERIFY(Soft::key(s.photo, flat(size, 0xff000000), s.key, black, Soft::Settings()));
    QVERIFY(Soft::key(s.photo, flat(size, 0xffffffff), s.key, white, Soft::Settings()));
    QVERIFY(Keying::keyImage(s.photo, flat(size, 0xff000000), s.key, ruleBlack));
    QVERIFY(Keying::keyImage(s.photo, flat(size, 0xffffffff), s.key, ruleWhite));
    const Figures soft = figures(s, shownMatte(black, white));
    const Figures rule = figures(s, shownMatte(ruleBlack, ruleWhite));
    const QByteArray line = QStringLiteral(
        "soft: SAD/MP %1 eaten %2 % left %3 % strand %4 veil error %7; rule: SAD/MP %5 left %6 %")
                                .arg(soft.sadPerMp)
                                .arg(soft.eatenPct)
                                .arg(soft.leftPct)
                                .arg(soft.strand)
                                .arg(rule.sadPerMp)
                                .arg(rule.leftPct)
                                .arg(soft.veil)
                                .toUtf8();
    QVERIFY2(rule.leftPct > 5, line.constData()); // the scene is one the rule cannot key
    QVERIFY2(soft.sadPerMp <= 0.15 * rule.sadPerMp, line.constData());
    QVERIFY2(soft.leftPct <= 0.3, line.constData());
    QVERIFY2(soft.eatenPct <= 1.0, line.constData());
    // The strand stays, and lets some background through (the rule replaces it whole). A dark
    // strand's share is measured short, as dim remainders are taken for subject.
    QVERIFY2(soft.strand >= 0.05 && soft.strand <= 0.75, line.constData());
    // The veil's spill is the veil's own colour, not backdrop seen through it.
    QVERIFY2(soft.veil <= 0.1, line.constData());
}

void TestSoftKey::matchesThePerPixelReference_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<int>("softness");
    QTest::addColumn<int>("despill");
    QTest::addColumn<bool>("blue");

    QTest::newRow("1 x 1") << QSize(1, 1) << 50 << 50 << 50 << false;
    QTest::newRow("one row, odd width") << QSize(37, 1) << 50 << 50 << 50 << false;
    QTest::newRow("one column") << QSize(1, 23) << 20 << 80 << 100 << false;
    QTest::newRow("odd sizes, settings at the ends") << QSize(61, 29) << 0 << 0 << 0 << false;
    QTest::newRow("odd sizes, settings at the other ends") << QSize(45, 47) << 100 << 100 << 100 << false;
    QTest::newRow("blue, several bands") << QSize(301, 257) << 50 << 50 << 50 << true;
}

void TestSoftKey::matchesThePerPixelReference()
{
    QFETCH(QSize, size);
    QFETCH(int, tolerance);
    QFETCH(int, softness);
    QFETCH(int, despill);
    QFETCH(bool, blue);

    QImage photo = mixedPixels(size, quint32(size.width() * 31 + size.height()));
    if (blue) {
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb p = photo.pixel(x, y);
                photo.setPixel(x, y, qRgb(qRed(p), qBlue(p), qGreen(p)));
            }
    }
    const QRgb key = blue ? qRgb(62, 84, 168) : kBackdrop;
    const Soft::Settings settings { tolerance, softness, despill };
    QImage bkg(size, QImage::Format_RGB32);
    QRandomGenerator rng(3);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            bkg.setPixel(x, y, rng.generate() | 0xff000000u);

    const Soft::Plate plate = Soft::estimatePlate(photo, key);
    QVERIFY(!plate.isNull());
    QImage out;
    QVERIFY(Soft::key(photo, bkg, key, out, settings));
    const QImage matte = Soft::matte(photo, key, settings);
    const QImage cut = Soft::cutout(photo, key, settings);
    QCOMPARE(out.size(), size);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            float P[Soft::Plate::Values];
            Soft::plateAt(plate, x, y, P);
            const RefPixel ref = referencePixel(photo.pixel(x, y), P, !blue, settings);
            const QRgb b = bkg.pixel(x, y), o = out.pixel(x, y);
            const int expected[3] = { int(std::lround(ref.f[0] + ref.a8 / 255.0 * qRed(b))),
                int(std::lround(ref.f[1] + ref.a8 / 255.0 * qGreen(b))),
                int(std::lround(ref.f[2] + ref.a8 / 255.0 * qBlue(b))) };
            const int got[3] = { qRed(o), qGreen(o), qBlue(o) };
            const QByteArray where = QStringLiteral("at %1,%2: matte %3, reference %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(qGray(matte.pixel(x, y)))
                                         .arg(ref.a8)
                                         .toUtf8();
            // Single against double precision: a level either way.
            QVERIFY2(std::abs(qGray(matte.pixel(x, y)) - ref.a8) <= 1, where.constData());
            for (int c = 0; c < 3; ++c)
                QVERIFY2(std::abs(got[c] - expected[c]) <= 2, where.constData());
            QCOMPARE(qAlpha(o), 255);
            QVERIFY2(std::abs(qAlpha(cut.pixel(x, y)) - (255 - ref.a8)) <= 1, where.constData());
        }
    }
}

void TestSoftKey::sameResultOnAnyNumberOfThreads()
{
    // Large enough for several bands; the rows do not split evenly.
    const Scene s = studioScene(QSize(643, 451), 5);
    const QImage bkg = flat(s.photo.size(), qRgb(200, 40, 90));
    QImage one;
    QVERIFY(Soft::key(s.photo, bkg, s.key, one, Soft::Settings(), 1));
    const QImage matteOne = Soft::matte(s.photo, s.key, Soft::Settings(), 1);
    const QImage cutOne = Soft::cutout(s.photo, s.key, Soft::Settings(), 1);
    for (const int threads : { 2, 3, 4, 7, 0 }) {
        QImage many;
        QVERIFY(Soft::key(s.photo, bkg, s.key, many, Soft::Settings(), threads));
        QVERIFY2(many == one, qPrintable(QString::number(threads)));
        QVERIFY(Soft::matte(s.photo, s.key, Soft::Settings(), threads) == matteOne);
        QVERIFY(Soft::cutout(s.photo, s.key, Soft::Settings(), threads) == cutOne);
    }
    // In place gives the same as into another image.
    QImage inPlace = s.photo.copy();
    QVERIFY(Soft::key(inPlace, bkg, s.key, inPlace, Soft::Settings(), 3));
    QVERIFY(inPlace == one);
}

void TestSoftKey::cutoutAlphaIsTheMatteTheCompositesShow_data()
{
    QTest::addColumn<int>("keyer"); // 0 soft, 1 rule hard, 2 rule clean
    QTest::addColumn<int>("despill");

    QTest::newRow("soft") << 0 << 50;
    QTest::newRow("soft, no despill") << 0 << 0;
    QTest::newRow("rule, hard edges") << 1 << 0;
    QTest::newRow("rule, clean edges") << 2 << 0;
}

// A print service composes the cutout over its own background: that must give what the keyer
// gives over it, so the alpha is the matte that composites over black and white show, and the
// composite over white never clips.
void TestSoftKey::cutoutAlphaIsTheMatteTheCompositesShow()
{
    QFETCH(int, keyer);
    QFETCH(int, despill);

    const Scene s = studioScene(QSize(160, 120), 9);
    const QSize size = s.photo.size();
    Soft::Settings settings;
    settings.despill = despill;
    Edges::Settings edges;
    edges.mode = keyer == 2 ? Edges::Mode::Clean : Edges::Mode::Hard;
    edges.choke = keyer == 2 ? 1 : 0;
    QImage black, white, cut;
    if (keyer == 0) {
        QVERIFY(Soft::key(s.photo, flat(size, 0xff000000), s.key, black, settings));
        QVERIFY(Soft::key(s.photo, flat(size, 0xffffffff), s.key, white, settings));
        cut = Soft::cutout(s.photo, s.key, settings);
    } else {
        QVERIFY(Edges::key(s.photo, flat(size, 0xff000000), s.key, black, edges));
        QVERIFY(Edges::key(s.photo, flat(size, 0xffffffff), s.key, white, edges));
        cut = Cutout::rule(s.photo, s.key, edges);
    }
    QCOMPARE(cut.format(), QImage::Format_ARGB32);
    int partial = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb b = black.pixel(x, y), w = white.pixel(x, y), c = cut.pixel(x, y);
            const int a = qAlpha(c);
            partial += a > 0 && a < 255;
            const QByteArray where = QStringLiteral("at %1,%2").arg(x).arg(y).toUtf8();
            for (const int shift : { 16, 8, 0 }) {
                const int shown = int((w >> shift) & 0xff) - int((b >> shift) & 0xff);
                QVERIFY2(std::abs(shown - (255 - a)) <= 1, where.constData());
                const int premultiplied = int(std::lround(((c >> shift) & 0xff) * a / 255.0));
                QVERIFY2(std::abs(premultiplied - int((b >> shift) & 0xff)) <= 1, where.constData());
            }
        }
    }
    // The hard rule is 0 or 1; the others have a soft edge to check.
    QCOMPARE(partial > 0, keyer != 1);
}

void TestSoftKey::keyOfNeitherClassLeavesThePhoto()
{
    const Scene s = studioScene(QSize(40, 30), 2);
    QImage out;
    QVERIFY(Soft::key(s.photo, flat(s.photo.size(), 0xff000000), qRgb(128, 128, 128), out, Soft::Settings()));
    QVERIFY(out == s.photo);
    const QImage cut = Soft::cutout(s.photo, qRgb(128, 128, 128), Soft::Settings());
    QCOMPARE(cut.pixel(3, 3), s.photo.pixel(3, 3));
    QCOMPARE(qAlpha(cut.pixel(3, 3)), 255);
}

// A leaf inside the subject that happens to have the colour clicked on the dim side of the
// backdrop, while the backdrop behind the subject is lit far brighter: the backdrop must not be
// taken to start there, or the leaf is keyed out as backdrop.
void TestSoftKey::aPatchOfTheKeyColourInsideTheSubjectStays()
{
    const QSize size(320, 240);
    QImage photo(size, QImage::Format_RGB32);
    QRandomGenerator rng(4);
    const int w = size.width(), h = size.height();
    auto backdrop = [&](int x, int c) {
        const double light = 1.0 - 0.45 * x / double(w);
        const int k[3] = { qRed(kBackdrop), qGreen(kBackdrop), qBlue(kBackdrop) };
        return k[c] * light;
    };
    const QRect subject(w / 8, h / 3, w * 3 / 8, h / 2);
    const QRect leaf(subject.center() - QPoint(8, 8), QSize(16, 16));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = backdrop(x, c);
            if (leaf.contains(x, y)) {
                for (int c = 0; c < 3; ++c)
                    v[c] = backdrop(w - 1, c);
            } else if (subject.contains(x, y)) {
                v[0] = 90, v[1] = 50, v[2] = 40;
            }
            int n[3];
            for (int c = 0; c < 3; ++c)
                n[c] = std::clamp(int(std::lround(v[c])) + int(rng.bounded(7)) - 3, 0, 255);
            photo.setPixel(x, y, qRgb(n[0], n[1], n[2]));
        }
    }
    const QRgb key = photo.pixel(w - 3, 3);
    const QImage matte = Soft::matte(photo, key, Soft::Settings());
    double leafMatte = 0, backdropMatte = 0;
    int backdropPixels = 0, leafEaten = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double m = qGray(matte.pixel(x, y)) / 255.0;
            if (leaf.contains(x, y)) {
                leafMatte += m;
                leafEaten += m > 0.5;
            } else if (!subject.adjusted(-2, -2, 2, 2).contains(x, y)) {
                backdropMatte += m;
                ++backdropPixels;
            }
        }
    }
    leafMatte /= leaf.width() * leaf.height();
    backdropMatte /= backdropPixels;
    const QByteArray line
        = QStringLiteral("mean matte: leaf %1 (%3 pixels more than half replaced), backdrop %2")
              .arg(leafMatte)
              .arg(backdropMatte)
              .arg(leafEaten)
              .toUtf8();
    // Its outline may let a little through, as a dim remainder there is half trusted.
    QVERIFY2(leafMatte <= 0.3, line.constData());
    QVERIFY2(leafEaten <= leaf.width() * leaf.height() / 10, line.constData());
    QVERIFY2(backdropMatte >= 0.99, line.constData());
}

QTEST_GUILESS_MAIN(TestSoftKey)
#include "test_softkey.moc"
