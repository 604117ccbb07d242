// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/key/softkey.h"

#include "core/base/bands.h"
#include "core/base/imagemetadata.h"
#include "core/base/pixels.h"

#include "core/key/keying.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <system_error>
#include <thread>

namespace Soft {

namespace {

// Channel indices 0 = red, 1 = green, 2 = blue; the key channel and the other two.
struct Channels {
    int k, o1, o2;
};

Channels channelsFor(Keying::KeyClass c)
{
    return c == Keying::KeyClass::Green ? Channels { 1, 0, 2 } : Channels { 2, 0, 1 };
}

inline float excess(const float *c, const Channels &ch)
{
    return c[ch.k] - std::max(c[ch.o1], c[ch.o2]);
}

// The cell size: about 64 cells across the photo's mean side, so the plate follows the folds of
// the cloth at any resolution.
int cellFor(int width, int height)
{
    return std::max(4, int(std::lround(std::sqrt(double(width) * height) / 64.0)));
}

struct CellStats {
    float mean[3];
    bool candidate; // alike pixels that look like backdrop
};

// What makes a step from one sure cell to the next backdrop: the light may change by a quarter
// (fall-off, the subject's soft shadow), the hue hardly at all.
constexpr float kStepChroma = 0.015f;
constexpr float kStepLight = 1.25f;
// A group of cells of the key colour seeds the backdrop when it is no more than this many times
// smaller than the largest such group, or has this many cells (more than a leaf spans).
constexpr int kSeedGroup = 16;
constexpr int kSeedCells = 24;

bool sameBackdrop(const CellStats &a, const CellStats &b)
{
    const float sa = a.mean[0] + a.mean[1] + a.mean[2] + 1.0f;
    const float sb = b.mean[0] + b.mean[1] + b.mean[2] + 1.0f;
    if (sb > sa * kStepLight || sa > sb * kStepLight)
        return false;
    for (int c = 0; c < 3; ++c) {
        if (std::abs(a.mean[c] / sa - b.mean[c] / sb) > kStepChroma)
            return false;
    }
    return true;
}

// Push-pull: each coarser level holds the weighted mean of its 2 × 2 children, then each cell
// without a sure value takes the bilinear value of the level above, blended by its weight.
void pushPull(std::vector<float> &value, std::vector<float> &weight, int cols, int rows)
{
    if (cols <= 1 && rows <= 1)
        return;
    const int pc = (cols + 1) / 2, pr = (rows + 1) / 2;
    std::vector<float> pv(size_t(pc) * pr * 3, 0.0f), pw(size_t(pc) * pr, 0.0f);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const size_t i = size_t(y) * cols + x, p = size_t(y / 2) * pc + x / 2;
            const float w = weight[i];
            pw[p] += w;
            for (int c = 0; c < 3; ++c)
                pv[p * 3 + c] += w * value[i * 3 + c];
        }
    }
    for (size_t p = 0; p < pw.size(); ++p) {
        if (pw[p] > 0.0f) {
            for (int c = 0; c < 3; ++c)
                pv[p * 3 + c] /= pw[p];
        }
        pw[p] = std::min(1.0f, pw[p]);
    }
    pushPull(pv, pw, pc, pr);
    for (int y = 0; y < rows; ++y) {
        const float v = std::clamp((float(y) + 0.5f) / 2.0f - 0.5f, 0.0f, float(pr - 1));
        const int y0 = int(v), y1 = std::min(y0 + 1, pr - 1);
        const float ty = v - float(y0);
        for (int x = 0; x < cols; ++x) {
            const size_t i = size_t(y) * cols + x;
            const float w = weight[i];
            if (w >= 1.0f)
                continue;
            const float u = std::clamp((float(x) + 0.5f) / 2.0f - 0.5f, 0.0f, float(pc - 1));
            const int x0 = int(u), x1 = std::min(x0 + 1, pc - 1);
            const float tx = u - float(x0);
            for (int c = 0; c < 3; ++c) {
                const float a = pv[(size_t(y0) * pc + x0) * 3 + c], b = pv[(size_t(y0) * pc + x1) * 3 + c];
                const float d = pv[(size_t(y1) * pc + x0) * 3 + c], e = pv[(size_t(y1) * pc + x1) * 3 + c];
                const float up = (a + (b - a) * tx) + ((d + (e - d) * tx) - (a + (b - a) * tx)) * ty;
                value[i * 3 + c] = w * value[i * 3 + c] + (1.0f - w) * up;
            }
            weight[i] = 1.0f;
        }
    }
}

