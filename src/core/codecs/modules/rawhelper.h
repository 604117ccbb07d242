// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

/// What the RAW module (rawmodule.cpp) and the program that runs LibRaw for it
/// (vellumo-raw-helper, rawhelper.cpp) say to each other.
///
/// LibRaw 0.20 is not safe on every file: crafted and damaged camera files take it down (a
/// buffer overflow in its camera naming aborts the process, for one). So LibRaw never runs
/// inside the window or the batch: each question about a file starts the helper, which answers
/// and ends, and a helper that dies leaves a message for that one photo.
///
/// The helper is started as `vellumo-raw-helper ASK [MAX_PIXELS]` with the photo on descriptor 3
/// (the photo's own file, or sealed memory holding its bytes) and empty memory on descriptor 4,
/// where it writes a Reply and, from PixelsAt on, a developed picture's pixels. What ends it
/// badly is told by its standard error, which the module keeps. It ends with the program that
/// started it, whose process number it is given in ParentVariable; the module kills it when
/// it takes too long or the program is stopping.
namespace RawHelper {

constexpr const char *ParentVariable = "VELLUMO_RAW_PARENT";

constexpr std::uint32_t Magic = 0x57415256; // "VRAW"
/// Changed with Reply, so a helper of another build is not misread.
constexpr std::int32_t Version = 2;

constexpr int PhotoDescriptor = 3;
constexpr int ReplyDescriptor = 4;
/// Where the pixels start in the reply's memory: a page in, so they map on their own.
constexpr long PixelsAt = 4096;

/// The first argument: what is asked of the photo.
constexpr const char *OpenBytes = "open-bytes"; ///< its header, from memory
constexpr const char *OpenFile = "open-file"; ///< its header, reading the file as LibRaw needs
constexpr const char *Develop = "develop"; ///< the developed picture, from memory; MAX_PIXELS follows

/// How it went; the loader's failures of the same names (Codec::Decoded::Status).
enum Status : std::int32_t { Ok, Damaged, Incomplete, NoMemory, TooLarge };

struct Reply {
    std::uint32_t magic = 0;
    std::int32_t version = 0;
    /// How it went, with the library's words (nul-terminated) and the upright size.
    std::int32_t status = Damaged;
    char detail[256] = {};
    std::int32_t width = 0, height = 0;

    // What the header says; for the open asks, when status is Ok.
    std::int32_t camera = 0; ///< LibRaw takes it for a camera's raw data
    std::int32_t flip = 0; ///< LibRaw's flip bits
    std::int64_t sensorPixels = 0;
    std::int32_t jpegPreview = 0; ///< the embedded preview is a JPEG
    std::int32_t previewWidth = 0, previewHeight = 0;
    std::int64_t previewOffset = 0, previewLength = 0;

    // A development, when status is Ok: imageHeight rows of imageWidth pixels, each 0xffRRGGBB in
    // the machine's order (a QImage's RGB32), imageBytes in all, at PixelsAt.
    std::int32_t imageWidth = 0, imageHeight = 0;
    std::int64_t imageBytes = 0;
};

} // namespace RawHelper
