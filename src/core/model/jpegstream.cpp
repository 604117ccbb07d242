// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/jpegstream.h"

#include "core/base/bigbuffer.h"
#include "core/base/imagemetadata.h"
#include "core/codecs/jpegcodec.h"
#include "core/codecs/jpegwriter.h"
#include "core/codecs/pngwriter.h"
#include "core/key/autokey.h"
#include "core/key/keying.h"

#include <QIODevice>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <jpeglib.h>

// After jpeglib.h, which it needs.
#include <jerror.h>

namespace JpegStream {
namespace {

// Clean edges look this far around each pixel (choke, then spill, then the 3 × 3 blend); a band
// keyed with this many rows of the photo on either side keys its own rows exactly as the whole
// picture does.
constexpr int CleanMargin = Edges::MaxChoke + Edges::MaxSpillWidth + 2;
// Keyed bands on their way to the encoder: enough that neither side waits on the other's
// hiccups, few enough to stay in the cache.
constexpr int BandsInFlight = 4;
// More scans than any camera writes: such a file only exists to make a decoder spin.
constexpr int MaxScans = 500;

// libjpeg reports failures by calling error_exit, which must not return; it jumps back to the
// call that started the failed step. Everything between the setjmp and the libjpeg call is
// plain data, so nothing is skipped that needed destroying.
struct Errors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    JpegCodec::Warnings warnings;
    bool tooManyScans;
    // The data ends before the picture does: a file cut short, or one still being written.
    bool endedEarly() const { return warnings.cutShort && !warnings.corrupt; }
    // The decode went past data that makes no sense, or ran out of it.
    bool faulty() const { return warnings.cutShort || warnings.corrupt; }
    // Why the decode failed, for the caller: libjpeg's memory running out is said as that, the
    // file may be perfectly good; otherwise libjpeg's words.
    QString reason() const
    {
        if (warnings.noMemory)
            return NoMemory;
        return tooManyScans ? QStringLiteral("too many progressive scans") : QString::fromLocal8Bit(message);
    }
};

void errorExit(j_common_ptr cinfo)
{
    auto *e = reinterpret_cast<Errors *>(cinfo->err);
    cinfo->err->format_message(cinfo, e->message);
    e->warnings.noMemory = JpegCodec::outOfMemory(cinfo);
    std::longjmp(e->jump, 1);
}

// Warnings are kept off the terminal, and each is noted: data that runs out before the picture
// is complete is a file cut short, whether or not an end marker was tacked on after it, and
// corrupt data fails the photo as the whole-picture path does.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto *e = reinterpret_cast<Errors *>(cinfo->err);
    const bool wasFaulty = e->faulty();
    e->warnings.note(cinfo);
    // The first fault's words, for the reason.
    if (!wasFaulty && e->faulty() && !e->message[0])
        cinfo->err->format_message(cinfo, e->message);
}

void countScans(j_common_ptr cinfo)
{
    auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > MaxScans) {
        auto *e = reinterpret_cast<Errors *>(cinfo->err);
        e->tooManyScans = true;
        std::snprintf(e->message, sizeof e->message, "too many progressive scans");
        std::longjmp(e->jump, 1);
    }
}

void installErrors(Errors &e)
{
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = errorExit;
    e.mgr.emit_message = emitMessage;
    e.message[0] = '\0';
    e.warnings = JpegCodec::Warnings();
    e.tooManyScans = false;
}

class Decoder
{
public:
    Decoder()
    {
        installErrors(m_errors);
        m_d.err = &m_errors.mgr;
        // libjpeg's own memory runs out here, outside any call that could take its jump.
        if (setjmp(m_errors.jump))
            throw std::bad_alloc();
        jpeg_create_decompress(&m_d);
        m_progress.progress_monitor = countScans;
        m_d.progress = &m_progress;
    }
    ~Decoder() { jpeg_destroy_decompress(&m_d); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // The header only.
    bool readHeader(const QByteArray &bytes)
    {
        if (setjmp(m_errors.jump))
            return false;
        // In pieces, so every bad code is warned about.
        JpegCodec::readInChunks(&m_d, bytes);
        jpeg_read_header(&m_d, TRUE);
        return true;
    }

    // TurboJPEG's whole decode: its pixel format, the accurate integer DCT and smooth
    // upsampling, which are the library's defaults.
    bool start()
    {
        if (setjmp(m_errors.jump))
            return false;
        m_d.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&m_d);
        return true;
    }

