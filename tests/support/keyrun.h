// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// vellumo-key run as the user runs it, and what its files should hold: shared by the tests of its
// runs, its prints, its faults and its command line.

#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/key/keying.h"
#include "core/output/publish.h"
#include "testutils.h"

#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

namespace KeyRun {

using TestUtils::Sandbox;

struct Run {
    int code = -1;
    QString out;
    QString err;
};

// `wrapper` runs it (prlimit, a control group); a run not ended within `ms` gives code -1.
inline Run vellumoKey(const QStringList &args, const QStringList &wrapper = {}, int ms = 120000)
{
    QProcess p;
    if (wrapper.isEmpty())
        p.start(QStringLiteral(VELLUMO_KEY_BINARY), args);
    else
        p.start(wrapper.first(), wrapper.mid(1) + QStringList { QStringLiteral(VELLUMO_KEY_BINARY) } + args);
    Run r;
    if (!p.waitForFinished(ms) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A green screen as a camera gives it: lit unevenly and noisy, so the key colour differs from
// photo to photo and point to point; the red disc in the middle is the subject.
inline QImage greenScreen(QSize size, quint32 seed)
{
    QImage image = TestUtils::backdropPhoto(size);
    QRandomGenerator rng(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            auto jitter = [&](int v) { return qBound(0, v + int(rng.bounded(41)) - 20, 255); };
            line[x] = qRgb(jitter(qRed(line[x])), jitter(qGreen(line[x])), jitter(qBlue(line[x])));
        }
    }
    return image;
}

inline QImage background()
{
    return TestUtils::quarters(QSize(90, 160));
}

// What the window publishes for a press whose key colour is the photo's pixel at `at`.
inline QImage windowResult(const QString &fgPath, const QString &bgPath, QPoint at)
{
    const QImage fg = Photo::load(fgPath).image;
    const QImage bg = Photo::load(bgPath).image;
    QImage out;
    if (!fg.rect().contains(at)
        || !Keying::keyImage(fg, Fit::backgroundFor(bg, fg.size(), fg.colorSpace()), fg.pixel(at), out))
        qWarning("no window result for %s", qPrintable(fgPath));
    return out;
}

inline QByteArray published(const QImage &image, const Sandbox &box, const QString &name)
{
    const QString path = box.path(QStringLiteral("expected-") + name);
    if (!Publish::save(image, path).isEmpty())
        return QByteArray();
    return TestUtils::fileBytes(path);
}

// Every file under `root` with its bytes, to show a failed run changed nothing.
inline QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(
        root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, it.fileInfo().isDir() ? QByteArray("<dir>") : TestUtils::fileBytes(path));
    }
    return files;
}

inline QStringList filled(QStringList args, const QMap<QString, QString> &names)
{
    for (QString &arg : args)
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            arg.replace(it.key(), it.value());
    return args;
}

inline QString hex(QRgb c)
{
    return QStringLiteral("%1").arg(c & 0xffffffu, 6, 16, QLatin1Char('0'));
}

} // namespace KeyRun
