// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/key/softkey.h"

#include "core/base/bands.h"
#include "core/base/imagemetadata.h"
#include "core/base/pixels.h"

#include "core/key/keying.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>

namespace Soft {

namespace {

// Arrays over the nodes of a whole photo: megabytes, in huge pages where the kernel has them, so
// filling them costs a few page faults instead of thousands.
using Floats = std::vector<float, BigBuffer::Allocator<float>>;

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

constexpr int V = Plate::Values;

// ---- the grids ---------------------------------------------------------------------------------

// The plate is kept at about this many nodes across the photo's mean side, so it follows creases
// and folds at any resolution while a 24 MP photo's plate stays a few megabytes; the backdrop is
// grown over blocks of nodes, about this many across.
constexpr double kNodesAcross = 800.0;
constexpr double kBlocksAcross = 200.0;

struct Grid {
    int width = 0, height = 0;
    int node = 1; ///< pixels a node's side
    int columns = 0, rows = 0; ///< nodes
    int block = 2; ///< nodes a block's side
    int blockColumns = 0, blockRows = 0;
    size_t nodes() const { return size_t(columns) * size_t(rows); }
    size_t blocks() const { return size_t(blockColumns) * size_t(blockRows); }
    int blockOf(int nx, int ny) const { return (ny / block) * blockColumns + nx / block; }
};

Grid gridFor(int width, int height)
{
    Grid g;
    g.width = width;
    g.height = height;
    const double side = std::sqrt(double(width) * double(height));
    g.node = std::max(1, int(std::ceil(side / kNodesAcross)));
    g.columns = (width + g.node - 1) / g.node;
    g.rows = (height + g.node - 1) / g.node;
    g.block = std::max(2, int(std::lround(side / (kBlocksAcross * g.node))));
    g.blockColumns = (g.columns + g.block - 1) / g.block;
    g.blockRows = (g.rows + g.block - 1) / g.block;
    return g;
}

// Where a pixel column or row falls between node centres.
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

// Push-pull: each coarser level holds the weighted mean of its 2 × 2 children, then each node
// without a sure value takes the bilinear value of the level above, blended by its weight.
void pushPull(Floats &value, Floats &weight, int cols, int rows, int n)
{
    if (cols <= 1 && rows <= 1)
        return;
    const int pc = (cols + 1) / 2, pr = (rows + 1) / 2;
    Floats pv(size_t(pc) * size_t(pr) * size_t(n), 0.0f), pw(size_t(pc) * size_t(pr), 0.0f);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const size_t i = size_t(y) * size_t(cols) + size_t(x),
                         p = size_t(y / 2) * size_t(pc) + size_t(x / 2);
            const float w = weight[i];
            if (w <= 0.0f)
                continue;
            pw[p] += w;
            for (int c = 0; c < n; ++c)
                pv[p * size_t(n) + size_t(c)] += w * value[i * size_t(n) + size_t(c)];
        }
    }
    for (size_t p = 0; p < pw.size(); ++p) {
        if (pw[p] > 0.0f) {
            for (int c = 0; c < n; ++c)
                pv[p * size_t(n) + size_t(c)] /= pw[p];
        }
        pw[p] = std::min(1.0f, pw[p]);
    }
    pushPull(pv, pw, pc, pr, n);
    for (int y = 0; y < rows; ++y) {
        const float v = std::clamp((float(y) + 0.5f) / 2.0f - 0.5f, 0.0f, float(pr - 1));
        const int y0 = int(v), y1 = std::min(y0 + 1, pr - 1);
        const float ty = v - float(y0);
        for (int x = 0; x < cols; ++x) {
            const size_t i = size_t(y) * size_t(cols) + size_t(x);
            const float w = weight[i];
            if (w >= 1.0f)
                continue;
            const float u = std::clamp((float(x) + 0.5f) / 2.0f - 0.5f, 0.0f, float(pc - 1));
            const int x0 = int(u), x1 = std::min(x0 + 1, pc - 1);
            const float tx = u - float(x0);
            for (int c = 0; c < n; ++c) {
                const auto at = [&](int yy, int xx) {
                    return pv[(size_t(yy) * size_t(pc) + size_t(xx)) * size_t(n) + size_t(c)];
                };
                const float top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * tx;
                const float bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * tx;
                const float up = top + (bottom - top) * ty;
                value[i * size_t(n) + size_t(c)] = w * value[i * size_t(n) + size_t(c)] + (1.0f - w) * up;
            }
            weight[i] = 1.0f;
        }
    }
}

// A box mean of radius r over a grid of one value, the edges held.
void boxBlur(Floats &v, int cols, int rows, int r)
{
    if (r <= 0)
        return;
    Floats line(size_t(std::max(cols, rows)));
    const auto pass = [&](int count, int length, auto index) {
        for (int j = 0; j < count; ++j) {
            for (int i = 0; i < length; ++i)
                line[size_t(i)] = v[index(j, i)];
            double sum = 0;
            for (int i = -r; i <= r; ++i)
                sum += line[size_t(std::clamp(i, 0, length - 1))];
            for (int i = 0; i < length; ++i) {
                v[index(j, i)] = float(sum / double(2 * r + 1));
                sum += line[size_t(std::min(i + r + 1, length - 1))] - line[size_t(std::max(i - r, 0))];
            }
        }
    };
    pass(rows, cols, [&](int y, int x) { return size_t(y) * size_t(cols) + size_t(x); });
    pass(cols, rows, [&](int x, int y) { return size_t(y) * size_t(cols) + size_t(x); });
}

// ---- what a backdrop does ------------------------------------------------------------------

// A channel this high may have been cut off by the sensor (and its JPEG rounded off below 255):
// it says only "at least this bright".
constexpr float kClipped = 250.0f;
// The noise a pixel may have beyond what black and white allow of what is left of it.
constexpr float kBoundSlack = 4.0f;
// How the other channels follow the key channel across a backdrop: as it gets darker they fall
// as fast or faster, by up to this much in the exponent (the far, dim side of a lit cloth is a
// deeper colour than its lit side, as a camera's tone curve and the cloth's folds make it), and
// as it gets lighter they rise as fast or faster (paler).
constexpr float kDrift = 0.9f;

// Whether colour b can be the same backdrop as colour a: the light changed by no more than
// `light` times, and the other channels following the key channel as a backdrop's do, within
// `hue` of their level and `noise` levels. Where the key channel is at the top of its range it
// says nothing of the light, so the other two must keep their balance as they rise or fall.
bool sameBackdrop(const float *a, const float *b, const Channels &ch, float light, float hue, float noise)
{
    const float la = a[0] + a[1] + a[2] + 1.0f, lb = b[0] + b[1] + b[2] + 1.0f;
    if (lb > la * light || la > lb * light)
        return false;
    if (a[ch.k] >= kClipped || b[ch.k] >= kClipped) {
        // Each of the other two follows the unseen key channel by its own power, so they may
        // part by up to kDrift of the light's change; they rise or fall together.
        float s[2];
        for (int i = 0; i < 2; ++i) {
            const int o = i == 0 ? ch.o1 : ch.o2;
            s[i] = (b[o] + 1.0f) / (a[o] + 1.0f);
            if (s[i] > light || s[i] * light < 1.0f)
                return false;
        }
        const float change = std::max(std::abs(s[0] - 1.0f), std::abs(s[1] - 1.0f));
        const float slack = hue + noise / (std::min(a[ch.o1], a[ch.o2]) + 1.0f);
        return (s[0] - 1.0f) * (s[1] - 1.0f) >= -slack * slack
            && std::abs(s[0] - s[1]) <= kDrift * change / (1.0f + kDrift) + slack;
    }
    const float s = (b[ch.k] + 0.5f) / (a[ch.k] + 0.5f);
    if (s > light || s * light < 1.0f)
        return false;
    // s^kDrift, near enough for the small steps taken here.
    const float deeper = std::max(0.0f, 1.0f + kDrift * (s - 1.0f));
    // Below the key channel's share the other channels may fall (a deeper colour: the dim side,
    // a crease); above it they rise only as a backdrop pales where it is lit, never where it is
    // darker: a colour mixed with a darker subject's (hair, a dark rim) pales as it darkens.
    for (const int o : { ch.o1, ch.o2 }) {
        const float kept = a[o] * s, drifted = kept * deeper;
        const float lo = std::min(kept, drifted), hi = std::max(kept, drifted);
        if (b[o] < lo - (hue * hi + noise) || b[o] > hi + hue * hi + 0.6f * noise)
            return false;
    }
    return true;
}

