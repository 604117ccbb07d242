// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fixtures shared by the tests: small synthetic photos and a sandbox folder laid out like the
// program's sample data.

#include <QBuffer>
#include <QColor>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace TestUtils {

/// A green (or blue) backdrop with a mild lighting gradient and a red disc in the middle, in
/// RGB32. Deterministic, so keyed results can be compared exactly.
inline QImage backdropPhoto(QSize size, QColor backdrop = QColor(40, 180, 60))
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int shade = (x * 20) / qMax(1, size.width()) - 10;
            line[x] = qRgb(qBound(0, backdrop.red() + shade / 2, 255),
                qBound(0, backdrop.green() + shade, 255), qBound(0, backdrop.blue() + shade / 2, 255));
        }
    }
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 60, 50));
    const int r = qMin(size.width(), size.height()) / 4;
    painter.drawEllipse(QPoint(size.width() / 2, size.height() / 2), r, r);
    return image;
}

/// Edges, gradients and fine texture, so chroma subsampling, the DCT and a PNG filter have work
/// to do; with varied alpha when asked (ARGB32, else RGB32).
inline QImage texture(QSize size, bool alpha = false)
{
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int r = (x * 255) / std::max(1, size.width() - 1);
            const int g = ((x ^ y) * 37) & 255;
            const int b = (y * 255) / std::max(1, size.height() - 1);
            const int a = alpha ? (x * 7 + y * 3) & 255 : 255;
            line[x] = qRgba(((x / 5 + y / 3) & 1) ? r : 255 - r, g, b, a);
        }
    }
    return image;
}

/// A background with a different colour in each quarter, so a stretched fit can be told apart.
inline QImage quarters(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width(), h = size.height();
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 2, h / 2, QColor(250, 250, 20));
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(20, 20, 250));
    painter.fillRect(0, h / 2, w / 2, h - h / 2, QColor(250, 20, 250));
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(20, 250, 250));
    return image;
}

/// A photo of one colour tagged with a colour space (Display P3 unless told), as a camera or a
/// phone set to that space writes it.
inline QImage taggedFill(
    QSize size, QRgb colour, const QColorSpace &space = QColorSpace(QColorSpace::DisplayP3))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    image.setColorSpace(space);
    return image;
}

/// True when every channel of `got` is within 1 of (r, g, b).
inline bool nearColour(QRgb got, int r, int g, int b)
{
    return qAbs(qRed(got) - r) <= 1 && qAbs(qGreen(got) - g) <= 1 && qAbs(qBlue(got) - b) <= 1;
}

/// A temporary folder with helpers to put files in it.
class Sandbox
{
public:
    Sandbox() { QVERIFY(m_dir.isValid()); }

    QString path(const QString &name = QString()) const
    {
        return name.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + name;
    }

    /// Saves `image` under `name` in `format` (PNG unless told: lossless, so pixels compare).
    QString write(const QString &name, const QImage &image, const char *format = "PNG") const
    {
        const QString file = path(name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!image.save(file, format))
            qWarning("could not write fixture %s", qPrintable(file));
        return file;
    }

    QString writeBytes(const QString &name, const QByteArray &bytes) const
    {
        const QString file = path(name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return file;
    }

    QString mkdir(const QString &name) const
    {
        QDir().mkpath(path(name));
        return path(name);
    }

private:
    QTemporaryDir m_dir;
};

/// `image` as Qt's own PNG writer writes it.
inline QByteArray qtPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

/// A device that takes `limit` bytes, then refuses with the words of a full disk.
class ShortDevice : public QIODevice
{
public:
    explicit ShortDevice(qint64 limit)
        : m_limit(limit)
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        if (m_taken + size > m_limit) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_taken += size;
        return size;
    }

private:
    const qint64 m_limit;
    qint64 m_taken = 0;
};

/// Where two pictures first differ, or an empty string when they are the same.
inline QString firstDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes differ");
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel %1,%2: %3 vs %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16)
                    .arg(b.pixel(x, y), 8, 16);
    return QString();
}

// An APP1 Exif segment holding only an orientation, put right after SOI as cameras do.
inline QByteArray withOrientation(const QByteArray &jpeg, int orientation)
{
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2); // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // orientation, short, 1
    tiff += char(0) + QByteArray(1, char(orientation)) + QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// A small tmpfs mounted on `dir` while the object lives, for a disk that fills up. Mounting
/// needs root: isMounted() is false then and problem() says why, for the test to skip.
class SmallDisk
{
public:
    SmallDisk(const QString &dir, qint64 bytes)
        : m_dir(dir)
    {
        if (::geteuid() != 0) {
            m_problem = QStringLiteral("mounting a small tmpfs needs root");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) != 0)
            m_problem = QStringLiteral("cannot mount a tmpfs on %1: %2").arg(dir, qt_error_string(errno));
        else
            m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString problem() const { return m_problem; }
    QString path(const QString &name) const { return m_dir + QLatin1Char('/') + name; }

    /// Fills the disk (with the file "filler" at its top) until `bytes` are left, to a page.
    bool leaveFree(qint64 bytes) const
    {
        QFile::remove(path(QStringLiteral("filler")));
        struct statvfs st {
        };
        if (::statvfs(QFile::encodeName(m_dir).constData(), &st) != 0)
            return false;
        const qint64 fill = qint64(st.f_bavail) * qint64(st.f_frsize) - bytes;
        if (fill <= 0)
            return fill == 0;
        QFile filler(path(QStringLiteral("filler")));
        return filler.open(QIODevice::WriteOnly) && filler.write(QByteArray(fill, 'f')) == fill
            && filler.flush();
    }

private:
    QString m_dir;
    QString m_problem;
    bool m_mounted = false;
};

} // namespace TestUtils
