// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/codecs/jpegcodec.h"

#include "core/base/bigbuffer.h"
#include "core/base/imagemetadata.h"
#include "core/codecs/jpegwriter.h"
#include "core/codecs/photoformat.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QMap>
#include <QTransform>

#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace JpegCodec {
namespace {

struct HandleCloser {
    void operator()(void *handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct BufferFree {
    void operator()(unsigned char *buffer) const { tjFree(buffer); }
};

bool isAppOrComment(int marker)
{
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Walks the marker segments after SOI, calling `segment(marker, start, end)` for each, and returns
// the offset of the first marker for which `stopAt` holds; -1 when the stream is not laid out as
// plainly as expected (junk between segments, a length past the end), which is left to Qt.
template <typename Segment, typename Stop>
qsizetype walkSegments(const QByteArray &bytes, Segment segment, Stop stopAt)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return -1;
    qsizetype at = 2;
    for (;;) {
        if (at >= size || p[at] != 0xFF)
            return -1;
        while (at < size && p[at] == 0xFF) // fill bytes before the marker
            ++at;
        if (at >= size)
            return -1;
        const int marker = p[at++];
        const qsizetype start = at - 2;
        if (stopAt(marker))
            return start;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9) || marker == 0x00)
            return -1; // no tables before these in any file worth a fast path
        if (at + 2 > size)
            return -1;
        const qsizetype length = p[at] << 8 | p[at + 1];
        if (length < 2 || at + length > size)
            return -1;
        at += length;
        segment(marker, start, at);
    }
}

// Where the tables begin: the first marker after SOI that is neither APPn nor COM.
qsizetype tablesOffset(const QByteArray &bytes)
{
    return walkSegments(
        bytes, [](int, qsizetype, qsizetype) {}, [](int m) { return !isAppOrComment(m); });
}

// An 8 × 8 grey frame without its header: tables, frame, scan, end. Put behind a photo's own
// APPn and COM segments it makes a tiny JPEG that Qt reads for the photo's metadata.
const QByteArray &blankFrame()
{
    static const QByteArray frame = [] {
        const Handle handle(tjInitCompress());
        unsigned char grey[64] = {};
        unsigned char *out = nullptr;
        unsigned long size = 0;
        if (!handle
            || tjCompress2(handle.get(), grey, 8, 8, 8, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 75, 0) != 0) {
            tjFree(out);
            return QByteArray();
        }
        const std::unique_ptr<unsigned char, BufferFree> owned(out);
        const QByteArray whole(reinterpret_cast<const char *>(out), qsizetype(size));
        const qsizetype at = tablesOffset(whole);
        return at < 0 ? QByteArray() : whole.mid(at);
    }();
    return frame;
}

// Read by Qt itself from the photo's own APPn and COM segments, so they cannot differ from a
// full decode by Qt.
bool readMetadata(const QByteArray &bytes, Metadata *out)
{
    const QByteArray &frame = blankFrame();
    if (frame.isEmpty())
        return false;
    QByteArray header("\xFF\xD8", 2);
    const qsizetype end = walkSegments(
        bytes,
        [&](int marker, qsizetype start, qsizetype stop) {
            if (isAppOrComment(marker))
                header.append(bytes.constData() + start, stop - start);
        },
        [](int m) { return m == 0xDA; });
    if (end < 0)
        return false;
    header += frame;
    QBuffer buffer(&header);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false);
    // Unturned: Qt's turn drops the colour space (Qt 6.4), and the carrier is a blank frame.
    reader.setAutoTransform(false);
    out->turn = reader.transformation();
    out->carrier = reader.read();
    return !out->carrier.isNull();
}

// Qt's reader turns CMYK into RGB with this formula (the inverted CMYK Adobe software writes).
void cmykToRgb32(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        uchar *p = image.scanLine(y);
        auto *out = reinterpret_cast<QRgb *>(p);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const int k = p[3];
            out[x] = qRgb(k * p[0] / 255, k * p[1] / 255, k * p[2] / 255);
        }
    }
}

