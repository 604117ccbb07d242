// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/codecs/jpegwriter.h"

#include "core/codecs/inorder.h"
#include "core/files/messages.h"

#include <QIODevice>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

// After jpeglib.h, which it needs.
#include <jerror.h>

namespace JpegWriter {
namespace {

constexpr int MaxBandRows = 128;
// A band of fewer pixels costs more in setting up its encoder and in its restart marker than
// it gains from another thread.
constexpr qint64 BandPixels = 1 << 18;
// The most MCUs a restart interval counts.
constexpr int MaxInterval = 65535;

QSize mcuOf(Sampling sampling)
{
    switch (sampling) {
    case Sampling::Yuv420:
        return QSize(16, 16);
    case Sampling::Yuv422:
        return QSize(16, 8);
    case Sampling::Yuv444:
    case Sampling::Grey:
        break;
    }
    return QSize(8, 8);
}

int mcusAcross(int width, Sampling sampling)
{
    const int mcu = mcuOf(sampling).width();
    return (width + mcu - 1) / mcu;
}

// libjpeg reports failures by calling error_exit, which must not return; it jumps back to the
// call that started the failed step. Only plain data lies between the two.
struct Errors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool noMemory;
};

void errorExit(j_common_ptr cinfo)
{
    auto *e = reinterpret_cast<Errors *>(cinfo->err);
    e->noMemory = cinfo->err->msg_code == JERR_OUT_OF_MEMORY;
    cinfo->err->format_message(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

void quiet(j_common_ptr, int)
{
}

// A band's file, into a growing array.
struct Output {
    jpeg_destination_mgr mgr;
    QByteArray *bytes;
};

void initOutput(j_compress_ptr cinfo)
{
    auto *out = reinterpret_cast<Output *>(cinfo->dest);
    out->mgr.next_output_byte = reinterpret_cast<JOCTET *>(out->bytes->data());
    out->mgr.free_in_buffer = size_t(out->bytes->size());
}

boolean growOutput(j_compress_ptr cinfo)
{
    auto *out = reinterpret_cast<Output *>(cinfo->dest);
    const qsizetype used = out->bytes->size();
    try {
        out->bytes->resize(used * 2);
    } catch (const std::bad_alloc &) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    out->mgr.next_output_byte = reinterpret_cast<JOCTET *>(out->bytes->data()) + used;
    out->mgr.free_in_buffer = size_t(out->bytes->size() - used);
    return TRUE;
}

void termOutput(j_compress_ptr cinfo)
{
    auto *out = reinterpret_cast<Output *>(cinfo->dest);
    out->bytes->resize(out->bytes->size() - qsizetype(out->mgr.free_in_buffer));
}

struct Settings {
    int width = 0;
    int height = 0;
    int quality = 75;
    Sampling sampling = Sampling::Yuv420;
    int bandRows = MaxBandRows;
    int restartInterval = 0; ///< 0 for a picture of one band
};

struct Piece {
    const uchar *rows = nullptr;
    qsizetype stride = 0;
    int index = 0;
    int count = 0;
    std::shared_ptr<void> keep;
};

// One thread's compressor, which encodes each band as a picture of its own.
class Coder
{
public:
    Coder()
    {
        jpeg_std_error(&m_errors.mgr);
        m_errors.mgr.error_exit = errorExit;
        m_errors.mgr.emit_message = quiet;
        m_errors.message[0] = '\0';
        m_errors.noMemory = false;
        m_c.err = &m_errors.mgr;
        // libjpeg's own memory runs out here, outside any call that could take its jump.
        if (setjmp(m_errors.jump))
            throw std::bad_alloc();
        jpeg_create_compress(&m_c);
        m_output.mgr.init_destination = initOutput;
        m_output.mgr.empty_output_buffer = growOutput;
        m_output.mgr.term_destination = termOutput;
        m_c.dest = &m_output.mgr;
    }
    ~Coder() { jpeg_destroy_compress(&m_c); }
    Coder(const Coder &) = delete;
    Coder &operator=(const Coder &) = delete;

    /// `piece` as a file of its own in `bytes`; the reason on failure, with `failure` set.
    QString encode(const Settings &s, const Piece &piece, QByteArray &bytes, Failure *failure)
    {
        // Filled before the jump point: nothing in this frame needs destroying when libjpeg
        // jumps back.
        m_rows.resize(size_t(piece.count));
        for (int i = 0; i < piece.count; ++i)
            m_rows[size_t(i)] = const_cast<JSAMPROW>(piece.rows + i * piece.stride);
        bytes.resize(std::max<qsizetype>(1 << 16, qsizetype(s.width) * piece.count / 4));
        m_output.bytes = &bytes;
        if (!compress(s, piece.count)) {
            jpeg_abort_compress(&m_c);
            *failure = m_errors.noMemory ? Failure::Memory : Failure::Library;
            return m_errors.noMemory ? Messages::notEnoughMemory() : QString::fromLocal8Bit(m_errors.message);
        }
        return QString();
    }

private:
    // The settings TurboJPEG applies for its whole-picture call (the quality's tables, the
    // accurate DCT, the sampling), in its order.
    bool compress(const Settings &s, int rows)
    {
        if (setjmp(m_errors.jump))
            return false;
        m_c.image_width = JDIMENSION(s.width);
        m_c.image_height = JDIMENSION(rows);
        m_c.in_color_space = JCS_EXT_BGRX;
        m_c.input_components = 4;
        jpeg_set_defaults(&m_c);
        jpeg_set_quality(&m_c, s.quality, TRUE);
        m_c.dct_method = JDCT_ISLOW;
        const QSize mcu = mcuOf(s.sampling);
        if (s.sampling == Sampling::Grey) {
            jpeg_set_colorspace(&m_c, JCS_GRAYSCALE);
        } else {
            jpeg_set_colorspace(&m_c, JCS_YCbCr);
            m_c.comp_info[0].h_samp_factor = mcu.width() / 8;
            m_c.comp_info[0].v_samp_factor = mcu.height() / 8;
            for (int i = 1; i < 3; ++i)
                m_c.comp_info[i].h_samp_factor = m_c.comp_info[i].v_samp_factor = 1;
        }
        m_c.write_JFIF_header = FALSE;
        m_c.write_Adobe_marker = FALSE;
        m_c.restart_interval = unsigned(s.restartInterval);
        jpeg_start_compress(&m_c, TRUE);
        int done = 0;
        while (done < rows)
            done += int(jpeg_write_scanlines(&m_c, m_rows.data() + done, JDIMENSION(rows - done)));
        jpeg_finish_compress(&m_c);
        return true;
    }

    Errors m_errors;
    jpeg_compress_struct m_c {};
    Output m_output {};
    std::vector<JSAMPROW> m_rows;
};

// Where a band's file has its frame's height and its entropy-coded data: after the start of
// image, the tables, the frame and the scan's header, which libjpeg writes plainly. False when
// it did not.
bool findScan(const QByteArray &bytes, qsizetype *heightAt, qsizetype *dataAt)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[size - 2] != 0xFF || p[size - 1] != 0xD9)
        return false;
    *heightAt = -1;
    for (qsizetype at = 2; at + 4 <= size && p[at] == 0xFF;) {
        const int marker = p[at + 1];
        const qsizetype end = at + 2 + (p[at + 2] << 8 | p[at + 3]);
        if (end > size - 2)
            return false;
        if (marker == 0xC0)
            *heightAt = at + 5;
        if (marker == 0xDA) {
            *dataAt = end;
            return *heightAt > 0;
        }
        at = end;
    }
    return false;
}

} // namespace

