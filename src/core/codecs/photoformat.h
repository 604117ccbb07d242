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

/// More scans than any camera or editor writes (a progressive JPEG has about ten). Each scan is
/// a pass over every block of the picture, so a file of thousands of tiny scans stalls any
/// decoder for minutes; libjpeg-turbo's own scan limit is the same.
constexpr int MaxJpegScans = 500;

/// Walks the structure of a JPEG, PNG, GIF or BMP from the device's position to tell a file cut
/// short, and checks that a WebP's chunk and a TIFF's strips (the device at the file's start)
/// lie within the file; other formats are taken as whole, their decoders already fail on a cut
/// file. For a JPEG, `jpegScans` gets the number of scans before its end (counted up to
/// MaxJpegScans + 1).
Shape shapeOf(const QByteArray &format, QIODevice &device, int *jpegScans = nullptr);

/// The logical screen a GIF's decoder allocates, which can be far larger than its first picture.
QSize gifCanvas(QIODevice &device);

/// Whether the TIFF on `device` holds CMYK at 16 bits a sample, which Qt's reader (libtiff's
/// RGBA interface) cannot read.
bool isSixteenBitCmyk(QIODevice &device);

} // namespace Photo::Format
