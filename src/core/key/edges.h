// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRgb>

#include <vector>

/// How the keyed outline is finished: the rule's hard edge as it is, or a clean edge without the
/// backdrop's colour around the subject.
///
/// Clean edges start from the rule's own matte M (1 = replaced, exactly the pixels the hard
/// keying replaces). Optionally M is grown by `choke` pixels into the subject. The pixels still
/// showing the foreground within `spillWidth` pixels of a replaced one (the replaced pixels
/// themselves included) lose the key colour's excess: for a green key g' = min(g, max(r, b)),
/// for a blue key b' = min(b, max(r, g)). The matte is softened to alpha = the 3 × 3 box mean of
/// M (edge pixels repeated at the photo's border), and each pixel becomes
/// fg' · (1 − alpha) + bg · alpha, rounded. Where alpha is 1 that is the background pixel as the
/// hard keying gives it; far from any replaced pixel it is the foreground untouched.
namespace Edges {

enum class Mode { Hard, Clean };

constexpr int MaxChoke = 2;
constexpr int MaxSpillWidth = 8;
constexpr int DefaultSpillWidth = 5;

struct Settings {
    Mode mode = Mode::Hard;
    int choke = 0; ///< 0..MaxChoke, clean edges only
    int spillWidth = DefaultSpillWidth; ///< 0..MaxSpillWidth, clean edges only
    bool operator==(const Settings &o) const
    {
        return mode == o.mode && choke == o.choke && spillWidth == o.spillWidth;
    }
    bool operator!=(const Settings &o) const { return !(*this == o); }
};

/// Keys src against bkg by `key` with clean edges. The contract is Keying::keyImage's: src and
/// bkg 32-bit and of equal size, dst reused when it fits and nobody shares it, dst may be src,
/// a key of neither class leaves the pixels alone, false (nothing changed) on a size or format
/// mismatch. choke and spillWidth are clamped to their ranges. The result does not depend on
/// the number of threads.
bool keyClean(const QImage &src, const QImage &bkg, QRgb key, QImage &dst, int choke = 0,
    int spillWidth = DefaultSpillWidth, int threads = 0);

/// keyClean for several key colours: the matte is the rule's for any of them; the despill is for
/// the first one's class.
bool keyClean(const QImage &src, const QImage &bkg, const std::vector<QRgb> &keys, QImage &dst, int choke = 0,
    int spillWidth = DefaultSpillWidth, int threads = 0);

/// Keys with the edges `settings` asks for: Keying::keyImage for hard edges, keyClean for
/// clean ones.
bool key(
    const QImage &src, const QImage &bkg, QRgb key, QImage &dst, const Settings &settings, int threads = 0);
/// The same for several key colours.
bool key(const QImage &src, const QImage &bkg, const std::vector<QRgb> &keys, QImage &dst,
    const Settings &settings, int threads = 0);

} // namespace Edges
