// SPDX-License-Identifier: GPL-3.0-or-later
// The finished print against the plain composite: a whole vellumo-key run on a 24-megapixel
// JPEG, once keyed at the photo's own size and once placed on a 6 x 4 in canvas at 300 dpi under
// a frame with transparency.
#include "benchphotos.h"
#include "checks.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// A print frame as booth operators make them: a border with a title band, clear in the middle.
QString frameFile(const QTemporaryDir &dir)
{
    QImage frame(1800, 1200, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.fillRect(0, 0, 1800, 60, QColor(250, 250, 250, 230));
    painter.fillRect(0, 1080, 1800, 120, QColor(30, 30, 120, 200));
    painter.fillRect(0, 0, 40, 1200, QColor(250, 250, 250, 230));
    painter.fillRect(1760, 0, 40, 1200, QColor(250, 250, 250, 230));
    painter.end();
    const QString path = dir.filePath("frame.png");
    frame.save(path);
    return path;
}

void composeBench(benchmark::State &state, bool print)
{
    QTemporaryDir dir;
    const QString overlay = frameFile(dir);
    QStringList args { "--background", BenchPhotos::files().background, "--key",
        QStringLiteral("%1").arg(BenchPhotos::backdropKey() & 0xffffffu, 6, 16, QLatin1Char('0')),
        "--quality", "90", "--force", "--quiet", "-o", dir.filePath("out.jpg"),
        BenchPhotos::files().greenScreen };
    if (print)
        args << "--canvas"
             << "6x4in@300"
             << "--overlay" << overlay;
    for (auto _ : state) {
        QProcess p;
        const auto start = std::chrono::steady_clock::now();
        p.start(QStringLiteral(VELLUMO_KEY_BINARY), args);
        p.waitForFinished(120000);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        BenchChecks::require(state, p.exitCode() == 0, "vellumo-key failed");
    }
    const QImage out(dir.filePath("out.jpg"));
    BenchChecks::require(state, out.size() == (print ? QSize(1800, 1200) : QSize(6000, 4000)), "wrong size");
}

} // namespace

BENCHMARK_CAPTURE(composeBench, plain, false)
    ->Name("compose/plain")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK_CAPTURE(composeBench, print, true)
    ->Name("compose/canvas-overlay")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
