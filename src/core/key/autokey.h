// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

/// Finding the key colour in the photo itself, for shoots where nobody clicks.
namespace AutoKey {

struct Found {
    QRgb key = 0;
    QString reason; ///< why no key colour was found; empty when `key` is one
    bool ok() const { return reason.isEmpty(); }
};

/// The backdrop's typical colour, as a click on its most ordinary part would give it: the
/// per-channel median of the pixels that the key rule takes for green (or blue) backdrop,
/// green or blue being whichever of the two covers more of the photo, and of those the larger
/// group of one colour where a garment of the backdrop's hue (denim before blue) forms another.
/// The border is not used, since it is often the darkest, vignetted part of the cloth and the
/// subject may touch it. A photo where neither covers a tenth of the picture has no backdrop to
/// key, and one the key leaves not a thousandth of has no subject.
Found find(const QImage &photo);

} // namespace AutoKey