// One step from a sure block to the next: the light may change by a third (fall-off, the
// subject's soft shadow, a crease), the hue hardly beyond what that light change brings.
constexpr float kStepLight = 1.25f;
constexpr float kStepHue = 0.015f;
// A step is also held against the block this many steps back, which may differ in light by
// no more than this.
constexpr int kLookBack = 4;
constexpr float kLookBackLight = 1.4f;
// And against the seed, whose light may be far off (the far side of the cloth) but whose hue
// only by this share beyond what that light's change brings.
constexpr float kFarLight = 8.0f;
constexpr float kFarHue = 0.1f;
// A node's colour is the backdrop's the blocks expect there when it is within a crease's depth
// of it and of its hue as such a change of light brings it.
constexpr float kNodeLight = 1.8f;
// Amid the backdrop: this many of the nine blocks around a node's are sure.
constexpr int kAmid = 6;
constexpr float kNodeHue = 0.06f;
// Without key points, a group of blocks near a key colour seeds the backdrop when it is no more
// than this many times smaller than the largest such group: a leaf, a glass or a veil that
// matches the key is no seed. A key point seeds its group, found within this many blocks.
constexpr int kSeedGroup = 4;
// A part of the backdrop cut off from the rest counts from this share of all blocks. One in the
// subject's shadow (an arm's, the hair's) may be darker than the backdrop around by up to a
// crease's depth, its other channels paler by this much at least (a shadow's fill light is
// whiter than the light it shades) and at most.
constexpr double kCutOffShare = 0.002;
constexpr float kCutOffLight = 1.8f;
constexpr double kShadowDuller = 0.01;
constexpr float kShadowPaler = 0.15f;
constexpr int kSeedReach = 3;
// How alike a block's nodes must be: their spread across the mean colour's direction (light
// may change along it) within this many times the noise of a node, plus this share of the
// colour's size.
constexpr float kAlikeNoise = 2.0f;
constexpr float kAlikeShare = 0.03f;
// The noise of a node's share counted, in standard deviations, where the ramp's top is lowered.
constexpr float kNoiseSigmas = 3.0f;
constexpr float kMaxNoise = 0.3f;
// A speck: no more than this many nodes not of the backdrop's colour among the 5 × 5 around.
constexpr int kSpeckReach = 2;
constexpr int kSpeckNodes = 3;
// A run of a crease deeper than a node may be: unreached blocks of the backdrop's hue, darker,
// closed in by sure backdrop on every side and no larger than this share of the frame.
constexpr double kIslandShare = 0.0005;
// ... and this far from anything larger that is not backdrop (the subject), as a share of the
// mean side: the pieces of hair around a head lie nearer.
constexpr double kIslandAway = 0.04;
// Beside a subject whose own key excess is this far below 0 a dim remainder is taken as
// measured, from a share of kToe up (below, noise on an opaque subject).
constexpr float kWarmExcess = 15.0f;
constexpr float kToe = 0.08f;
// A pixel this many levels lighter than the plate in every channel, and more, is taken for light
// translucent material over the backdrop (fully from twice this).
constexpr float kLighterFrom = 3.0f;
// From twice this plain share up, the subject's own (negative) key excess nearby is allowed for
// in a pixel's share; below this, not.
constexpr float kOwnFrom = 0.08f;
// How much of the subject's own (negative) key excess nearby a pixel's share allows for.
constexpr float kOwnExcess = 0.8f;
// The subject's own colour is taken where the backdrop's share is below this.
constexpr float kInnerShare = 0.1f;
// How far from the backdrop its light wraps onto the subject, as a share of the mean side; the
// subject's own colour is taken from beyond this share of that.
constexpr float kReferenceDepth = 0.8f;
// How far from the backdrop its light wraps onto the subject, as a share of the mean side.
constexpr float kSpillReach = 0.03f;

// The remainder's light below which a partly measured share is taken for a dim subject, and
// above which for a light translucent one.
constexpr float kDimLight = 80.0f;
constexpr float kLightLight = 120.0f;
// A pixel with this many times the key colour's excess of the plate is subject.
constexpr float kTooStrong = 1.8f;
// Only where a block's share is below this is it surely subject: above, the ramp keys it
// out whatever it is.
constexpr float kSubjectShare = 0.9f;
// How many blocks surely subject parts grow back out, over the blocks like them.
constexpr int kSubjectGrow = 1;
// A block whose remainder is this light is a veil over the backdrop, not a subject of its hue;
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
// How far below hi a measured share starts to rise to all backdrop; against a clean plate, which
// is the backdrop itself, only its noise needs that room.
constexpr float kMeasuredBend = 0.15f;
constexpr float kCleanBend = 0.06f;
// The lowest the plate's noise may bring the ramp's top.
constexpr float kLowestTop = 0.6f;

// The weight on the other channels for the plate P: a little over 1, the more the more
// saturated the plate is.
inline float otherWeight(const float *P, const Channels &ch)
{
    const float others = std::max(std::max(P[ch.o1], P[ch.o2]), 1.0f);
    return 1.0f + kSpillShare * std::max(0.0f, P[ch.k] - others) / others;
}

// The key excess of c with the other channels weighted as against the plate P.
inline float weightedExcess(const float *c, const float *P, const Channels &ch)
{
    return c[ch.k] - otherWeight(P, ch) * std::max(c[ch.o1], c[ch.o2]);
}

// The backdrop's share of p against the plate P, 0..1, where the subject nearby has the key
// excess `own` (0 or less): p's excess is the backdrop's share of the plate's and the rest of
// the subject's, so a warm subject (skin, blonde hair before blue) is not taken for more of it
// than it is.
inline float shareOf(const float *p, const float *P, const Channels &ch, float own = 0.0f)
{
    const float eP = std::max(weightedExcess(P, P, ch), 4.0f);
    const float ep = weightedExcess(p, P, ch);
    own *= std::clamp((ep / eP - kOwnFrom) / kOwnFrom, 0.0f, 1.0f);
    float r = (ep - own) / (eP - own);
    // No channel of what is left can be darker than black or brighter than white; a channel at
    // the top of its range may be brighter than it reads, so it bounds nothing above.
    for (int c = 0; c < 3; ++c) {
        r = std::min(r, (p[c] + kBoundSlack) / std::max(P[c], 1.0f));
        if (p[c] < kClipped)
            r = std::min(r, (255.0f + kBoundSlack - p[c]) / std::max(255.0f - P[c], 1.0f));
    }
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

// Whether a block of about the key's hue that no backdrop leads to is a veil over the backdrop
// (what is left of it without the backdrop is light, or a light grey) rather than a subject.
bool isVeil(const float *mean, const float *P, const Channels &ch)
{
    const float share = shareOf(mean, P, ch);
    const float light = remainderLight(mean, P, share);
    float rest[3];
    for (int c = 0; c < 3; ++c)
        rest[c] = std::max(0.0f, mean[c] - share * P[c]) / std::max(0.02f, 1.0f - share);
    return light >= kVeilLight || (light >= kVeilGreyLight && excess(rest, ch) <= kVeilTint * light);
}

// ---- summing the photo ---------------------------------------------------------------------

// Each node's mean colour, and the squared differences of neighbouring pixels' key excess
// (the photo's noise there) with how many pairs were summed.
struct Nodes {
    Floats mean; ///< nodes × 3
    Floats diff; ///< nodes
    Floats pairs; ///< nodes
};

// Each row of nodes is summed by one thread in a fixed order, so nothing depends on the number
// of threads.
// The key excess of each pixel of a row, or kNoExcess where the key channel is at the top of its
// range; the channels known at compile time, so it vectorises.
constexpr int kNoExcess = -1000;

template <int K, int O1, int O2> void excessRow(const QRgb *line, int width, int32_t *out)
{
    for (int x = 0; x < width; ++x) {
        const int c[3] = { int((line[x] >> 16) & 0xffu), int((line[x] >> 8) & 0xffu), int(line[x] & 0xffu) };
        out[x] = c[K] < 255 ? c[K] - std::max(c[O1], c[O2]) : kNoExcess;
    }
}

Nodes sumNodes(const QImage &src, const Grid &g, const Channels &ch, bool noise, int threads)
{
    Nodes n;
    n.mean.assign(g.nodes() * 3, 0.0f);
    if (noise) {
        n.diff.assign(g.nodes(), 0.0f);
        n.pairs.assign(g.nodes(), 0.0f);
    }
    // Large nodes are summed over every other row, the noise over every other row again: means and
    // noise both, from some hundreds of thousands of nodes, need no more, and the photo is read
    // half as much.
    const int rowStep = g.node >= 4 ? 2 : 1;
    const auto excessOf = ch.k == 1 ? excessRow<1, 0, 2> : excessRow<2, 0, 1>;
    Bands::forEach(g.rows, qint64(g.width) * g.height / rowStep, threads, [&](int r0, int r1) {
        // Sums of one node stay below 2^31: at most 255 times its pixels, or 510^2 times them.
        std::vector<int32_t> sum(size_t(g.columns) * 5);
        std::vector<int32_t> excess(size_t(g.width)), step(size_t(g.width));
        for (int ny = r0; ny < r1; ++ny) {
            std::fill(sum.begin(), sum.end(), 0);
            const int y0 = ny * g.node, y1 = std::min(g.height, y0 + g.node);
            int rows = 0;
            for (int y = y0; y < y1; y += rowStep, ++rows) {
                const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
                // The squared step of the excess from the pixel before, where neither is cut off at
                // the top (-1 for no step).
                const bool steps = noise && (rowStep == 1 || rows % 2 == 0);
                if (steps) {
                    excessOf(line, g.width, excess.data());
                    step[0] = -1;
                    for (int x = 1; x < g.width; ++x) {
                        const int a = excess[size_t(x - 1)], b = excess[size_t(x)];
                        step[size_t(x)] = a > kNoExcess && b > kNoExcess ? (b - a) * (b - a) : -1;
                    }
                }
                for (int nx = 0; nx < g.columns; ++nx) {
                    int32_t *s = sum.data() + size_t(nx) * 5;
                    const int x0 = nx * g.node, x1 = std::min(g.width, x0 + g.node);
                    int32_t r = 0, gr = 0, b = 0;
                    for (int x = x0; x < x1; ++x) {
                        const QRgb p = line[x];
                        r += qRed(p), gr += qGreen(p), b += qBlue(p);
                    }
                    s[0] += r, s[1] += gr, s[2] += b;
                    if (steps) {
                        int32_t d2 = 0, pairs = 0;
                        for (int x = x0; x < x1; ++x) {
                            const int d = step[size_t(x)];
                            d2 += std::max(d, 0);
                            pairs += d >= 0;
                        }
                        s[3] += d2, s[4] += pairs;
                    }
                }
            }
            for (int nx = 0; nx < g.columns; ++nx) {
                const size_t i = size_t(ny) * size_t(g.columns) + size_t(nx);
                const float count = float(rows * (std::min(g.width, (nx + 1) * g.node) - nx * g.node));
                const int32_t *t = sum.data() + size_t(nx) * 5;
                for (int c = 0; c < 3; ++c)
                    n.mean[i * 3 + size_t(c)] = float(t[c]) / count;
                if (noise) {
                    n.diff[i] = float(t[3]);
                    n.pairs[i] = float(t[4]);
                }
            }
        }
    });
    return n;
}

// Against a clean plate the noise is measured directly: each node's squared differences of
// the photo's key excess from the plate's (twice, as neighbouring pixels' steps count it), with
// how many pixels were summed.
void plateDifference(
    const QImage &src, const QImage &plate, const Grid &g, const Channels &ch, Nodes &n, int threads)
{
    Bands::forEach(g.rows, qint64(g.width) * g.height, threads, [&](int r0, int r1) {
        for (int ny = r0; ny < r1; ++ny) {
            const int y0 = ny * g.node, y1 = std::min(g.height, y0 + g.node);
            for (int nx = 0; nx < g.columns; ++nx) {
                double d2 = 0;
                int count = 0;
                const int x0 = nx * g.node, x1 = std::min(g.width, x0 + g.node);
                for (int y = y0; y < y1; ++y) {
                    const QRgb *a = reinterpret_cast<const QRgb *>(src.constScanLine(y));
                    const QRgb *b = reinterpret_cast<const QRgb *>(plate.constScanLine(y));
                    for (int x = x0; x < x1; ++x) {
                        const int p[3] = { qRed(a[x]), qGreen(a[x]), qBlue(a[x]) };
                        const int q[3] = { qRed(b[x]), qGreen(b[x]), qBlue(b[x]) };
                        if (p[ch.k] >= 255 || q[ch.k] >= 255)
                            continue;
                        const int d = (p[ch.k] - std::max(p[ch.o1], p[ch.o2]))
                            - (q[ch.k] - std::max(q[ch.o1], q[ch.o2]));
                        d2 += double(d) * d;
                        ++count;
                    }
                }
                const size_t i = size_t(ny) * size_t(g.columns) + size_t(nx);
                n.diff[i] = float(2.0 * d2);
                n.pairs[i] = float(count);
            }
        }
    });
}

// ---- the blocks and the backdrop grown over them ----------------------------------------------

// Sums of node colours and their products, for a block's mean and spread.
struct Moments {
    double sum[3] = { 0, 0, 0 };
    double product[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
    double count = 0;
    void add(const float *m)
    {
        for (int i = 0; i < 3; ++i) {
            sum[i] += m[i];
            for (int j = 0; j < 3; ++j)
                product[i][j] += double(m[i]) * m[j];
        }
        count += 1;
    }
    void add(const Moments &o)
    {
        for (int i = 0; i < 3; ++i) {
            sum[i] += o.sum[i];
            for (int j = 0; j < 3; ++j)
                product[i][j] += o.product[i][j];
        }
        count += o.count;
    }
    // Whether the colours vary only along their mean's direction (in light: noise, a fold, a
    // crease) by no more than `noise` plus kAlikeShare of the colour's size across it.
    bool alike(float noise) const
    {
        double mu[3], norm2 = 0;
        for (int c = 0; c < 3; ++c) {
            mu[c] = sum[c] / count;
            norm2 += mu[c] * mu[c];
        }
        // The trace of the covariance less its part along the mean colour's direction.
        double trace = 0, along = 0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const double cov = product[r][c] / count - mu[r] * mu[c];
                if (r == c)
                    trace += cov;
                along += mu[r] * cov * mu[c];
            }
        }
        const double across = std::max(0.0, trace - (norm2 > 1.0 ? along / norm2 : 0.0));
        return std::sqrt(across) <= double(noise) + kAlikeShare * std::sqrt(norm2) + 1.0;
    }
};

