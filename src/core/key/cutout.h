// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/key/edges.h"

#include <QImage>
#include <QRgb>

/// The subject alone, with straight (not premultiplied) alpha = how much of each pixel it covers:
/// what a print or school-photo service composes from. Colour space, resolution and text of the
/// photo are kept.
namespace Cutout {

/// The key-colour rule's cutout. With hard edges the alpha is the rule's own matte, 0 where it
/// replaces a pixel and 255 elsewhere; with clean edges it is the clean edges' softened matte and
/// the colour their despilled one, so the cutout over any background is the clean keying over
/// it (within a level). Format_ARGB32; null when src is not 32-bit or memory runs out; src made
/// opaque for a key of neither class.
QImage rule(const QImage &src, QRgb key, const Edges::Settings &edges, int threads = 0);

/// The same for several key colours: the rule's matte for any of them.
QImage rule(const QImage &src, const std::vector<QRgb> &keys, const Edges::Settings &edges, int threads = 0);

/// rule() with the colour premultiplied by the alpha, as a painter draws it; Format_ARGB32_Premultiplied.
QImage rulePremultiplied(const QImage &src, QRgb key, const Edges::Settings &edges, int threads = 0);
QImage rulePremultiplied(
    const QImage &src, const std::vector<QRgb> &keys, const Edges::Settings &edges, int threads = 0);

} // namespace Cutout
