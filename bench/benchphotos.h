// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>

/// Photos for the benchmarks, drawn from nothing but arithmetic so every run and every machine
/// measures the same pixels.
namespace BenchPhotos {

/// A camera-sized green-screen shot: a lit, noisy green backdrop and a subject of skin, hair and
/// clothing tones covering about 40 % of the frame, put through a JPEG round trip (quality 90)
/// so it carries real compression artefacts. RGB32.
QImage greenScreen(QSize size = QSize(6000, 4000));

/// greenScreen()'s backdrop with no subject, as a clean plate shot from the same place: the same
/// light and grain, its own JPEG round trip. RGB32.
QImage cleanPlate(QSize size = QSize(6000, 4000));

/// A scene to put behind the subject: sky, hills and ground with no green or blue dominance
/// near the backdrop's. RGB32, not compressed.
QImage background(QSize size = QSize(6000, 4000));

/// `image` encoded as JPEG.
QByteArray jpeg(const QImage &image, int quality = 90);

/// The colour a user clicking the backdrop of greenScreen() picks up: a small patch averaged
/// where only backdrop shows.
QRgb backdropKey(const QImage &photo);
QRgb backdropKey(); ///< of sharedGreenScreen()

/// The default-sized photos, made once per process and shared by every benchmark.
const QImage &sharedGreenScreen();
const QImage &sharedBackground();

/// The bytes of the shared photos' JPEG files, as files() writes them.
const QByteArray &greenScreenJpeg();
const QByteArray &backgroundJpeg();

struct Files {
    QString folder;
    QString greenScreen; ///< JPEG, quality 90
    QString background; ///< JPEG, quality 90
};

/// The shared photos written once per process into a temporary folder, removed at exit.
const Files &files();

} // namespace BenchPhotos
