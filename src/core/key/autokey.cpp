// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/key/autokey.h"

#include "core/base/pixels.h"
#include "core/key/keying.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace AutoKey {
namespace {

// Enough pixels for a stable median of a backdrop that covers a tenth of the photo, few enough
// that a 24-megapixel photo costs a millisecond or two.
constexpr qint64 Samples = 1 << 18;
constexpr double MinShare = 0.10;
// Less of the photo than this kept by the key is no subject: a frame of the backdrop alone.
constexpr double NoSubjectShare = 0.001;
// Backdrops of real shoots, lit evenly or hard, cover at least 0.46 of the frame in one piece and
// half of its edge; landscapes, sunsets and sets reach 0.19 to 0.46 in one piece, along at most
// 0.43 of the edge.
constexpr double MinRegion = 0.25;
constexpr double MinEdge = 0.30;
// A backdrop's colour is one green or blue, its key channel at least 1.94 times either other
// in the studio, hard-lit and flat sets; a forest's green, a sky's or a dusk's blue at most 1.81.
constexpr double MinPurity = 1.875;

using Histogram = std::array<qint64, 256>;

struct Channels {
    Histogram r {}, g {}, b {};
    qint64 count = 0;
    void add(QRgb p)
    {
        ++r[qRed(p)];
        ++g[qGreen(p)];
        ++b[qBlue(p)];
        ++count;
    }
};

int median(const Histogram &h, qint64 count)
{
    const qint64 half = (count + 1) / 2;
    qint64 seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += h[size_t(v)];
        if (seen >= half)
            return v;
    }
    return 255;
}

QRgb medianOf(const Channels &c)
{
    return qRgb(median(c.r, c.count), median(c.g, c.count), median(c.b, c.count));
}

// Every step-th pixel of every step-th row, step chosen for about `count` pixels, as a grid.
struct Grid {
    std::vector<QRgb> pixels;
    int width = 0, height = 0;
};

Grid samples(const QImage &photo, qint64 count = Samples)
{
    const qint64 pixels = qint64(photo.width()) * photo.height();
    const int step = std::max(1, int(std::ceil(std::sqrt(double(pixels) / double(count)))));
    Grid grid;
    grid.pixels.reserve(size_t(pixels / (qint64(step) * step) + photo.width() + photo.height()));
    for (int y = step / 2; y < photo.height(); y += step) {
        const QRgb *row = reinterpret_cast<const QRgb *>(photo.constScanLine(y));
        for (int x = step / 2; x < photo.width(); x += step)
            grid.pixels.push_back(row[x]);
        ++grid.height;
    }
    grid.width = grid.height > 0 ? int(grid.pixels.size()) / grid.height : 0;
    return grid;
}

// A backdrop is one stretch of cloth around the subject: the largest run of samples the key
// takes that reaches the frame's edge, as shares of the frame and of its edge. A sky, a
// forest or a wall of screens keys in patches and along one side.
struct Region {
    double ofFrame = 0, ofEdge = 0;
};

Region backdropRegion(const Grid &grid, const std::vector<uchar> &keyed)
{
    const int w = grid.width, h = grid.height;
    std::vector<int> seen(keyed.size(), -1);
    std::vector<size_t> stack;
    Region best;
    const qint64 edge = w > 1 && h > 1 ? 2 * qint64(w + h) - 4 : qint64(w) * h;
    for (size_t start = 0; start < keyed.size(); ++start) {
        if (!keyed[start] || seen[start] >= 0)
            continue;
        qint64 size = 0, onEdge = 0;
        seen[start] = int(start);
        stack.push_back(start);
        while (!stack.empty()) {
            const size_t at = stack.back();
            stack.pop_back();
            ++size;
            const int x = int(at % size_t(w)), y = int(at / size_t(w));
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                ++onEdge;
            const auto visit = [&](int nx, int ny) {
                if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                    return;
                const size_t next = size_t(ny) * size_t(w) + size_t(nx);
                if (keyed[next] && seen[next] < 0) {
                    seen[next] = int(start);
                    stack.push_back(next);
                }
            };
            visit(x - 1, y);
            visit(x + 1, y);
            visit(x, y - 1);
            visit(x, y + 1);
        }
        const double frame = double(size) / double(keyed.size());
        if (onEdge > 0 && frame > best.ofFrame)
            best = { frame, double(onEdge) / double(edge) };
    }
    return best;
}

