// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

/// Rows of a picture split over the cores, for the keyers' passes.
namespace Bands {

/// Below this many pixels a thread costs more to start than it saves.
constexpr qint64 PixelsPerThread = qint64(64) * 1024;

/// Calls `band(y0, y1)` for consecutive bands covering rows 0..height, on up to `threads` threads
/// (every core when 0 or less), the last band on the calling thread. Fewer threads for a small
/// picture; when no thread can be started the calling thread does the rest.
template <typename Band> void forEach(int height, qint64 pixels, int threads, const Band &band)
{
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = static_cast<int>(
        std::min<qint64>({ qint64(threads), qint64(height), std::max<qint64>(1, pixels / PixelsPerThread) }));
    if (threads <= 1) {
        band(0, height);
        return;
    }
    auto bandStart = [&](int i) { return int(qint64(height) * i / threads); };
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads - 1));
    try {
        for (int i = 0; i < threads - 1; ++i)
            workers.emplace_back([&band, s = bandStart(i), e = bandStart(i + 1)] { band(s, e); });
    } catch (const std::system_error &) {
    }
    for (int i = int(workers.size()); i < threads; ++i)
        band(bandStart(i), bandStart(i + 1));
    for (std::thread &t : workers)
        t.join();
}

} // namespace Bands
