// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG fixtures built byte by byte, for the shapes no encoder writes: shared by the tests and
// the fuzzer's seeds, so needs nothing beyond Qt Core.
#pragma once

#include <QByteArray>
#include <QSize>

namespace JpegFixtures {

inline QByteArray be16(int v)
{
    const char bytes[] = { char(v >> 8), char(v) };
    return QByteArray(bytes, 2);
}

// A Huffman table holding one code, "0", for `symbol`.
inline QByteArray oneCodeTable(int classAndId, int symbol)
{
    QByteArray counts(16, '\0');
    counts[0] = 1;
    return QByteArray("\xFF\xC4", 2) + be16(2 + 1 + 16 + 1) + char(classAndId) + counts + char(symbol);
}

/// A valid progressive greyscale JPEG of `size`, mid-grey, with `scans` scans: one DC scan, then
/// the same first AC scan over and over. Each repeat is legal (a first scan may be sent again) and
/// costs a pass over every block, which is what a hostile many-scan file exploits; with an
/// end-of-band run over the whole picture, each scan takes a dozen bytes.
inline QByteArray manyScans(QSize size, int scans)
{
    const int blocks = ((size.width() + 7) / 8) * ((size.height() + 7) / 8); // at most 32767
    int run = 0; // an end-of-band run of 2^run + extra blocks covers them all
    while (run < 14 && (2 << run) <= blocks)
        ++run;
    const int extra = blocks - (1 << run);

    QByteArray jpeg("\xFF\xD8", 2);
    jpeg += QByteArray("\xFF\xDB\x00\x43\x00", 5) + QByteArray(64, '\x01');
    jpeg += QByteArray("\xFF\xC2\x00\x0B\x08", 5) + be16(size.height()) + be16(size.width())
        + QByteArray("\x01\x01\x11\x00", 4);
    jpeg += oneCodeTable(0x00, 0x00); // DC: difference 0
    jpeg += oneCodeTable(0x10, run << 4); // AC: the end-of-band run
    const QByteArray scanHeader = QByteArray("\xFF\xDA\x00\x08\x01\x01\x00", 7);

    // The DC scan: a "0" bit a block, padded with ones.
    QByteArray dc((blocks + 7) / 8, '\0');
    if (blocks % 8)
        dc[dc.size() - 1] = char(0xFF >> (blocks % 8));
    jpeg += scanHeader + QByteArray("\x00\x00\x00", 3) + dc;

    // The AC scan: the code "0", then `run` bits of `extra`, padded with ones.
    quint32 bits = quint32(extra);
    int count = 1 + run;
    const int padding = (8 - count % 8) % 8;
    bits = (bits << padding) | ((1u << padding) - 1);
    count += padding;
    QByteArray ac;
    for (int shift = count - 8; shift >= 0; shift -= 8)
        ac += char((bits >> shift) & 0xFF);
    if (ac.contains('\xFF'))
        ac.replace(QByteArray("\xFF", 1), QByteArray("\xFF\x00", 2));
    const QByteArray acScan = scanHeader + QByteArray("\x01\x3F\x00", 3) + ac;
    for (int i = 1; i < scans; ++i)
        jpeg += acScan;
    return jpeg + QByteArray("\xFF\xD9", 2);
}

} // namespace JpegFixtures