    // Passes over `rows` rows without producing them, which costs about half their decoding.
    bool skip(int rows)
    {
        if (setjmp(m_errors.jump))
            return false;
        return jpeg_skip_scanlines(&m_d, JDIMENSION(rows)) == JDIMENSION(rows);
    }

    // Up to `rows` rows into `into`; the count read, -1 on a failure.
    int read(uchar *into, qsizetype stride, int rows)
    {
        if (setjmp(m_errors.jump))
            return -1;
        int got = 0;
        while (got < rows && m_d.output_scanline < m_d.output_height) {
            JSAMPROW pointers[4];
            const int ask = std::min(4, rows - got);
            for (int i = 0; i < ask; ++i)
                pointers[i] = into + (got + i) * stride;
            got += int(jpeg_read_scanlines(&m_d, pointers, JDIMENSION(ask)));
        }
        return got;
    }

    const jpeg_decompress_struct &info() const { return m_d; }
    const Errors &errors() const { return m_errors; }

private:
    Errors m_errors;
    jpeg_decompress_struct m_d {};
    jpeg_progress_mgr m_progress {};
};

// Band buffers, all of one size, handed back for the next bands: each is faulted in once.
class Pool
{
public:
    explicit Pool(size_t bytes)
        : m_bytes(bytes)
    {
    }
    // A buffer handed back earlier, or a new one; null when memory runs out.
    BigBuffer::Pointer take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                BigBuffer::Pointer buffer = std::move(m_free.back());
                m_free.pop_back();
                return buffer;
            }
        }
        return BigBuffer::allocate(m_bytes);
    }
    void giveBack(BigBuffer::Pointer buffer)
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(buffer));
    }

private:
    const size_t m_bytes;
    std::mutex m_mutex;
    std::vector<BigBuffer::Pointer> m_free;
};

// Rows of the photo on their way from one thread to the next: rows [from, to) of the photo, of
// which [start, end) are the band's own; the rest is the margin its keying looks at.
struct Band {
    BigBuffer::Pointer pixels;
    int from = 0, to = 0;
    int start = 0, end = 0;
};

// Bands in order from one thread to the next, at most `limit` of them past the hand-over and
// not yet done with at once. Either side can leave: the giver by closing it (nothing more
// comes), the taker by ending it (nothing more is taken).
class Pipe
{
public:
    explicit Pipe(int limit)
        : m_limit(limit)
    {
    }
    // Waits for room; false when the taker has left.
    bool put(Band band)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ended || m_held < m_limit; });
        if (m_ended)
            return false;
        ++m_held;
        m_full.push_back(std::move(band));
        lock.unlock();
        m_changed.notify_all();
        return true;
    }
    // The next band; none once the pipe is closed and empty.
    std::optional<Band> take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_full.empty() || m_closed; });
        if (m_full.empty())
            return std::nullopt;
        Band band = std::move(m_full.front());
        m_full.pop_front();
        return band;
    }
    // The taker is through with a band it took.
    void done()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_held;
        }
        m_changed.notify_all();
    }
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }
    void end()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }

private:
    const int m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Band> m_full;
    int m_held = 0;
    bool m_closed = false;
    bool m_ended = false;
};

// Bands decoded ahead of the keying: enough to ride out the keying's hiccups, or the rows the
// caller lets decode while the background is on its way.
int bandsAhead(int aheadRows, int height)
{
    const int rows = std::min(aheadRows, height);
    return std::max(2, rows / BandRows + (rows % BandRows ? 1 : 0));
}

// The bands keying with `margin` rows around each needs: rows [start - margin, end + margin) of
// each run of BandRows rows, within the picture.
Band bandAt(int start, int height, int margin)
{
    Band band;
    band.start = start;
    band.end = std::min(height, start + BandRows);
    band.from = std::max(0, start - margin);
    band.to = std::min(height, band.end + margin);
    return band;
}

