// SPDX-License-Identifier: GPL-3.0-or-later
// Camera RAW through LibRaw (see rawcodec.h), a module of its own loaded at the first RAW photo
// (see codecmodules.h).
#include "codecmodules.h"
#include "rawscreen.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QStringList>

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace RawModule {
namespace {

using RawCodec::Header;

// Set once, when the program loads the module.
const CodecModules::RawHost *g_host = nullptr;

// Keeps libjpeg's lines of this thread's development while it lives.
class JpegLines
{
public:
    JpegLines()
        : m_outer(g_host->collectJpegLines(&m_lines))
    {
    }
    ~JpegLines() { g_host->collectJpegLines(m_outer); }
    JpegLines(const JpegLines &) = delete;
    JpegLines &operator=(const JpegLines &) = delete;
    const QStringList &lines() const { return m_lines; }

private:
    QStringList m_lines;
    QStringList *m_outer;
};

using Status = Codec::Decoded::Status;

// LibRaw's default callbacks print to standard error; ours only note that the data ran out.
struct Errors {
    bool endOfData = false;
    bool damaged = false;
};

void dataError(void *data, const char *, const int offset)
{
    auto *errors = static_cast<Errors *>(data);
    if (offset < 0)
        errors->endOfData = true;
    else
        errors->damaged = true;
}

bool screenOut(QIODevice &file);

// One LibRaw per call: it is large and holds the whole photo, and a reentrant build makes one
// per thread safe.
struct Raw {
    std::unique_ptr<LibRaw> lib;
    Errors errors;

    Raw()
        : lib(new (std::nothrow) LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK))
    {
        if (lib)
            lib->set_dataerror_handler(dataError, &errors);
    }

    int open(const QByteArray &bytes)
    {
        if (!lib)
            return LIBRAW_UNSUFFICIENT_MEMORY;
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        if (screenOut(buffer))
            return LIBRAW_FILE_UNSUPPORTED;
        // LibRaw only reads the buffer; its interface is not const.
        return lib->open_buffer(const_cast<char *>(bytes.constData()), size_t(bytes.size()));
    }

    bool camera() const { return lib->imgdata.idata.dng_version != 0 || lib->imgdata.idata.make[0] != '\0'; }

    QSize upright() const
    {
        const libraw_image_sizes_t &s = lib->imgdata.sizes;
        const QSize stored(s.width, s.height);
        return (s.flip & 4) ? stored.transposed() : stored;
    }

    qint64 sensorPixels() const
    {
        const libraw_image_sizes_t &s = lib->imgdata.sizes;
        return std::max(qint64(s.raw_width) * s.raw_height, qint64(s.width) * s.height);
    }

    Codec::Decoded failure(int code) const
    {
        const QString detail = QString::fromLatin1(LibRaw::strerror(code));
        if (code == LIBRAW_UNSUFFICIENT_MEMORY)
            return Codec::failed(Status::NoMemory, detail);
        if (errors.endOfData || code == LIBRAW_IO_ERROR)
            return Codec::failed(Status::Incomplete, detail);
        if (code == LIBRAW_TOO_BIG)
            return Codec::failed(Status::TooLarge, detail, upright());
        return Codec::failed(Status::Damaged, detail);
    }
};

using MemImage = std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)>;

// LibRaw's own turn of a stored picture (its flip_index()): bit 4 swaps rows and columns, then
// bit 2 mirrors the rows and bit 1 the columns.
QImage turned(const QImage &stored, int flip)
{
    if ((flip & 7) == 0)
        return stored;
    const QImage source = stored.convertToFormat(QImage::Format_RGB32);
    const int w = source.width(), h = source.height();
    QImage out((flip & 4) ? QSize(h, w) : QSize(w, h), QImage::Format_RGB32);
    if (out.isNull())
        return out;
    for (int row = 0; row < out.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(row));
        for (int col = 0; col < out.width(); ++col) {
            int r = row, c = col;
            if (flip & 4)
                std::swap(r, c);
            if (flip & 2)
                r = h - 1 - r;
            if (flip & 1)
                c = w - 1 - c;
            line[col] = reinterpret_cast<const QRgb *>(source.constScanLine(r))[c];
        }
    }
    out.setColorSpace(stored.colorSpace());
    return out;
}