int bandRows(int width, Sampling sampling)
{
    const int mcuRows = mcuOf(sampling).height();
    int rows = MaxBandRows;
    while (rows > 16 && qint64(rows / 2) * width >= BandPixels)
        rows /= 2;
    while (rows > mcuRows && qint64(mcusAcross(width, sampling)) * (rows / mcuRows) > MaxInterval)
        rows /= 2;
    return rows;
}

struct Writer::State {
    QIODevice *device = nullptr;
    QByteArray head;
    Settings settings;
    int rowsGiven = 0;
    int pieces = 0;
    std::atomic<Failure> failure { Failure::None };
    QString reason;
    std::unique_ptr<InOrder<Piece, Coder>> order;

    void failed(Failure kind)
    {
        Failure none = Failure::None;
        failure.compare_exchange_strong(none, kind);
    }

    // The band's file cut to what the joined file takes of it: the first band's tables, frame
    // (of the whole picture's height) and scan header with its data; the later bands' data,
    // each behind the restart marker that ends the band before.
    QString encode(Coder &coder, Piece &piece, QByteArray &out)
    {
        Failure kind = Failure::None;
        QByteArray bytes;
        QString reason;
        try {
            reason = coder.encode(settings, piece, bytes, &kind);
        } catch (const std::bad_alloc &) {
            kind = Failure::Memory;
            reason = Messages::notEnoughMemory();
        }
        if (!reason.isEmpty()) {
            failed(kind);
            return reason;
        }
        qsizetype heightAt = 0, dataAt = 0;
        if (!findScan(bytes, &heightAt, &dataAt)) {
            failed(Failure::Library);
            return QStringLiteral("the encoder wrote an unexpected layout");
        }
        if (piece.index == 0) {
            bytes[heightAt] = char(settings.height >> 8);
            bytes[heightAt + 1] = char(settings.height);
            out.reserve(head.size() + bytes.size());
            out.append(head);
            out.append(bytes.constData() + 2, bytes.size() - 4);
        } else {
            out.reserve(2 + bytes.size() - dataAt);
            out.append(char(0xFF));
            out.append(char(0xD0 + ((piece.index - 1) & 7)));
            out.append(bytes.constData() + dataAt, bytes.size() - 2 - dataAt);
        }
        return QString();
    }

