// SPDX-License-Identifier: GPL-3.0-or-later
// HEIC, HEIF and AVIF through libheif (see heifcodec.h), a module of its own loaded at the first
// such photo (see codecmodules.h).
#include "core/codecs/codecmodules.h"

#include <QColorSpace>
#include <QThread>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace HeifModule {
namespace {

using Status = Codec::Decoded::Status;

struct ContextFree {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct OptionsFree {
    void operator()(heif_decoding_options *o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;

// A failure in the loader's terms, with libheif's words copied out while the context that owns
// them still lives.
Codec::Decoded failure(const heif_error &error)
{
    const QString detail = error.message ? QString::fromUtf8(error.message) : QString();
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        return Codec::failed(Status::TooLarge, detail);
    if (error.code == heif_error_Memory_allocation_error)
        return Codec::failed(Status::NoMemory, detail);
    if (error.subcode == heif_suberror_End_of_data)
        return Codec::failed(Status::Incomplete, detail);
    return Codec::failed(Status::Damaged, detail);
}

// True when a top-level box runs past the end of the file: a copy or download cut short.
// libheif only says a box it needs is missing, which reads as damage.
bool cutShort(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    for (qint64 at = 0; at < size;) {
        if (size - at < 8)
            return true;
        quint64 box = quint64(p[at]) << 24 | quint64(p[at + 1]) << 16 | quint64(p[at + 2]) << 8 | p[at + 3];
        if (box == 0)
            return false; // runs to the end of the file
        if (box == 1) {
            if (size - at < 16)
                return true;
            box = 0;
            for (int i = 8; i < 16; ++i)
                box = box << 8 | p[at + i];
        }
        // Only a box the file may hold at its top counts; garbage is damage, not a cut.
        static const char *const known[] = { "ftyp", "meta", "mdat", "free", "skip", "uuid", "moov", "idat" };
        const bool isKnown = std::any_of(std::begin(known), std::end(known),
            [&](const char *type) { return std::memcmp(p + at + 4, type, 4) == 0; });
        if (box < 8 || !isKnown)
            return false; // malformed; libheif says so
        if (box > quint64(size - at))
            return true;
        at += qint64(box);
    }
    return false;
}

// The file's boxes, read in place: `bytes` outlives the context in every caller.
Context open(const QByteArray &bytes, Codec::Decoded *failed)
{
    // Registers the decoders once, before photos decode on several threads at once.
    static std::once_flag initialised;
    std::call_once(initialised, [] { heif_init(nullptr); });
    Context context(heif_context_alloc());
    if (!context) {
        *failed = Codec::failed(Status::NoMemory);
        return nullptr;
    }
    // The pixel cap is the loader's, checked on the size read here before anything is decoded;
    // libheif's own, lower, limit would refuse large photos with a message of its own.
    heif_context_set_maximum_image_size_limit(context.get(), 1 << 16);
    const heif_error error = heif_context_read_from_memory_without_copy(
        context.get(), bytes.constData(), size_t(bytes.size()), nullptr);
    if (error.code != heif_error_Ok) {
        *failed = cutShort(bytes) ? Codec::failed(Status::Incomplete) : failure(error);
        return nullptr;
    }
    return context;
}

Handle primary(heif_context *context, Codec::Decoded *failed)
{
    heif_image_handle *handle = nullptr;
    const heif_error error = heif_context_get_primary_image_handle(context, &handle);
    if (error.code != heif_error_Ok) {
        *failed = failure(error);
        return nullptr;
    }
    return Handle(handle);
}

QColorSpace colourSpaceOf(const heif_image_handle *handle)
{
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        QByteArray icc(qsizetype(heif_image_handle_get_raw_color_profile_size(handle)), Qt::Uninitialized);
        if (icc.isEmpty()
            || heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
            return QColorSpace();
        return QColorSpace::fromIccProfile(icc);
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx *nclx = nullptr;
        const heif_error error = heif_image_handle_get_nclx_color_profile(handle, &nclx);
        const std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx *)> owned(
            nclx, heif_nclx_color_profile_free);
        if (error.code != heif_error_Ok || !nclx)
            return QColorSpace();
        const heif_color_primaries primaries = nclx->color_primaries;
        const heif_transfer_characteristics transfer = nclx->transfer_characteristics;
        // The pictures a phone writes: sRGB, or Display P3 with the sRGB curve. BT.709's curve is
        // close enough to sRGB's for keying; anything else is left untagged, as an untagged JPEG.
        const bool srgbCurve = transfer == heif_transfer_characteristic_IEC_61966_2_1
            || transfer == heif_transfer_characteristic_ITU_R_BT_709_5
            || transfer == heif_transfer_characteristic_ITU_R_BT_601_6;
        if (!srgbCurve)
            return QColorSpace();
        if (primaries == heif_color_primaries_ITU_R_BT_709_5)
            return QColorSpace(QColorSpace::SRgb);
        if (primaries == heif_color_primaries_SMPTE_EG_432_1)
            return QColorSpace(QColorSpace::DisplayP3);
        return QColorSpace();
    }
    default:
        return QColorSpace();
    }
}

// Decodes `handle` (the primary picture or a thumbnail) to 32 bits. libheif sizes what it
// decodes by the coded data (a grid's own output size, each tile's stream), not by the size the
// file declares and the caller checked: bounding each side by the declared picture's longest,
// rounded up to whole coding blocks, makes a file that declares 12 x 16 and codes 64780 x 240 (fuzz_heif
// found one) fail before that is allocated, and a picture that still differs from the declared size is
// refused.
Codec::Decoded decodeHandle(heif_context *context, heif_image_handle *handle, const QColorSpace &space)
{
    const QSize declared(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    // Encoders code whole blocks (libheif's x265 codes 40 x 30 as 64 x 64): room for a few.
    const int side = std::max(declared.width(), declared.height());
    heif_context_set_maximum_image_size_limit(context, (side + 255) / 256 * 256 + 1);
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return Codec::failed(Status::NoMemory);
    // 10- and 12-bit pictures come out in 8 bits, which is what keying works in.
    options->convert_hdr_to_8bit = 1;
    heif_image *decoded = nullptr;
    const heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    // Owned whatever the outcome: a failed decode may still hand back a picture.
    const std::unique_ptr<heif_image, void (*)(const heif_image *)> owned(decoded, heif_image_release);
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        return Codec::failed(Status::Damaged,
            QStringLiteral("the coded picture is larger than the %1 × %2 declared")
                .arg(declared.width())
                .arg(declared.height()));
    if (error.code != heif_error_Ok || !decoded)
        return failure(error);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return Codec::failed(Status::Damaged);
    if (QSize(width, height) != declared)
        return Codec::failed(Status::Damaged,
            QStringLiteral("the coded picture is %1 × %2, not the %3 × %4 declared")
                .arg(width)
                .arg(height)
                .arg(declared.width())
                .arg(declared.height()));
    // A view on libheif's plane, converted once into a picture of our own.
    const QImage view(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    Codec::Decoded result;
    result.image = view.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (result.image.isNull())
        return Codec::failed(Status::NoMemory);
    result.image.setColorSpace(space);
    result.status = Status::Ok;
    result.size = result.image.size();
    return result;
}

// Data that makes no sense because the file stops early is a file cut short.
Codec::Decoded judged(Codec::Decoded decoded, const QByteArray &bytes)
{
    if (decoded.status == Status::Damaged && cutShort(bytes))
        return Codec::failed(Status::Incomplete, decoded.detail);
    return decoded;
}

QSize uprightSize(const QByteArray &bytes)
{
    Codec::Decoded failed;
    const Context context = open(bytes, &failed);
    if (!context)
        return QSize();
    const Handle handle = primary(context.get(), &failed);
    if (!handle)
        return QSize();
    // libheif gives the size with the rotation already applied.
    return QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
}

QSize uprightSize(QIODevice &file)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { heif_init(nullptr); });
    Context context(heif_context_alloc());
    if (!context || !file.seek(0))
        return QSize();
    heif_context_set_maximum_image_size_limit(context.get(), 1 << 16);
    struct Reader {
        static int64_t position(void *device) { return static_cast<QIODevice *>(device)->pos(); }
        static int read(void *data, size_t size, void *device)
        {
            return static_cast<QIODevice *>(device)->read(static_cast<char *>(data), qint64(size))
                    == qint64(size)
                ? 0
                : 1;
        }
        static int seek(int64_t position, void *device)
        {
            return static_cast<QIODevice *>(device)->seek(position) ? 0 : 1;
        }
        static heif_reader_grow_status grow(int64_t size, void *device)
        {
            return size <= static_cast<QIODevice *>(device)->size() ? heif_reader_grow_status_size_reached
                                                                    : heif_reader_grow_status_size_beyond_eof;
        }
    };
    static const heif_reader reader { 1, Reader::position, Reader::read, Reader::seek, Reader::grow };
    if (heif_context_read_from_reader(context.get(), &reader, &file, nullptr).code != heif_error_Ok)
        return QSize();
    Codec::Decoded failed;
    const Handle handle = primary(context.get(), &failed);
    if (!handle)
        return QSize();
    return QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
}

// The file opened and its primary picture found, with a size that makes sense; else `failed`
// says why and the handle is null.
struct Primary {
    Context context;
    Handle handle;
    QSize size;
};

Primary openPrimary(const QByteArray &bytes, Codec::Decoded *failed)
{
    Primary picture;
    picture.context = open(bytes, failed);
    if (!picture.context)
        return picture;
    Handle handle = primary(picture.context.get(), failed);
    if (!handle)
        return picture;
    picture.size
        = QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    if (picture.size.isEmpty()) {
        *failed = Codec::failed(Status::Damaged);
        return picture;
    }
    picture.handle = std::move(handle);
    return picture;
}

Codec::Decoded decode(const QByteArray &bytes, qint64 maxPixels, int threads)
{
    Codec::Decoded failed;
    const Primary picture = openPrimary(bytes, &failed);
    if (!picture.handle)
        return failed;
    const Context &context = picture.context;
    const Handle &handle = picture.handle;
    const QSize size = picture.size;
    if (qint64(size.width()) * size.height() > maxPixels)
        return Codec::failed(Status::TooLarge, QString(), size);
    heif_context_set_max_decoding_threads(context.get(), threads > 0 ? threads : QThread::idealThreadCount());
    return judged(decodeHandle(context.get(), handle.get(), colourSpaceOf(handle.get())), bytes);
}

Codec::Decoded decodeThumbnail(const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize)
{
    Codec::Decoded failed;
    const Primary picture = openPrimary(bytes, &failed);
    if (!picture.handle)
        return failed;
    const Context &context = picture.context;
    const Handle &handle = picture.handle;
    const QSize size = picture.size;
    if (fullSize)
        *fullSize = size;
    if (qint64(size.width()) * size.height() > maxPixels)
        return Codec::failed(Status::TooLarge, QString(), size);
    const QColorSpace space = colourSpaceOf(handle.get());
    heif_item_id ids[4];
    const int count = heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids, 4);
    for (int i = 0; i < count; ++i) {
        heif_image_handle *thumb = nullptr;
        if (heif_image_handle_get_thumbnail(handle.get(), ids[i], &thumb).code != heif_error_Ok)
            continue;
        const Handle owned(thumb);
        const QSize thumbSize(heif_image_handle_get_width(thumb), heif_image_handle_get_height(thumb));
        if (thumbSize.width() < atLeast.width() || thumbSize.height() < atLeast.height()
            || qint64(thumbSize.width()) * thumbSize.height() > maxPixels)
            continue;
        Codec::Decoded small = decodeHandle(context.get(), thumb, space);
        if (small.ok())
            return small;
    }
    heif_context_set_max_decoding_threads(context.get(), QThread::idealThreadCount());
    return judged(decodeHandle(context.get(), handle.get(), space), bytes);
}

} // namespace
} // namespace HeifModule

extern "C" Q_DECL_EXPORT const CodecModules::Heif *vellumo_heif_module(int version)
{
    using namespace HeifModule;
    static const CodecModules::Heif table {
        [](const QByteArray &bytes) { return uprightSize(bytes); },
        [](QIODevice &file) { return uprightSize(file); },
        decode,
        decodeThumbnail,
    };
    return version == CodecModules::Version ? &table : nullptr;
}