// Starts `work` on `thread`; false, and nothing started, when the system has no thread (or no
// memory for one) to give.
template <typename Work> bool startThread(std::thread &thread, Work &&work)
{
    try {
        thread = std::thread(std::forward<Work>(work));
        return true;
    } catch (const std::system_error &) {
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Decodes the bands starting at rows [first, end) of the picture (`first` a band's start, the
// decoder at that band's first row) in those bands, the rows one shares with the band before it
// copied from there, and hands each to `take` in turn, which stops the decode by returning
// false. False when the data is damaged or cut short, or memory ran out (`noMemory`).
template <typename Take>
bool decodeBands(Decoder &decoder, Pool &pool, int width, int height, int first, int end, int margin,
    bool *noMemory, const Take &take)
{
    const qsizetype stride = qsizetype(width) * 4;
    // At most 2 × margin rows: a band's last margin rows and the margin below it.
    BigBuffer::Pointer carry;
    if (margin > 0) {
        carry = BigBuffer::allocate(size_t(2 * margin) * size_t(stride));
        if (!carry) {
            *noMemory = true;
            return false;
        }
    }
    int carryFrom = 0, carryTo = 0;
    for (int start = first; start < end; start += BandRows) {
        Band band = bandAt(start, height, margin);
        band.pixels = pool.take();
        if (!band.pixels) {
            *noMemory = true;
            return false;
        }
        int have = band.from;
        if (carryTo > band.from) {
            std::memcpy(band.pixels.get(), carry.get() + qsizetype(band.from - carryFrom) * stride,
                size_t(carryTo - band.from) * size_t(stride));
            have = carryTo;
        }
        const int got
            = decoder.read(band.pixels.get() + qsizetype(have - band.from) * stride, stride, band.to - have);
        if (got != band.to - have || decoder.errors().faulty())
            return false;
        if (margin > 0 && band.end < height) {
            carryFrom = std::max(0, band.end - margin);
            carryTo = band.to;
            std::memcpy(carry.get(), band.pixels.get() + qsizetype(carryFrom - band.from) * stride,
                size_t(carryTo - carryFrom) * size_t(stride));
        }
        if (!take(std::move(band)))
            return true;
    }
    return true;
}

// The first band of each part of a decode spread over `parts` decoders, and the end. Each
// decoder after the first passes over the rows above its part, which costs about three fifths
// of decoding them, so the parts shrink down the picture, each to two fifths of the one above:
// then each part, passing over included, takes about as long as the first, which is handed on
// as it decodes. Progressive photos, whose every scan covers the whole picture, and pictures
// too small to pay for the threads decode in one part.
std::vector<int> partsOf(const Decoder &decoder, int height, int parts)
{
    constexpr double Shrink = 0.4;
    const int bands = (height + BandRows - 1) / BandRows;
    std::vector<int> starts { 0 };
    if (decoder.info().progressive_mode || bands < 8)
        parts = 1;
    double total = 0, share = 1;
    for (int i = 0; i < parts; ++i, share *= Shrink)
        total += share;
    double at = 0;
    share = 1;
    for (int i = 1; i < parts; ++i, share *= Shrink) {
        at += share / total * bands;
        const int band = int(std::lround(at));
        if (band * BandRows > starts.back() && band < bands)
            starts.push_back(band * BandRows);
    }
    starts.push_back(height);
    return starts;
}

// decodeBands over the whole picture from `decoder`, started on `bytes`, in up to `parts`
// parts at once, each after the first on a decoder and thread of its own, its bands kept
// until those above have been handed on. On a failure, `errors` are the failed decoder's.
template <typename Take>
bool decodeAllBands(const QByteArray &bytes, Decoder &decoder, Pool &pool, int width, int height, int margin,
    int parts, bool *noMemory, Errors *errors, const Take &take)
{
    const std::vector<int> starts = partsOf(decoder, height, std::max(1, parts));
    if (starts.size() == 2) {
        const bool ok = decodeBands(decoder, pool, width, height, 0, height, margin, noMemory, take);
        *errors = decoder.errors();
        return ok;
    }

    struct Part {
        Decoder decoder;
        std::thread thread;
        std::deque<Band> kept;
        bool ended = false, ok = false, noMemory = false;
    };
    std::vector<std::unique_ptr<Part>> later;
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    const auto stopAll = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        for (const std::unique_ptr<Part> &part : later)
            if (part->thread.joinable())
                part->thread.join();
    };
    // Memory that runs out on this thread leaves through here: the parts stop first.
    struct StopAll {
        const decltype(stopAll) &stop;
        ~StopAll() { stop(); }
    } const stopping { stopAll };
    bool started = true;
    for (size_t i = 1; started && i + 1 < starts.size(); ++i) {
        later.push_back(std::make_unique<Part>());
        Part *part = later.back().get();
        const int first = starts[i], end = starts[i + 1];
        started = startThread(part->thread, [&, part, first, end] {
            bool ok = false;
            try {
                ok = part->decoder.readHeader(bytes) && part->decoder.start()
                    && part->decoder.skip(bandAt(first, height, margin).from)
                    && decodeBands(part->decoder, pool, width, height, first, end, margin, &part->noMemory,
                        [&](Band band) {
                            std::lock_guard lock(mutex);
                            if (stop)
                                return false;
                            part->kept.push_back(std::move(band));
                            changed.notify_all();
                            return true;
                        });
            } catch (const std::bad_alloc &) {
                part->noMemory = true;
            }
            std::lock_guard lock(mutex);
            part->ended = true;
            part->ok = ok;
            changed.notify_all();
        });
    }
    if (!started) {
        // Short of threads: the parts already going are dropped and one decoder does it all.
        stopAll();
        later.clear();
        const bool ok = decodeBands(decoder, pool, width, height, 0, height, margin, noMemory, take);
        *errors = decoder.errors();
        return ok;
    }

    bool taken = true;
    if (!decodeBands(decoder, pool, width, height, 0, starts[1], margin, noMemory,
            [&](Band band) { return taken = take(std::move(band)); })) {
        stopAll();
        *errors = decoder.errors();
        return false;
    }
    bool failed = false;
    for (const std::unique_ptr<Part> &part : later) {
        while (taken) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !part->kept.empty() || part->ended; });
            if (part->kept.empty())
                break;
            Band band = std::move(part->kept.front());
            part->kept.pop_front();
            lock.unlock();
            taken = take(std::move(band));
        }
        if (!taken)
            break;
        std::lock_guard lock(mutex);
        if (!part->ok) {
            *noMemory = part->noMemory;
            *errors = part->decoder.errors();
            failed = true;
            break;
        }
    }
    stopAll();
    return !failed;
}

