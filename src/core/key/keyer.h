// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/key/edges.h"
#include "core/key/softkey.h"

#include <QImage>
#include <QRgb>

/// The keyer a composite is keyed with, and its settings: the key-colour rule with its edges (the
/// default: the rule with hard edges, as the window has always keyed), or the soft keyer. The one
/// place that chooses between them: everything keyed, cut out or shown as a matte asks it.
struct Keyer {
    enum class Kind { Rule, Soft };
    Kind kind = Kind::Rule;
    Edges::Settings edges; ///< the rule's
    Soft::Settings soft; ///< the soft keyer's

    bool isSoft() const { return kind == Kind::Soft; }
    /// Keys `src` against `bkg` (of its size) by `backdrop` (a key colour, or several, and for
    /// the soft keyer where they were taken and a clean plate) into `dst`, with the contract of
    /// Keying::keyImage: dst reused when it fits and nobody shares it, dst may be src, false (and
    /// nothing changed) on a size or format mismatch (a clean plate's included) or when memory
    /// runs out.
    bool key(const QImage &src, const QImage &bkg, const Keying::Backdrop &backdrop, QImage &dst,
        int threads = 0) const;
    /// The subject alone with its alpha (straight), Format_ARGB32; null when memory runs out.
    QImage cutout(const QImage &src, const Keying::Backdrop &backdrop, int threads = 0) const;
    /// The subject as a painter lays it on a canvas: the rule's premultiplied, the soft keyer's
    /// straight cutout. Null when memory runs out.
    QImage subject(const QImage &src, const Keying::Backdrop &backdrop, int threads = 0) const;
    /// The matte of `src` by `key` as grey (Format_Grayscale8) the way masks and alpha are drawn:
    /// 255 where the subject stays whole, 0 where the background shows through whole. It is the
    /// cutout's alpha: 255 less the soft keyer's matte, or the rule's cutout alpha (its 0/1 matte
    /// with hard edges, the softened one with clean edges). Null when memory runs out.
    QImage matte(const QImage &src, const Keying::Backdrop &backdrop, int threads = 0) const;

    bool operator==(const Keyer &o) const { return kind == o.kind && edges == o.edges && soft == o.soft; }
    bool operator!=(const Keyer &o) const { return !(*this == o); }
};