struct Blocks {
    std::vector<Moments> moments;
    Floats mean; ///< blocks × 3
    std::vector<char> candidate; ///< alike nodes that look like backdrop
    std::vector<char> sure; ///< backdrop reached from a key
    float alikeNoise = 0; ///< the spread the nodes' noise alone gives
};

// The median of the photo's noise in the key excess (one pixel's), from neighbouring pixels.
float typicalNoise(const Nodes &n, const Grid &g)
{
    Floats perBlock;
    std::vector<double> d(g.blocks(), 0.0), p(g.blocks(), 0.0);
    for (int ny = 0; ny < g.rows; ++ny) {
        for (int nx = 0; nx < g.columns; ++nx) {
            const size_t i = size_t(ny) * size_t(g.columns) + size_t(nx);
            const size_t b = size_t(g.blockOf(nx, ny));
            d[b] += n.diff[i];
            p[b] += n.pairs[i];
        }
    }
    for (size_t b = 0; b < d.size(); ++b) {
        if (p[b] >= 4.0)
            perBlock.push_back(float(d[b] / p[b] / 2.0));
    }
    if (perBlock.empty())
        return 2.0f;
    std::nth_element(perBlock.begin(), perBlock.begin() + long(perBlock.size() / 2), perBlock.end());
    return std::max(0.5f, std::sqrt(perBlock[perBlock.size() / 2]));
}

Blocks blockStats(
    const Nodes &n, const Grid &g, const Channels &ch, float minExcess, float nodeNoise, int threads)
{
    Blocks b;
    b.moments.assign(g.blocks(), Moments());
    b.mean.assign(g.blocks() * 3, 0.0f);
    b.candidate.assign(g.blocks(), 0);
    b.sure.assign(g.blocks(), 0);
    b.alikeNoise = kAlikeNoise * 1.414f * nodeNoise;
    // A row of blocks to a thread, each block's nodes in a fixed order.
    Bands::forEach(g.blockRows, qint64(g.nodes()) * 16, threads, [&](int r0, int r1) {
        for (int by = r0; by < r1; ++by) {
            for (int ny = by * g.block; ny < std::min(g.rows, (by + 1) * g.block); ++ny) {
                for (int nx = 0; nx < g.columns; ++nx)
                    b.moments[size_t(g.blockOf(nx, ny))].add(
                        n.mean.data() + (size_t(ny) * size_t(g.columns) + size_t(nx)) * 3);
            }
            for (int bx = 0; bx < g.blockColumns; ++bx) {
                const size_t i = size_t(by) * size_t(g.blockColumns) + size_t(bx);
                const Moments &m = b.moments[i];
                float *mean = b.mean.data() + i * 3;
                for (int c = 0; c < 3; ++c)
                    mean[c] = float(m.sum[c] / m.count);
                b.candidate[i] = char(m.alike(b.alikeNoise) && excess(mean, ch) > minExcess);
            }
        }
    });
    return b;
}

// Grows the sure backdrop over the blocks from the seeds already marked.
void grow(Blocks &b, const Grid &g, const Channels &ch, float noise)
{
    // Each sure block remembers the one it was reached from, so a step is also checked against
    // the block a few steps back: a backdrop changes little over a few blocks, where a chain of
    // small steps up a subject's soft edge (the foot of a glass, a blurred rim) changes a lot.
    std::vector<int> from(b.sure.size(), -1), root(b.sure.size(), -1);
    std::deque<int> queue;
    for (size_t i = 0; i < b.sure.size(); ++i) {
        if (b.sure[i]) {
            queue.push_back(int(i));
            root[i] = int(i);
        }
    }
    // A step is held against the block a few steps back, and against the seed it grew from, whose
    // light may be far off but whose hue only as that light's change allows: the same however
    // many small steps led there, so a backdrop passes and a veil whose coverage rises slowly
    // across it does not.
    const auto accepts = [&](int i, size_t j) {
        const float *to = b.mean.data() + j * 3;
        if (!sameBackdrop(b.mean.data() + size_t(i) * 3, to, ch, kStepLight, kStepHue, noise))
            return false;
        int back = i;
        for (int n = 1; n < kLookBack && from[size_t(back)] >= 0; ++n)
            back = from[size_t(back)];
        if (back != i
            && !sameBackdrop(b.mean.data() + size_t(back) * 3, to, ch, kLookBackLight, kStepHue, noise))
            return false;
        return sameBackdrop(b.mean.data() + size_t(root[size_t(i)]) * 3, to, ch, kFarLight, kFarHue, noise);
    };
    while (!queue.empty()) {
        const int i = queue.front();
        queue.pop_front();
        const int bx = i % g.blockColumns, by = i / g.blockColumns;
        const int next[4][2] = { { bx - 1, by }, { bx + 1, by }, { bx, by - 1 }, { bx, by + 1 } };
        for (const auto &nb : next) {
            if (nb[0] < 0 || nb[1] < 0 || nb[0] >= g.blockColumns || nb[1] >= g.blockRows)
                continue;
            size_t j = size_t(nb[1]) * size_t(g.blockColumns) + size_t(nb[0]);
            if (b.sure[j])
                continue;
            if (!b.candidate[j] || !accepts(i, j)) {
                // Over one block that is not (a crease, a strand of hair across the cloth) to
                // the backdrop beyond it, which must be as like this one as a step allows.
                const int fx = 2 * nb[0] - bx, fy = 2 * nb[1] - by;
                if (fx < 0 || fy < 0 || fx >= g.blockColumns || fy >= g.blockRows)
                    continue;
                j = size_t(fy) * size_t(g.blockColumns) + size_t(fx);
                if (b.sure[j] || !b.candidate[j] || !accepts(i, j))
                    continue;
            }
            b.sure[j] = 1;
            from[j] = i;
            root[j] = root[size_t(i)];
            queue.push_back(int(j));
        }
    }
}

// Marks the seeds: groups of candidate blocks near a key colour, those of the key points or
// else those large enough to be the backdrop.
void seed(Blocks &b, const Grid &g, const Channels &ch, float noise, const std::vector<QRgb> &keys,
    const std::vector<QPoint> &points)
{
    std::vector<int> group(b.sure.size(), -1);
    for (size_t i = 0; i < group.size(); ++i) {
        if (!b.candidate[i])
            continue;
        const float *m = b.mean.data() + i * 3;
        for (const QRgb key : keys) {
            const float k[3] = { float(qRed(key)), float(qGreen(key)), float(qBlue(key)) };
            bool near = true;
            for (int c = 0; c < 3 && near; ++c)
                near = std::abs(m[c] - k[c]) <= 14.0f + 0.12f * k[c];
            if (near) {
                group[i] = -2;
                break;
            }
        }
    }
    std::vector<int> groupSize;
    std::deque<int> queue;
    for (size_t i = 0; i < group.size(); ++i) {
        if (group[i] != -2)
            continue;
        const int id = int(groupSize.size());
        groupSize.push_back(0);
        group[i] = id;
        queue.push_back(int(i));
        while (!queue.empty()) {
            const int c = queue.front();
            queue.pop_front();
            ++groupSize.back();
            const int cx = c % g.blockColumns, cy = c / g.blockColumns;
            const int next[4][2] = { { cx - 1, cy }, { cx + 1, cy }, { cx, cy - 1 }, { cx, cy + 1 } };
            for (const auto &nb : next) {
                if (nb[0] < 0 || nb[1] < 0 || nb[0] >= g.blockColumns || nb[1] >= g.blockRows)
                    continue;
                const size_t j = size_t(nb[1]) * size_t(g.blockColumns) + size_t(nb[0]);
                // Neighbours near a key colour, as alike as steps over the backdrop are: a leaf
                // of that colour beside the cloth is not of its group.
                if (group[j] == -2
                    && sameBackdrop(b.mean.data() + size_t(c) * 3, b.mean.data() + j * 3, ch, kStepLight,
                        kStepHue, noise)) {
                    group[j] = id;
                    queue.push_back(int(j));
                }
            }
        }
    }
    // A key point seeds the group it lies in (or the nearest within a few blocks, when it lies on
    // a crease or a speck); without one, the largest group and those nearly as large do.
    std::vector<char> seeds(groupSize.size(), 0);
    bool pointed = false;
    const int blockPixels = g.block * g.node;
    for (const QPoint &p : points) {
        if (p.x() < 0 || p.y() < 0 || p.x() >= g.width || p.y() >= g.height)
            continue;
        const int px = p.x() / blockPixels, py = p.y() / blockPixels;
        for (int r = 0; r <= kSeedReach; ++r) {
            int found = -1;
            for (int dy = -r; dy <= r && found < 0; ++dy) {
                for (int dx = -r; dx <= r && found < 0; ++dx) {
                    const int x = px + dx, y = py + dy;
                    if (std::max(std::abs(dx), std::abs(dy)) != r || x < 0 || y < 0 || x >= g.blockColumns
                        || y >= g.blockRows)
                        continue;
                    found = group[size_t(y) * size_t(g.blockColumns) + size_t(x)];
                }
            }
            if (found >= 0) {
                seeds[size_t(found)] = 1;
                pointed = true;
                break;
            }
        }
    }
    if (!pointed) {
        const int largest = groupSize.empty() ? 0 : *std::max_element(groupSize.begin(), groupSize.end());
        for (size_t k = 0; k < groupSize.size(); ++k)
            seeds[k] = char(groupSize[k] * kSeedGroup >= largest);
    }
    for (size_t i = 0; i < group.size(); ++i) {
        if (group[i] >= 0 && seeds[size_t(group[i])])
            b.sure[i] = 1;
    }
}