// A JPEG whose header TurboJPEG accepts, within the pixel cap and in a colour space it decodes as
// Qt would, with its metadata read; anything else is left to Qt.
struct Opened {
    Handle handle;
    int width = 0;
    int height = 0;
    bool cmyk = false;
    Metadata metadata;
};

bool open(const QByteArray &bytes, qint64 maxPixels, bool allowCmyk, Opened *out)
{
    out->handle.reset(tjInitDecompress());
    if (!out->handle)
        return false;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    int subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(out->handle.get(), data, static_cast<unsigned long>(bytes.size()), &out->width,
            &out->height, &subsampling, &colourSpace)
        != 0)
        return false;
    if (out->width <= 0 || out->height <= 0 || qint64(out->width) * out->height > maxPixels)
        return false;
    out->cmyk = colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK;
    if (out->cmyk ? !allowCmyk
                  : colourSpace != TJCS_GRAY && colourSpace != TJCS_RGB && colourSpace != TJCS_YCbCr)
        return false;
    return readMetadata(bytes, &out->metadata);
}

enum class Outcome { Decoded, LeftToQt, CutShort, Corrupt, TooManyScans };

// ---- reading a stream, every warning counted ------------------------------------------------

// libjpeg-turbo decodes Huffman codes on a fast path while a whole MCU's bytes lie in its input
// buffer, and that path takes a bad code for a zero without a word. Handed over in pieces
// smaller than that, every code goes through the checked path, a few per cent slower, so a bad
// one is warned about like any other damage. Otherwise jpeg_mem_src's equal.
struct ChunkSource {
    jpeg_source_mgr pub;
    const JOCTET *data;
    size_t size;
    size_t at; ///< where the next piece starts
};

constexpr size_t ChunkBytes = 256;

void chunkStart(j_decompress_ptr)
{
}

boolean chunkFill(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<ChunkSource *>(cinfo->src);
    static const JOCTET end[2] = { 0xFF, JPEG_EOI };
    if (source->at >= source->size) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->pub.next_input_byte = end;
        source->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    const size_t piece = std::min(ChunkBytes, source->size - source->at);
    source->pub.next_input_byte = source->data + source->at;
    source->pub.bytes_in_buffer = piece;
    source->at += piece;
    return TRUE;
}

void chunkSkip(j_decompress_ptr cinfo, long count)
{
    auto *source = reinterpret_cast<ChunkSource *>(cinfo->src);
    if (count <= 0)
        return;
    if (size_t(count) <= source->pub.bytes_in_buffer) {
        source->pub.next_input_byte += count;
        source->pub.bytes_in_buffer -= size_t(count);
        return;
    }
    const size_t beyond = size_t(count) - source->pub.bytes_in_buffer;
    source->at = beyond >= source->size - source->at ? source->size : source->at + beyond;
    source->pub.bytes_in_buffer = 0;
}

void chunkEnd(j_decompress_ptr)
{
}

// libjpeg's errors jump back to the call that started the failed step; only plain data lies
// between. Each warning is noted, none is printed.
struct ReadErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    Warnings warnings;
    bool tooManyScans = false;
};

void readFailed(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ReadErrors *>(cinfo->err)->jump, 1);
}

void readWarning(j_common_ptr cinfo, int level)
{
    if (level < 0)
        reinterpret_cast<ReadErrors *>(cinfo->err)->warnings.note(cinfo);
}

// A file of endless scans is stopped at the limit the loader counts them against.
void limitScans(j_common_ptr cinfo)
{
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > Photo::Format::MaxJpegScans) {
        auto *errors = reinterpret_cast<ReadErrors *>(cinfo->err);
        errors->tooManyScans = true;
        std::longjmp(errors->jump, 1);
    }
}