// Decoders for one picture on `threads` cores, while a second picture decodes beside it and the
// keying and the encoding take their share. Each part passes over the rows above it, so a fourth
// part would cost nearly a whole decode more of two pictures' work for a few percent sooner.
int partsFor(int threads)
{
    return threads >= 10 ? 3 : threads >= 6 ? 2 : 1;
}

// Encoding threads for a photo on `threads` cores: enough to keep pace with the one keying
// thread (one encodes about a quarter as fast) when the parts decoded ahead arrive at once, and
// no more, as each holds the bands it encodes.
int encodersFor(int threads, Output output)
{
    // Deflate is many times slower than the JPEG encoder: a PNG takes every core it has.
    return output == Output::Png ? std::max(threads, 1) : std::clamp(threads, 1, 4);
}

int marginFor(const Edges::Settings &edges)
{
    return edges.mode == Edges::Mode::Clean ? CleanMargin : 0;
}

// Enough bytes for any band of a picture `width` wide.
size_t bandBytes(int width, int height, int margin)
{
    return size_t(std::min(height, BandRows + 2 * margin)) * size_t(width) * 4;
}

bool decodesHere(const jpeg_decompress_struct &d)
{
    return d.jpeg_color_space == JCS_YCbCr || d.jpeg_color_space == JCS_GRAYSCALE;
}

} // namespace

bool takes(const QByteArray &bytes, qint64 maxPixels, QSize *size, QColorSpace *space)
{
    Decoder decoder;
    if (!decoder.readHeader(bytes) || !decodesHere(decoder.info()))
        return false;
    const qint64 pixels = qint64(decoder.info().image_width) * decoder.info().image_height;
    if (pixels <= 0 || pixels > maxPixels)
        return false;
    JpegCodec::Metadata metadata;
    if (!JpegCodec::metadata(bytes, &metadata) || metadata.turn != QImageIOHandler::TransformationNone)
        return false;
    if (size)
        *size = QSize(int(decoder.info().image_width), int(decoder.info().image_height));
    if (space)
        *space = metadata.carrier.colorSpace();
    return true;
}