// The backdrop's colour at every block: the sure blocks' own, the rest by push-pull.
Floats expectedBackdrop(const Blocks &b, const Grid &g)
{
    Floats coarse(g.blocks() * 3, 0.0f), weight(g.blocks(), 0.0f);
    for (size_t i = 0; i < g.blocks(); ++i) {
        if (b.sure[i]) {
            std::copy_n(b.mean.data() + i * 3, 3, coarse.data() + i * 3);
            weight[i] = 1.0f;
        }
    }
    pushPull(coarse, weight, g.blockColumns, g.blockRows, 3);
    return coarse;
}

// Whether colour m can be the backdrop of colour e in a shadow: darker by up to kCutOffLight, the
// other channels keeping their share of the key channel or a little paler (the light that fills a
// shadow is whiter), never deeper, as a dark leaf or a dark green garment is.
bool shadowOver(const float *e, const float *m, const Channels &ch, float noise)
{
    if (e[ch.k] >= kClipped)
        return false; // how much darker is not known
    const float s = (m[ch.k] + 0.5f) / (e[ch.k] + 0.5f);
    if (s > 1.0f || s * kCutOffLight < 1.0f)
        return false;
    for (const int o : { ch.o1, ch.o2 }) {
        const float kept = e[o] * s;
        if (m[o] < kept * (1.0f - 2.0f * kStepHue) - noise || m[o] > kept * (1.0f + kShadowPaler) + noise)
            return false;
    }
    return true;
}

// Marks as sure the parts, of some size, of candidate blocks not reached whose colours are the
// backdrop's as `expected` has it there, or in a shadow; true when there were any.
bool addCutOff(Blocks &b, const Floats &expected, const Grid &g, const Channels &ch, float noise)
{
    // 1: as a step from the backdrop around may be; 2: only as a shadow over it.
    std::vector<char> like(g.blocks(), 0);
    for (size_t i = 0; i < g.blocks(); ++i) {
        const float *e = expected.data() + i * 3, *m = b.mean.data() + i * 3;
        if (b.candidate[i] && !b.sure[i])
            like[i] = char(sameBackdrop(e, m, ch, kStepLight, 2.0f * kStepHue, noise) ? 1
                    : shadowOver(e, m, ch, noise)                                     ? 2
                                                                                      : 0);
    }
    const size_t least = std::max<size_t>(4, size_t(kCutOffShare * double(g.blocks())));
    std::vector<char> seen(g.blocks(), 0);
    std::vector<int> part;
    bool any = false;
    for (size_t start = 0; start < g.blocks(); ++start) {
        if (!like[start] || seen[start])
            continue;
        part.assign(1, int(start));
        seen[start] = 1;
        for (size_t k = 0; k < part.size(); ++k) {
            const int c = part[k], cx = c % g.blockColumns, cy = c / g.blockColumns;
            const int next[4][2] = { { cx - 1, cy }, { cx + 1, cy }, { cx, cy - 1 }, { cx, cy + 1 } };
            for (const auto &nb : next) {
                if (nb[0] < 0 || nb[1] < 0 || nb[0] >= g.blockColumns || nb[1] >= g.blockRows)
                    continue;
                const size_t j = size_t(nb[1]) * size_t(g.blockColumns) + size_t(nb[0]);
                if (like[j] && !seen[j]) {
                    seen[j] = 1;
                    part.push_back(int(j));
                }
            }
        }
        // A shadow dulls the backdrop, taken over the whole part (a block's own noise says
        // nothing of a few percent); a patch darker by the light alone, of just the backdrop's
        // hue, is something of the subject's in the backdrop's very colour.
        double sum[2][3] = {};
        size_t shadowed = 0;
        for (const int c : part) {
            if (like[size_t(c)] != 2)
                continue;
            ++shadowed;
            for (int k = 0; k < 3; ++k) {
                sum[0][k] += expected[size_t(c) * 3 + size_t(k)];
                sum[1][k] += b.mean[size_t(c) * 3 + size_t(k)];
            }
        }
        double duller = 0;
        for (const int o : { ch.o1, ch.o2 })
            duller = std::max(
                duller, (sum[1][o] + 1) / (sum[1][ch.k] + 1) / ((sum[0][o] + 1) / (sum[0][ch.k] + 1)));
        const bool shadow = shadowed > 0 && duller >= 1.0 + kShadowDuller;
        if (part.size() - (shadow ? 0 : shadowed) < least)
            continue;
        for (const int c : part)
            if (shadow || like[size_t(c)] == 1)
                b.sure[size_t(c)] = 1;
        any = true;
    }
    return any;
}

// Calls f(row) for each row of nodes, on several threads.
template <typename F> void forNodeRows(const Grid &g, int threads, const F &f)
{
    // A node's work counted as some pixels', so small plates stay on one thread.
    Bands::forEach(g.rows, qint64(g.nodes()) * 16, threads, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            f(r);
    });
}

// Bilinear from a coarse grid of cells `cell` nodes wide to the nodes, with where each node's
// column and row fall between the cells' centres worked out once.
struct Sampler {
    int cols, rows;
    std::vector<Lerp> x, y;
    Sampler(const Grid &g, int cols_, int rows_, int cell)
        : cols(cols_)
        , rows(rows_)
    {
        for (int nx = 0; nx < g.columns; ++nx)
            x.push_back(lerpFor(nx, cell, cols));
        for (int ny = 0; ny < g.rows; ++ny)
            y.push_back(lerpFor(ny, cell, rows));
    }
    // The `n` values of `grid` (cols × rows × n) at node (nx, ny).
    void at(const Floats &grid, int n, int nx, int ny, float *out) const
    {
        const Lerp &lx = x[size_t(nx)], &ly = y[size_t(ny)];
        const float *a = grid.data() + (size_t(ly.i0) * size_t(cols) + size_t(lx.i0)) * size_t(n);
        const float *b = grid.data() + (size_t(ly.i0) * size_t(cols) + size_t(lx.i1)) * size_t(n);
        const float *c = grid.data() + (size_t(ly.i1) * size_t(cols) + size_t(lx.i0)) * size_t(n);
        const float *d = grid.data() + (size_t(ly.i1) * size_t(cols) + size_t(lx.i1)) * size_t(n);
        for (int k = 0; k < n; ++k) {
            const float top = a[k] + (b[k] - a[k]) * lx.t, bottom = c[k] + (d[k] - c[k]) * lx.t;
            out[k] = top + (bottom - top) * ly.t;
        }
    }
};

// Each node that keeps its own colour takes the mean of those around it (3 × 3), so the plate
// carries neither a pixel's noise nor a faint strand of hair that passed for backdrop.
void smoothOwn(Floats &rgb, const Floats &weight, int cols, int rows)
{
    const Floats in = rgb;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const size_t i = size_t(y) * size_t(cols) + size_t(x);
            if (weight[i] <= 0.0f)
                continue;
            float sum[3] = { 0, 0, 0 }, n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= cols || yy >= rows)
                        continue;
                    const size_t j = size_t(yy) * size_t(cols) + size_t(xx);
                    if (weight[j] <= 0.0f)
                        continue;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += in[j * 3 + size_t(c)];
                    n += 1.0f;
                }
            }
            for (int c = 0; c < 3; ++c)
                rgb[i * 3 + size_t(c)] = sum[c] / n;
        }
    }
}

// For every node the nearest marked one (its index, or -1 when none is): passed on from
// neighbour to neighbour in two sweeps, each node keeping the nearest of its neighbours' nearest.
std::vector<int> nearestMarked(const std::vector<char> &marked, int cols, int rows)
{
    std::vector<int> near(marked.size(), -1);
    // The nearest one's column and row beside its index, so the sweeps divide nothing.
    std::vector<int> nx(marked.size(), 0), ny(marked.size(), 0);
    for (size_t i = 0; i < marked.size(); ++i) {
        if (marked[i]) {
            near[i] = int(i);
            nx[i] = int(i) % cols;
            ny[i] = int(i) / cols;
        }
    }
    const auto sweep = [&](int y, int x, int sx, int sy) {
        const size_t at = size_t(y) * size_t(cols) + size_t(x);
        qint64 best
            = near[at] >= 0 ? qint64(x - nx[at]) * (x - nx[at]) + qint64(y - ny[at]) * (y - ny[at]) : -1;
        const int from[4][2] = { { x - sx, y }, { x, y - sy }, { x - sx, y - sy }, { x + sx, y - sy } };
        for (const auto &f : from) {
            if (f[0] < 0 || f[1] < 0 || f[0] >= cols || f[1] >= rows)
                continue;
            const size_t j = size_t(f[1]) * size_t(cols) + size_t(f[0]);
            if (near[j] < 0)
                continue;
            const qint64 d = qint64(x - nx[j]) * (x - nx[j]) + qint64(y - ny[j]) * (y - ny[j]);
            if (best < 0 || d < best) {
                best = d;
                near[at] = near[j];
                nx[at] = nx[j];
                ny[at] = ny[j];
            }
        }
    };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            sweep(y, x, 1, 1);
    for (int y = rows - 1; y >= 0; --y)
        for (int x = cols - 1; x >= 0; --x)
            sweep(y, x, -1, -1);
    return near;
}

