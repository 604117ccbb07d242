// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/base/bigbuffer.h"
#include "core/key/keying.h"

#include <QImage>
#include <QPoint>
#include <QRgb>
#include <QString>

#include <vector>

/// The soft keyer: a matte in 256 levels from one or more key colours, for backdrops lit
/// unevenly and for subjects that only partly cover a pixel (hair, a veil, glass, motion blur).
///
/// It works in two steps. First a backdrop plate, the backdrop's colour at each place, is
/// estimated (or taken from a clean plate, a frame of the empty backdrop). The photo is summed
/// into nodes of a few pixels and the nodes into blocks. A block whose colours vary only in
/// light (noise, folds, a crease) and that looks like backdrop is sure backdrop when it is
/// reached from a large group of blocks of a key colour, or from a key point, through such
/// blocks, each step changing the light by a little and the hue only as a backdrop's hue
/// changes with its light: deeper where it is darker, paler where it is lighter. So the plate
/// follows fall-off to a fifth, hue drift across the frame, creases and the subject's shadow,
/// but does not start in a leaf that happens to match the key, nor cross into a dark green
/// plant or a navy book, which are framed by blocks of mixed colours. A part the subject closes
/// off (between an arm and the body) is backdrop too where it is what the backdrop around leads
/// one to expect there, or that backdrop in the subject's shadow: darker and a little duller, as
/// a shadow's whiter fill light makes it; a patch darker in just the backdrop's hue is the
/// subject's. Every node in or beside
/// sure backdrop whose colour is the backdrop's as the blocks expect it (darker or lighter only
/// as a backdrop gets) keeps its own colour in the plate; the rest (the subject, the mixed pixels
/// of its outline) get the plate by push-pull interpolation from those, at the nodes' resolution,
/// and each pixel takes the plate between its nodes.
///
/// Then each pixel p is keyed against the plate P at its place by colour difference: with
/// e = key channel − w · the larger other channel, the backdrop's share is r = e(p) / e(P). The
/// weight w is a little over 1, the more the more saturated the plate is, because a veil or
/// glass near the backdrop carries the backdrop's spilled light as its own colour. The share is
/// no more than the channels of p allow (what is left is neither below black nor above white;
/// a channel at the top of its range says only "at least this bright", so it bounds nothing
/// above), and none where p has far more of the key colour than the plate (a lit leaf); it is
/// taken as measured up to a bend below the ramp's top, then rises to all backdrop. The top is
/// lowered below tolerance's where the backdrop's own noise there needs it.
/// Where what is left of the pixel once the backdrop's share is taken out is a light colour (a
/// veil, glass, a highlight), the share is taken as measured; where it is dim, the ramp set by
/// tolerance and softness gives the subject the benefit of the doubt, so denim, teal or a dark
/// plant stay whole.
///
/// The result is out = F + alpha · B, rounded, with alpha the share in 8 bits and
/// F = p − alpha · P, kept within 0..255 · (1 − alpha). Despill then takes the backdrop's cast
/// out of F near the backdrop: the key channel's excess over the mean of the other two, beyond
/// what the subject further in has of it in the subject's share of the pixel (so a teal shirt
/// stays teal and skin keeps its warmth, while through a veil beside them the backdrop's cast
/// goes), in the share that despill asks. So over white the composite never clips, and a cutout
/// (F / (1 − alpha) with alpha 1 − alpha) shows exactly the matte that composites over black and
/// white show.
namespace Soft {

struct Settings {
    int tolerance = 50; ///< 0..100: how much darker or duller than the local backdrop still keys out
    int softness = 50; ///< 0..100: how wide the band between subject and backdrop is
    int despill = 100; ///< 0..100: how much of the backdrop's cast is taken off the subject's edge
    bool operator==(const Settings &o) const
    {
        return tolerance == o.tolerance && softness == o.softness && despill == o.despill;
    }
    bool operator!=(const Settings &o) const { return !(*this == o); }
};

constexpr int MaxSetting = 100;

/// What is known of the backdrop: its key colours, where they were taken, a clean plate.
using Backdrop = Keying::Backdrop;

/// The estimated backdrop: values at the centres of square nodes of `cell` pixels, the last row
/// and column of nodes possibly cut short by the photo's edge.
struct Plate {
    enum Value {
        Red,
        Green,
        Blue,
        Subject, ///< 1 in surely subject parts: alike pixels of about the key's hue that no backdrop leads to
        Noise, ///< how far below 1 the backdrop's own noise puts its measured share here
        Cast, ///< the subject's own cast there, as a share of the mean of the other two channels
        Own, ///< the subject's own key excess there where it is below 0 (skin, blonde hair), else 0
        Clear, ///< 1 inside the backdrop, away from anything else: all backdrop, whatever a pixel's noise
        Despill, ///< 0..1: how near the backdrop, so how much of the despill asked applies
        Values
    };
    int cell = 0, columns = 0, rows = 0;
    std::vector<float, BigBuffer::Allocator<float>> values; ///< columns × rows × Values, row by row
    bool isNull() const { return values.empty(); }
};

/// The plate for `src` keyed on `backdrop`; null for keys neither green nor blue, an empty
/// image, or a clean plate of another size than src. src (and the clean plate) must be 32-bit
/// (RGB32, ARGB32 or ARGB32_Premultiplied, read as raw values).
Plate estimatePlate(const QImage &src, const Backdrop &backdrop, int threads = 0);

/// The plate's values at pixel (x, y): bilinear between the node centres, held at the edges.
void plateAt(const Plate &plate, int x, int y, float values[Plate::Values]);

/// The per-pixel constants the settings give.
struct Ramp {
    float hi; ///< a share measured at hi or more is all backdrop (lowered by the plate's noise)
    float span; ///< lo = hi − span: at lo or less, with a dim remainder, all subject
    float bend; ///< a measured share is taken as it is up to hi − bend, then rises to 1 at hi
    float despill; ///< 0..1
    float grey; ///< 1 with a clean plate: a pixel lighter than it is measured as grey translucent material
};
/// `clean` for a clean plate, against which a pixel's share needs less slack.
Ramp rampFor(const Settings &settings, bool clean = false);

/// Whether `plate` can be keyed against for `photo`: empty when it can, else why not.
QString cleanPlateProblem(const QImage &photo, const QImage &plate);

/// Keys src against bkg. The contract is Keying::keyImage's: src and bkg 32-bit and of equal
/// size, dst reused when it fits and nobody shares it, dst may be src, keys of neither class
/// leave the pixels alone, false (nothing changed) on a size or format mismatch (a clean plate's
/// included) or when memory runs out. Every pixel of the result is opaque. The result does not
/// depend on the number of threads.
bool key(const QImage &src, const QImage &bkg, const Backdrop &backdrop, QImage &dst,
    const Settings &settings, int threads = 0);

/// The matte as grey, 255 where the background shows through whole, of src's size
/// (Format_Grayscale8). Null on a format or clean plate mismatch or when memory runs out; all 0
/// for keys of neither class.
QImage matte(const QImage &src, const Backdrop &backdrop, const Settings &settings, int threads = 0);

/// The subject alone: Format_ARGB32 with straight alpha = coverage (255 − the matte), colour
/// space, resolution and text of src kept. Null on a format or clean plate mismatch or when
/// memory runs out; src made opaque for keys of neither class.
QImage cutout(const QImage &src, const Backdrop &backdrop, const Settings &settings, int threads = 0);

} // namespace Soft
