// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QSize>

/// What a photo's bytes say before any decoder sees them: which reader it needs, whether the
/// file runs to its end, and the canvas a GIF will ask for.
namespace Photo::Format {

/// The Qt reader to use, from the file's first bytes ("jpeg", "png"...), or an empty array for
/// anything the program does not read.
QByteArray sniff(const QByteArray &head);

enum class Shape { Whole, Truncated };

/// Walks the structure of a JPEG, PNG, GIF or BMP from the device's position to tell a file cut
/// short; other formats are taken as whole, their decoders already fail on a cut file.
Shape shapeOf(const QByteArray &format, QIODevice &device);

/// The logical screen a GIF's decoder allocates, which can be far larger than its first picture.
QSize gifCanvas(QIODevice &device);

} // namespace Photo::Format
