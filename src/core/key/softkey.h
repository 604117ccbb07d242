// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRgb>

#include <vector>

/// The soft keyer: a matte in 256 levels from one key colour, for backdrops lit unevenly and for
/// subjects that only partly cover a pixel (hair, a veil, glass, motion blur).
///
/// It works in two steps. First a backdrop plate, the backdrop's colour at each place, is
/// estimated on a grid of cells: a cell whose pixels are alike and look like the backdrop is
/// sure backdrop when it is reached from a large group of cells of the key colour through such
/// cells, each step changing the light but hardly the hue (so the plate follows fall-off, folds
/// and the subject's shadow, but does not start in a leaf that happens to match the key, nor
/// cross into a dark green plant or a navy book, which are framed by cells of mixed pixels).
/// Cells of mixed pixels then take the mean of their pixels that look like the backdrop
/// expected there, and the rest get the plate by push-pull interpolation.
///
/// Then each pixel p is keyed against the plate P at its place by colour difference: with
/// e = key channel − w · the larger other channel, the backdrop's share is r = e(p) / e(P). The
/// weight w is a little over 1, the more the more saturated the plate is, because a veil or
/// glass near the backdrop carries the backdrop's spilled light as its own colour, which the
/// plain difference (w = 1) takes for backdrop seen through it. The share is no more than the
/// channels of p allow (what is left is neither below black nor above white), and none where
/// p has far more of the key colour than the plate (a lit leaf); it is taken as measured up to
/// a bend below the ramp's top, then rises to all backdrop.
/// Where what is left of the pixel once the backdrop's share is taken out is a light colour (a
/// veil, glass, a highlight), the share is taken as measured; where it is dim, the ramp set by
/// tolerance and softness gives the subject the benefit of the doubt, so denim, teal or a dark
/// plant stay whole.
///
/// The result is out = F + alpha · B, rounded, with alpha the share in 8 bits and
/// F = p − alpha · P, kept within 0..255 · (1 − alpha) and with the key colour's excess taken
/// out by despill. So over white the composite never clips, and a cutout (F / (1 − alpha) with
/// alpha 1 − alpha) shows exactly the matte that composites over black and white show.
namespace Soft {

struct Settings {
    int tolerance = 50; ///< 0..100: how much darker or duller than the local backdrop still keys out
    int softness = 50; ///< 0..100: how wide the band between subject and backdrop is
    int despill = 50; ///< 0..100: how much of the key colour's cast is taken off the subject
    bool operator==(const Settings &o) const
    {
        return tolerance == o.tolerance && softness == o.softness && despill == o.despill;
    }
    bool operator!=(const Settings &o) const { return !(*this == o); }
};

constexpr int MaxSetting = 100;

/// The estimated backdrop: colours at the centres of square cells of `cell` pixels, the last
/// row and column of cells possibly cut short by the photo's edge, and for each cell whether it
/// is surely subject: alike pixels of about the key's hue that no backdrop leads to (denim
/// before blue, a navy book), unless what is left of them without the backdrop is light or a
/// light grey (a veil over the backdrop); there only a light remainder lets the backdrop through.
struct Plate {
    static constexpr int Values = 4; ///< red, green, blue, subject (0 or 1)
    int cell = 0, columns = 0, rows = 0;
    std::vector<float> values; ///< columns × rows × Values, row by row
    bool isNull() const { return values.empty(); }
};

/// The plate for `src` keyed on `key`; null for a key neither green nor blue or an empty image.
/// src must be 32-bit (RGB32, ARGB32 or ARGB32_Premultiplied, read as raw values).
Plate estimatePlate(const QImage &src, QRgb key, int threads = 0);

/// The plate's values at pixel (x, y): bilinear between the cell centres, held at the edges.
void plateAt(const Plate &plate, int x, int y, float values[Plate::Values]);

/// The per-pixel constants the settings give.
struct Ramp {
    float hi; ///< a share measured at hi or more is all backdrop
    float lo; ///< at lo or less, with a dim remainder, all subject
    float despill; ///< 0..1
    float bend; ///< a measured share is taken as it is up to here, then rises to 1 at hi
    float bendSlope; ///< (1 − bend) / (hi − bend)
    float lohiScale; ///< 1 / (hi − lo)
};
Ramp rampFor(const Settings &settings);

/// Keys src against bkg. The contract is Keying::keyImage's: src and bkg 32-bit and of equal
/// size, dst reused when it fits and nobody shares it, dst may be src, a key of neither class
/// leaves the pixels alone, false (nothing changed) on a size or format mismatch or when memory
/// runs out. Every pixel of the result is opaque. The result does not depend on the number of
/// threads.
bool key(
    const QImage &src, const QImage &bkg, QRgb key, QImage &dst, const Settings &settings, int threads = 0);

/// The matte as grey, 255 where the background shows through whole, of src's size
/// (Format_Grayscale8). Null on a format mismatch or when memory runs out; all 0 for a key of
/// neither class.
QImage matte(const QImage &src, QRgb key, const Settings &settings, int threads = 0);

/// The subject alone: Format_ARGB32 with straight alpha = coverage (255 − the matte), colour
/// space, resolution and text of src kept. Null on a format mismatch or when memory runs out;
/// src made opaque for a key of neither class.
QImage cutout(const QImage &src, QRgb key, const Settings &settings, int threads = 0);

} // namespace Soft