QImage decodeWhole(const QByteArray &bytes, qint64 maxPixels, int threads)
{
    QSize size;
    JpegCodec::Metadata metadata;
    Decoder first;
    if (!takes(bytes, maxPixels, &size) || !JpegCodec::metadata(bytes, &metadata) || !first.readHeader(bytes))
        return QImage();
    const std::vector<int> starts = partsOf(first, size.height(), partsFor(threads));
    if (starts.size() <= 2)
        return QImage(); // one decoder is what the whole decode is
    QImage image = BigBuffer::rgb32(size.width(), size.height());
    if (image.isNull())
        return QImage();
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const size_t parts = starts.size() - 1;
    std::vector<char> ok(parts, 0);
    // Each part straight into its rows of the picture, the first on this thread.
    const auto decodePart = [&](size_t i, Decoder &decoder) {
        const int from = starts[i], rows = starts[i + 1] - from;
        ok[i] = char((i == 0 || (decoder.readHeader(bytes) && decoder.start() && decoder.skip(from)))
            && decoder.read(bits + qsizetype(from) * stride, stride, rows) == rows
            && !decoder.errors().faulty());
    };
    std::vector<std::thread> workers(parts);
    std::vector<char> started(parts, 0);
    for (size_t i = 1; i < parts; ++i)
        started[i] = char(startThread(workers[i], [&, i] {
            try {
                Decoder decoder;
                decodePart(i, decoder);
            } catch (const std::bad_alloc &) {
            }
        }));
    try {
        if (first.start())
            decodePart(0, first);
        for (size_t i = 1; i < parts; ++i) {
            if (started[i])
                continue;
            // No thread to be had: decoded here after the first.
            Decoder decoder;
            decodePart(i, decoder);
        }
    } catch (const std::bad_alloc &) {
        ok[0] = 0;
    }
    for (std::thread &t : workers)
        if (t.joinable())
            t.join();
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return QImage();
    ImageMetadata::copy(image, metadata.carrier);
    return image;
}

Photo::Loaded decodeChecked(const Photo::Checked &checked, int threads)
{
    if (checked.ok() && checked.format == "jpeg") {
        Photo::Loaded inParts;
        inParts.image = decodeWhole(checked.bytes, Photo::MaxPixels, threads);
        if (inParts.ok())
            return inParts;
    }
    return Photo::decode(checked);
}

Photo::Loaded load(const QString &path, int threads)
{
    return decodeChecked(Photo::check(path), threads);
}

qint64 memoryNeeded(QSize size, int aheadRows, int threads, Output output)
{
    // The bands decoded ahead and the one decoding, the one keying and those on their way to the
    // encoder, and the margin carried from one band to the next. Encoding on several threads
    // holds the bands its pieces come from until each is encoded (JpegWriter keeps twice as many
    // pieces as threads); a PNG's pieces also hold the band of the row above their first, and
    // one is gathered from the bands as they come.
    const qint64 row = qint64(size.width()) * 4;
    const qint64 band = BandRows + 2 * CleanMargin;
    const int encoders = encodersFor(threads, output);
    qint64 encoding = 0;
    if (output == Output::Png) {
        const qint64 rows
            = qint64(PngWriter::piecesHeld(encoders)) * PngWriter::pieceRows(size.width(), false);
        encoding = (rows + BandRows - 1) / BandRows + 2;
    } else if (encoders > 1) {
        const int pieceRows = JpegWriter::bandRows(size.width(), JpegWriter::Sampling::Yuv420);
        encoding = (2 * qint64(encoders) * pieceRows + BandRows - 1) / BandRows + 1;
    }
    return row
        * ((bandsAhead(aheadRows, size.height()) + 1 + 1 + BandsInFlight + encoding) * band
            + 2 * qint64(CleanMargin));
}

// ---- a background decoded band by band ---------------------------------------------------------

struct BandDecode::State {
    State(size_t bytes, int limit)
        : pool(bytes)
        , pipe(limit)
    {
    }
    QByteArray bytes;
    Decoder decoder;
    Pool pool;
    Pipe pipe;
    std::thread thread;
    bool ok = false;
    bool noMemory = false;
    Errors errors {};
    std::atomic<bool> abandoned { false };
    // The consumer's side.
    std::optional<Band> current;
    bool tookAll = false;
};

