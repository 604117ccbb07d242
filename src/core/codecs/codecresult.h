// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

/// What the decoders built on their own libraries (HEIF, camera RAW) give the photo loader:
/// the picture, or which of the loader's usual failures it was, with the library's own words.
namespace Codec {

struct Decoded {
    enum class Status {
        Ok,
        Damaged, ///< the data makes no sense to the library
        Incomplete, ///< the file ends before its picture does
        NoMemory, ///< the library could not get the memory the picture needs
        TooLarge, ///< the picture is larger than the caller allows; `size` says how large
        /// The library's module could not be loaded; `detail` is the whole refusal.
        Unavailable,
        /// The decoder's process was ended or refused what it needed (time, a thread, memory),
        /// which says nothing about the file; `detail` is the whole reason.
        Failed,
    };
    QImage image; ///< upright, RGB32 or ARGB32, with the photo's colour space; null unless Ok
    Status status = Status::Damaged;
    QString detail; ///< the library's one-line message, for the reason; may be empty
    QSize size; ///< the upright size, where known

    bool ok() const { return status == Status::Ok && !image.isNull(); }
};

inline Decoded failed(Decoded::Status status, const QString &detail = QString(), QSize size = QSize())
{
    Decoded d;
    d.status = status;
    d.detail = detail;
    d.size = size;
    return d;
}

} // namespace Codec
