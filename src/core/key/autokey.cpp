// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/key/autokey.h"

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

// Every step-th pixel of every step-th row, step chosen for about Samples pixels.
std::vector<QRgb> samples(const QImage &photo)
{
    const qint64 pixels = qint64(photo.width()) * photo.height();
    const int step = std::max(1, int(std::ceil(std::sqrt(double(pixels) / Samples))));
    std::vector<QRgb> out;
    out.reserve(size_t(pixels / (qint64(step) * step) + photo.width() + photo.height()));
    for (int y = step / 2; y < photo.height(); y += step) {
        const QRgb *row = reinterpret_cast<const QRgb *>(photo.constScanLine(y));
        for (int x = step / 2; x < photo.width(); x += step)
            out.push_back(row[x]);
    }
    return out;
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

} // namespace

Found find(const QImage &source)
{
    Found none { 0, QStringLiteral("it has no green or blue backdrop") };
    if (source.isNull())
        return none;
    const QImage photo = (source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32)
        ? source
        : source.convertToFormat(QImage::Format_RGB32);
    const std::vector<QRgb> pixels = samples(photo);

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
    Channels near;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (keyed[i])
            near.add(pixels[i]);
    const QRgb key = near.count > 0 ? medianOf(near) : first;
    if (Keying::classify(key) == Keying::KeyClass::Neither)
        return none;
    return { key, QString() };
}

} // namespace AutoKey