// A decompressor reading `bytes` in pieces, warnings noted, scans limited.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
    {
        jpeg_std_error(&m_errors.manager);
        m_errors.manager.error_exit = readFailed;
        m_errors.manager.emit_message = readWarning;
        m_cinfo.err = &m_errors.manager;
        // libjpeg's own memory runs out here, outside any call that could take its jump.
        if (setjmp(m_errors.jump))
            throw std::bad_alloc();
        jpeg_create_decompress(&m_cinfo);
        readInChunks(&m_cinfo, bytes);
        m_progress.progress_monitor = limitScans;
        m_cinfo.progress = &m_progress;
    }
    ~Reader() { jpeg_destroy_decompress(&m_cinfo); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Decodes the whole picture in `space` into `image`'s rows, or, with a null image, a row
    // at a time into a buffer of its own; false on an error.
    bool read(J_COLOR_SPACE space, QImage *image)
    {
        if (setjmp(m_errors.jump))
            return false;
        jpeg_read_header(&m_cinfo, TRUE);
        m_cinfo.out_color_space = space;
        jpeg_start_decompress(&m_cinfo);
        if (image) {
            if (int(m_cinfo.output_width) != image->width() || int(m_cinfo.output_height) != image->height())
                return false;
            while (m_cinfo.output_scanline < m_cinfo.output_height) {
                JSAMPROW rows[8];
                const int ask = int(std::min<JDIMENSION>(8, m_cinfo.output_height - m_cinfo.output_scanline));
                for (int i = 0; i < ask; ++i)
                    rows[i] = image->scanLine(int(m_cinfo.output_scanline) + i);
                jpeg_read_scanlines(&m_cinfo, rows, JDIMENSION(ask));
            }
        } else {
            // Rows passed over are decoded no further than their entropy-coded data.
            m_row.resize(size_t(m_cinfo.output_width) * size_t(m_cinfo.output_components));
            if (m_cinfo.output_height > 1)
                jpeg_skip_scanlines(&m_cinfo, m_cinfo.output_height - 1);
            JSAMPROW rows[1] = { m_row.data() };
            while (m_cinfo.output_scanline < m_cinfo.output_height)
                jpeg_read_scanlines(&m_cinfo, rows, 1);
        }
        jpeg_finish_decompress(&m_cinfo);
        return true;
    }

    const ReadErrors &errors() const { return m_errors; }

private:
    ReadErrors m_errors;
    jpeg_decompress_struct m_cinfo {};
    jpeg_progress_mgr m_progress {};
    std::vector<JSAMPLE> m_row;
};

// The whole picture into `image`: the pixels TurboJPEG's decode gives (the library's defaults,
// the accurate integer DCT and smooth upsampling, which Qt's reader also uses), with every
// warning counted. Corrupt data fails the photo; data that runs out before the picture does is
// the file cut short, even with an end marker after it. An error leaves the file to Qt, whose
// verdict then stands, unless it is the scan limit (Qt's reader has none).
Outcome decompressWhole(const QByteArray &bytes, QImage &image, bool cmyk)
{
    Reader reader(bytes);
    const bool read = reader.read(cmyk ? JCS_CMYK : JCS_EXT_BGRX, &image);
    const ReadErrors &errors = reader.errors();
    if (errors.tooManyScans)
        return Outcome::TooManyScans;
    if (!read)
        return Outcome::LeftToQt;
    return errors.warnings.corrupt ? Outcome::Corrupt
        : errors.warnings.cutShort ? Outcome::CutShort
                                   : Outcome::Decoded;
}

// The reduced picture, through TurboJPEG's scaled decode. Only ever shown until the whole decode,
// with all its checks, replaces it: warnings keep the picture.
Outcome decompressReduced(const Opened &jpeg, const QByteArray &bytes, QImage &image)
{
    static_assert(Photo::Format::MaxJpegScans == 500, "TJFLAG_LIMITSCANS stops at 500 scans");
    if (tjDecompress2(jpeg.handle.get(), reinterpret_cast<const unsigned char *>(bytes.constData()),
            static_cast<unsigned long>(bytes.size()), image.bits(), image.width(), int(image.bytesPerLine()),
            image.height(), TJPF_BGRX, TJFLAG_LIMITSCANS)
        == 0)
        return Outcome::Decoded;
    const QByteArray message = QByteArray(tjGetErrorStr2(jpeg.handle.get())).toLower();
    if (message.contains("more than") && message.contains("scans"))
        return Outcome::TooManyScans;
    return tjGetErrorCode(jpeg.handle.get()) == TJERR_WARNING ? Outcome::Decoded : Outcome::LeftToQt;
}

