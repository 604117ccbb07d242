// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the benchmark's 24-megapixel green screen and background as JPEG files into a folder,
// for timing whole programs on them, and prints the backdrop colour to key on. Given a count as
// well, it writes that many small green screens (640 x 480, each its own) as small/P0000.jpg...
// and a small background, as a lab's batch of small photos.
#include "benchphotos.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>

#include <utility>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [SMALL_PHOTOS]\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (argc == 3) {
        const int count = QString::fromLocal8Bit(argv[2]).toInt();
        folder.mkpath(QStringLiteral("small"));
        for (int i = 0; i < count; ++i) {
            QImage photo(640, 480, QImage::Format_RGB32);
            for (int y = 0; y < photo.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
                for (int x = 0; x < photo.width(); ++x)
                    line[x] = qRgb(50 + x / 40, 170 + y / 30, 60 + (x + y) / 60);
            }
            QPainter painter(&photo);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(200, 150, 120));
            painter.drawEllipse(QPoint(320 + i % 40, 260), 110, 150);
            painter.end();
            const QString name = QStringLiteral("small/P%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            if (!photo.save(folder.filePath(name), "JPEG", 90)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(folder.filePath(name)));
                return 1;
            }
        }
        QImage background(640, 480, QImage::Format_RGB32);
        background.fill(QColor(90, 120, 200));
        background.save(folder.filePath(QStringLiteral("small-background.jpg")), "JPEG", 90);
        std::printf("%06x\n", qRgb(56, 178, 64) & 0xffffffu);
        return 0;
    }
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