// Where a pixel column or row falls between cell centres.
struct Lerp {
    int i0, i1;
    float t;
};

Lerp lerpFor(int x, int cell, int count)
{
    const float u = std::clamp((float(x) + 0.5f) / float(cell) - 0.5f, 0.0f, float(count - 1));
    const int i0 = int(u);
    return { i0, std::min(i0 + 1, count - 1), u - float(i0) };
}

// The plate's cells of row y, interpolated between two rows of cell centres.
constexpr int V = Plate::Values;

void plateRow(const Plate &plate, int y, float *out)
{
    const Lerp l = lerpFor(y, plate.cell, plate.rows);
    const float *a = plate.values.data() + size_t(l.i0) * plate.columns * V;
    const float *b = plate.values.data() + size_t(l.i1) * plate.columns * V;
    for (int i = 0; i < plate.columns * V; ++i)
        out[i] = a[i] + (b[i] - a[i]) * l.t;
}

inline void platePixel(const float *row, const Lerp &l, float *P)
{
    for (int c = 0; c < V; ++c) {
        const float a = row[l.i0 * V + c], b = row[l.i1 * V + c];
        P[c] = a + (b - a) * l.t;
    }
}

// One pixel: the backdrop's share in 8 bits and what is left of the pixel without it
// (premultiplied, within 0..255 - a8).
struct Keyed {
    int a8;
    float f[3];
};

inline float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The remainder's light below which a partly measured share is taken for a dim subject, and
// above which for a light translucent one.
constexpr float kDimLight = 80.0f;
constexpr float kLightLight = 120.0f;
// A pixel with this many times the key colour's excess of the plate is subject.
constexpr float kTooStrong = 1.8f;
// A cell whose remainder is this light is a veil over the backdrop, not a subject of its hue;
// so is one whose remainder is only this light but about grey (its key colour's excess no
// more than kVeilTint of its light), as a veil over the dim side is, while denim is not.
constexpr float kVeilLight = 150.0f;
constexpr float kVeilGreyLight = 110.0f;
constexpr float kVeilTint = 0.1f;

// A translucent subject near the backdrop carries the backdrop's light spilled onto it, so its
// own colour has some of the key colour's excess, the more the more saturated the backdrop is:
// the share is measured with the other channels weighted up by this share of the plate's
// excess over them, which a subject's spill does not reach but the backdrop does.
constexpr float kSpillShare = 0.1f;
// How far below hi a measured share starts to rise to all backdrop.
constexpr float kMeasuredBend = 0.15f;