std::shared_ptr<BandDecode> BandDecode::start(
    const QByteArray &bytes, qint64 maxPixels, const Edges::Settings &edges, int threads)
{
    QSize size;
    QColorSpace space;
    if (!takes(bytes, maxPixels, &size, &space))
        return nullptr;
    const int margin = marginFor(edges);
    std::shared_ptr<BandDecode> rows;
    try {
        rows.reset(new BandDecode);
        rows->d = std::make_unique<State>(bandBytes(size.width(), size.height(), margin), BandsInFlight);
    } catch (const std::bad_alloc &) {
        return nullptr; // the background is read whole, or not at all, with its own reason
    }
    rows->m_size = size;
    rows->m_space = space;
    State *state = rows->d.get();
    state->bytes = bytes;
    const bool started = startThread(state->thread, [state, size, margin, threads] {
        try {
            state->ok = state->decoder.readHeader(state->bytes) && state->decoder.start()
                && decodeAllBands(state->bytes, state->decoder, state->pool, size.width(), size.height(),
                    margin, partsFor(threads), &state->noMemory, &state->errors,
                    [state](Band band) { return state->pipe.put(std::move(band)); });
        } catch (const std::bad_alloc &) {
            state->ok = false;
            state->noMemory = true;
        }
        if (!state->ok && !state->errors.message[0])
            state->errors = state->decoder.errors();
        state->pipe.close();
    });
    return started ? rows : nullptr;
}

BandDecode::~BandDecode()
{
    if (d && d->thread.joinable()) {
        d->pipe.end();
        d->thread.join();
    }
}

const uchar *BandDecode::next(int *from, int *to)
{
    d->current = d->pipe.take();
    if (!d->current)
        return nullptr;
    *from = d->current->from;
    *to = d->current->to;
    return d->current->pixels.get();
}

void BandDecode::done()
{
    if (!d->current)
        return;
    d->tookAll = d->current->end == m_size.height();
    d->pool.giveBack(std::move(d->current->pixels));
    d->current.reset();
    d->pipe.done();
}

void BandDecode::abandon()
{
    if (d->tookAll)
        return;
    d->abandoned = true;
    d->pipe.end();
}

bool BandDecode::finish(QString *reason, bool *incomplete, bool *abandoned)
{
    if (d->thread.joinable())
        d->thread.join();
    *abandoned = d->abandoned;
    if (d->abandoned || d->ok)
        return true;
    if (incomplete)
        *incomplete = !d->noMemory && !d->errors.warnings.noMemory && d->errors.endedEarly();
    if (reason)
        *reason = d->noMemory ? NoMemory : d->errors.reason();
    return false;
}

