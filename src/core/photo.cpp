// SPDX-License-Identifier: GPL-3.0-or-later
#include "photo.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Photo {
namespace {

// Qt refuses any decode above its allocation limit (128 MB by default), which 50 MP photos
// exceed. The pixel cap is checked first, so the limit only has to let capped photos through:
// 8 bytes a pixel covers 16-bit decodes before they are converted.
void raiseAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QImageReader::setAllocationLimit(int(MaxPixels * 8 / (1024 * 1024)) + 64);
    });
}

QString tooLarge(QSize size)
{
    return QStringLiteral("it is too large (%1 × %2 pixels; the limit is %3 megapixels)")
        .arg(size.width())
        .arg(size.height())
        .arg(MaxPixels / 1'000'000);
}

bool swapsSides(QImageIOHandler::Transformations t)
{
    return t.testFlag(QImageIOHandler::TransformationRotate90);
}

// Opens the file for a reader; the reader then decides the format from the content, not the
// name, so a PNG called .jpg still loads and a text file called .png is "not an image".
struct OpenedReader {
    QFile file;
    QImageReader reader;
    QString reason;
};

bool open(const QString &path, OpenedReader &r)
{
    raiseAllocationLimit();
    r.reason = fileProblem(path);
    if (!r.reason.isEmpty())
        return false;
    r.file.setFileName(path);
    if (!r.file.open(QIODevice::ReadOnly)) {
        r.reason = r.file.error() == QFileDevice::PermissionsError
            ? QStringLiteral("no permission to read it")
            : r.file.errorString();
        return false;
    }
    if (r.file.size() == 0) {
        r.reason = QStringLiteral("the file is empty");
        return false;
    }
    r.reader.setDevice(&r.file);
    r.reader.setDecideFormatFromContent(true);
    r.reader.setAutoTransform(true);
    if (!r.reader.canRead()) {
        r.reason = QStringLiteral("not an image");
        return false;
    }
    const QSize declared = r.reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > MaxPixels) {
        r.reason = tooLarge(declared);
        return false;
    }
    return true;
}

QString damaged(const QImageReader &reader)
{
    const QString detail = reader.errorString();
    if (detail.isEmpty() || detail == QLatin1String("Unknown error"))
        return QStringLiteral("the image data is damaged");
    return QStringLiteral("the image data is damaged (%1)").arg(detail);
}

} // namespace

QString fileProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no file was given");
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno == EACCES ? QStringLiteral("no permission to reach it")
                               : QStringLiteral("no such file");
    if (S_ISLNK(st.st_mode) && ::stat(native.constData(), &st) != 0) {
        if (errno == ELOOP)
            return QStringLiteral("it is a link that loops back on itself");
        if (errno == EACCES)
            return QStringLiteral("no permission to reach it");
        return QStringLiteral("it is a broken link");
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder, not a photo");
    // A fifo or a device would block or never end; only plain files are read.
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    if (::access(native.constData(), R_OK) != 0)
        return QStringLiteral("no permission to read it");
    return QString();
}

QString cannotRead(const QString &path, const QString &reason)
{
    const QString name = QFileInfo(path).fileName();
    return QStringLiteral("Cannot read %1: %2").arg(name.isEmpty() ? path : name, reason);
}

QImage to32Bit(const QImage &image)
{
    if (image.isNull())
        return image;
    const QImage::Format want = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() == want)
        return image;
    return image.convertToFormat(want);
}

Loaded load(const QString &path)
{
    OpenedReader r;
    if (!open(path, r))
        return {QImage(), r.reason};
    QImage image;
    if (!r.reader.read(&image) || image.isNull())
        return {QImage(), damaged(r.reader)};
    return {to32Bit(image), QString()};
}

Loaded loadThumbnail(const QString &path, QSize size)
{
    OpenedReader r;
    if (size.isEmpty())
        return {QImage(), QStringLiteral("no thumbnail size")};
    if (!open(path, r))
        return {QImage(), r.reason};

    // Shrinking while decoding only pays where the decoder does it itself (JPEG's DCT scaling);
    // elsewhere Qt would decode in full and then scale smoothly, which is slower than our own
    // nearest-neighbour pass. Ask for a power-of-two reduction that stays at least twice the
    // thumbnail, so the last fast scale looks like the one from a full decode.
    QSize stored = r.reader.size();
    if (stored.isValid() && r.reader.supportsOption(QImageIOHandler::ScaledSize)
        && r.reader.format() == "jpeg") {
        QSize upright = swapsSides(r.reader.transformation()) ? size.transposed() : size;
        int denom = 1;
        while (denom < 8 && stored.width() / (denom * 2) >= 2 * upright.width()
               && stored.height() / (denom * 2) >= 2 * upright.height())
            denom *= 2;
        if (denom > 1)
            r.reader.setScaledSize(QSize((stored.width() + denom - 1) / denom,
                                         (stored.height() + denom - 1) / denom));
    }
    QImage image;
    if (!r.reader.read(&image) || image.isNull())
        return {QImage(), damaged(r.reader)};
    image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return {to32Bit(image), QString()};
}

namespace {
QString identityOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(qint64(st.st_size))
        .arg(qint64(st.st_mtim.tv_sec))
        .arg(qint64(st.st_mtim.tv_nsec));
}
} // namespace

Loaded Cache::load(const QString &path)
{
    const QString identity = identityOf(path);
    if (!identity.isEmpty() && path == m_path && identity == m_identity && m_loaded.ok())
        return m_loaded;
    m_loaded = Photo::load(path);
    m_path = path;
    m_identity = identity;
    return m_loaded;
}

void Cache::clear()
{
    m_path.clear();
    m_identity.clear();
    m_loaded = Loaded();
}

} // namespace Photo