// The first green or blue key decides the class; the keys of that class.
Keying::KeyClass classOf(const std::vector<QRgb> &keys, std::vector<QRgb> *same = nullptr)
{
    Keying::KeyClass cls = Keying::KeyClass::Neither;
    for (const QRgb k : keys) {
        const Keying::KeyClass c = Keying::classify(k);
        if (cls == Keying::KeyClass::Neither)
            cls = c;
        if (c == cls && c != Keying::KeyClass::Neither && same)
            same->push_back(k);
    }
    return cls;
}

bool plateFits(const QImage &src, const QImage &plate)
{
    return plate.isNull() || (plate.size() == src.size() && Keying::is32Bit(plate.format()));
}

// The blocks surely subject: alike blocks of about the key's hue that no backdrop leads to,
// where the backdrop does not plainly show and that are no veil over it, alike with all their
// neighbours too: inside a garment or a book, not in the fine texture of a hair's fringe; and
// the like blocks around those, to the part's edge.
std::vector<char> subjectBlocks(const Blocks &blocks, const Floats &coarse, const Grid &g, const Channels &ch)
{
    std::vector<char> like(g.blocks(), 0);
    for (size_t b = 0; b < g.blocks(); ++b) {
        const float *m = blocks.mean.data() + b * 3, *P = coarse.data() + b * 3;
        like[b] = char(
            blocks.candidate[b] && !blocks.sure[b] && shareOf(m, P, ch) < kSubjectShare && !isVeil(m, P, ch));
    }
    std::vector<char> out(g.blocks(), 0);
    for (int by = 0; by < g.blockRows; ++by) {
        for (int bx = 0; bx < g.blockColumns; ++bx) {
            const size_t b = size_t(by) * size_t(g.blockColumns) + size_t(bx);
            if (!like[b])
                continue;
            Moments around;
            bool inside = true;
            for (int dy = -1; dy <= 1 && inside; ++dy) {
                for (int dx = -1; dx <= 1 && inside; ++dx) {
                    const int x = std::clamp(bx + dx, 0, g.blockColumns - 1),
                              y = std::clamp(by + dy, 0, g.blockRows - 1);
                    const size_t j = size_t(y) * size_t(g.blockColumns) + size_t(x);
                    inside = like[j];
                    around.add(blocks.moments[j]);
                }
            }
            out[b] = char(inside && around.alike(blocks.alikeNoise));
        }
    }
    // Then out again over the like blocks around, to the part's own edge.
    for (int pass = 0; pass < kSubjectGrow; ++pass) {
        const std::vector<char> in = out;
        for (int by = 0; by < g.blockRows; ++by) {
            for (int bx = 0; bx < g.blockColumns; ++bx) {
                const size_t b = size_t(by) * size_t(g.blockColumns) + size_t(bx);
                if (!like[b] || in[b])
                    continue;
                for (int dy = -1; dy <= 1 && !out[b]; ++dy) {
                    for (int dx = -1; dx <= 1 && !out[b]; ++dx) {
                        const int x = std::clamp(bx + dx, 0, g.blockColumns - 1),
                                  y = std::clamp(by + dy, 0, g.blockRows - 1);
                        out[b] = in[size_t(y) * size_t(g.blockColumns) + size_t(x)];
                    }
                }
            }
        }
    }
    return out;
}

// ---- keying pixels ---------------------------------------------------------------------------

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
    Ramp ramp;
};

inline float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline float clamp01(float x)
{
    return std::min(std::max(x, 0.0f), 1.0f);
}

// One row of pixels against the plate's values at each of them (one array a value). Written
// without branches, so the vectoriser makes lane masks of every condition. K is the key
// channel, O1 and O2 the others.
template <Output O, int K, int O1, int O2>
__attribute__((always_inline)) inline void keyLine(const QRgb *src, const QRgb *bkg, uchar *dst, int width,
    const float *above, const float *below, float t, const Ramp ramp)
{
    const size_t n = size_t(width);
#pragma GCC ivdep
    for (int x = 0; x < width; ++x) {
        // The plate's values here: between the two spread rows of nodes.
        const auto value = [&](int v) {
            const float a = above[size_t(v) * n + size_t(x)], b = below[size_t(v) * n + size_t(x)];
            return a + (b - a) * t;
        };
        const uint32_t s = src[x];
        const float p[3]
            = { float(int((s >> 16) & 0xffu)), float(int((s >> 8) & 0xffu)), float(int(s & 0xffu)) };
        const float P[3] = { value(Plate::Red), value(Plate::Green), value(Plate::Blue) };
        const float subject = value(Plate::Subject);

        // The share measured by colour difference.
        const float others = std::max(std::max(P[O1], P[O2]), 1.0f);
        const float weight = 1.0f + kSpillShare * std::max(0.0f, P[K] - others) / others;
        const float eP = std::max(P[K] - weight * others, 4.0f);
        const float own = value(Plate::Own);
        // The subject's own excess counts only where the backdrop plainly shows through already
        // (hair over it): on the opaque subject, the backdrop's colour is spill on it, not it.
        const float ep = p[K] - weight * std::max(p[O1], p[O2]);
        const float ownHere = own * clamp01((ep / eP - kOwnFrom) * (1.0f / kOwnFrom));
        float r = (ep - ownHere) / (eP - ownHere);
        // With a clean plate, lighter than it in every channel is light translucent material
        // (glass, a veil, smoke) over it, whose colour is about grey: measured against the mean of
        // the other two channels, where grey has no excess, not against the larger, where it has
        // some below 0. (Against an estimate, that is a light subject the estimate missed.)
        const float lighter = ramp.grey
            * clamp01((std::min(std::min(p[0] - P[0], p[1] - P[1]), p[2] - P[2]) - kLighterFrom)
                * (1.0f / kLighterFrom));
        const float cP = std::max(P[K] - 0.5f * (P[O1] + P[O2]), 4.0f);
        const float rGrey = (p[K] - 0.5f * (p[O1] + p[O2])) / cP;
        r += lighter * (std::max(r, rGrey) - r);
        for (int c = 0; c < 3; ++c) {
            r = std::min(r, (p[c] + kBoundSlack) / std::max(P[c], 1.0f));
            // A channel at the top of its range bounds nothing above.
            const float clipped = p[c] >= kClipped ? 1e6f : 0.0f;
            r = std::min(r, (255.0f + kBoundSlack - p[c]) / std::max(255.0f - P[c], 1.0f) + clipped);
        }
        r *= clamp01((kTooStrong - r) * (1.0f / (kTooStrong - 1.4f)));
        r = clamp01(r);

        // Taken as measured in the middle, so a veil's share is not overstated, and rising to
        // all backdrop at the top, which the backdrop's own noise may lower. Above the bend the
        // rise is steeper than 1, so the larger of the two is the one that applies.
        const float hi = std::max(kLowestTop, std::min(ramp.hi, 1.0f - value(Plate::Noise)));
        const float bend = hi - ramp.bend;
        const float measured
            = std::min(1.0f, std::max(r, bend + (r - bend) * (1.0f - bend) * (1.0f / ramp.bend)));
        const float lo = std::max(0.0f, hi - ramp.span);
        const float ramped = clamp01((r - lo) / (hi - lo));
        const float rest = std::max(1.0f - measured, 0.02f);
        const float lum = 0.299f * std::max(0.0f, p[0] - measured * P[0])
            + 0.587f * std::max(0.0f, p[1] - measured * P[1])
            + 0.114f * std::max(0.0f, p[2] - measured * P[2]);
        const float light = std::max(lum / rest, measured >= 0.98f ? 255.0f : 0.0f);
        // Within surely subject parts only a plainly light remainder is taken for a veil.
        const float t = clamp01((light - (kDimLight + 50.0f * subject)) * (1.0f / (kLightLight - kDimLight)));
        const float w = t * t * (3.0f - 2.0f * t);
        // The benefit of the doubt is for subjects of about the key's hue (teal, denim, a dark
        // plant); beside a warm one (hair, skin) a dim remainder is hair over the backdrop, whose
        // share is taken as measured.
        const float warm = clamp01(own * (-1.0f / kWarmExcess));
        const float asMeasured = measured * clamp01((r - kToe) * (1.0f / kToe));
        const float dim = (1.0f - subject) * (ramped + warm * std::max(0.0f, asMeasured - ramped));
        const float a = std::min(1.0f, dim + w * (measured - dim) + value(Plate::Clear));

        const int a8 = int(a * 255.0f + 0.5f);
        const float af = float(a8) * (1.0f / 255.0f);
        const float top = float(255 - a8);
        float f[3];
        for (int c = 0; c < 3; ++c)
            f[c] = std::min(std::max(p[c] - af * P[c], 0.0f), top);
        // The key channel's excess over the mean of the other two beyond the subject's own cast,
        // which is the subject's share's: through a veil, or between hairs, the rest is the
        // backdrop's.
        const float limit = (1.0f + value(Plate::Cast) * (1.0f - af)) * 0.5f * (f[O1] + f[O2]);
        f[K] -= ramp.despill * value(Plate::Despill) * std::max(0.0f, f[K] - limit);

        if constexpr (O == Output::Matte) {
            dst[x] = uchar(a8);
        } else if constexpr (O == Output::Composite) {
            const uint32_t b = bkg[x];
            const int r8 = std::min(255, int(f[0] + af * float(int((b >> 16) & 0xffu)) + 0.5f));
            const int g8 = std::min(255, int(f[1] + af * float(int((b >> 8) & 0xffu)) + 0.5f));
            const int b8 = std::min(255, int(f[2] + af * float(int(b & 0xffu)) + 0.5f));
            reinterpret_cast<uint32_t *>(dst)[x]
                = 0xff000000u | uint32_t(r8 << 16) | uint32_t(g8 << 8) | uint32_t(b8);
        } else {
            // Straight colour from premultiplied; nothing where nothing of the subject is.
            const int alpha = 255 - a8;
            const float scale = 255.0f / float(std::max(alpha, 1));
            const int r8 = std::min(255, int(f[0] * scale + 0.5f));
            const int g8 = std::min(255, int(f[1] * scale + 0.5f));
            const int b8 = std::min(255, int(f[2] * scale + 0.5f));
            const uint32_t keep = alpha > 0 ? 0xffffffffu : 0u;
            reinterpret_cast<uint32_t *>(dst)[x]
                = (uint32_t(alpha) << 24 | uint32_t(r8 << 16) | uint32_t(g8 << 8) | uint32_t(b8)) & keep;
        }
    }
}