namespace {

Result keyInBands(const QByteArray &bytes, const Background &background, const Key &key,
    const Edges::Settings &edges, int quality, QIODevice *device, qint64 maxPixels, int aheadRows,
    const std::shared_ptr<BandDecode> &backgroundRows, int threads, Output output)
{
    Result result;
    JpegCodec::Metadata metadata;
    QSize size;
    if (!takes(bytes, maxPixels, &size) || !JpegCodec::metadata(bytes, &metadata))
        return result;
    result.size = size;
    const int width = size.width(), height = size.height();
    if (key.at && !QRect(QPoint(0, 0), size).contains(*key.at)) {
        result.status = Result::Outside;
        return result;
    }
    std::optional<QRgb> colour = key.colour;
    if (colour && Keying::classify(*colour) == Keying::KeyClass::Neither) {
        result.status = Result::Neither;
        result.key = *colour;
        return result;
    }

    Decoder decoder;
    const auto unreadable = [&](const Errors &errors) {
        result.status = Result::Unreadable;
        result.incomplete = !errors.warnings.noMemory && errors.endedEarly();
        result.reason = errors.reason();
        return result;
    };
    if (!decoder.readHeader(bytes) || !decoder.start())
        return unreadable(decoder.errors());

    // Three threads, each on its own step: this one decodes, one keys, one encodes, the bands
    // passed along as they are done. Hard edges key a band where it was decoded; clean ones
    // look at rows around each pixel, so they key into a band of their own.
    const qsizetype stride = qsizetype(width) * 4;
    const bool clean = edges.mode == Edges::Mode::Clean;
    const int margin = marginFor(edges);
    Pool pool(bandBytes(width, height, margin));
    Pipe decoded(bandsAhead(aheadRows, height));
    Pipe keyed(BandsInFlight);

    // What the keying and encoding threads found wrong; read once they are joined.
    Result::Status failed = Result::Written;
    QString failure;

    std::thread encoding;
    // The keyed picture's own metadata, on a pixel of its format.
    QImage carrier(1, 1, QImage::Format_RGB32);
    carrier.fill(0);
    ImageMetadata::copy(carrier, metadata.carrier);
    // Either writer takes whole bands as they are keyed.
    const auto encodeInto = [&](auto &writer, bool ok) {
        int encodedTo = 0;
        while (ok) {
            std::optional<Band> band = keyed.take();
            if (!band)
                break;
            // Read by the encoding threads until its rows are encoded, then handed back.
            const uchar *rows = band->pixels.get() + qsizetype(band->start - band->from) * stride;
            const std::shared_ptr<void> keep(band->pixels.release(), [&pool](void *pixels) {
                BigBuffer::Pointer buffer(static_cast<uchar *>(pixels));
                try {
                    pool.giveBack(std::move(buffer));
                } catch (const std::bad_alloc &) {
                    // freed instead
                }
            });
            ok = writer.write(rows, stride, band->end - band->start, keep);
            encodedTo = band->end;
            keyed.done();
        }
        // A photo that stopped short upstream is not finished: its reason is told there.
        if (ok && encodedTo == height)
            ok = writer.finish();
        return ok;
    };
    const auto encodeBands = [&] {
        bool ok = false, noMemory = false;
        QString error;
        if (output == Output::Png) {
            PngWriter::Writer writer(device, carrier, size, encodersFor(threads, output));
            ok = encodeInto(writer, writer.error().isEmpty());
            noMemory = writer.noMemory();
            error = writer.error();
        } else {
            const int q = quality < 0 ? 75 : std::min(quality, 100);
            const QByteArray head = JpegCodec::header(carrier, q);
            // The whole-picture encoder's settings: 4:2:0, the accurate DCT.
            JpegWriter::Writer writer(
                device, head, size, q, JpegWriter::Sampling::Yuv420, encodersFor(threads, output));
            ok = encodeInto(writer, !head.isEmpty());
            noMemory = writer.failure() == JpegWriter::Failure::Memory;
            error = writer.error();
        }
        if (!ok) {
            keyed.end();
            failed = noMemory ? Result::Unreadable : Result::WriteFailed;
            failure = noMemory ? NoMemory : error;
        }
    };
    // Memory can run out on any thread of the three: the photo fails with that reason, and the
    // others stop.
    const auto encode = [&] {
        try {
            encodeBands();
        } catch (const std::bad_alloc &) {
            keyed.end();
            failed = Result::Unreadable;
            failure = NoMemory;
        }
    };

    AutoKey::Share share; // on the keying thread alone, read once it has ended
    std::thread keying;
    const bool keyingStarted = startThread(keying, [&] {
        Result::Status status = Result::Written;
        QString reason;
        try {
            // The background is fitted while the first bands decode, unless it comes band by band.
            const QImage fitted = backgroundRows ? QImage() : background(size, metadata.carrier.colorSpace());
            if (!backgroundRows && (fitted.isNull() || fitted.size() != size)) {
                status = Result::Unreadable;
                reason = NoMemory;
            }
            while (status == Result::Written) {
                std::optional<Band> band = decoded.take();
                if (!band)
                    break;
                const int rows = band->to - band->from;
                QImage bkg;
                if (backgroundRows) {
                    int from = 0, to = 0;
                    const uchar *bits = backgroundRows->next(&from, &to);
                    if (!bits || from != band->from || to != band->to) {
                        status = Result::Unreadable;
                        reason = QStringLiteral("the background could not be read");
                        break;
                    }
                    bkg = QImage(bits, width, rows, stride, QImage::Format_RGB32);
                } else {
                    bkg = QImage(fitted.constScanLine(band->from), width, rows, fitted.bytesPerLine(),
                        fitted.format());
                }
                Band out;
                out.pixels = clean ? pool.take() : std::move(band->pixels);
                bool done = bool(out.pixels);
                if (done) {
                    const QImage src(clean ? band->pixels.get() : out.pixels.get(), width, rows, stride,
                        QImage::Format_RGB32);
                    QImage dst(out.pixels.get(), width, rows, stride, QImage::Format_RGB32);
                    share.add(src, band->from, *colour);
                    done = (clean ? Edges::key(src, bkg, *colour, dst, edges, 1)
                                  : Keying::keyImage(dst, bkg, *colour, dst, 1))
                        && dst.constBits() == out.pixels.get();
                }
                if (backgroundRows)
                    backgroundRows->done();
                if (!done) {
                    status = Result::Unreadable;
                    reason = NoMemory;
                    break;
                }
                out.from = band->from;
                out.to = band->to;
                out.start = band->start;
                out.end = band->end;
                if (band->pixels)
                    pool.giveBack(std::move(band->pixels));
                decoded.done();
                // Nothing is written before the key colour is known and good, and the background is
                // there.
                if (!encoding.joinable() && !startThread(encoding, encode)) {
                    status = Result::Unreadable;
                    reason = NoThread;
                    break;
                }
                if (!keyed.put(std::move(out)))
                    break; // the encoder has stopped: its reason follows
            }
        } catch (const std::bad_alloc &) {
            status = Result::Unreadable;
            reason = NoMemory;
        }
        decoded.end();
        keyed.close();
        if (encoding.joinable())
            encoding.join();
        if (status != Result::Written) {
            failed = status;
            failure = reason;
        }
    });

    if (!keyingStarted) {
        result.status = Result::Unreadable;
        result.reason = NoThread;
        return result;
    }

    // Bands above the key's row, waiting for its colour.
    std::deque<Band> waiting;
    bool noMemory = false;
    // A photo that may be held whole while it decodes is the only one in flight: it may decode
    // in parts at once.
    Errors errors {};
    bool decodedAll = false;
    try {
        decodedAll = decodeAllBands(bytes, decoder, pool, width, height, margin,
            aheadRows >= height ? partsFor(threads) : 1, &noMemory, &errors, [&](Band band) {
                if (!colour) {
                    if (band.to <= key.at->y()) {
                        waiting.push_back(std::move(band));
                        return true;
                    }
                    const uchar *p = band.pixels.get() + qsizetype(key.at->y() - band.from) * stride
                        + qsizetype(key.at->x()) * 4;
                    QRgb pixel;
                    std::memcpy(&pixel, p, sizeof pixel);
                    colour = pixel | 0xff000000u;
                    if (Keying::classify(*colour) == Keying::KeyClass::Neither)
                        return false;
                }
                for (; !waiting.empty(); waiting.pop_front())
                    if (!decoded.put(std::move(waiting.front())))
                        return false; // the keying has stopped: its reason follows
                return decoded.put(std::move(band));
            });
    } catch (const std::bad_alloc &) {
        noMemory = true;
    }
    decoded.close();
    keying.join();

    if (noMemory) {
        result.status = Result::Unreadable;
        result.reason = NoMemory;
        return result;
    }
    if (!decodedAll)
        return unreadable(errors);
    if (colour && Keying::classify(*colour) == Keying::KeyClass::Neither) {
        result.status = Result::Neither;
        result.key = *colour;
        return result;
    }
    if (failed != Result::Written) {
        result.status = failed;
        result.reason = failure;
        return result;
    }
    result.status = Result::Written;
    result.key = *colour;
    result.keyed = share.share();
    return result;
}

} // namespace

Result key(const QByteArray &bytes, const Background &background, const Key &key,
    const Edges::Settings &edges, int quality, QIODevice *device, qint64 maxPixels, int aheadRows,
    const std::shared_ptr<BandDecode> &backgroundRows, int threads, Output output)
{
    // Every thread it starts catches its own; this is what runs out before they start or after
    // they end.
    try {
        return keyInBands(bytes, background, key, edges, quality, device, maxPixels, aheadRows,
            backgroundRows, threads, output);
    } catch (const std::bad_alloc &) {
        Result result;
        result.status = Result::Unreadable;
        result.reason = NoMemory;
        return result;
    }
}

} // namespace JpegStream