bool tooManyScans(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    int scans = 0;
    Photo::Format::shapeOf("jpeg", buffer, &scans);
    return scans > Photo::Format::MaxJpegScans;
}

// ---- the header Qt's writer gives a colour picture -------------------------------------------
// Qt's writer is found by loading each image plugin in turn until one writes JPEG (WebP, TIFF,
// MNG... and their libraries first, milliseconds in every run). The same markers are written
// here through the same library, in Qt's order: its JFIF resolution, each text as a comment,
// then the ICC profile.

// libjpeg's errors jump back to the call that started the header; only plain data lies between.
struct HeaderErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void headerFailed(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<HeaderErrors *>(cinfo->err)->jump, 1);
}

void headerWarning(j_common_ptr, int)
{
}

// The markers go into a buffer sized for them; the tables, which would come next, are never
// written.
void headerStart(j_compress_ptr)
{
}

boolean headerFull(j_compress_ptr)
{
    return FALSE; // sized for every marker: suspending is libjpeg's error
}

void headerEnd(j_compress_ptr)
{
}

// A colour picture's resolution as Qt's writer puts it: in whole dots per inch where those
// round more closely than dots per centimetre.
void setDensity(jpeg_compress_struct &cinfo, const QImage &carrier)
{
    const int x = carrier.dotsPerMeterX(), y = carrier.dotsPerMeterY();
    const qreal diffInch
        = qAbs(x * 2.54 / 100. - qRound(x * 2.54 / 100.)) + qAbs(y * 2.54 / 100. - qRound(y * 2.54 / 100.));
    const qreal diffCm = (qAbs(x / 100. - qRound(x / 100.)) + qAbs(y / 100. - qRound(y / 100.))) * 2.54;
    if (diffInch < diffCm) {
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(qRound(x * 2.54 / 100.));
        cinfo.Y_density = UINT16(qRound(y * 2.54 / 100.));
    } else {
        cinfo.density_unit = 2;
        cinfo.X_density = UINT16((x + 50) / 100);
        cinfo.Y_density = UINT16((y + 50) / 100);
    }
}

// Writes SOI, JFIF and `markers` to the destination; false on a library error. Nothing here needs
// destroying when libjpeg jumps out.
bool writeMarkers(jpeg_compress_struct &cinfo, HeaderErrors &errors, const QImage &carrier, int quality,
    const QList<QPair<int, QByteArray>> &markers)
{
    if (setjmp(errors.jump))
        return false;
    cinfo.image_width = 1;
    cinfo.image_height = 1;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    setDensity(cinfo, carrier);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (const QPair<int, QByteArray> &marker : markers)
        jpeg_write_marker(&cinfo, marker.first, reinterpret_cast<const JOCTET *>(marker.second.constData()),
            unsigned(marker.second.size()));
    return true;
}