// Whether `p` has the backdrop's hue as strongly as the key rule asks of a backdrop pixel (its
// channel ratios and its darkness test), whatever colour was clicked: `c` is the key channel,
// `o1` and `o2` the other two.
bool stronglyOfHue(int c, int o1, int o2)
{
    const float fc = c ? float(c) : 1.0f, f1 = o1 ? float(o1) : 1.0f, f2 = o2 ? float(o2) : 1.0f;
    if (!(fc > f1 && fc > f2))
        return false;
    const double q1 = double(fc / f1), q2 = double(fc / f2);
    if (!((q1 >= 1.16 && q2 >= 1.29) || (q2 >= 1.16 && q1 >= 1.29)))
        return false;
    return fc + f1 + f2 > 100.0f || (std::abs(c - o1) > 15 && std::abs(c - o2) > 15);
}

// A pixel's chromaticity: its colour with its brightness taken out, as light falling off across
// the cloth leaves it.
struct Chroma {
    double r, g;
};

Chroma chromaOf(QRgb p)
{
    const double sum = std::max(1, qRed(p) + qGreen(p) + qBlue(p));
    return { qRed(p) / sum, qGreen(p) / sum };
}

double distance(Chroma a, Chroma b)
{
    return std::hypot(a.r - b.r, a.g - b.g);
}

// Centres further apart than this are two colours, not one cloth's noise.
constexpr double Apart = 0.05;

// The pixels a key of the backdrop's colour replaces may hold a garment of its hue as well (denim
// before blue): their chromaticities then fall in two groups, and the cloth is the larger. Split
// by two-means; a split of one group by its noise alone (centres close together) is not taken.
std::vector<QRgb> largerGroup(const std::vector<QRgb> &pixels)
{
    if (pixels.size() < 16)
        return pixels;
    std::vector<Chroma> chroma(pixels.size());
    std::transform(pixels.begin(), pixels.end(), chroma.begin(), chromaOf);
    // Seeded with the two pixels furthest apart along the spread of the first from the mean.
    Chroma mean { 0, 0 };
    for (const Chroma &c : chroma)
        mean.r += c.r / double(chroma.size()), mean.g += c.g / double(chroma.size());
    const auto far = [&](Chroma from) {
        return *std::max_element(chroma.begin(), chroma.end(),
            [&](Chroma a, Chroma b) { return distance(a, from) < distance(b, from); });
    };
    Chroma centre[2] = { far(mean), { 0, 0 } };
    centre[1] = far(centre[0]);
    std::vector<uchar> group(chroma.size());
    for (int round = 0; round < 10; ++round) {
        double sum[2][2] = {};
        qint64 count[2] = {};
        for (size_t i = 0; i < chroma.size(); ++i) {
            group[i] = distance(chroma[i], centre[1]) < distance(chroma[i], centre[0]);
            sum[group[i]][0] += chroma[i].r, sum[group[i]][1] += chroma[i].g;
            ++count[group[i]];
        }
        if (count[0] == 0 || count[1] == 0)
            return pixels;
        for (int k = 0; k < 2; ++k)
            centre[k] = { sum[k][0] / double(count[k]), sum[k][1] / double(count[k]) };
    }
    if (distance(centre[0], centre[1]) < Apart)
        return pixels;
    const uchar larger = std::count(group.begin(), group.end(), uchar(1)) * 2 > qint64(group.size()) ? 1 : 0;
    std::vector<QRgb> out;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (group[i] == larger)
            out.push_back(pixels[i]);
    return out;
}

} // namespace

