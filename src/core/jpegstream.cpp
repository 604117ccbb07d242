// SPDX-License-Identifier: GPL-3.0-or-later
#include "jpegstream.h"

#include "imagemetadata.h"
#include "jpegcodec.h"
#include "keying.h"

#include <QIODevice>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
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
    bool endedEarly;
    bool tooManyScans;
};

void errorExit(j_common_ptr cinfo)
{
    auto *e = reinterpret_cast<Errors *>(cinfo->err);
    cinfo->err->format_message(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings are kept off the terminal. Data that runs out, or stops at a marker before the
// picture is complete ("premature end of data segment"), is a file cut short, whether or not an
// end marker was tacked on after it.
void emitMessage(j_common_ptr cinfo, int level)
{
    auto *e = reinterpret_cast<Errors *>(cinfo->err);
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        e->endedEarly = true;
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
    e.endedEarly = false;
    e.tooManyScans = false;
}

class Decoder
{
public:
    Decoder()
    {
        installErrors(m_errors);
        m_d.err = &m_errors.mgr;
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
        jpeg_mem_src(&m_d, reinterpret_cast<const unsigned char *>(bytes.constData()),
            static_cast<unsigned long>(bytes.size()));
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

// Writes the encoder's bytes to a device, leaving out its start of image: the file's start
// comes from the same header the whole-picture encoder writes.
struct Destination {
    jpeg_destination_mgr mgr;
    QIODevice *device;
    std::vector<JOCTET> buffer;
    qint64 skip;
    bool failed;
};

bool flush(Destination &d, size_t bytes)
{
    const JOCTET *from = d.buffer.data();
    const qint64 dropped = std::min<qint64>(d.skip, qint64(bytes));
    d.skip -= dropped;
    from += dropped;
    const qint64 left = qint64(bytes) - dropped;
    if (left > 0 && d.device->write(reinterpret_cast<const char *>(from), left) != left)
        d.failed = true;
    return !d.failed;
}

void initDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    d->mgr.next_output_byte = d->buffer.data();
    d->mgr.free_in_buffer = d->buffer.size();
}

boolean emptyBuffer(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    if (!flush(*d, d->buffer.size()))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    if (!flush(*d, d->buffer.size() - d->mgr.free_in_buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

class Encoder
{
public:
    Encoder(QIODevice *device)
    {
        installErrors(m_errors);
        m_c.err = &m_errors.mgr;
        jpeg_create_compress(&m_c);
        m_dest.mgr.init_destination = initDestination;
        m_dest.mgr.empty_output_buffer = emptyBuffer;
        m_dest.mgr.term_destination = termDestination;
        m_dest.device = device;
        m_dest.buffer.resize(size_t(1) << 18);
        m_dest.skip = 2;
        m_dest.failed = false;
        m_c.dest = &m_dest.mgr;
    }
    ~Encoder() { jpeg_destroy_compress(&m_c); }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // The settings TurboJPEG applies for the whole-picture encoder's call (4:2:0, the accurate
    // DCT, the quality's tables), in its order.
    bool start(int width, int height, int quality)
    {
        if (setjmp(m_errors.jump))
            return false;
        m_c.image_width = JDIMENSION(width);
        m_c.image_height = JDIMENSION(height);
        m_c.in_color_space = JCS_EXT_BGRX;
        m_c.input_components = 4;
        jpeg_set_defaults(&m_c);
        jpeg_set_quality(&m_c, quality, TRUE);
        m_c.dct_method = JDCT_ISLOW;
        jpeg_set_colorspace(&m_c, JCS_YCbCr);
        m_c.comp_info[0].h_samp_factor = 2;
        m_c.comp_info[0].v_samp_factor = 2;
        for (int i = 1; i < 3; ++i)
            m_c.comp_info[i].h_samp_factor = m_c.comp_info[i].v_samp_factor = 1;
        m_c.write_JFIF_header = FALSE;
        m_c.write_Adobe_marker = FALSE;
        jpeg_start_compress(&m_c, TRUE);
        return true;
    }

    bool write(const uchar *rows, qsizetype stride, int count)
    {
        // Filled before the jump point: a failed write jumps back past this frame, and nothing
        // in the frame that jumps may need destroying.
        m_rows.resize(size_t(count));
        for (int i = 0; i < count; ++i)
            m_rows[size_t(i)] = const_cast<JSAMPROW>(rows + i * stride);
        return writeRows(count);
    }

    bool writeRows(int count)
    {
        if (setjmp(m_errors.jump))
            return false;
        int done = 0;
        while (done < count)
            done += int(jpeg_write_scanlines(&m_c, m_rows.data() + done, JDIMENSION(count - done)));
        return true;
    }

    bool finish()
    {
        if (setjmp(m_errors.jump))
            return false;
        jpeg_finish_compress(&m_c);
        return true;
    }

    bool deviceFailed() const { return m_dest.failed; }
    QString message() const { return QString::fromLocal8Bit(m_errors.message); }

private:
    Errors m_errors;
    jpeg_compress_struct m_c {};
    Destination m_dest {};
    std::vector<JSAMPROW> m_rows;
};

// Keyed bands handed from the keying thread to the encoding thread, their buffers handed back.
struct Band {
    std::vector<uchar> pixels;
    qsizetype offset = 0; ///< where the band's own rows start, past the margin above
    int rows = 0;
    bool last = false;
};

class Pipe
{
public:
    void put(Band band)
    {
        {
            std::lock_guard lock(m_mutex);
            m_full.push_back(std::move(band));
        }
        m_changed.notify_all();
    }
    Band take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_full.empty(); });
        Band band = std::move(m_full.front());
        m_full.pop_front();
        return band;
    }
    // A buffer for the next band, once the encoder is no more than BandsInFlight behind; false
    // when the encoder has stopped.
    bool spare(std::vector<uchar> &buffer)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped || m_lent < BandsInFlight; });
        if (m_stopped)
            return false;
        ++m_lent;
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
        return true;
    }
    void giveBack(std::vector<uchar> buffer)
    {
        {
            std::lock_guard lock(m_mutex);
            --m_lent;
            m_free.push_back(std::move(buffer));
        }
        m_changed.notify_all();
    }
    bool stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Band> m_full;
    std::vector<std::vector<uchar>> m_free;
    int m_lent = 0;
    bool m_stopped = false;
};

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

