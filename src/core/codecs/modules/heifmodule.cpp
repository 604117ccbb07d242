// SPDX-License-Identifier: GPL-3.0-or-later
// HEIC, HEIF and AVIF through libheif (see heifcodec.h), a module of its own loaded at the first
// such photo (see codecmodules.h).
#include "core/base/memorybudget.h"
#include "core/base/pixels.h"
#include "core/codecs/codecmodules.h"

#include <QColorSpace>
#include <QThread>

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace HeifModule {
namespace {

using Status = Codec::Decoded::Status;

// ---- HEVC, with damage told ------------------------------------------------------------------
// libheif's own HEVC decoder hands back whatever libde265 made of a damaged stream, garbage
// blocks and all, and drops the warnings libde265 raises about it. This one decodes through the
// same library, and a stream libde265 warns about fails: libheif gets an error for the tile,
// which fails the whole picture.

struct HevcDecoder {
    de265_decoder_context *context = nullptr;
};

const char *hevcName()
{
    return "libde265, damage refused";
}

// Above libheif's own plugins' 100, so this one decodes HEVC.
int hevcPriority(heif_compression_format format)
{
    return format == heif_compression_HEVC ? 200 : 0;
}

heif_error failedWith(heif_error_code code, heif_suberror_code subcode, const char *message)
{
    return { code, subcode, message };
}

heif_error hevcOk()
{
    return failedWith(heif_error_Ok, heif_suberror_Unspecified, "Success");
}

// Damage is told as invalid input: see failure() below.
heif_error hevcDamaged()
{
    return failedWith(heif_error_Invalid_input, heif_suberror_Unspecified, "the HEVC data is corrupt");
}

heif_error hevcNoMemory()
{
    return failedWith(heif_error_Memory_allocation_error, heif_suberror_Unspecified, "");
}

heif_error hevcNew(void **decoder)
{
    auto *d = new (std::nothrow) HevcDecoder;
    if (!d)
        return hevcNoMemory();
    // No worker threads: libheif decodes a grid's tiles on threads of its own.
    d->context = de265_new_decoder();
    if (!d->context) {
        delete d;
        return hevcNoMemory();
    }
    *decoder = d;
    return hevcOk();
}

void hevcFree(void *decoder)
{
    auto *d = static_cast<HevcDecoder *>(decoder);
    de265_free_decoder(d->context);
    delete d;
}

// NAL units, each after its 4-byte length, as HEIF stores them.
heif_error hevcPush(void *decoder, const void *data, size_t size)
{
    auto *d = static_cast<HevcDecoder *>(decoder);
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t at = 0; at < size;) {
        if (size - at < 4)
            return failedWith(heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "");
        const uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16
            | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        at += 4;
        if (length > size - at || length > uint32_t(INT32_MAX))
            return failedWith(heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "");
        if (!de265_isOK(de265_push_NAL(d->context, bytes + at, int(length), 0, nullptr)))
            return hevcNoMemory();
        at += length;
    }
    return hevcOk();
}

// What libde265 says beside a picture it made: about the stream (damage), or about itself.
bool harmless(de265_error warning)
{
    return warning == DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING
        || warning == DE265_WARNING_WARNING_BUFFER_FULL
        || warning == DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM
        || warning == DE265_WARNING_SPS_MISSING_CANNOT_DECODE_SEI;
}

// libde265's picture in libheif's planes, with the colour description its stream gives.
heif_error hevcPicture(const de265_image *picture, heif_image **out)
{
    const de265_chroma chroma = de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    const int bits = de265_get_bits_per_pixel(picture, 0);
    heif_image *image = nullptr;
    // libheif's chroma values are libde265's.
    heif_error error
        = heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
            mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, heif_chroma(chroma), &image);
    if (error.code != heif_error_Ok)
        return error;
    const heif_channel channels[3] = { heif_channel_Y, heif_channel_Cb, heif_channel_Cr };
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        const int width = de265_get_image_width(picture, c), height = de265_get_image_height(picture, c);
        if (de265_get_bits_per_pixel(picture, c) != bits || width <= 0 || height <= 0) {
            heif_image_release(image);
            return hevcDamaged();
        }
        error = heif_image_add_plane(image, channels[c], width, height, bits);
        if (error.code != heif_error_Ok) {
            heif_image_release(image);
            return error;
        }
        int from = 0, to = 0;
        const uint8_t *source = de265_get_image_plane(picture, c, &from);
        uint8_t *target = heif_image_get_plane(image, channels[c], &to);
        const size_t rowBytes = size_t(width) * size_t((bits + 7) / 8);
        for (int y = 0; y < height; ++y)
            std::memcpy(target + qsizetype(y) * to, source + qsizetype(y) * from, rowBytes);
    }
    heif_color_profile_nclx *nclx = heif_nclx_color_profile_alloc();
    if (nclx) {
        heif_nclx_color_profile_set_color_primaries(
            nclx, uint16_t(de265_get_image_colour_primaries(picture)));
        heif_nclx_color_profile_set_transfer_characteristics(
            nclx, uint16_t(de265_get_image_transfer_characteristics(picture)));
        heif_nclx_color_profile_set_matrix_coefficients(
            nclx, uint16_t(de265_get_image_matrix_coefficients(picture)));
        nclx->full_range_flag = uint8_t(de265_get_image_full_range_flag(picture) != 0);
        heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    *out = image;
    return hevcOk();
}