QImage fromRgb(const libraw_processed_image_t &mem)
{
    if (mem.type != LIBRAW_IMAGE_BITMAP || mem.bits != 8 || (mem.colors != 3 && mem.colors != 1))
        return QImage();
    const QImage view(mem.data, mem.width, mem.height, qsizetype(mem.width) * mem.colors,
        mem.colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    return view.convertToFormat(QImage::Format_RGB32);
}

// What LibRaw must not see. Only TIFF-shaped files are looked at; the others have no directories.
bool screenOut(QIODevice &file)
{
    const bool unsafe = RawCodec::screen(file).unsafe;
    file.seek(0);
    return unsafe;
}

bool isRaw(const QByteArray &bytes)
{
    Raw raw;
    return raw.open(bytes) == LIBRAW_SUCCESS && raw.camera();
}

// What an opened camera file's header says.
Header headerOf(Raw &raw)
{
    Header h;
    h.size = raw.upright();
    const libraw_thumbnail_t &t = raw.lib->imgdata.thumbnail;
    if (t.twidth > 0 && t.theight > 0 && raw.lib->is_jpeg_thumb()) {
        h.preview = QSize(t.twidth, t.theight);
        h.previewBytes = t.tlength;
    }
    h.sensorPixels = raw.sensorPixels();
    return h;
}

Header header(const QByteArray &bytes)
{
    Raw raw;
    if (raw.open(bytes) != LIBRAW_SUCCESS || !raw.camera())
        return {};
    return headerOf(raw);
}

// LibRaw on an open file: a buffer's bytes in place, a file through LibRaw's own file stream on
// the same descriptor, which reads what it needs (a map of the file would turn a cut made meanwhile into a
// bus error).
int openDevice(Raw &raw, QIODevice &file)
{
    if (const auto *buffer = qobject_cast<const QBuffer *>(&file))
        return raw.open(buffer->data());
    const auto *named = qobject_cast<const QFile *>(&file);
    if (!raw.lib || !named)
        return LIBRAW_IO_ERROR;
    if (screenOut(file))
        return LIBRAW_FILE_UNSUPPORTED;
    // The very file opened, through its descriptor, whatever its name leads to now.
    const QByteArray path = named->handle() >= 0 ? "/proc/self/fd/" + QByteArray::number(named->handle())
                                                 : QFile::encodeName(named->fileName());
    return raw.lib->open_file(path.constData());
}

Header header(QIODevice &file)
{
    Raw raw;
    if (openDevice(raw, file) != LIBRAW_SUCCESS || !raw.camera())
        return {};
    return headerOf(raw);
}

Codec::Decoded develop(const QByteArray &bytes, qint64 maxPixels)
{
    Raw raw;
    int code = raw.open(bytes);
    if (code != LIBRAW_SUCCESS)
        return raw.failure(code);
    if (!raw.camera())
        return Codec::failed(Status::Damaged);
    const QSize size = raw.upright();
    if (size.isEmpty())
        return Codec::failed(Status::Damaged);
    if (raw.sensorPixels() > maxPixels)
        return Codec::failed(Status::TooLarge, QString(), size);

    libraw_output_params_t &p = raw.lib->imgdata.params;
    p.use_camera_wb = 1;
    p.user_qual = 3; // AHD
    p.output_color = 1; // sRGB
    p.output_bps = 8;
    p.no_auto_bright = 1;
    p.half_size = 0;
    p.gamm[0] = 1 / 2.4; // the sRGB curve, matching the colour space attached
    p.gamm[1] = 12.92;
    const JpegLines jpegLines;
    if ((code = raw.lib->unpack()) != LIBRAW_SUCCESS || raw.errors.endOfData)
        return raw.failure(code != LIBRAW_SUCCESS ? code : LIBRAW_IO_ERROR);
    if (raw.errors.damaged)
        return Codec::failed(Status::Damaged, QStringLiteral("the raw data is corrupt"));
    // libjpeg decodes a damaged lossy DNG on, with grey where the data made no sense.
    if (!jpegLines.lines().isEmpty())
        return Codec::failed(Status::Damaged, jpegLines.lines().first());
    if ((code = raw.lib->dcraw_process()) != LIBRAW_SUCCESS)
        return raw.failure(code);
    int error = LIBRAW_SUCCESS;
    const MemImage mem(raw.lib->dcraw_make_mem_image(&error), LibRaw::dcraw_clear_mem);
    if (!mem)
        return raw.failure(error != LIBRAW_SUCCESS ? error : LIBRAW_UNSUFFICIENT_MEMORY);
    // LibRaw's picture is upright already; its working copy goes before ours is made.
    raw.lib->recycle();
    Codec::Decoded result;
    result.image = fromRgb(*mem);
    if (result.image.isNull())
        return Codec::failed(mem->bits != 8 ? Status::Damaged : Status::NoMemory);
    result.image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    result.status = Status::Ok;
    result.size = result.image.size();
    return result;
}

// The preview LibRaw found, as decode() and icons use it: the whole photo's upright size and
// where in the file the preview's JPEG lies, after the checks every caller needs.
struct PreviewPlace {
    Codec::Decoded failure; ///< Ok when the rest holds
    QSize size;
    qint64 offset = 0;
    qint64 length = 0;
    int flip = 0;
};

PreviewPlace placePreview(Raw &raw, int openCode, qint64 fileSize, qint64 maxPixels)
{
    PreviewPlace place;
    place.failure.status = Status::Ok;
    if (openCode != LIBRAW_SUCCESS) {
        place.failure = raw.failure(openCode);
        return place;
    }
    if (!raw.camera() || raw.upright().isEmpty()) {
        place.failure = Codec::failed(Status::Damaged);
        return place;
    }
    place.size = raw.upright();
    if (raw.sensorPixels() > maxPixels) {
        place.failure = Codec::failed(Status::TooLarge, QString(), place.size);
        return place;
    }
    // Only a JPEG preview, read straight from the file: LibRaw 0.20's unpack_thumb() writes past
    // its buffer on crafted bitmap previews (found by fuzz_raw), and a camera's preview is a JPEG
    // wherever there is one worth showing.
    const libraw_thumbnail_t &t = raw.lib->imgdata.thumbnail;
    place.offset = raw.lib->get_internal_data_pointer()->internal_data.toffset;
    place.length = t.tlength;
    place.flip = raw.lib->imgdata.sizes.flip;
    if (!raw.lib->is_jpeg_thumb() || t.twidth <= 0 || t.theight <= 0 || place.offset <= 0 || place.length < 4
        || place.offset > fileSize - place.length || qint64(t.twidth) * t.theight > maxPixels)
        place.failure = Codec::failed(Status::Damaged, QStringLiteral("no preview"));
    return place;
}

Codec::Decoded decodePreview(
    const QByteArray &jpeg, const PreviewPlace &place, QSize atLeast, qint64 maxPixels)
{
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return Codec::failed(Status::Damaged, QStringLiteral("no preview"));
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false);
    // The RAW's orientation holds for its preview; an orientation inside the preview would be
    // applied twice.
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    if (stored.isEmpty() || qint64(stored.width()) * stored.height() > maxPixels)
        return Codec::failed(Status::Damaged, QStringLiteral("the preview is damaged"));
    const QSize want = (place.flip & 4) ? atLeast.transposed() : atLeast;
    int denom = 1;
    while (denom < 8 && stored.width() / (denom * 2) >= want.width()
        && stored.height() / (denom * 2) >= want.height())
        denom *= 2;
    if (denom > 1)
        reader.setScaledSize(
            QSize((stored.width() + denom - 1) / denom, (stored.height() + denom - 1) / denom));
    QImage picture;
    if (!reader.read(&picture))
        return Codec::failed(Status::Damaged, QStringLiteral("the preview is damaged"));
    Codec::Decoded result;
    result.image = turned(picture.convertToFormat(QImage::Format_RGB32), place.flip);
    if (result.image.isNull())
        return Codec::failed(Status::NoMemory);
    result.image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    result.status = Status::Ok;
    result.size = place.size;
    return result;
}