QByteArray colourHeader(const QImage &carrier, int quality)
{
    constexpr int MaxMarker = 65533;
    QList<QPair<int, QByteArray>> markers;
    // Each text as "key: value", keys in order, as Qt collects them; an empty key is not written.
    const QStringList keys = carrier.textKeys();
    QMap<QString, QString> texts;
    for (const QString &key : keys)
        if (!key.isEmpty())
            texts.insert(key, carrier.text(key));
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        QByteArray comment = it.key().toUtf8() + ": " + it.value().toUtf8();
        if (comment.size() > MaxMarker)
            comment.truncate(MaxMarker);
        markers.append({ JPEG_COM, comment });
    }
    const QByteArray icc = carrier.colorSpace().iccProfile();
    const QByteArray signature("ICC_PROFILE", 12);
    constexpr int MaxIccChunk = MaxMarker - (12 + 2);
    const int chunks = int((icc.size() + MaxIccChunk - 1) / MaxIccChunk);
    if (chunks > 255)
        return QByteArray(); // past what a marker's count holds: Qt's own writer decides
    for (int chunk = 0; chunk < chunks; ++chunk)
        markers.append({ JPEG_APP0 + 2,
            signature + char(chunk + 1) + char(chunks)
                + icc.mid(qsizetype(chunk) * MaxIccChunk, MaxIccChunk) });

    // SOI, JFIF, the markers, and a byte to spare: libjpeg asks for more room as soon as the
    // last is taken.
    qsizetype size = 2 + 18 + 1;
    for (const QPair<int, QByteArray> &marker : markers)
        size += 4 + marker.second.size();
    QByteArray header(size, Qt::Uninitialized);
    HeaderErrors errors;
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = headerFailed;
    errors.manager.emit_message = headerWarning;
    jpeg_destination_mgr buffer {};
    buffer.init_destination = headerStart;
    buffer.empty_output_buffer = headerFull;
    buffer.term_destination = headerEnd;
    buffer.next_output_byte = reinterpret_cast<JOCTET *>(header.data());
    buffer.free_in_buffer = size_t(size);
    jpeg_compress_struct cinfo {};
    cinfo.err = &errors.manager;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &buffer;
    const bool written
        = writeMarkers(cinfo, errors, carrier, quality < 0 ? 75 : std::min(quality, 100), markers);
    const size_t left = buffer.free_in_buffer;
    jpeg_destroy_compress(&cinfo);
    if (!written)
        return QByteArray();
    header.truncate(size - qsizetype(left));
    return header;
}
} // namespace

void Warnings::note(const jpeg_common_struct *cinfo)
{
    const jpeg_error_mgr *err = cinfo->err;
    const int marker
        = cinfo->is_decompressor ? reinterpret_cast<const jpeg_decompress_struct *>(cinfo)->unread_marker : 0;
    switch (err->msg_code) {
    case JWRN_JPEG_EOF:
        cutShort = true;
        break;
    case JWRN_HIT_MARKER:
        // Data that stops at the end marker ran out there; one that stops at any other marker
        // (a restart out of place, a stray marker made of damaged bytes) is corrupt.
        if (marker == 0xD9)
            cutShort = true;
        else
            corrupt = corrupt || !cutShort;
        break;
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        corrupt = corrupt || !cutShort;
        break;
    default:
        break;
    }
}

void readInChunks(jpeg_decompress_struct *cinfo, const QByteArray &bytes)
{
    if (!cinfo->src)
        cinfo->src = static_cast<jpeg_source_mgr *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(ChunkSource)));
    auto *source = reinterpret_cast<ChunkSource *>(cinfo->src);
    source->pub.init_source = chunkStart;
    source->pub.fill_input_buffer = chunkFill;
    source->pub.skip_input_data = chunkSkip;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = chunkEnd;
    source->pub.bytes_in_buffer = 0;
    source->pub.next_input_byte = nullptr;
    source->data = reinterpret_cast<const JOCTET *>(bytes.constData());
    source->size = size_t(bytes.size());
    source->at = 0;
}

Warnings warningsOf(const QByteArray &bytes)
{
    try {
        Reader reader(bytes);
        reader.read(JCS_EXT_BGRX, nullptr);
        return reader.errors().warnings;
    } catch (const std::bad_alloc &) {
        return Warnings(); // no memory to look: the caller's decode stands
    }
}

QImage decode(const QByteArray &bytes, qint64 maxPixels, Refusal *refusal)
{
    if (refusal)
        *refusal = Refusal::None;
    Opened jpeg;
    if (!open(bytes, maxPixels, true, &jpeg))
        return QImage();
    QImage image = BigBuffer::rgb32(jpeg.width, jpeg.height);
    if (image.isNull())
        return QImage();
    switch (decompressWhole(bytes, image, jpeg.cmyk)) {
    case Outcome::Decoded:
        break;
    case Outcome::LeftToQt:
        return QImage();
    case Outcome::CutShort:
        if (refusal)
            *refusal = Refusal::CutShort;
        return QImage();
    case Outcome::Corrupt:
        if (refusal)
            *refusal = Refusal::Corrupt;
        return QImage();
    case Outcome::TooManyScans:
        if (refusal)
            *refusal = Refusal::TooManyScans;
        return QImage();
    }
    if (jpeg.cmyk)
        cmykToRgb32(image);
    image = turned(std::move(image), jpeg.metadata.turn);
    ImageMetadata::copy(image, jpeg.metadata.carrier);
    return image;
}

