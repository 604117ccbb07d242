// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/codecs/rawscreen.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace RawCodec {

// One look at the first directory and the sub-directories it points to (where DNGs and NEFs keep
// the raw data), reading only their entries.
Screened screen(QIODevice &file)
{
    Screened result;
    uchar head[8];
    if (!file.seek(0) || file.read(reinterpret_cast<char *>(head), 8) != 8
        || (head[0] != 'I' && head[0] != 'M'))
        return result;
    const bool little = head[0] == 'I';
    const auto u16 = [little](const uchar *p) { return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; };
    const auto u32 = [little](const uchar *p) {
        return little ? quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24
                      : quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
    };
    const auto entriesAt = [&](qint64 offset) {
        uchar count[2];
        if (!file.seek(offset) || file.read(reinterpret_cast<char *>(count), 2) != 2)
            return QByteArray();
        return file.read(qint64(std::min(u16(count), 1024)) * 12);
    };
    QList<qint64> directories { u32(head + 4) };
    for (int d = 0; d < directories.size() && d < 8; ++d) {
        const QByteArray table = entriesAt(directories[d]);
        const auto *p = reinterpret_cast<const uchar *>(table.constData());
        qint64 cfaEntries = -1, repeat = -1;
        for (qsizetype at = 0; at + 12 <= table.size(); at += 12) {
            const int tag = u16(p + at), type = u16(p + at + 2);
            const quint32 count = u32(p + at + 4);
            if (d == 0 && (tag == 271 || tag == 50706)) // Make, DNGVersion
                result.camera = true;
            if (tag == 33422) // CFAPattern
                cfaEntries = count;
            if (tag == 33421 && type == 3 && count == 2) // CFARepeatPatternDim, in the entry itself
                repeat = qint64(u16(p + at + 8)) * u16(p + at + 10);
            if (d == 0 && tag == 330 && count >= 1) { // SubIFDs
                if (count == 1)
                    directories << u32(p + at + 8);
                else if (file.seek(u32(p + at + 8))) {
                    const QByteArray offsets = file.read(qint64(std::min<quint32>(count, 4)) * 4);
                    for (qsizetype o = 0; o + 4 <= offsets.size(); o += 4)
                        directories << u32(reinterpret_cast<const uchar *>(offsets.constData()) + o);
                }
            }
        }
        // A pattern of 36 colours where the repeat is not 6 x 6 takes LibRaw down.
        if (cfaEntries > 16 && cfaEntries != repeat)
            result.unsafe = true;
    }
    return result;
}

} // namespace RawCodec