    QString write(const QByteArray &bytes)
    {
        if (device->write(bytes) == bytes.size())
            return QString();
        failed(Failure::Device);
        return device->errorString().isEmpty() ? QStringLiteral("the picture could not be written")
                                               : device->errorString();
    }
};

Writer::Writer(
    QIODevice *device, const QByteArray &head, QSize size, int quality, Sampling sampling, int threads)
    : d(std::make_unique<State>())
{
    d->device = device;
    d->head = head;
    Settings &s = d->settings;
    s.width = size.width();
    s.height = size.height();
    s.quality = std::clamp(quality, 0, 100);
    s.sampling = sampling;
    s.bandRows = bandRows(s.width, sampling);
    if (s.height > s.bandRows)
        s.restartInterval = mcusAcross(s.width, sampling) * (s.bandRows / mcuOf(sampling).height());
    // One thread encodes each band as it comes, holding none back; more keep a few bands each.
    const int bands = (s.height + s.bandRows - 1) / s.bandRows;
    threads = std::max(1, std::min(threads, bands));
    State *state = d.get();
    d->order = std::make_unique<InOrder<Piece, Coder>>(
        threads, threads == 1 ? 1 : 2 * threads,
        [state](Coder &coder, Piece &piece, QByteArray &out) { return state->encode(coder, piece, out); },
        [state](QByteArray &bytes) { return state->write(bytes); });
}

Writer::~Writer() = default;

bool Writer::write(const uchar *rows, qsizetype stride, int count, const std::shared_ptr<void> &keep)
{
    Settings &s = d->settings;
    if (!d->reason.isEmpty())
        return false;
    // Each band would encode, but the frame could not say the picture's size.
    if (s.width > JPEG_MAX_DIMENSION || s.height > JPEG_MAX_DIMENSION) {
        d->failed(Failure::Library);
        d->reason = QStringLiteral("the picture is larger than JPEG allows (%1 × %1 pixels)")
                        .arg(JPEG_MAX_DIMENSION);
        return false;
    }
    if (count <= 0 || d->rowsGiven + count > s.height || d->rowsGiven % s.bandRows != 0) {
        d->failed(Failure::Library);
        d->reason = QStringLiteral("the rows do not come in whole bands");
        return false;
    }
    for (int y = 0; y < count; y += s.bandRows) {
        Piece piece;
        piece.rows = rows + y * stride;
        piece.stride = stride;
        piece.index = d->pieces++;
        piece.count = std::min(s.bandRows, count - y);
        piece.keep = keep;
        bool added = false;
        try {
            added = d->order->add(std::move(piece));
        } catch (const std::bad_alloc &) {
            d->failed(Failure::Memory);
            d->reason = Messages::notEnoughMemory();
            return false;
        }
        if (!added) {
            d->reason = d->order->error();
            return false;
        }
    }
    d->rowsGiven += count;
    return true;
}

bool Writer::finish()
{
    if (!d->reason.isEmpty())
        return false;
    if (d->rowsGiven != d->settings.height) {
        d->failed(Failure::Library);
        d->reason = QStringLiteral("the picture is not complete");
        return false;
    }
    if (!d->order->finish()) {
        d->reason = d->order->error();
        return false;
    }
    d->reason = d->write(QByteArray("\xFF\xD9", 2));
    return d->reason.isEmpty();
}

Failure Writer::failure() const
{
    // A thread's compressor that could not be made is the one failure without its own mark.
    if (d->failure == Failure::None && !d->reason.isEmpty())
        return Failure::Memory;
    return d->failure;
}

QString Writer::error() const
{
    return d->reason;
}

} // namespace JpegWriter
