// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

/// The one way photos are read: foregrounds, backgrounds, thumbnails and the batch tool.
///
/// Every photo comes out upright (EXIF orientation applied) in a 32-bit format: RGB32, or ARGB32
/// when the file has an alpha channel, so palette, greyscale and 16-bit photos key like any
/// other. A photo that cannot be used gives a null image and a plain reason.
///
/// The format comes from the content, not the name: JPEG, PNG, TIFF, BMP, WebP, GIF, PBM/PGM/PPM
/// and XPM, and through their own libraries HEIC/HEIF, AVIF and camera RAW (see owncodecs.h). A
/// file cut short (an interrupted copy or download) is refused rather than decoded to a
/// picture with a grey or black band where the data ran out, also when an end marker follows the
/// cut. A file is judged by its first bytes and its header before it is read whole, so one that
/// is no photo costs no more than its head however large it is; a JPEG with more scans than any
/// camera writes is refused before any decoder sees it.
namespace Photo {

/// Largest photo accepted, in pixels: room for today's 100-megapixel cameras, refused before
/// decoding so that a tiny file declaring a huge size cannot eat the machine's memory.
constexpr qint64 MaxPixels = 120'000'000;

struct Loaded {
    QImage image;
    QString reason; ///< why the photo could not be read; empty when image is valid
    /// The file ends before its picture does: a copy or download that may still be under way.
    bool incomplete = false;
    /// The system was short of memory, a thread or a process, or a helper was ended: not the
    /// file's fault, so the same photo may pass when tried again.
    bool systemShort = false;
    bool ok() const { return !image.isNull(); }
};

/// Decodes the whole photo.
Loaded load(const QString &path);

/// Decodes the photo straight to exactly `size` (aspect ratio ignored, nearest-neighbour),
/// letting the decoder shrink while decoding where the format allows (JPEG), so a thumbnail of a
/// large photo costs a fraction of a full decode.
Loaded loadThumbnail(const QString &path, QSize size);

/// A thumbnail and, from the same decode, a small picture of the whole photo to show at once
/// when it is clicked. A JPEG gives one, its decoder shrinking while decoding, so the picture
/// costs little beyond the thumbnail; so do a RAW (its embedded preview) and a HEIF (its own
/// thumbnail, or the picture); other formats would need a smooth scale of a full decode.
struct Thumbnail {
    Loaded icon;
    QImage picture; ///< upright, no larger than fits `keepWithin`; null when none was made
    QSize fullSize; ///< the whole photo's upright size
    QString identity; ///< of the file that was decoded, as File::identity() gives it
};

/// loadThumbnail(), keeping the picture the decoder shrank to (smooth-scaled down to fit
/// `keepWithin` where it is larger).
Thumbnail loadThumbnailKeeping(const QString &path, QSize size, QSize keepWithin);

/// load() and loadThumbnail() for a photo already in memory: the same checks and decoding,
/// without the file checks. `maxPixels` lowers the cap (never above MaxPixels), for callers that
/// must bound their work per photo.
Loaded loadFromData(const QByteArray &bytes, qint64 maxPixels = MaxPixels);
Loaded thumbnailFromData(const QByteArray &bytes, QSize size, qint64 maxPixels = MaxPixels);

/// A photo read whole and put through every check load() makes before it decodes: its bytes,
/// or the refusal load() would give.
struct Checked {
    QByteArray bytes; ///< the whole file, once it passed
    QByteArray format; ///< the reader it needs ("jpeg", "png"...)
    QSize declared; ///< the size its header declares, as stored
    Loaded refusal; ///< why not, when it did not pass
    bool ok() const { return !bytes.isEmpty(); }
};

/// What the header of a photo file says, before the file is read whole.
struct Head {
    QSize upright; ///< the size load() would give; invalid when the header makes no sense
    qint64 memoryNeeded = 0; ///< as memoryNeeded() counts it
    qint64 fileBytes = 0;
};
/// Called with the opened photo file (at its start) and what its header says, once its head has
/// passed and before it is read whole; again if the file changes while it is read.
using BeforeReading = std::function<void(QFile &file, const Head &head)>;

/// load() up to the decode: the file opened once, its head vetted, `beforeReading` told what its
/// header says (a batch makes room for the photo there), then read whole and checked.
Checked check(const QString &path, const BeforeReading &beforeReading = {});

/// The rest of load() for a photo check() passed: the same picture load() gives, from the same
/// bytes, so the file is read once.
Loaded decode(const Checked &checked);

/// The refusal of a photo whose data ends before its picture does, in load()'s words.
Loaded cutShortFile();
/// The refusal of a photo whose data a decoder could not make sense of, in load()'s words.
Loaded damagedFile();
/// The refusal of a photo that memory ran out for while it decoded, in load()'s words.
Loaded noMemoryFor();

/// The size load() would give, upright, from the file's header alone; an invalid size when the
/// file cannot be read or its header makes no sense. Says nothing about the rest of the file.
QSize uprightSize(const QString &path);

/// The memory load() (or, with a size, loadThumbnail()) needs at its peak for `path`, in
/// bytes, from the file's header: the file's bytes, the decoded picture and its 32-bit copy.
/// The file's size alone when the header makes no sense (the file is read whole all the same,
/// to tell a cut file from a damaged one); 0 when it is refused unread (no photo, above the cap).
qint64 memoryNeeded(const QString &path, QSize thumbnail = QSize());

/// Why `path` cannot be opened as a photo file (a folder, a broken link, no permission...), or an
/// empty string when it is a readable regular file. Does not look inside the file.
QString fileProblem(const QString &path);

/// Whether reading the photo at `path` waits on a program beside this one (a camera RAW, whose
/// reader runs in a process of its own), which a window lets run off its event loop's thread.
/// Looks at the file's first bytes, and at a TIFF's first directory.
bool waitsOnAHelper(const QString &path);

/// `image` in the 32-bit format the keying works on (see above); shares data when it already is.
QImage to32Bit(const QImage &image);

/// Remembers the last photo decoded and hands it out again while its file is unchanged (same
/// device, inode, size and modification time); a changed or deleted file is read anew, so a
/// caller sees exactly what a fresh decode would give.
class Cache
{
public:
    Loaded load(const QString &path);
    void clear();

private:
    QString m_path;
    QString m_identity;
    Loaded m_loaded;
};

namespace Testing {
/// Runs after a photo file's bytes have been read, before they are checked against the file
/// (tests change the file here); an empty function turns it off. Test programs only (seams.h).
void setAfterReading(std::function<void(const QString &path)> hook);
} // namespace Testing

} // namespace Photo
