// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fixtures shared by the tests: small synthetic photos and a sandbox folder laid out like the
// program's sample data.

#include <QBuffer>
#include <QColor>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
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

/// True when every colour channel of `got` is within `within` of `want`'s (alpha is not looked
/// at): the one way the tests compare a pixel with a colour.
inline bool near(QRgb got, const QColor &want, int within = 1)
{
    return qAbs(qRed(got) - want.red()) <= within && qAbs(qGreen(got) - want.green()) <= within
        && qAbs(qBlue(got) - want.blue()) <= within;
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

/// `jpeg` with its last scan's entropy-coded data damaged at `fraction` of the way through it, its
/// structure whole: `kind` "code" puts 24 one bits there (three stuffed 0xFF bytes), which no
/// Huffman table holds as a code; "marker" a restart marker where none belongs, at which the
/// scan's data stops short. libjpeg decodes on past both with garbage, and only warns.
inline QByteArray damagedScan(
    const QByteArray &jpeg, double fraction, const QString &kind = QStringLiteral("code"))
{
    QByteArray out = jpeg;
    const qsizetype scan = out.lastIndexOf("\xFF\xDA");
    const qsizetype end = out.lastIndexOf("\xFF\xD9");
    if (scan < 0 || end < scan + 4)
        return QByteArray();
    const qsizetype start = scan + 2 + (uchar(out[scan + 2]) << 8 | uchar(out[scan + 3]));
    qsizetype at = start + qsizetype(double(end - start) * fraction);
    // Never inside a stuffed 0xFF00 or a marker.
    while (at < end && (uchar(out[at]) == 0xFF || uchar(out[at - 1]) == 0xFF))
        ++at;
    if (at + 6 >= end)
        return QByteArray();
    if (kind == QLatin1String("marker"))
        out.replace(at, 2, QByteArray("\xFF\xD5", 2));
    else
        out.replace(at, 6, QByteArray("\xFF\x00\xFF\x00\xFF\x00", 6));
    return out;
}

/// `bytes` with 40 bytes inverted at `fraction` of the way from `from` to the end: a HEIC's or
/// AVIF's coded data damaged, its boxes whole.
inline QByteArray flippedFrom(const QByteArray &bytes, qsizetype from, double fraction)
{
    QByteArray out = bytes;
    const qsizetype at = from + qsizetype(double(out.size() - from) * fraction);
    for (qsizetype i = at; i < at + 40 && i < out.size(); ++i)
        out[i] = char(~uchar(out[i]));
    return out;
}

/// The children of `parent` whose command lines have `argument` among their words (the RAW
/// reader's helpers at work: "develop"), as they are now.
inline QList<pid_t> childrenWith(pid_t parent, const QByteArray &argument)
{
    QList<pid_t> found;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &process : processes) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold spaces, so counted from its end.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (after.size() < 2 || after[1].toLongLong() != parent)
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(process));
        if (command.open(QIODevice::ReadOnly) && command.readAll().split('\0').contains(argument))
            found << pid_t(process.toLongLong());
    }
    return found;
}

/// A child of `parent` whose command line has `argument` among its words, looked for every
/// millisecond for up to `ms` (once for 0); 0 when none came.
inline pid_t childWith(pid_t parent, const QByteArray &argument, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    for (bool first = true; first || clock.elapsed() < ms; first = false) {
        if (const QList<pid_t> found = childrenWith(parent, argument); !found.isEmpty())
            return found.first();
        QTest::qSleep(1);
    }
    return 0;
}

/// A control group that lets at most `tasks` processes and threads run in it, while the object
/// lives: a machine whose task limit is reached. Making one needs root and a pids controller
/// (cgroup v2 with pids enabled, or v1's pids hierarchy): isMade() is false otherwise and
/// problem() says why, for the test to skip.
class TaskLimit
{
public:
    explicit TaskLimit(int tasks)
    {
        const QString name = QStringLiteral("vellumo-test-%1").arg(::getpid());
        QString root;
        if (QFile::exists(QStringLiteral("/sys/fs/cgroup/cgroup.controllers"))) {
            QFile controllers(QStringLiteral("/sys/fs/cgroup/cgroup.subtree_control"));
            if (controllers.open(QIODevice::ReadOnly) && controllers.readAll().contains("pids"))
                root = QStringLiteral("/sys/fs/cgroup");
        } else if (QFile::exists(QStringLiteral("/sys/fs/cgroup/pids/cgroup.procs"))) {
            root = QStringLiteral("/sys/fs/cgroup/pids");
        }
        if (root.isEmpty()) {
            m_problem = QStringLiteral("this machine has no pids control group to make one in");
            return;
        }
        m_dir = root + QLatin1Char('/') + name;
        QFile limit(m_dir + QStringLiteral("/pids.max"));
        if (!QDir().mkdir(m_dir) || !limit.open(QIODevice::WriteOnly)
            || limit.write(QByteArray::number(tasks)) <= 0 || !limit.flush()) {
            m_problem
                = QStringLiteral("cannot make a pids control group in %1 (making one needs root)").arg(root);
            QDir().rmdir(m_dir);
            m_dir.clear();
        }
    }
    ~TaskLimit()
    {
        // Its last tasks may take a moment to be gone.
        for (int i = 0; i < 100 && !m_dir.isEmpty() && !QDir().rmdir(m_dir); ++i)
            QTest::qSleep(20);
    }
    TaskLimit(const TaskLimit &) = delete;
    TaskLimit &operator=(const TaskLimit &) = delete;

    bool isMade() const { return !m_dir.isEmpty(); }
    QString problem() const { return m_problem; }
    /// Put before a command: it runs inside the group.
    QStringList wrapper() const
    {
        return { QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("echo $$ > %1/cgroup.procs && exec \"$@\"").arg(m_dir), QStringLiteral("sh") };
    }

private:
    QString m_dir;
    QString m_problem;
};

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