// The backdrop's share of p against the plate P, 0..1.
inline float shareOf(const float *p, const float *P, const Channels &ch)
{
    // With weight w = 1 + kSpillShare · excess(P) / others, r = (p_k − w · max_o(p)) / (P_k − w ·
    // others), the denominator at least 4; both sides are scaled by others to save a division.
    const float others = std::max(std::max(P[ch.o1], P[ch.o2]), 1.0f);
    const float weighted = others + kSpillShare * std::max(0.0f, P[ch.k] - others);
    const float eP = std::max(others * P[ch.k] - weighted * others, 4.0f * others);
    float r = (others * p[ch.k] - weighted * std::max(p[ch.o1], p[ch.o2])) / eP;
    // No channel of what is left can be darker than black or brighter than white.
    // (Compared by products first: the bounds rarely bind, and a division costs.)
    for (int c = 0; c < 3; ++c) {
        const float below = std::max(P[c], 1.0f), above = std::max(255.0f - P[c], 1.0f);
        if (p[c] + 4.0f < r * below)
            r = (p[c] + 4.0f) / below;
        if (255.5f - p[c] < r * above)
            r = (255.5f - p[c]) / above;
    }
    // Far more of the key colour than the backdrop here has: not the backdrop seen through
    // anything, but a subject of that colour (a lit leaf before a dim green cloth).
    r *= std::clamp((kTooStrong - r) / (kTooStrong - 1.4f), 0.0f, 1.0f);
    return std::clamp(r, 0.0f, 1.0f);
}

// The light of what is left of p once `share` of the plate is taken out, per unit of coverage.
inline float remainderLight(const float *p, const float *P, float share)
{
    const float rest = 1.0f - share;
    if (rest <= 0.02f)
        return 255.0f;
    float lum = 0.0f;
    const float wts[3] = { 0.299f, 0.587f, 0.114f };
    for (int c = 0; c < 3; ++c)
        lum += wts[c] * std::max(0.0f, p[c] - share * P[c]);
    return lum / rest;
}

__attribute__((always_inline)) inline Keyed keyPixel(
    const float *p, const float *P, const Channels &ch, const Ramp &ramp)
{
    const float r = shareOf(p, P, ch);
    // Taken as measured in the middle, so a veil's share is not overstated, and rising to all
    // backdrop at hi, so the backdrop's noise and a darker key still key out whole.
    const float measured = r <= ramp.bend ? r : std::min(1.0f, ramp.bend + (r - ramp.bend) * ramp.bendSlope);
    const float ramped = std::clamp((r - ramp.lo) * ramp.lohiScale, 0.0f, 1.0f);
    const float light = remainderLight(p, P, measured);
    // Within surely subject cells only a plainly light remainder is taken for a veil.
    const float w = smoothstep(kDimLight + 50.0f * P[3], kLightLight + 50.0f * P[3], light);
    const float dim = ramped * (1.0f - P[3]);
    const float a = dim + w * (measured - dim);
    Keyed k;
    k.a8 = int(a * 255.0f + 0.5f);
    const float af = float(k.a8) / 255.0f;
    const float top = float(255 - k.a8);
    for (int c = 0; c < 3; ++c)
        k.f[c] = std::clamp(p[c] - af * P[c], 0.0f, top);
    const float spill = excess(k.f, ch);
    if (spill > 0.0f) {
        // Where the backdrop shows through at all, its cast goes whole: the share measured is
        // never exact, and what it misses must not come back as a green or blue fringe.
        // The plain excess tells how much of the backdrop's colour is there, spill included.
        const float seen = std::clamp(excess(p, ch) / std::max(excess(P, ch), 4.0f), 0.0f, 1.0f);
        const float amount = std::max({ ramp.despill * std::min(1.0f, 3.0f * seen),
            std::min(1.0f, 20.0f * af), std::min(1.0f, 8.0f * seen) });
        k.f[ch.k] -= amount * spill;
    }
    return k;
}

enum class Output { Composite, Matte, Cutout };

struct Job {
    const uchar *srcBits;
    qsizetype srcStride;
    const uchar *bkgBits;
    qsizetype bkgStride;
    uchar *dstBits;
    qsizetype dstStride;
    int width;
    const Plate *plate;
    const std::vector<Lerp> *columns;
    Channels ch;
    Ramp ramp;
};