qint64 memoryNeeded(QSize size, int aheadRows)
{
    // The decoded rows waiting for their margin, and the bands in flight.
    const qint64 row = qint64(size.width()) * 4;
    return row
        * (std::min(aheadRows, size.height()) + 2 * (BandRows + 2 * CleanMargin)
            + BandsInFlight * (BandRows + 2 * CleanMargin));
}

// ---- a background decoded row by row ----------------------------------------------------------

struct RowDecode::State {
    QByteArray bytes;
    Decoder decoder;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int ready = 0; ///< rows decoded
    bool ended = false;
    bool ok = false;
};

std::shared_ptr<RowDecode> RowDecode::start(const QByteArray &bytes, qint64 maxPixels)
{
    QSize size;
    JpegCodec::Metadata metadata;
    if (!takes(bytes, maxPixels, &size) || !JpegCodec::metadata(bytes, &metadata))
        return nullptr;
    std::shared_ptr<RowDecode> rows(new RowDecode);
    rows->d = std::make_unique<State>();
    rows->m_image = QImage(size, QImage::Format_RGB32);
    if (rows->m_image.isNull())
        return nullptr;
    ImageMetadata::copy(rows->m_image, metadata.carrier);
    State *state = rows->d.get();
    state->bytes = bytes;
    // Written through this pointer only, so the picture is never detached while it is read.
    uchar *bits = rows->m_image.bits();
    const qsizetype stride = rows->m_image.bytesPerLine();
    const int height = size.height();
    state->thread = std::thread([state, bits, stride, height] {
        bool ok = state->decoder.readHeader(state->bytes) && state->decoder.start();
        int done = 0;
        while (ok && done < height) {
            const int got = state->decoder.read(
                bits + qsizetype(done) * stride, stride, std::min(BandRows, height - done));
            ok = got > 0 && !state->decoder.errors().endedEarly;
            if (ok)
                done += got;
            std::lock_guard lock(state->mutex);
            state->ready = done;
            state->changed.notify_all();
        }
        std::lock_guard lock(state->mutex);
        state->ended = true;
        state->ok = ok && done == height;
        state->changed.notify_all();
    });
    return rows;
}

