// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

/// What a picture carries besides its pixels.
namespace ImageMetadata {

/// Gives `to` the resolution, device pixel ratio, offset, colour space and text of `from`: what
/// a decode takes from the file's metadata and a keyed copy keeps of its photo.
void copy(QImage &to, const QImage &from);

} // namespace ImageMetadata