template <Output O> void keyRows(const Job &j, int y0, int y1)
{
    std::vector<float> row(size_t(j.plate->columns) * V);
    for (int y = y0; y < y1; ++y) {
        plateRow(*j.plate, y, row.data());
        const QRgb *src = reinterpret_cast<const QRgb *>(j.srcBits + y * j.srcStride);
        const QRgb *bkg
            = O == Output::Composite ? reinterpret_cast<const QRgb *>(j.bkgBits + y * j.bkgStride) : nullptr;
        uchar *dst = j.dstBits + y * j.dstStride;
        for (int x = 0; x < j.width; ++x) {
            const QRgb s = src[x];
            const float p[3] = { float(qRed(s)), float(qGreen(s)), float(qBlue(s)) };
            float P[V];
            platePixel(row.data(), (*j.columns)[size_t(x)], P);
            const Keyed k = keyPixel(p, P, j.ch, j.ramp);
            if constexpr (O == Output::Matte) {
                dst[x] = uchar(k.a8);
            } else if constexpr (O == Output::Composite) {
                const QRgb b = bkg[x];
                const float af = float(k.a8) / 255.0f;
                const int r = int(k.f[0] + af * float(qRed(b)) + 0.5f);
                const int g = int(k.f[1] + af * float(qGreen(b)) + 0.5f);
                const int bl = int(k.f[2] + af * float(qBlue(b)) + 0.5f);
                reinterpret_cast<QRgb *>(dst)[x]
                    = qRgb(std::min(r, 255), std::min(g, 255), std::min(bl, 255));
            } else {
                const int alpha = 255 - k.a8;
                QRgb out = 0;
                if (alpha > 0) {
                    const float scale = 255.0f / float(alpha);
                    int c[3];
                    for (int i = 0; i < 3; ++i)
                        c[i] = std::min(255, int(k.f[i] * scale + 0.5f));
                    out = qRgba(c[0], c[1], c[2], alpha);
                }
                reinterpret_cast<QRgb *>(dst)[x] = out;
            }
        }
    }
}

std::vector<Lerp> columnLerps(const Plate &plate, int width)
{
    std::vector<Lerp> l(size_t(std::max(0, width)));
    for (int x = 0; x < width; ++x)
        l[size_t(x)] = lerpFor(x, plate.cell, plate.columns);
    return l;
}

template <Output O>
void run(const QImage &src, const QImage *bkg, QImage &out, bool inPlace, const Plate &plate,
    Keying::KeyClass keyClass, const Settings &settings, int threads)
{
    uchar *outBits = out.bits();
    const std::vector<Lerp> columns = columnLerps(plate, src.width());
    Job j;
    j.dstBits = outBits;
    j.dstStride = out.bytesPerLine();
    j.srcBits = inPlace ? outBits : src.constBits();
    j.srcStride = inPlace ? out.bytesPerLine() : src.bytesPerLine();
    j.bkgBits = bkg ? bkg->constBits() : nullptr;
    j.bkgStride = bkg ? bkg->bytesPerLine() : 0;
    j.width = src.width();
    j.plate = &plate;
    j.columns = &columns;
    j.ch = channelsFor(keyClass);
    j.ramp = rampFor(settings);
    Bands::forEach(src.height(), qint64(src.width()) * src.height(), threads,
        [&](int y0, int y1) { keyRows<O>(j, y0, y1); });
}

} // namespace

Ramp rampFor(const Settings &settings)
{
    const float t = float(std::clamp(settings.tolerance, 0, MaxSetting)) / MaxSetting;
    const float s = float(std::clamp(settings.softness, 0, MaxSetting)) / MaxSetting;
    const float d = float(std::clamp(settings.despill, 0, MaxSetting)) / MaxSetting;
    Ramp r;
    r.hi = 1.0f - 0.2f * t;
    r.lo = std::max(0.0f, r.hi - (0.15f + 0.6f * s));
    r.despill = d;
    r.bend = std::max(0.0f, r.hi - kMeasuredBend);
    r.bendSlope = (1.0f - r.bend) / (r.hi - r.bend);
    r.lohiScale = 1.0f / (r.hi - r.lo);
    return r;
}