Codec::Decoded preview(const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize)
{
    Raw raw;
    const PreviewPlace place = placePreview(raw, raw.open(bytes), bytes.size(), maxPixels);
    if (fullSize)
        *fullSize = place.size;
    if (place.failure.status != Status::Ok)
        return place.failure;
    return decodePreview(QByteArray::fromRawData(bytes.constData() + place.offset, qsizetype(place.length)),
        place, atLeast, maxPixels);
}

Codec::Decoded preview(QIODevice &file, QSize atLeast, qint64 maxPixels, QSize *fullSize)
{
    Raw raw;
    const PreviewPlace place = placePreview(raw, openDevice(raw, file), file.size(), maxPixels);
    if (fullSize)
        *fullSize = place.size;
    if (place.failure.status != Status::Ok)
        return place.failure;
    if (!file.seek(place.offset))
        return Codec::failed(Status::Incomplete);
    const QByteArray jpeg = file.read(place.length);
    if (jpeg.size() != place.length)
        return Codec::failed(Status::Incomplete);
    return decodePreview(jpeg, place, atLeast, maxPixels);
}

} // namespace
} // namespace RawModule

extern "C" Q_DECL_EXPORT const CodecModules::Raw *vellumo_raw_module(
    int version, const CodecModules::RawHost *host)
{
    using namespace RawModule;
    if (version != CodecModules::Version || !host)
        return nullptr;
    g_host = host;
    static const CodecModules::Raw table {
        isRaw,
        [](const QByteArray &bytes) { return header(bytes); },
        [](QIODevice &file) { return header(file); },
        develop,
        [](const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize) {
            return preview(bytes, atLeast, maxPixels, fullSize);
        },
        [](QIODevice &file, QSize atLeast, qint64 maxPixels, QSize *fullSize) {
            return preview(file, atLeast, maxPixels, fullSize);
        },
    };
    return &table;
}
