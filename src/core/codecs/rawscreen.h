// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>

/// The look at a TIFF-shaped file's directories that decides whether LibRaw may see it, in the
/// program (to tell a RAW from a TIFF photo, rawcodec.cpp) and in the RAW module (rawmodule.cpp).
namespace RawCodec {

struct Screened {
    bool camera = false; ///< the first directory names a camera or a DNG version
    bool unsafe = false; ///< a directory LibRaw 0.20 is known to crash on
};

/// One look at the first directory and the sub-directories it points to (where DNGs and NEFs
/// keep the raw data), reading only their entries.
Screened screen(QIODevice &file);

} // namespace RawCodec