using LineFn = void (*)(const QRgb *, const QRgb *, uchar *, int, const float *, const float *, float, Ramp);

template <Output O, bool GreenKey>
void lineBaseline(const QRgb *src, const QRgb *bkg, uchar *dst, int width, const float *above,
    const float *below, float t, Ramp ramp)
{
    if constexpr (GreenKey)
        keyLine<O, 1, 0, 2>(src, bkg, dst, width, above, below, t, ramp);
    else
        keyLine<O, 2, 0, 1>(src, bkg, dst, width, above, below, t, ramp);
}

#if defined(__x86_64__) || defined(__i386__)
template <Output O, bool GreenKey>
__attribute__((target("avx2,fma"))) void lineAvx2(const QRgb *src, const QRgb *bkg, uchar *dst, int width,
    const float *above, const float *below, float t, Ramp ramp)
{
    if constexpr (GreenKey)
        keyLine<O, 1, 0, 2>(src, bkg, dst, width, above, below, t, ramp);
    else
        keyLine<O, 2, 0, 1>(src, bkg, dst, width, above, below, t, ramp);
}
#endif

template <Output O> LineFn lineFor(bool green)
{
#if defined(__x86_64__) || defined(__i386__)
    if (std::strcmp(Keying::kernelName(), "avx2") == 0)
        return green ? lineAvx2<O, true> : lineAvx2<O, false>;
#endif
    return green ? lineBaseline<O, true> : lineBaseline<O, false>;
}

// One row of nodes spread over the photo's columns, one array a value: horizontally between
// the nodes, as the pixels of a row take them.
void spreadRow(const Plate &plate, int nodeRow, const std::vector<Lerp> &columns, int width, float *out)
{
    const float *row = plate.values.data() + size_t(nodeRow) * size_t(plate.columns) * V;
    for (int c = 0; c < V; ++c) {
        float *o = out + size_t(c) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const Lerp &l = columns[size_t(x)];
            const float a = row[size_t(l.i0) * V + size_t(c)], b = row[size_t(l.i1) * V + size_t(c)];
            o[x] = a + (b - a) * l.t;
        }
    }
}

template <Output O> void keyRows(const Job &j, LineFn line, int y0, int y1)
{
    // The two rows of nodes a pixel row lies between, spread over the columns once for all the
    // pixel rows between them.
    const Plate &plate = *j.plate;
    const size_t spread = size_t(j.width) * V;
    Floats buffers(spread * 2);
    int held[2] = { -1, -1 };
    for (int y = y0; y < y1; ++y) {
        const Lerp l = lerpFor(y, plate.cell, plate.rows);
        const float *rows[2];
        for (int k = 0; k < 2; ++k) {
            const int want = k == 0 ? l.i0 : l.i1;
            int slot = held[0] == want ? 0 : held[1] == want ? 1 : -1;
            if (slot < 0) {
                // Replace the one the other row does not need.
                const int other = k == 0 ? l.i1 : l.i0;
                slot = held[0] == other ? 1 : 0;
                spreadRow(plate, want, *j.columns, j.width, buffers.data() + size_t(slot) * spread);
                held[slot] = want;
            }
            rows[k] = buffers.data() + size_t(slot) * spread;
        }
        line(reinterpret_cast<const QRgb *>(j.srcBits + y * j.srcStride),
            O == Output::Composite ? reinterpret_cast<const QRgb *>(j.bkgBits + y * j.bkgStride) : nullptr,
            j.dstBits + y * j.dstStride, j.width, rows[0], rows[1], l.t, j.ramp);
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
void run(const QImage &src, const QImage *bkg, QImage &out, bool inPlace, const Plate &plate, bool green,
    const Settings &settings, bool clean, int threads)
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
    j.ramp = rampFor(settings, clean);
    const LineFn line = lineFor<O>(green);
    Bands::forEach(src.height(), qint64(src.width()) * src.height(), threads,
        [&](int y0, int y1) { keyRows<O>(j, line, y0, y1); });
}

} // namespace

Ramp rampFor(const Settings &settings, bool clean)
{
    const float t = float(std::clamp(settings.tolerance, 0, MaxSetting)) / MaxSetting;
    const float s = float(std::clamp(settings.softness, 0, MaxSetting)) / MaxSetting;
    const float d = float(std::clamp(settings.despill, 0, MaxSetting)) / MaxSetting;
    Ramp r;
    // A clean plate is the backdrop itself, so only the light's flicker between the two frames
    // needs slack, not an estimate's errors.
    r.hi = 1.0f - (clean ? 0.05f : 0.2f) * t;
    r.span = 0.15f + 0.6f * s;
    r.despill = d;
    r.grey = clean ? 1.0f : 0.0f;
    r.bend = clean ? kCleanBend : kMeasuredBend;
    return r;
}

QString cleanPlateProblem(const QImage &photo, const QImage &plate)
{
    if (plate.isNull())
        return QString();
    if (plate.size() != photo.size())
        return QStringLiteral("the clean plate is %1 × %2 and the photo %3 × %4: a clean plate must be "
                              "shot with the same camera, the same size and the same way up")
            .arg(plate.width())
            .arg(plate.height())
            .arg(photo.width())
            .arg(photo.height());
    return QString();
}

// Marks the small parts not reached from the backdrop that sure backdrop closes in, away from
// the subject, of the backdrop's hue as `expected` has it there however much darker: a crease's
// darkest runs, past what a step allows. Their nodes are backdrop through.
std::vector<char> closedIn(
    const Blocks &b, const Floats &expected, const Grid &g, const Channels &ch, float noise)
{
    // The parts, each block's and each part's size (0 when it reaches the frame's edge).
    std::vector<int> part(g.blocks(), -1), size, queue;
    const size_t most = std::max<size_t>(1, size_t(kIslandShare * double(g.blocks())));
    for (size_t start = 0; start < g.blocks(); ++start) {
        if (part[start] >= 0 || b.sure[start])
            continue;
        const int id = int(size.size());
        bool edge = false;
        part[start] = id;
        queue.assign(1, int(start));
        for (size_t k = 0; k < queue.size(); ++k) {
            const int c = queue[k], cx = c % g.blockColumns, cy = c / g.blockColumns;
            const int next[4][2] = { { cx - 1, cy }, { cx + 1, cy }, { cx, cy - 1 }, { cx, cy + 1 } };
            for (const auto &nb : next) {
                if (nb[0] < 0 || nb[1] < 0 || nb[0] >= g.blockColumns || nb[1] >= g.blockRows) {
                    edge = true;
                    continue;
                }
                const size_t j = size_t(nb[1]) * size_t(g.blockColumns) + size_t(nb[0]);
                if (!b.sure[j] && part[j] < 0) {
                    part[j] = id;
                    queue.push_back(int(j));
                }
            }
        }
        size.push_back(edge ? 0 : int(queue.size()));
    }
    std::vector<char> big(g.blocks(), 0);
    for (size_t i = 0; i < g.blocks(); ++i)
        big[i] = char(part[i] >= 0 && size_t(size[size_t(part[i])]) > most);
    const std::vector<int> nearestBig = nearestMarked(big, g.blockColumns, g.blockRows);
    const double away = kIslandAway * std::sqrt(double(g.blockColumns) * double(g.blockRows));
    // Over each small part closed in: whether it lies away from the subject, its colour and the
    // colour expected there.
    std::vector<char> far(size.size(), 1);
    Floats e(size.size() * 3, 0.0f), m(size.size() * 3, 0.0f);
    for (size_t i = 0; i < g.blocks(); ++i) {
        const int id = part[i];
        if (id < 0 || size[size_t(id)] == 0 || size_t(size[size_t(id)]) > most)
            continue;
        if (const int n = nearestBig[i]; n >= 0) {
            const int dx = n % g.blockColumns - int(i) % g.blockColumns,
                      dy = n / g.blockColumns - int(i) / g.blockColumns;
            if (double(dx * dx + dy * dy) < away * away)
                far[size_t(id)] = 0;
        }
        for (int k = 0; k < 3; ++k) {
            e[size_t(id) * 3 + size_t(k)] += expected[i * 3 + size_t(k)];
            m[size_t(id) * 3 + size_t(k)] += b.mean[i * 3 + size_t(k)];
        }
    }
    std::vector<char> crease(size.size(), 0);
    for (size_t id = 0; id < size.size(); ++id) {
        if (size[id] == 0 || size_t(size[id]) > most || !far[id])
            continue;
        float pe[3], pm[3];
        for (int k = 0; k < 3; ++k) {
            pe[k] = e[id * 3 + size_t(k)] / float(size[id]);
            pm[k] = m[id * 3 + size_t(k)] / float(size[id]);
        }
        if (pm[ch.k] > pe[ch.k] || !sameBackdrop(pe, pm, ch, kFarLight, kFarHue, noise))
            continue;
        // Deeper where darker, as a crease is, whether or not the key channel clips (it then reads
        // less than it is, so its fall is overstated); a strand of hair over it pales it.
        const float fall = (pm[ch.k] + 1.0f) / (pe[ch.k] + 1.0f);
        bool deeper = true;
        for (const int o : { ch.o1, ch.o2 })
            deeper = deeper
                && (pm[o] + 1.0f) / (pe[o] + 1.0f) <= fall * (1.0f + kStepHue) + noise / (pe[o] + 1.0f);
        crease[id] = char(deeper);
    }
    std::vector<char> island(g.blocks(), 0);
    for (size_t i = 0; i < g.blocks(); ++i)
        island[i] = char(part[i] >= 0 && crease[size_t(part[i])]);
    if (std::find(island.begin(), island.end(), 1) == island.end())
        return island;
    // And the sure blocks beside them, which the run's ends cross.
    std::vector<char> beside = island;
    for (int by = 0; by < g.blockRows; ++by) {
        for (int bx = 0; bx < g.blockColumns; ++bx) {
            const size_t i = size_t(by) * size_t(g.blockColumns) + size_t(bx);
            for (int dy = -1; dy <= 1 && !beside[i] && b.sure[i]; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = bx + dx, y = by + dy;
                    if (x >= 0 && y >= 0 && x < g.blockColumns && y < g.blockRows
                        && island[size_t(y) * size_t(g.blockColumns) + size_t(x)])
                        beside[i] = 1;
                }
            }
        }
    }
    return beside;
}