Found find(const QImage &source)
{
    Found none { 0, QStringLiteral("it has no green or blue backdrop") };
    if (source.isNull())
        return none;
    const QImage photo = (source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32)
        ? source
        : Pixels::converted(source, QImage::Format_RGB32);
    const Grid grid = samples(photo);
    const std::vector<QRgb> &pixels = grid.pixels;

    Channels green, blue;
    for (const QRgb p : pixels) {
        if (stronglyOfHue(qGreen(p), qRed(p), qBlue(p)))
            green.add(p);
        else if (stronglyOfHue(qBlue(p), qRed(p), qGreen(p)))
            blue.add(p);
    }
    const bool isGreen = green.count >= blue.count;
    const Channels &chosen = isGreen ? green : blue;
    if (pixels.empty() || double(chosen.count) < MinShare * double(pixels.size()))
        return none;

    // The first median can be pulled by subject pixels of the backdrop's hue (a teal shirt, a
    // plant); the second, over the pixels a key of that colour replaces, sits on the cloth.
    const QRgb first = medianOf(chosen);
    if (Keying::classify(first) != (isGreen ? Keying::KeyClass::Green : Keying::KeyClass::Blue))
        return none;
    std::vector<uchar> keyed(pixels.size());
    Keying::markRow(pixels.data(), nullptr, nullptr, keyed.data(), int(pixels.size()), first, 0);
    std::vector<QRgb> replaced;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (keyed[i])
            replaced.push_back(pixels[i]);
    Channels all, near;
    for (const QRgb p : replaced)
        all.add(p);
    for (const QRgb p : largerGroup(replaced))
        near.add(p);
    const QRgb key = near.count > 0 ? medianOf(near) : first;
    if (Keying::classify(key) == Keying::KeyClass::Neither)
        return none;

    Found noBackdrop { 0,
        QStringLiteral("it has no green or blue backdrop (no large region of one green or blue "
                       "reaches the frame's edge)") };
    // Whether there is one green or blue is judged on all that the first key replaces: a dusk
    // sky's gradient splits into two groups as a garment and its cloth do, and its bluer half
    // alone would pass for a backdrop.
    const QRgb whole = all.count > 0 ? medianOf(all) : first;
    const int c = isGreen ? qGreen(whole) : qBlue(whole);
    const int other = std::max(qRed(whole), isGreen ? qBlue(whole) : qGreen(whole));
    if (double(c) < MinPurity * std::max(1, other))
        return noBackdrop;
    Keying::markRow(pixels.data(), nullptr, nullptr, keyed.data(), int(pixels.size()), key, 0);
    const Region region = backdropRegion(grid, keyed);
    if (region.ofFrame < MinRegion || region.ofEdge < MinEdge)
        return noBackdrop;
    // A photo the key replaces all but a trace of would come out as the background alone.
    const qint64 kept = std::count(keyed.begin(), keyed.end(), uchar(0));
    if (double(kept) < NoSubjectShare * double(pixels.size()))
        return { 0, QStringLiteral("it has no subject: all of it is backdrop") };
    return { key, QString() };
}

double keyedShare(const QImage &photo, QRgb key)
{
    if (photo.isNull() || !Keying::is32Bit(photo.format()))
        return 0;
    const Grid grid = samples(photo, qint64(1) << 16);
    if (grid.pixels.empty())
        return 0;
    std::vector<uchar> keyed(grid.pixels.size());
    Keying::markRow(grid.pixels.data(), nullptr, nullptr, keyed.data(), int(grid.pixels.size()), key, 0);
    return double(std::count(keyed.begin(), keyed.end(), uchar(1))) / double(keyed.size());
}

void Share::add(const QImage &rows, int firstRow, QRgb key)
{
    std::vector<QRgb> picked;
    std::vector<uchar> keyed;
    for (int y = 0; y < rows.height(); ++y) {
        if ((firstRow + y) % Step != 0)
            continue;
        const QRgb *row = reinterpret_cast<const QRgb *>(rows.constScanLine(y));
        picked.clear();
        for (int x = Step / 2; x < rows.width(); x += Step)
            picked.push_back(row[x]);
        keyed.resize(picked.size());
        Keying::markRow(picked.data(), nullptr, nullptr, keyed.data(), int(picked.size()), key, 0);
        m_keyed += std::count(keyed.begin(), keyed.end(), uchar(1));
        m_seen += qint64(picked.size());
    }
}

} // namespace AutoKey