heif_error hevcDecode(void *decoder, heif_image **out)
{
    auto *d = static_cast<HevcDecoder *>(decoder);
    *out = nullptr;
    de265_flush_data(d->context);
    heif_error result = hevcOk();
    int more = 0;
    do {
        more = 0;
        const de265_error error = de265_decode(d->context, &more);
        if (error == DE265_ERROR_OUT_OF_MEMORY)
            result = hevcNoMemory();
        else if (!de265_isOK(error))
            result = hevcDamaged();
        if (result.code != heif_error_Ok)
            break;
        if (const de265_image *picture = de265_get_next_picture(d->context)) {
            if (*out)
                heif_image_release(*out);
            *out = nullptr;
            result = hevcPicture(picture, out);
            de265_release_next_picture(d->context);
            if (result.code != heif_error_Ok)
                break;
        }
    } while (more);
    for (de265_error warning = de265_get_warning(d->context); warning != DE265_OK;
         warning = de265_get_warning(d->context)) {
        if (result.code != heif_error_Ok || harmless(warning))
            continue;
        result = warning == DE265_WARNING_CANNOT_APPLY_SAO_OUT_OF_MEMORY ? hevcNoMemory() : hevcDamaged();
    }
    if (result.code == heif_error_Ok && !*out)
        result = hevcDamaged();
    if (result.code != heif_error_Ok && *out) {
        heif_image_release(*out);
        *out = nullptr;
    }
    return result;
}

void hevcStrict(void *, int)
{
}

const heif_decoder_plugin hevcPlugin { 3, hevcName, nullptr, nullptr, hevcPriority, hevcNew, hevcFree,
    hevcPush, hevcDecode, hevcStrict, "vellumo-libde265" };

// libheif's decoders and ours, registered once, before photos decode on several threads.
void initialise()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        heif_init(nullptr);
        heif_register_decoder_plugin(&hevcPlugin);
    });
}

// ---- the file --------------------------------------------------------------------------------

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
//
// Whether the threads a decoder library starts for itself (dav1d one a core) can be had now:
// started, all held at once, and let go.
bool threadsToSpare()
{
    std::vector<std::thread> started;
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    bool all = true;
    try {
        for (int i = std::max(1, QThread::idealThreadCount()); i > 0; --i)
            started.emplace_back([&] {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return go; });
            });
    } catch (const std::system_error &) {
        all = false;
    }
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    for (std::thread &thread : started)
        thread.join();
    return all;
}

// A decoder library's error of its own (dav1d's, aom's) does not say why: at a tight memory or
// task limit AV1 pictures fail with it as damaged ones do. Where the memory a decode of `pixels`
// needs, with room for the decoder's threads, cannot be had either, it is memory; where the
// threads cannot, it is that.
Codec::Decoded failure(const heif_error &error, qint64 pixels = 0)
{
    const QString detail = error.message ? QString::fromUtf8(error.message) : QString();
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        return Codec::failed(Status::TooLarge, detail);
    if (error.code == heif_error_Memory_allocation_error)
        return Codec::failed(Status::NoMemory, detail);
    if (error.subcode == heif_suberror_End_of_data)
        return Codec::failed(Status::Incomplete, detail);
    // The HEVC decoder's (see above), behind libheif's names for the code and subcode.
    if (error.code == heif_error_Invalid_input && error.subcode == heif_suberror_Unspecified) {
        const qsizetype words = detail.lastIndexOf(QLatin1String(": "));
        return Codec::failed(Status::Damaged, words < 0 ? detail : detail.mid(words + 2));
    }
    constexpr qint64 DecoderBytesPerPixel = 10, DecoderThreads = qint64(64) << 20;
    if (error.code == heif_error_Decoder_plugin_error && pixels > 0) {
        if (!MemoryBudget::couldTake(pixels * DecoderBytesPerPixel + DecoderThreads))
            return Codec::failed(Status::NoMemory);
        if (!threadsToSpare())
            return Codec::failed(Status::Failed, QStringLiteral("the system has no thread to spare"));
    }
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
    initialise();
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
        return failure(error, qint64(declared.width()) * declared.height());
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
    result.image = Pixels::converted(view, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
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
    initialise();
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
