// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/formats.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>

#include <mutex>

namespace Formats {

// Built on the first call and shared by later ones, which is safe from several threads because C++
// guards the initialisation of local statics. The order shows in filterPatterns().
const QStringList &imageEndings()
{
    static const QStringList endings { QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("tiff"),
        QStringLiteral("tif"), QStringLiteral("bmp"), QStringLiteral("png"), QStringLiteral("xpm") };
    return endings;
}

const QStringList &cameraEndings()
{
    static const QStringList endings { QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("avif"), QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("cr3"),
        QStringLiteral("nef"), QStringLiteral("arw"), QStringLiteral("raf"), QStringLiteral("orf"),
        QStringLiteral("rw2") };
    return endings;
}

const QStringList &allEndings()
{
    // Joined from the two lists, so an ending added to either also reaches hasImageSuffix() and
    // allFilterPatterns().
    static const QStringList endings = imageEndings() + cameraEndings();
    return endings;
}

bool publishedAsJpeg(const QString &path)
{
    const QString lower = path.toLower();
    for (const QString &ending : cameraEndings()) {
        // WebP is the one camera ending passed over: "a.HEIC" gives true, "a.webp" false. The dot
        // is part of the match, so a name merely ending in the same letters does not count.
        if (ending != QLatin1String("webp") && lower.endsWith(QLatin1Char('.') + ending))
            return true;
    }
    return false;
}

bool hasImageEnding(const QString &path)
{
    const QString lower = path.toLower();
    for (const QString &ending : cameraEndings()) {
        if (lower.endsWith(QLatin1Char('.') + ending))
            return true;
    }
    // No dot is asked for here, unlike above: "scanjpg" is accepted, "scandng" is not.
    for (const QString &ending : imageEndings()) {
        if (lower.endsWith(ending))
            return true;
    }
    return false;
}

bool hasImageSuffix(const QString &name)
{
    for (const QString &ending : allEndings()) {
        // The size test demands at least one character before the dot, and keeps the index below
        // in range: ".jpg" has 4 characters, not more than 3 + 1, and is refused, while "a.jpg"
        // has 5 and its dot is found at index 1.
        if (name.size() > ending.size() + 1 && name.endsWith(ending, Qt::CaseInsensitive)
            && name.at(name.size() - ending.size() - 1) == QLatin1Char('.'))
            return true;
    }
    return false;
}

QString filterPatterns()
{
    QStringList patterns;
    for (const QString &ending : imageEndings())
        patterns << QLatin1String("*.") + ending;
    return patterns.join(QLatin1Char(' '));
}

QString allFilterPatterns()
{
    QStringList patterns;
    for (const QString &ending : allEndings())
        patterns << QLatin1String("*.") + ending;
    return patterns.join(QLatin1Char(' '));
}

bool endIsKnown(const QString &name)
{
    // Only the last suffix counts, so "a.png.heic" is judged as heic and gives false. A name
    // without a dot gets an empty suffix, which matches none of the kinds.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    for (const char *walked : { "jpg", "jpeg", "png", "gif", "bmp" })
        if (suffix == QLatin1String(walked))
            return true;
    return false;
}

bool keepsAlpha(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("tif") || suffix == QLatin1String("tiff")
        || suffix == QLatin1String("webp");
}

QString alphaEndings()
{
    return QStringLiteral(".png, .tif, .tiff or .webp");
}

bool qtReads(const QByteArray &format)
{
    static std::mutex mutex;
    static QHash<QByteArray, bool> known;
    // Held during the probe as well, so threads asking for the same format at once probe it a
    // single time; the others then find the answer in the table, which lasts as long as the
    // process.
    const std::lock_guard lock(mutex);
    const auto found = known.constFind(format);
    if (found != known.constEnd())
        return *found;
    QBuffer nothing;
    nothing.open(QIODevice::ReadOnly);
    QImageReader probe(&nothing, format);
    // With detection off the reader keeps to the plugin for `format`; otherwise it could look for
    // another one by content.
    probe.setAutoDetectImageFormat(false);
    // Fails for want of a reader only; the empty device is never read.
    const bool reads = probe.supportsOption(QImageIOHandler::Size)
        || probe.error() != QImageReader::UnsupportedFormatError;
    known.insert(format, reads);
    return reads;
}

bool qtWrites(const QByteArray &format)
{
    // Asking for a JPEG writer itself would load every plugin before JPEG's, as the list does.
    if (format == "jpg" || format == "jpeg")
        return qtReads(format);
    // The comparison is case-sensitive, so `format` has to be given in lower case, as Qt lists its
    // formats.
    return QImageWriter::supportedImageFormats().contains(format);
}

} // namespace Formats