Plate estimatePlate(const QImage &src, QRgb key, int threads)
{
    Plate plate;
    const Keying::KeyClass keyClass = Keying::classify(key);
    const int width = src.width(), height = src.height();
    if (keyClass == Keying::KeyClass::Neither || width == 0 || height == 0 || !Keying::is32Bit(src.format()))
        return plate;
    const Channels ch = channelsFor(keyClass);
    const int cell = cellFor(width, height);
    const int cols = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
    const float k[3] = { float(qRed(key)), float(qGreen(key)), float(qBlue(key)) };
    const float keyExcess = excess(k, ch);

    // Each row of cells is summed by one thread in a fixed order, so the plate does not depend
    // on the number of threads.
    std::vector<CellStats> cells(size_t(cols) * rows);
    Bands::forEach(rows, qint64(width) * height, threads, [&](int r0, int r1) {
        std::vector<int64_t> sum(size_t(cols) * 6);
        for (int cy = r0; cy < r1; ++cy) {
            std::fill(sum.begin(), sum.end(), 0);
            const int y0 = cy * cell, y1 = std::min(height, y0 + cell);
            for (int y = y0; y < y1; ++y) {
                const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
                for (int x = 0; x < width; ++x) {
                    int64_t *s = sum.data() + size_t(x / cell) * 6;
                    const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
                    s[0] += r, s[1] += g, s[2] += b;
                    s[3] += int64_t(r) * r, s[4] += int64_t(g) * g, s[5] += int64_t(b) * b;
                }
            }
            for (int cx = 0; cx < cols; ++cx) {
                const int64_t *s = sum.data() + size_t(cx) * 6;
                const double n = double(y1 - y0) * (std::min(width, (cx + 1) * cell) - cx * cell);
                CellStats &c = cells[size_t(cy) * cols + cx];
                bool alike = true;
                for (int i = 0; i < 3; ++i) {
                    const double m = double(s[i]) / n;
                    const double var = std::max(0.0, double(s[i + 3]) / n - m * m);
                    c.mean[i] = float(m);
                    // Sensor noise, JPEG and the cloth's own texture, but not an outline.
                    alike = alike && std::sqrt(var) <= 4.0 + 0.05 * m;
                }
                c.candidate = alike && excess(c.mean, ch) > std::max(6.0f, 0.12f * keyExcess);
            }
        }
    });

    // Sure backdrop: grown from the cells of the key colour through alike backdrop cells, but
    // only from groups of such cells large enough to be the backdrop: a leaf or a patch of
    // cloth that happens to match the key is no seed.
    std::vector<char> sure(cells.size(), 0);
    std::vector<int> group(cells.size(), -1);
    std::vector<int> groupSize;
    std::deque<int> queue;
    for (size_t i = 0; i < cells.size(); ++i) {
        const CellStats &c = cells[i];
        bool near = c.candidate;
        for (int j = 0; j < 3 && near; ++j)
            near = std::abs(c.mean[j] - k[j]) <= 14.0f + 0.12f * k[j];
        group[i] = near ? -2 : -1;
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        if (group[i] != -2)
            continue;
        const int g = int(groupSize.size());
        groupSize.push_back(0);
        group[i] = g;
        queue.push_back(int(i));
        while (!queue.empty()) {
            const int c = queue.front();
            queue.pop_front();
            ++groupSize.back();
            const int cx = c % cols, cy = c / cols;
            const int next[4][2] = { { cx - 1, cy }, { cx + 1, cy }, { cx, cy - 1 }, { cx, cy + 1 } };
            for (const auto &n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= cols || n[1] >= rows)
                    continue;
                const int j = n[1] * cols + n[0];
                if (group[size_t(j)] == -2) {
                    group[size_t(j)] = g;
                    queue.push_back(j);
                }
            }
        }
    }
    const int largest = groupSize.empty() ? 0 : *std::max_element(groupSize.begin(), groupSize.end());
    for (size_t i = 0; i < cells.size(); ++i) {
        const int size = group[i] >= 0 ? groupSize[size_t(group[i])] : 0;
        if (size > 0 && (size * kSeedGroup >= largest || size >= kSeedCells)) {
            sure[i] = 1;
            queue.push_back(int(i));
        }
    }
    while (!queue.empty()) {
        const int i = queue.front();
        queue.pop_front();
        const int cx = i % cols, cy = i / cols;
        const int next[4][2] = { { cx - 1, cy }, { cx + 1, cy }, { cx, cy - 1 }, { cx, cy + 1 } };
        for (const auto &n : next) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= cols || n[1] >= rows)
                continue;
            const int j = n[1] * cols + n[0];
            if (sure[size_t(j)] || !cells[size_t(j)].candidate
                || !sameBackdrop(cells[size_t(i)], cells[size_t(j)]))
                continue;
            sure[size_t(j)] = 1;
            queue.push_back(j);
        }
    }

    plate.cell = cell;
    plate.columns = cols;
    plate.rows = rows;
    std::vector<float> rgb(cells.size() * 3, 0.0f);
    std::vector<float> weight(cells.size(), 0.0f);
    bool any = false;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (sure[i]) {
            for (int c = 0; c < 3; ++c)
                rgb[i * 3 + c] = cells[i].mean[c];
            weight[i] = 1.0f;
            any = true;
        }
    }
    if (any) {
        pushPull(rgb, weight, cols, rows);
    } else {
        // No part of the photo is plainly the key colour: key against the colour itself.
        for (size_t i = 0; i < cells.size(); ++i)
            std::copy(k, k + 3, rgb.begin() + long(i * 3));
    }
    const auto fillValues = [&] {
        plate.values.resize(cells.size() * V);
        for (size_t i = 0; i < cells.size(); ++i) {
            std::copy(
                rgb.begin() + long(i * 3), rgb.begin() + long(i * 3 + 3), plate.values.begin() + long(i * V));
            // Alike cells of about the key's hue that no backdrop leads to are subject (denim,
            // a navy book), unless what is left of them without the backdrop is light: a veil.
            bool subject = any && cells[i].candidate && !sure[i];
            if (subject) {
                const float *P = plate.values.data() + i * V;
                const float share = shareOf(cells[i].mean, P, ch);
                const float light = remainderLight(cells[i].mean, P, share);
                float rest[3];
                for (int c = 0; c < 3; ++c)
                    rest[c] = std::max(0.0f, cells[i].mean[c] - share * P[c]) / std::max(0.02f, 1.0f - share);
                subject
                    = light < kVeilLight && (light < kVeilGreyLight || excess(rest, ch) > kVeilTint * light);
            }
            plate.values[i * V + 3] = subject ? 1.0f : 0.0f;
        }
    };
    fillValues();
    if (!any)
        return plate;

    // Cells of mixed pixels (hair against the backdrop, an outline) take the mean of their pixels
    // that look like the backdrop the first plate expects there, when there are enough of them:
    // the plate then follows the light up to the subject instead of guessing it from afar.
    std::vector<float> refined(cells.size() * 3, 0.0f);
    std::vector<char> found(cells.size(), 0);
    Bands::forEach(rows, qint64(width) * height, threads, [&](int r0, int r1) {
        std::vector<float> row(size_t(cols) * V);
        std::vector<double> sum(size_t(cols) * 4);
        for (int cy = r0; cy < r1; ++cy) {
            std::fill(sum.begin(), sum.end(), 0.0);
            const int y0 = cy * cell, y1 = std::min(height, y0 + cell);
            for (int y = y0; y < y1; ++y) {
                plateRow(plate, y, row.data());
                const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
                for (int x = 0; x < width; ++x) {
                    const size_t i = size_t(cy) * cols + size_t(x / cell);
                    if (sure[i] || cells[i].candidate)
                        continue;
                    float P[V];
                    platePixel(row.data(), lerpFor(x, cell, cols), P);
                    const float p[3]
                        = { float(qRed(line[x])), float(qGreen(line[x])), float(qBlue(line[x])) };
                    const float scale = p[ch.k] / std::max(P[ch.k], 1.0f);
                    bool like = scale > 0.7f && scale < 1.3f;
                    for (int c = 0; c < 3 && like; ++c)
                        like = std::abs(p[c] - scale * P[c]) <= 5.0f + 0.035f * P[c];
                    if (!like)
                        continue;
                    double *t = sum.data() + size_t(x / cell) * 4;
                    t[0] += p[0], t[1] += p[1], t[2] += p[2], t[3] += 1.0;
                }
            }
            for (int cx = 0; cx < cols; ++cx) {
                const double *t = sum.data() + size_t(cx) * 4;
                const double n = double(y1 - y0) * (std::min(width, (cx + 1) * cell) - cx * cell);
                const size_t i = size_t(cy) * cols + size_t(cx);
                if (t[3] >= 0.2 * n) {
                    for (int c = 0; c < 3; ++c)
                        refined[i * 3 + c] = float(t[c] / t[3]);
                    found[i] = 1;
                }
            }
        }
    });
    for (size_t i = 0; i < cells.size(); ++i) {
        weight[i] = sure[i] || found[i] ? 1.0f : 0.0f;
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = sure[i] ? cells[i].mean[c] : refined[i * 3 + c];
    }
    pushPull(rgb, weight, cols, rows);
    fillValues();
    return plate;
}

