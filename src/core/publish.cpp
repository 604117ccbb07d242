// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <sys/stat.h>

namespace Publish {

// Compares what the paths lead to, not their spelling: stat() follows symbolic links. A path that
// cannot be examined, such as a target not yet written, makes the answer false.
bool sameFile(const QString &a, const QString &b)
{
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0
        || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    // Inode numbers are unique only within one file system, so the device must match too.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString targetPath(const QString &outputDir, const QString &sourcePath)
{
    const QFileInfo source(sourcePath);
    const QString target = outputDir + QLatin1Char('/') + source.fileName();
    if (!sameFile(target, sourcePath))
        return target;
    const QString suffix = source.suffix();
    // completeBaseName() stops at the last dot, so "a.b.jpg" becomes "a.b-keyed.jpg".
    QString name = source.completeBaseName() + QLatin1String("-keyed");
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return outputDir + QLatin1Char('/') + name;
}

QByteArray formatFor(const QString &path, QString *reason)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty()) {
        if (reason)
            *reason = QStringLiteral("the name has no suffix to tell the image format");
        return QByteArray();
    }
    // Lower case by now, as Qt lists its formats, so "IMG.JPG" gives "jpg".
    const QByteArray format = suffix.toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        if (reason)
            *reason = QStringLiteral("there is no image writer for .%1 files").arg(suffix);
        return QByteArray();
    }
    return format;
}

QString save(const QImage &image, const QString &path, int quality)
{
    if (image.isNull())
        return QStringLiteral("there is no picture to save");
    QString reason;
    // Settled before the file is opened, so an unusable name leaves the disk untouched.
    const QByteArray format = formatFor(path, &reason);
    if (format.isEmpty())
        return reason;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, format);
    // Only the lossy writers take a quality; PNG's writer would read it as a compression level.
    const bool lossy = format == "jpg" || format == "jpeg" || format == "webp";
    writer.setQuality(lossy ? quality : -1);
    if (!writer.write(image)) {
        reason = writer.errorString();
        // After cancelWriting(), commit() drops the temporary file instead of renaming it, and an
        // existing target keeps its contents.
        file.cancelWriting();
        file.commit();
        return reason.isEmpty() ? QStringLiteral("the picture could not be written") : reason;
    }
    // Buffered data is flushed and the rename done here, so a write error can still surface after
    // write() succeeded.
    if (!file.commit())
        return file.errorString();
    return QString();
}

} // namespace Publish