QImage turned(QImage image, QImageIOHandler::Transformations turn)
{
    if (turn == QImageIOHandler::TransformationNone)
        return image;
    const QColorSpace space = image.colorSpace();
    if (turn == QImageIOHandler::TransformationRotate270) {
        image = image.transformed(QTransform().rotate(270));
    } else {
        image = image.mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
            turn.testFlag(QImageIOHandler::TransformationFlip));
        if (turn.testFlag(QImageIOHandler::TransformationRotate90))
            image = image.transformed(QTransform().rotate(90));
    }
    image.setColorSpace(space);
    return image;
}

QImage decodeReduced(const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize)
{
    Opened jpeg;
    if (!open(bytes, maxPixels, false, &jpeg) || tooManyScans(bytes))
        return QImage();
    const bool sidesSwap = jpeg.metadata.turn.testFlag(QImageIOHandler::TransformationRotate90);
    const QSize stored = sidesSwap ? atLeast.transposed() : atLeast;
    int denom = 1;
    while (denom < 8 && TJSCALED(jpeg.width, (tjscalingfactor { 1, denom * 2 })) >= stored.width()
        && TJSCALED(jpeg.height, (tjscalingfactor { 1, denom * 2 })) >= stored.height())
        denom *= 2;
    const tjscalingfactor factor { 1, denom };
    QImage image(TJSCALED(jpeg.width, factor), TJSCALED(jpeg.height, factor), QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    const Outcome outcome = decompressReduced(jpeg, bytes, image);
    if (outcome == Outcome::LeftToQt || outcome == Outcome::TooManyScans)
        return QImage();
    if (fullSize)
        *fullSize = sidesSwap ? QSize(jpeg.height, jpeg.width) : QSize(jpeg.width, jpeg.height);
    return turned(std::move(image), jpeg.metadata.turn);
}

bool metadata(const QByteArray &bytes, Metadata *out)
{
    return readMetadata(bytes, out);
}

QByteArray header(const QImage &carrier, int quality)
{
    if (carrier.format() == QImage::Format_RGB32 || carrier.format() == QImage::Format_ARGB32) {
        QByteArray header = colourHeader(carrier, quality);
        if (!header.isEmpty())
            return header;
    }
    // Written by Qt for a one-pixel copy that carries the same metadata; it ends where the
    // tables begin.
    QByteArray header;
    {
        QBuffer buffer(&header);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality < 0 ? 75 : std::min(quality, 100));
        if (!writer.write(carrier.copy(0, 0, 1, 1)))
            return QByteArray();
    }
    const qsizetype headerEnd = tablesOffset(header);
    if (headerEnd < 0)
        return QByteArray();
    header.truncate(headerEnd);
    return header;
}

bool write(const QImage &image, int quality, QIODevice *device, int threads, bool *handled, QString *reason)
{
    *handled = false;
    if (image.isNull() || (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32))
        return false;
    // Past what a JPEG frame holds Qt's writer gives its own reason, as it did.
    if (image.width() > JPEG_MAX_DIMENSION || image.height() > JPEG_MAX_DIMENSION)
        return false;
    const int q = quality < 0 ? 75 : std::min(quality, 100);
    // The header (JFIF resolution, text comments, ICC profile) is Qt's own.
    const QByteArray head = header(image, q);
    if (head.isEmpty())
        return false;
    *handled = true;
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // Qt's writer: 4:2:0 and the accurate DCT.
    JpegWriter::Writer writer(device, head, image.size(), q, JpegWriter::Sampling::Yuv420, threads);
    if (writer.write(image.constBits(), image.bytesPerLine(), image.height()) && writer.finish())
        return true;
    *reason = writer.error();
    return false;
}

QByteArray encode(const QImage &image, int quality, int threads)
{
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    bool handled = false;
    QString reason;
    if (!write(image, quality, &buffer, threads, &handled, &reason))
        return QByteArray();
    return file;
}

} // namespace JpegCodec