Plate estimatePlate(const QImage &src, const Backdrop &backdrop, int threads)
{
    Plate plate;
    std::vector<QRgb> keys;
    const Keying::KeyClass keyClass = classOf(backdrop.keys, &keys);
    const int width = src.width(), height = src.height();
    if (keyClass == Keying::KeyClass::Neither || width == 0 || height == 0 || !Keying::is32Bit(src.format())
        || !plateFits(src, backdrop.cleanPlate))
        return plate;
    const Channels ch = channelsFor(keyClass);
    const Grid g = gridFor(width, height);
    const bool clean = !backdrop.cleanPlate.isNull();
    float minExcess = 1e9f;
    for (const QRgb key : keys) {
        const float k[3] = { float(qRed(key)), float(qGreen(key)), float(qBlue(key)) };
        minExcess = std::min(minExcess, excess(k, ch));
    }
    minExcess = std::max(6.0f, 0.12f * minExcess);

    Nodes photo = sumNodes(src, g, ch, true, threads);
    // The noise of one channel of a pixel, of a node's mean and of a block's.
    const float noise = typicalNoise(photo, g) / std::sqrt(2.0f);
    const float nodeNoise = noise / float(g.node), blockNoise = nodeNoise / float(g.block);
    Blocks blocks = blockStats(photo, g, ch, minExcess, nodeNoise, threads);
    Nodes cleanNodes;
    Blocks cleanBlocks;
    if (clean) {
        // The plate says where the backdrop shows: blocks of the photo that are the plate's.
        cleanNodes = sumNodes(backdrop.cleanPlate, g, ch, false, threads);
        plateDifference(src, backdrop.cleanPlate, g, ch, photo, threads);
        cleanBlocks = blockStats(cleanNodes, g, ch, -1e9f, nodeNoise, threads);
        for (size_t i = 0; i < blocks.sure.size(); ++i)
            blocks.sure[i] = char(sameBackdrop(cleanBlocks.mean.data() + i * 3, blocks.mean.data() + i * 3,
                ch, 1.15f, kStepHue, 3.0f * blockNoise + 1.0f));
    } else {
        seed(blocks, g, ch, 3.0f * blockNoise + 1.0f, keys, backdrop.seeds);
        grow(blocks, g, ch, 3.0f * blockNoise + 1.0f);
    }

    plate.cell = g.node;
    plate.columns = g.columns;
    plate.rows = g.rows;
    plate.values.assign(g.nodes() * V, 0.0f);
    const bool any = std::find(blocks.sure.begin(), blocks.sure.end(), 1) != blocks.sure.end();
    if (!any && !clean) {
        // No part of the photo is plainly backdrop: key against the key colour itself.
        const QRgb key = keys.front();
        for (size_t i = 0; i < g.nodes(); ++i) {
            float *v = plate.values.data() + i * V;
            v[Plate::Red] = float(qRed(key));
            v[Plate::Green] = float(qGreen(key));
            v[Plate::Blue] = float(qBlue(key));
            v[Plate::Despill] = 1.0f;
        }
        return plate;
    }

    // The backdrop the blocks expect everywhere: the sure blocks' colours, the rest by push-pull.
    Floats coarse;
    if (clean) {
        coarse = cleanBlocks.mean;
    } else {
        coarse = expectedBackdrop(blocks, g);
        // Parts of the backdrop the subject cuts off (between an arm and the body, beyond a
        // veil) are backdrop too where they are what the backdrop around leads one to expect.
        if (addCutOff(blocks, coarse, g, ch, 3.0f * blockNoise + 1.0f)) {
            grow(blocks, g, ch, 3.0f * blockNoise + 1.0f);
            coarse = expectedBackdrop(blocks, g);
        }
    }

    const std::vector<char> island = clean ? std::vector<char>(g.blocks(), 0)
                                           : closedIn(blocks, coarse, g, ch, 3.0f * blockNoise + 1.0f);
    const Sampler blockGrid(g, g.blockColumns, g.blockRows, g.block);
    // The nodes that keep their own colour in the plate: in or beside sure backdrop, and the
    // backdrop's colour as the blocks expect it there.
    std::vector<char> own(g.nodes(), 0);
    Floats rgb(g.nodes() * 3, 0.0f), weight(g.nodes(), 0.0f);
    forNodeRows(g, threads, [&](int ny) {
        for (int nx = 0; nx < g.columns; ++nx) {
            const size_t i = size_t(ny) * size_t(g.columns) + size_t(nx);
            const float *m = photo.mean.data() + i * 3;
            if (clean) {
                own[i] = char(sameBackdrop(
                    cleanNodes.mean.data() + i * 3, m, ch, 1.15f, kNodeHue, 2.5f * nodeNoise + 1.0f));
                continue;
            }
            const int bx = nx / g.block, by = ny / g.block;
            int sureAround = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = std::clamp(bx + dx, 0, g.blockColumns - 1),
                              y = std::clamp(by + dy, 0, g.blockRows - 1);
                    sureAround += blocks.sure[size_t(y) * size_t(g.blockColumns) + size_t(x)];
                }
            }
            if (sureAround == 0)
                continue;
            float expected[3];
            blockGrid.at(coarse, 3, nx, ny, expected);
            // As much darker as a crease is only amid the backdrop (a crease's own blocks have sure
            // ones on either side); near anything else only as much as a step may be: a dark green
            // leaf is a deeper, darker green too.
            const bool amid = sureAround >= kAmid;
            if (sameBackdrop(
                    expected, m, ch, amid ? kNodeLight : kStepLight, kNodeHue, 2.5f * nodeNoise + 1.0f)) {
                own[i] = 1;
                std::copy_n(m, 3, rgb.data() + i * 3);
                weight[i] = 1.0f;
            }
        }
    });
    if (clean) {
        rgb = cleanNodes.mean;
        if (g.node == 1) {
            // One pixel a node: the plate's own noise evened out over its neighbours.
            for (int c = 0; c < 3; ++c) {
                Floats one(g.nodes());
                for (size_t i = 0; i < g.nodes(); ++i)
                    one[i] = rgb[i * 3 + size_t(c)];
                boxBlur(one, g.columns, g.rows, 1);
                for (size_t i = 0; i < g.nodes(); ++i)
                    rgb[i * 3 + size_t(c)] = one[i];
            }
        }
    } else {
        if (g.node <= 2)
            smoothOwn(rgb, weight, g.columns, g.rows);
        pushPull(rgb, weight, g.columns, g.rows, 3);
    }

    // Surely subject: alike blocks of about the key's hue that no backdrop leads to (denim, a
    // navy book, a dark plant), unless they are a veil over the backdrop.
    const std::vector<char> subjectBlock = subjectBlocks(blocks, coarse, g, ch);
    Floats subjectGrid(g.blocks());
    for (size_t b = 0; b < g.blocks(); ++b)
        subjectGrid[b] = subjectBlock[b] ? 1.0f : 0.0f;
    const auto inPart = [&](int nx, int ny) {
        const int bx = nx / g.block, by = ny / g.block;
        if (subjectBlock[size_t(by) * size_t(g.blockColumns) + size_t(bx)])
            return true;
        const float *m = photo.mean.data() + (size_t(ny) * size_t(g.columns) + size_t(nx)) * 3;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = bx + dx, y = by + dy;
                if (x < 0 || y < 0 || x >= g.blockColumns || y >= g.blockRows)
                    continue;
                const size_t b = size_t(y) * size_t(g.blockColumns) + size_t(x);
                if (subjectBlock[b]
                    && sameBackdrop(
                        blocks.mean.data() + b * 3, m, ch, kStepLight, kNodeHue, 2.5f * nodeNoise + 1.0f))
                    return true;
            }
        }
        return false;
    };

    // How many nodes not of the backdrop's colour lie in each square of nodes: a table of sums.
    const int cols1 = g.columns + 1;
    std::vector<int> others(size_t(cols1) * size_t(g.rows + 1), 0);
    for (int ny = 0; ny < g.rows; ++ny) {
        int row = 0;
        for (int nx = 0; nx < g.columns; ++nx) {
            row += !own[size_t(ny) * size_t(g.columns) + size_t(nx)];
            others[size_t(ny + 1) * size_t(cols1) + size_t(nx + 1)]
                = others[size_t(ny) * size_t(cols1) + size_t(nx + 1)] + row;
        }
    }
    const auto othersAround = [&](int nx, int ny, int r) {
        const int x0 = std::max(0, nx - r), x1 = std::min(g.columns, nx + r + 1);
        const int y0 = std::max(0, ny - r), y1 = std::min(g.rows, ny + r + 1);
        const auto at = [&](int x, int y) { return others[size_t(y) * size_t(cols1) + size_t(x)]; };
        return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
    };

    // The backdrop's noise, over cells of some 32 across, from the nodes of backdrop.
    const int noiseCell = std::max(1, std::max(g.columns, g.rows) / 32);
    const int noiseCols = (g.columns + noiseCell - 1) / noiseCell,
              noiseRows = (g.rows + noiseCell - 1) / noiseCell;
    const Sampler noiseGrid(g, noiseCols, noiseRows, noiseCell);
    Floats sigma(size_t(noiseCols) * size_t(noiseRows), 0.0f), sigmaWeight(sigma.size(), 0.0f);
    {
        std::vector<double> d(sigma.size(), 0.0), p(sigma.size(), 0.0);
        for (int ny = 0; ny < g.rows; ++ny) {
            for (int nx = 0; nx < g.columns; ++nx) {
                const size_t i = size_t(ny) * size_t(g.columns) + size_t(nx);
                if (!own[i])
                    continue;
                const size_t c = size_t(ny / noiseCell) * size_t(noiseCols) + size_t(nx / noiseCell);
                d[c] += photo.diff[i];
                p[c] += photo.pairs[i];
            }
        }
        for (size_t c = 0; c < sigma.size(); ++c) {
            if (p[c] >= 32.0) {
                sigma[c] = float(std::sqrt(d[c] / p[c] / 2.0));
                sigmaWeight[c] = 1.0f;
            }
        }
        if (std::find(sigmaWeight.begin(), sigmaWeight.end(), 1.0f) == sigmaWeight.end())
            std::fill(sigma.begin(), sigma.end(), noise);
        else
            pushPull(sigma, sigmaWeight, noiseCols, noiseRows, 1);
    }

    // Where the backdrop does not show (away from any node of its colour, and not against the
    // plate): the subject's own colour, there, may carry no spill.
    std::vector<char> inner(g.nodes(), 0);
    forNodeRows(g, threads, [&](int ny) {
        for (int nx = 0; nx < g.columns; ++nx) {
            const size_t i = size_t(ny) * size_t(g.columns) + size_t(nx);
            if (othersAround(nx, ny, 1) < 9)
                continue;
            float subject = 1.0f;
            if (!inPart(nx, ny))
                blockGrid.at(subjectGrid, 1, nx, ny, &subject);
            const float share = shareOf(photo.mean.data() + i * 3, rgb.data() + i * 3, ch);
            inner[i] = char(share < kInnerShare || (subject >= 0.99f && share < 0.5f));
        }
    });
    // Over the blocks: the subject's own colour where a block is inner through and through, two
    // nodes in from where the backdrop shows; each block takes it from the nearest such block (the
    // hair beside its fringe, not an average with the garment below); and how far each block is
    // from where the backdrop shows, for despill.
    std::vector<double> innerSum(g.blocks() * 3, 0.0);
    std::vector<int> innerCount(g.blocks(), 0), nodeCount(g.blocks(), 0);
    for (int ny = 0; ny < g.rows; ++ny) {
        for (int nx = 0; nx < g.columns; ++nx) {
            const size_t i = size_t(ny) * size_t(g.columns) + size_t(nx), b = size_t(g.blockOf(nx, ny));
            ++nodeCount[b];
            if (!inner[i])
                continue;
            ++innerCount[b];
            for (int c = 0; c < 3; ++c)
                innerSum[b * 3 + size_t(c)] += photo.mean[i * 3 + size_t(c)];
        }
    }
    std::vector<char> showingBlock(g.blocks());
    for (size_t b = 0; b < g.blocks(); ++b)
        showingBlock[b] = char(innerCount[b] < nodeCount[b]);
    const std::vector<int> nearestShowing = nearestMarked(showingBlock, g.blockColumns, g.blockRows);
    Floats distance(g.blocks(), 1e9f);
    for (size_t b = 0; b < g.blocks(); ++b) {
        if (const int n = nearestShowing[b]; n >= 0) {
            const float dx = float(n % g.blockColumns - int(b) % g.blockColumns);
            const int rows = n / g.blockColumns - int(b) / g.blockColumns;
            const float dy = float(rows);
            distance[b] = std::sqrt(dx * dx + dy * dy) * float(g.block * g.node);
        }
    }
    // The subject's own colour only beyond most of the spill's reach; in a subject too thin for
    // that, two blocks in.
    const float reach = std::max(3.0f, kSpillReach * float(std::sqrt(double(width) * height)));
    std::vector<char> deepBlock(g.blocks());
    for (const float depth : { kReferenceDepth * reach, 1.5f * float(g.block * g.node) }) {
        for (size_t b = 0; b < g.blocks(); ++b)
            deepBlock[b] = char(!showingBlock[b] && distance[b] >= depth);
        if (std::find(deepBlock.begin(), deepBlock.end(), 1) != deepBlock.end())
            break;
    }
    const std::vector<int> nearestDeep = nearestMarked(deepBlock, g.blockColumns, g.blockRows);
    Floats reference(g.blocks() * 4, 0.0f); // the subject's colour, and the despill share
    for (size_t b = 0; b < g.blocks(); ++b) {
        const int d = nearestDeep[b];
        for (int c = 0; c < 3 && d >= 0; ++c)
            reference[b * 4 + size_t(c)] = float(innerSum[size_t(d) * 3 + size_t(c)] / innerCount[size_t(d)]);
        // Whole over most of the reach, then falling off.
        reference[b * 4 + 3] = clamp01((1.0f - distance[b] / reach) * (1.0f / (1.0f - kReferenceDepth)));
    }
    const bool anyDeep = std::find(deepBlock.begin(), deepBlock.end(), 1) != deepBlock.end();

    forNodeRows(g, threads, [&](int ny) {
        for (int nx = 0; nx < g.columns; ++nx) {
            const size_t i = size_t(ny) * size_t(g.columns) + size_t(nx);
            float *v = plate.values.data() + i * V;
            const float *P = rgb.data() + i * 3;
            std::copy_n(P, 3, v);
            if (!own[i]) {
                // Whole within a part's blocks and in the nodes beside them of the part's colour,
                // falling off between the blocks' centres elsewhere.
                blockGrid.at(subjectGrid, 1, nx, ny, v + Plate::Subject);
                if (inPart(nx, ny))
                    v[Plate::Subject] = 1.0f;
            }
            float s = 0.0f;
            noiseGrid.at(sigma, 1, nx, ny, &s);
            v[Plate::Noise] = std::min(kMaxNoise, kNoiseSigmas * s / std::max(excess(P, ch), 4.0f));
            float ref[4];
            blockGrid.at(reference, 4, nx, ny, ref);
            if (anyDeep) {
                const float rest = std::max(8.0f, 0.5f * (ref[ch.o1] + ref[ch.o2]));
                v[Plate::Cast]
                    = std::clamp((ref[ch.k] - 0.5f * (ref[ch.o1] + ref[ch.o2])) / rest, -0.6f, 1.5f);
                v[Plate::Own] = kOwnExcess * std::min(0.0f, weightedExcess(ref, P, ch));
            }
            v[Plate::Despill] = ref[3];
            // Inside sure backdrop, a node that is not the backdrop's colour among a few that are
            // is the photo's noise or a JPEG's speck, not a subject: nothing of the subject is
            // that small but a hair, which runs on across more of them.
            if (!clean && blocks.sure[size_t(g.blockOf(nx, ny))]
                && othersAround(nx, ny, kSpeckReach) <= kSpeckNodes)
                v[Plate::Clear] = 1.0f;
            if (!own[i] && island[size_t(g.blockOf(nx, ny))])
                v[Plate::Clear] = 1.0f;
        }
    });
    return plate;
}

