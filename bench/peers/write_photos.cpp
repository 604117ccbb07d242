// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the benchmark's 24-megapixel green screen and background as JPEG files into a folder,
// for timing whole programs on them, and prints the backdrop colour to key on.
#include "benchphotos.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <utility>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const BenchPhotos::Files &made = BenchPhotos::files();
    const std::pair<QString, QString> photos[] = {
        { made.greenScreen, QStringLiteral("greenscreen.jpg") },
        { made.background, QStringLiteral("background.jpg") },
    };
    for (const auto &[from, name] : photos) {
        const QString to = folder.filePath(name);
        QFile::remove(to);
        if (!QFile::copy(from, to)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(to));
            return 1;
        }
    }
    std::printf("%06x\n", BenchPhotos::backdropKey() & 0xffffffu);
    return 0;
}