RowDecode::~RowDecode()
{
    if (d && d->thread.joinable())
        d->thread.join();
}

bool RowDecode::waitFor(int rows) const
{
    std::unique_lock lock(d->mutex);
    d->changed.wait(lock, [&] { return d->ready >= rows || d->ended; });
    return d->ready >= rows;
}

bool RowDecode::finish(QString *reason, bool *incomplete)
{
    {
        std::unique_lock lock(d->mutex);
        d->changed.wait(lock, [&] { return d->ended; });
    }
    if (d->thread.joinable())
        d->thread.join();
    if (!d->ok) {
        if (incomplete)
            *incomplete = d->decoder.errors().endedEarly;
        if (reason)
            *reason = QString::fromLocal8Bit(d->decoder.errors().message);
    }
    return d->ok;
}

Result key(const QByteArray &bytes, const Background &background, const Key &key,
    const Edges::Settings &edges, int quality, QIODevice *device, qint64 maxPixels, int aheadRows,
    const std::shared_ptr<RowDecode> &backgroundRows)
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

    Decoder decoder;
    const auto unreadable = [&](Result::Status status = Result::Unreadable) {
        result.status = status;
        result.incomplete = decoder.errors().endedEarly;
        result.reason = decoder.errors().tooManyScans ? QStringLiteral("too many progressive scans")
                                                      : QString::fromLocal8Bit(decoder.errors().message);
        return result;
    };
    if (!decoder.readHeader(bytes) || !decoder.start())
        return unreadable();

    const qsizetype stride = qsizetype(width) * 4;
    const int margin = edges.mode == Edges::Mode::Clean ? CleanMargin : 0;
    // Decoded rows [first, decoded) of the photo, from rows.data().
    std::vector<uchar> rows;
    int first = 0, decoded = 0, keyedTo = 0;
    std::optional<QRgb> colour = key.colour;

    // The background is fitted while the first bands decode.
    QImage fitted;
    std::atomic<bool> fittedReady { false };
    std::thread fitting([&] {
        fitted = backgroundRows ? backgroundRows->image() : background(size, metadata.carrier.colorSpace());
        fittedReady = true;
    });
    bool fittingJoined = false;
    const bool &fittedJoined = fittingJoined;
    const auto joinFitting = [&] {
        if (!fittingJoined) {
            fitting.join();
            fittingJoined = true;
        }
    };

    Pipe pipe;
    bool encoderStarted = false;
    bool encodeFailed = false;
    QString encodeMessage;
    std::thread encoding;
    const auto startEncoder = [&] {
        encoderStarted = true;
        encoding = std::thread([&] {
            // The keyed picture's own metadata, on a pixel of its format.
            QImage carrier(1, 1, QImage::Format_RGB32);
            carrier.fill(0);
            ImageMetadata::copy(carrier, metadata.carrier);
            Encoder encoder(device);
            const QByteArray head = JpegCodec::header(carrier, quality);
            bool ok = !head.isEmpty() && device->write(head) == head.size()
                && encoder.start(width, height, quality < 0 ? 75 : std::min(quality, 100));
            for (;;) {
                Band band = pipe.take();
                if (ok && band.rows > 0)
                    ok = encoder.write(band.pixels.data() + band.offset, stride, band.rows);
                const bool last = band.last;
                pipe.giveBack(std::move(band.pixels));
                if (!ok)
                    pipe.stop();
                if (last)
                    break;
            }
            if (ok)
                ok = encoder.finish();
            if (!ok) {
                encodeFailed = true;
                encodeMessage = encoder.deviceFailed() ? device->errorString() : encoder.message();
                pipe.stop();
            }
        });
    };
    const auto finishEncoder = [&](bool sendLast) {
        if (!encoderStarted)
            return;
        if (sendLast) {
            Band end;
            end.last = true;
            pipe.put(std::move(end));
        }
        encoding.join();
    };

    while (keyedTo < height) {
        // Decode the next band's rows, and the margin the keying needs beyond them.
        const int want = std::min(height, std::max(keyedTo, decoded) + BandRows + margin);
        if (decoded < want) {
            rows.resize(size_t(want - first) * size_t(stride));
            const int got
                = decoder.read(rows.data() + qsizetype(decoded - first) * stride, stride, want - decoded);
            if (got < 0) {
                joinFitting();
                if (encoderStarted) {
                    Band end;
                    end.last = true;
                    pipe.put(std::move(end));
                    encoding.join();
                }
                return unreadable();
            }
            decoded += got;
        }
        if (decoder.errors().endedEarly) {
            joinFitting();
            finishEncoder(true);
            return unreadable();
        }
        if (!colour) {
            if (decoded <= key.at->y())
                continue; // bands above the key's row wait for it
            const uchar *p = rows.data() + qsizetype(key.at->y() - first) * stride + key.at->x() * 4;
            QRgb pixel;
            std::memcpy(&pixel, p, sizeof pixel);
            colour = pixel | 0xff000000u;
        }
        if (Keying::classify(*colour) == Keying::KeyClass::Neither) {
            joinFitting();
            result.status = Result::Neither;
            result.key = *colour;
            return result;
        }
        // Bands go on decoding while the background is still on its way, up to a few of them.
        if (!fittedJoined && !fittedReady && decoded < height && decoded - keyedTo < aheadRows)
            continue;
        joinFitting();
        if (fitted.isNull() || fitted.size() != size) {
            result.status = Result::Unreadable;
            result.reason = NoMemory;
            finishEncoder(true);
            return result;
        }
        if (!encoderStarted)
            startEncoder();

        // Key every band whose margin below has been decoded.
        while (keyedTo < height && (decoded >= std::min(height, keyedTo + BandRows + margin))) {
            const int bandEnd = std::min(height, keyedTo + BandRows);
            const int from = std::max(first, keyedTo - margin), to = std::min(decoded, bandEnd + margin);
            Band band;
            if (!pipe.spare(band.pixels))
                break; // the encoder has stopped: its reason follows
            band.pixels.resize(size_t(to - from) * size_t(stride));
            const QImage src(rows.data() + qsizetype(from - first) * stride, width, to - from, stride,
                QImage::Format_RGB32);
            // The background's rows this band is keyed against, once they are decoded.
            if (backgroundRows && !backgroundRows->waitFor(to)) {
                result.status = Result::Unreadable;
                result.reason = QStringLiteral("the background could not be read");
                pipe.giveBack(std::move(band.pixels));
                finishEncoder(true);
                return result;
            }
            const QImage bkg(
                fitted.constScanLine(from), width, to - from, fitted.bytesPerLine(), fitted.format());
            QImage dst(band.pixels.data(), width, to - from, stride, QImage::Format_RGB32);
            if (!Edges::key(src, bkg, *colour, dst, edges, 1) || dst.constBits() != band.pixels.data()) {
                result.status = Result::Unreadable;
                result.reason = NoMemory;
                pipe.giveBack(std::move(band.pixels));
                finishEncoder(true);
                return result;
            }
            band.offset = qsizetype(keyedTo - from) * stride;
            band.rows = bandEnd - keyedTo;
            band.last = bandEnd == height;
            keyedTo = bandEnd;
            pipe.put(std::move(band));
        }
        if (pipe.stopped())
            break;
        // Rows no later band needs as its margin go.
        const int keep = std::max(first, keyedTo - margin);
        if (keep > first) {
            std::memmove(rows.data(), rows.data() + qsizetype(keep - first) * stride,
                size_t(decoded - keep) * size_t(stride));
            rows.resize(size_t(decoded - keep) * size_t(stride));
            first = keep;
        }
    }
    joinFitting();
    if (keyedTo < height) {
        // The encoder stopped early; it has been told nothing more comes.
        finishEncoder(true);
    } else {
        finishEncoder(false);
    }
    if (encodeFailed) {
        result.status = Result::WriteFailed;
        result.reason = encodeMessage;
        return result;
    }
    result.status = Result::Written;
    result.key = *colour;
    return result;
}

} // namespace JpegStream