void plateAt(const Plate &plate, int x, int y, float values[Plate::Values])
{
    // As the pixels take it: along each of the two rows of nodes, then between them.
    const Lerp lx = lerpFor(x, plate.cell, plate.columns), ly = lerpFor(y, plate.cell, plate.rows);
    for (int c = 0; c < V; ++c) {
        const auto at = [&](int row, int column) {
            return plate.values[(size_t(row) * size_t(plate.columns) + size_t(column)) * V + size_t(c)];
        };
        const float a = at(ly.i0, lx.i0) + (at(ly.i0, lx.i1) - at(ly.i0, lx.i0)) * lx.t;
        const float b = at(ly.i1, lx.i0) + (at(ly.i1, lx.i1) - at(ly.i1, lx.i0)) * lx.t;
        values[c] = a + (b - a) * ly.t;
    }
}

bool key(const QImage &src, const QImage &bkg, const Backdrop &backdrop, QImage &dst,
    const Settings &settings, int threads)
{
    const Keying::KeyClass keyClass = classOf(backdrop.keys);
    const QRgb anyKey = keyClass == Keying::KeyClass::Neither
        ? qRgb(0, 0, 0)
        : (keyClass == Keying::KeyClass::Green ? qRgb(0, 255, 0) : qRgb(0, 0, 255));
    if (!plateFits(src, backdrop.cleanPlate) && src.size() == bkg.size())
        return false;
    const Keying::Start begun = Keying::start(src, bkg, anyKey, dst);
    if (begun != Keying::Start::Key)
        return begun == Keying::Start::Done;
    const Plate plate = estimatePlate(src, backdrop, threads);
    // Each pixel is read before it is written, and the plate is made first, so in place is safe.
    Keying::Output output(src, bkg, dst);
    if (output.isNull())
        return false;
    run<Output::Composite>(src, &bkg, output.image(), output.inPlace(), plate,
        keyClass == Keying::KeyClass::Green, settings, !backdrop.cleanPlate.isNull(), threads);
    output.done();
    return true;
}

QImage matte(const QImage &src, const Backdrop &backdrop, const Settings &settings, int threads)
{
    const bool empty = src.width() == 0 || src.height() == 0;
    if (!empty && (!Keying::is32Bit(src.format()) || !plateFits(src, backdrop.cleanPlate)))
        return QImage();
    QImage out(src.size(), QImage::Format_Grayscale8);
    if (out.isNull() || empty)
        return out;
    const Keying::KeyClass keyClass = classOf(backdrop.keys);
    if (keyClass == Keying::KeyClass::Neither) {
        out.fill(0);
        return out;
    }
    run<Output::Matte>(src, nullptr, out, false, estimatePlate(src, backdrop, threads),
        keyClass == Keying::KeyClass::Green, settings, !backdrop.cleanPlate.isNull(), threads);
    return out;
}

QImage cutout(const QImage &src, const Backdrop &backdrop, const Settings &settings, int threads)
{
    const bool empty = src.width() == 0 || src.height() == 0;
    if (!empty && (!Keying::is32Bit(src.format()) || !plateFits(src, backdrop.cleanPlate)))
        return QImage();
    const Keying::KeyClass keyClass = classOf(backdrop.keys);
    if (empty || keyClass == Keying::KeyClass::Neither)
        return Pixels::converted(src, QImage::Format_ARGB32, threads);
    QImage out(src.size(), QImage::Format_ARGB32);
    if (out.isNull())
        return out;
    ImageMetadata::copy(out, src);
    run<Output::Cutout>(src, nullptr, out, false, estimatePlate(src, backdrop, threads),
        keyClass == Keying::KeyClass::Green, settings, !backdrop.cleanPlate.isNull(), threads);
    return out;
}

} // namespace Soft
