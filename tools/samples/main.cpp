// SPDX-License-Identifier: GPL-3.0-or-later
//
// vellumo-make-samples: paints Vellumo's bundled sample data.
//
//   vellumo-make-samples OUTPUT_ROOT
//
// writes, below OUTPUT_ROOT:
//   data/1green.JPG             a portrait before a green backdrop, 1600 x 1200
//   data/blue1.JPG              a potted plant before a blue backdrop, 1200 x 1600
//   data/Bkg/beach.jpg          2000 x 1333
//   data/Bkg/city.JPG           1080 x 1920
//   data/Bkg/forest.png         1200 x 1200
//   data/Bkg/sunset.jpg         2400 x 1000
//   data/icon.png               the window icon, 256 x 256 with alpha
//   dist/icons/{48,128,256}/vellumo.png   the same icon for the desktop
//   resources/w_logo.png        the dialog's logo, 76 x 51 with alpha
//   data/edges.jpg              hard and clean edges side by side, for the help page and README
//
// Everything is painted from fixed seeds with QPainter and plain per-pixel arithmetic: nothing
// reads the clock, the environment or a font, so two runs with the same Qt build write
// byte-identical files. Random numbers are drawn one per statement, never two in one
// expression, because C++ leaves the order of evaluating operands unspecified.
//
// Each picture has a painter file of its own beside this one (samples.h lists them); paint.h
// holds what they share, scenery.h what the landscapes share.

#include "samples.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <cstdio>

namespace {

bool save(const QString &root, const QString &relative, const QImage &image)
{
    const QString path = QDir(root).filePath(relative);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        std::fprintf(stderr, "vellumo-make-samples: cannot create the folder for %s\n", qPrintable(path));
        return false;
    }
    const bool jpeg = relative.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive);
    QImageWriter writer(path, jpeg ? "jpeg" : "png");
    if (jpeg) {
        writer.setQuality(90);
        writer.setOptimizedWrite(true);
    } else {
        writer.setQuality(0); // PNG: the strongest zlib compression
    }
    if (!writer.write(image)) {
        std::fprintf(stderr, "vellumo-make-samples: cannot write %s: %s\n", qPrintable(path),
            qPrintable(writer.errorString()));
        return false;
    }
    std::printf("%-28s %5d x %-5d %9lld bytes\n", qPrintable(relative), image.width(), image.height(),
        QFileInfo(path).size());
    return true;
}

// Made from the files just written, read back as a user of the samples gets them.
bool saveEdgesPicture(const QString &root)
{
    QDir dir(root);
    const QImage photo
        = QImage(dir.filePath(QStringLiteral("data/1green.JPG"))).convertToFormat(QImage::Format_RGB32);
    const QImage scene
        = QImage(dir.filePath(QStringLiteral("data/Bkg/sunset.jpg"))).convertToFormat(QImage::Format_RGB32);
    if (photo.isNull() || scene.isNull()) {
        std::fprintf(stderr, "vellumo-make-samples: cannot read the samples back for data/edges.jpg\n");
        return false;
    }
    const QImage out = Samples::makeEdgesPicture(photo, scene);
    if (out.isNull()) {
        std::fprintf(stderr, "vellumo-make-samples: cannot key the portrait for data/edges.jpg\n");
        return false;
    }
    return save(root, QStringLiteral("data/edges.jpg"), out);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // for the image-format plug-ins
    if (argc != 2) {
        std::fprintf(stderr, "usage: vellumo-make-samples OUTPUT_ROOT\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    ok &= save(root, QStringLiteral("data/1green.JPG"), Samples::makeGreenPortrait());
    ok &= save(root, QStringLiteral("data/blue1.JPG"), Samples::makeBluePlant());
    ok &= save(root, QStringLiteral("data/Bkg/beach.jpg"), Samples::makeBeach());
    ok &= save(root, QStringLiteral("data/Bkg/city.JPG"), Samples::makeCity());
    ok &= save(root, QStringLiteral("data/Bkg/forest.png"), Samples::makeForest());
    ok &= save(root, QStringLiteral("data/Bkg/sunset.jpg"), Samples::makeSunset());
    const QImage icon = Samples::makeIcon(256);
    ok &= save(root, QStringLiteral("data/icon.png"), icon);
    ok &= save(root, QStringLiteral("dist/icons/256/vellumo.png"), icon);
    ok &= save(root, QStringLiteral("dist/icons/128/vellumo.png"), Samples::makeIcon(128));
    ok &= save(root, QStringLiteral("dist/icons/48/vellumo.png"), Samples::makeIcon(48));
    ok &= save(root, QStringLiteral("resources/w_logo.png"), Samples::makeLogo());
    ok = ok && saveEdgesPicture(root);
    return ok ? 0 : 1;
}
