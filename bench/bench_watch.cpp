// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-key --watch as an event uses it: how long a watch on a folder of thousands of photos
// takes to start, and how long after a 24-megapixel photo is renamed into place its result is
// written (the quiet period included), against a one-shot run of the same photo started in
// the same round.
#include "benchphotos.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

namespace {

constexpr int FolderPhotos = 5000;

QString readUntil(QProcess &p, bool fromStderr, const QString &text)
{
    QString seen;
    while (!seen.contains(text) && p.state() == QProcess::Running) {
        p.waitForReadyRead(20);
        seen += QString::fromUtf8(fromStderr ? p.readAllStandardError() : p.readAllStandardOutput());
    }
    return seen;
}

void stop(QProcess &p)
{
    if (p.processId() > 0)
        ::kill(pid_t(p.processId()), SIGINT);
    p.waitForFinished(60000);
}

QStringList watchArgs(const QTemporaryDir &dir)
{
    return { "--watch", dir.filePath("in"), "--background", BenchPhotos::files().background, "--at", "5,5",
        "--output-dir", dir.filePath("out") };
}

// Every photo of the folder already keyed, as after a restart late in an event: the start is the
// listing and the check for outputs alone.
void watchStartBench(benchmark::State &state)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("in"));
    QDir().mkpath(dir.filePath("out"));
    QFile source(BenchPhotos::files().greenScreen);
    for (int i = 0; i < FolderPhotos; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        // Links: the folder holds thousands of names without gigabytes of copies.
        source.link(dir.filePath("in/" + name));
        QFile out(dir.filePath("out/" + name));
        out.open(QIODevice::WriteOnly);
    }
    for (auto _ : state) {
        QProcess p;
        const auto start = std::chrono::steady_clock::now();
        p.start(QStringLiteral(VELLUMO_KEY_BINARY), watchArgs(dir));
        p.waitForStarted();
        const QString said = readUntil(p, true, QStringLiteral("Ctrl-C"));
        const auto started = std::chrono::steady_clock::now();
        stop(p);
        if (!said.contains(QStringLiteral("%1 already keyed, 0 to key").arg(FolderPhotos)))
            state.SkipWithError(qPrintable(said));
        state.SetIterationTime(std::chrono::duration<double>(started - start).count());
    }
    state.counters["photos"] = FolderPhotos;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// From the rename that completes a tethered photo to the line that says it is written; each
// round also times a whole one-shot run of vellumo-key on the same photo, so the two meet the
// machine's load alike.
void watchArrivalBench(benchmark::State &state)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("in"));
    QDir().mkpath(dir.filePath("once"));
    QProcess p;
    p.start(QStringLiteral(VELLUMO_KEY_BINARY), watchArgs(dir));
    p.waitForStarted();
    readUntil(p, true, QStringLiteral("Ctrl-C"));
    int n = 0;
    std::vector<double> arrivals, oneShots;
    for (auto _ : state) {
        const auto runStart = std::chrono::steady_clock::now();
        const int code = QProcess::execute(QStringLiteral(VELLUMO_KEY_BINARY),
            { "--background", BenchPhotos::files().background, "--at", "5,5", "--output-dir",
                dir.filePath("once"), "--force", "--quiet", BenchPhotos::files().greenScreen });
        oneShots.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count());
        if (code != 0)
            state.SkipWithError("the one-shot run failed");

        const QString name = QStringLiteral("IMG_%1.JPG").arg(++n, 4, 10, QLatin1Char('0'));
        const QString hidden = dir.filePath("in/." + name);
        QFile::copy(BenchPhotos::files().greenScreen, hidden);
        const auto start = std::chrono::steady_clock::now();
        QFile::rename(hidden, dir.filePath("in/" + name));
        const QString said = readUntil(p, false, QStringLiteral("keyed %1 in").arg(name));
        arrivals.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(arrivals.back());
        if (!said.contains(name))
            state.SkipWithError("the watch ended");
    }
    stop(p);
    state.counters["arrival ms (median)"] = median(arrivals) * 1000;
    state.counters["one-shot ms (median)"] = median(oneShots) * 1000;
    state.counters["arrival / one-shot"] = median(arrivals) / std::max(1e-9, median(oneShots));
}

} // namespace

BENCHMARK(watchStartBench)
    ->Name("watch/start/5000-photos")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK(watchArrivalBench)
    ->Name("watch/arrival/24mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseManualTime();