void plateAt(const Plate &plate, int x, int y, float values[Plate::Values])
{
    std::vector<float> row(size_t(plate.columns) * V);
    plateRow(plate, y, row.data());
    platePixel(row.data(), lerpFor(x, plate.cell, plate.columns), values);
}

bool key(const QImage &src, const QImage &bkg, QRgb key, QImage &dst, const Settings &settings, int threads)
{
    const Keying::Start begun = Keying::start(src, bkg, key, dst);
    if (begun != Keying::Start::Key)
        return begun == Keying::Start::Done;
    const Keying::KeyClass keyClass = Keying::classify(key);
    const Plate plate = estimatePlate(src, key, threads);
    // Each pixel is read before it is written, and the plate is made first, so in place is safe.
    Keying::Output output(src, bkg, dst);
    if (output.isNull())
        return false;
    run<Output::Composite>(src, &bkg, output.image(), output.inPlace(), plate, keyClass, settings, threads);
    output.done();
    return true;
}

QImage matte(const QImage &src, QRgb key, const Settings &settings, int threads)
{
    const bool empty = src.width() == 0 || src.height() == 0;
    if (!empty && !Keying::is32Bit(src.format()))
        return QImage();
    QImage out(src.size(), QImage::Format_Grayscale8);
    if (out.isNull() || empty)
        return out;
    const Keying::KeyClass keyClass = Keying::classify(key);
    if (keyClass == Keying::KeyClass::Neither) {
        out.fill(0);
        return out;
    }
    run<Output::Matte>(
        src, nullptr, out, false, estimatePlate(src, key, threads), keyClass, settings, threads);
    return out;
}

QImage cutout(const QImage &src, QRgb key, const Settings &settings, int threads)
{
    const bool empty = src.width() == 0 || src.height() == 0;
    if (!empty && !Keying::is32Bit(src.format()))
        return QImage();
    const Keying::KeyClass keyClass = Keying::classify(key);
    if (empty || keyClass == Keying::KeyClass::Neither)
        return Pixels::converted(src, QImage::Format_ARGB32, threads);
    QImage out(src.size(), QImage::Format_ARGB32);
    if (out.isNull())
        return out;
    ImageMetadata::copy(out, src);
    run<Output::Cutout>(
        src, nullptr, out, false, estimatePlate(src, key, threads), keyClass, settings, threads);
    return out;
}

} // namespace Soft
