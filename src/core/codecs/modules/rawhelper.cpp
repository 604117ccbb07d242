// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-raw-helper: LibRaw's work on one camera file, in a process of its own (see rawhelper.h).
#include "core/codecs/modules/rawhelper.h"
#include "core/codecs/rawscreen.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>

#include <libraw/libraw.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

using RawHelper::Reply;
using Status = RawHelper::Status;

// ---- libjpeg inside LibRaw -------------------------------------------------------------------
// LibRaw decodes lossy DNGs with libjpeg under libjpeg's standard error manager, which prints a
// damaged stream's warnings ("Corrupt JPEG data: ...") on standard error and decodes on. This
// program's own definition (exported, src/core/codecs/modules/CMakeLists.txt) is the one LibRaw's calls
// reach: it sets up libjpeg's manager, then keeps the first line for the reply.
std::string g_firstJpegLine;
bool g_jpegSpoke = false;

void jpegLine(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    if (!g_jpegSpoke)
        g_firstJpegLine = text;
    g_jpegSpoke = true;
}

} // namespace

// LibRaw's OpenMP runtime, when LibRaw was built with one (see fitThreads()).
extern "C" int omp_get_max_threads() __attribute__((weak));
extern "C" void omp_set_num_threads(int) __attribute__((weak));

extern "C" struct jpeg_error_mgr *jpeg_std_error(struct jpeg_error_mgr *err)
{
    using StdError = struct jpeg_error_mgr *(*)(struct jpeg_error_mgr *);
    static const StdError real = [] {
        void *found = ::dlvsym(RTLD_NEXT, "jpeg_std_error", "LIBJPEG_6.2");
        return reinterpret_cast<StdError>(found ? found : ::dlsym(RTLD_NEXT, "jpeg_std_error"));
    }();
    if (!real)
        std::abort(); // libjpeg is not loaded, yet something linked against it called in
    struct jpeg_error_mgr *manager = real(err);
    manager->output_message = jpegLine;
    return manager;
}

namespace {

void setFailure(Reply &reply, Status status, const char *detail = "", int width = 0, int height = 0)
{
    reply.status = status;
    std::snprintf(reply.detail, sizeof reply.detail, "%s", detail);
    reply.width = width;
    reply.height = height;
}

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

// What LibRaw must not see. Only TIFF-shaped files are looked at; the others have no directories.
bool screenOut(QIODevice &file)
{
    return RawCodec::screen(file).unsafe;
}

struct Raw {
    std::unique_ptr<LibRaw> lib;
    Errors errors;

    Raw()
        : lib(new (std::nothrow) LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK))
    {
        if (lib)
            lib->set_dataerror_handler(dataError, &errors);
    }

    int openBytes(const QByteArray &bytes)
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

    // The photo's own file, through LibRaw's file stream, which reads what it needs (a map of the
    // file would turn a cut made meanwhile into a bus error). Opened again by its descriptor's
    // name, so nothing here moves the program's place in it.
    int openFile()
    {
        if (!lib)
            return LIBRAW_UNSUFFICIENT_MEMORY;
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(RawHelper::PhotoDescriptor);
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            return LIBRAW_IO_ERROR;
        if (screenOut(file))
            return LIBRAW_FILE_UNSUPPORTED;
        return lib->open_file(path.constData());
    }

    bool camera() const { return lib->imgdata.idata.dng_version != 0 || lib->imgdata.idata.make[0] != '\0'; }

    void upright(int &width, int &height) const
    {
        const libraw_image_sizes_t &s = lib->imgdata.sizes;
        width = (s.flip & 4) ? s.height : s.width;
        height = (s.flip & 4) ? s.width : s.height;
    }

    qint64 sensorPixels() const
    {
        const libraw_image_sizes_t &s = lib->imgdata.sizes;
        return std::max(qint64(s.raw_width) * s.raw_height, qint64(s.width) * s.height);
    }

    void failure(Reply &reply, int code) const
    {
        const char *detail = LibRaw::strerror(code);
        if (code == LIBRAW_UNSUFFICIENT_MEMORY)
            return setFailure(reply, RawHelper::NoMemory, detail);
        if (errors.endOfData || code == LIBRAW_IO_ERROR)
            return setFailure(reply, RawHelper::Incomplete, detail);
        if (code == LIBRAW_TOO_BIG) {
            int width = 0, height = 0;
            upright(width, height);
            return setFailure(reply, RawHelper::TooLarge, detail, width, height);
        }
        setFailure(reply, RawHelper::Damaged, detail);
    }
};

// The open asks: what the header says.
void describe(Raw &raw, int code, Reply &reply)
{
    if (code != LIBRAW_SUCCESS)
        return raw.failure(reply, code);
    reply.status = RawHelper::Ok;
    raw.upright(reply.width, reply.height);
    reply.camera = raw.camera();
    reply.flip = raw.lib->imgdata.sizes.flip;
    reply.sensorPixels = raw.sensorPixels();
    const libraw_thumbnail_t &t = raw.lib->imgdata.thumbnail;
    reply.jpegPreview = raw.lib->is_jpeg_thumb();
    reply.previewWidth = t.twidth;
    reply.previewHeight = t.theight;
    reply.previewLength = t.tlength;
    reply.previewOffset = raw.lib->get_internal_data_pointer()->internal_data.toffset;
}

using MemImage = std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)>;

// The tasks this process's control group may still start (its pids.max less its pids.current),
// or -1 where none is set.
qint64 tasksToSpare()
{
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // "0::/path" on cgroup v2, "N:pids:/path" on v1.
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        std::string folder;
        if (controllers.empty())
            folder = "/sys/fs/cgroup" + path;
        else if (controllers == "pids")
            folder = "/sys/fs/cgroup/pids" + path;
        else
            continue;
        std::ifstream most(folder + "/pids.max"), now(folder + "/pids.current");
        qint64 max = 0, current = 0;
        if (most >> max && now >> current)
            return std::max<qint64>(0, max - current);
    }
    return -1;
}

// LibRaw spreads its demosaicing over an OpenMP thread a core, each with a stack and buffers of
// its own, and under an address-space limit each thread's own allocator arena reserves 64 MB
// more: at 700 MB, fifteen threads leave a 24 MP photo no room. Under such a limit one arena
// serves every thread, and as many threads run as fit beside the development's own `needed`
// bytes; one at least, which is how the photo develops at 300 MB. Under a task limit, as many as
// it leaves (libgomp ends the process when it cannot start one). False when even one does not
// fit the memory: LibRaw short of memory half way does not always say so (it has handed back
// pictures of no colours), so what it says then is not taken for damage.
bool fitThreads(qint64 needed)
{
    if (!omp_get_max_threads || !omp_set_num_threads)
        return true;
    qint64 threads = omp_get_max_threads();
    // This thread is one of the team: only the others are started.
    if (const qint64 tasks = tasksToSpare(); tasks >= 0)
        threads = std::min(threads, tasks + 1);
    bool fits = true;
    rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        ::mallopt(M_ARENA_MAX, 1);
        long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const qint64 used = qint64(pages) * ::sysconf(_SC_PAGESIZE);
        rlimit stack {};
        const qint64 stackBytes = ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
            ? qint64(stack.rlim_cur)
            : qint64(8) << 20;
        // A thread's stack, and the tiles AHD works on in each.
        const qint64 perThread = stackBytes + (qint64(8) << 20);
        const qint64 spare = qint64(limit.rlim_cur) - used - needed;
        threads = std::min(threads, spare / perThread);
        fits = spare >= perThread;
    }
    omp_set_num_threads(int(std::max<qint64>(1, threads)));
    return fits;
}

// The rest of develop(), on the photo opened and checked.
MemImage developOpened(Raw &raw, Reply &reply)
{
    MemImage none(nullptr, LibRaw::dcraw_clear_mem);
    int code = LIBRAW_SUCCESS;

    libraw_output_params_t &p = raw.lib->imgdata.params;
    p.use_camera_wb = 1;
    p.user_qual = 3; // AHD
    p.output_color = 1; // sRGB
    p.output_bps = 8;
    p.no_auto_bright = 1;
    p.half_size = 0;
    p.gamm[0] = 1 / 2.4; // the sRGB curve, matching the colour space the program attaches
    p.gamm[1] = 12.92;
    if ((code = raw.lib->unpack()) != LIBRAW_SUCCESS || raw.errors.endOfData) {
        raw.failure(reply, code != LIBRAW_SUCCESS ? code : LIBRAW_IO_ERROR);
        return none;
    }
    if (raw.errors.damaged) {
        setFailure(reply, RawHelper::Damaged, "the raw data is corrupt");
        return none;
    }
    // libjpeg decodes a damaged lossy DNG on, with grey where the data made no sense.
    if (g_jpegSpoke) {
        setFailure(reply, RawHelper::Damaged, g_firstJpegLine.c_str());
        return none;
    }
    if ((code = raw.lib->dcraw_process()) != LIBRAW_SUCCESS) {
        raw.failure(reply, code);
        return none;
    }
    int error = LIBRAW_SUCCESS;
    MemImage mem(raw.lib->dcraw_make_mem_image(&error), LibRaw::dcraw_clear_mem);
    if (!mem) {
        raw.failure(reply, error != LIBRAW_SUCCESS ? error : LIBRAW_UNSUFFICIENT_MEMORY);
        return none;
    }
    if (mem->type != LIBRAW_IMAGE_BITMAP || mem->bits != 8 || (mem->colors != 3 && mem->colors != 1)) {
        setFailure(reply, RawHelper::Damaged);
        return none;
    }
    reply.status = RawHelper::Ok;
    reply.imageWidth = mem->width;
    reply.imageHeight = mem->height;
    reply.imageBytes = qint64(mem->width) * mem->height * 4;
    reply.width = mem->width;
    reply.height = mem->height;
    return mem;
}

// The development (see rawcodec.h); the picture is LibRaw's, upright, for the caller to send.
MemImage develop(const QByteArray &bytes, qint64 maxPixels, Reply &reply)
{
    MemImage none(nullptr, LibRaw::dcraw_clear_mem);
    Raw raw;
    int code = raw.openBytes(bytes);
    if (code != LIBRAW_SUCCESS) {
        raw.failure(reply, code);
        return none;
    }
    int width = 0, height = 0;
    raw.upright(width, height);
    if (!raw.camera() || width <= 0 || height <= 0) {
        setFailure(reply, RawHelper::Damaged);
        return none;
    }
    if (raw.sensorPixels() > maxPixels) {
        setFailure(reply, RawHelper::TooLarge, "", width, height);
        return none;
    }
    // The raw data, LibRaw's working picture (four 16-bit channels) and its 8-bit result, as
    // RawCodec::memoryNeeded() counts them, with the reply's copy.
    if (!fitThreads(raw.sensorPixels() * 2 + qint64(width) * height * (8 + 3 + 4))) {
        MemImage picture = developOpened(raw, reply);
        if (reply.status != RawHelper::Ok)
            setFailure(reply, RawHelper::NoMemory);
        return picture;
    }
    return developOpened(raw, reply);
}

// The photo's bytes, from the sealed memory the module filled; null when they cannot be mapped.
QByteArray photoBytes()
{
    struct stat st {
    };
    if (::fstat(RawHelper::PhotoDescriptor, &st) != 0 || st.st_size < 0)
        return QByteArray();
    if (st.st_size == 0)
        return QByteArray("", 0);
    void *mapped = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, RawHelper::PhotoDescriptor, 0);
    if (mapped == MAP_FAILED)
        return QByteArray();
    return QByteArray::fromRawData(static_cast<const char *>(mapped), qsizetype(st.st_size));
}

// LibRaw's picture (RGB or grey, a byte a channel) as the program's pixels, written straight
// into the reply's memory, which the program then takes as its picture without a copy.
bool writePixels(const libraw_processed_image_t &mem, const Reply &reply)
{
    const size_t bytes = size_t(reply.imageBytes);
    if (::ftruncate(RawHelper::ReplyDescriptor, off_t(RawHelper::PixelsAt + reply.imageBytes)) != 0)
        return false;
    void *mapped
        = ::mmap(nullptr, bytes, PROT_WRITE, MAP_SHARED, RawHelper::ReplyDescriptor, RawHelper::PixelsAt);
    if (mapped == MAP_FAILED)
        return false;
    auto *out = static_cast<std::uint32_t *>(mapped);
    const unsigned char *in = mem.data;
    const qint64 pixels = qint64(mem.width) * mem.height;
    if (mem.colors == 3) {
        for (qint64 i = 0; i < pixels; ++i, in += 3)
            out[i] = 0xff000000u | std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
    } else {
        for (qint64 i = 0; i < pixels; ++i)
            out[i] = 0xff000000u | std::uint32_t(in[i]) * 0x010101u;
    }
    return ::munmap(mapped, bytes) == 0;
}

bool writeAll(const void *data, qint64 size, qint64 at)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t wrote
            = ::pwrite(RawHelper::ReplyDescriptor, p, size_t(std::min<qint64>(size, 1 << 30)), at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        p += wrote;
        at += wrote;
        size -= wrote;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Ends with the program that asked, however that ends: a development takes seconds, and
    // LibRaw looping on a crafted file would never end by itself. A program that ended before
    // this line was reached leaves it with another parent than the one it was given.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (const char *parent = std::getenv(RawHelper::ParentVariable))
        if (std::strtoll(parent, nullptr, 10) != qint64(::getppid()))
            return 4;
    // A file that takes LibRaw down ends this process alone; it leaves no core file behind.
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (argc < 2) {
        std::fprintf(stderr, "vellumo-raw-helper: started by Vellumo's RAW reader only\n");
        return 2;
    }
    const std::string ask = argv[1];
    Reply reply;
    reply.magic = RawHelper::Magic;
    reply.version = RawHelper::Version;
    setFailure(reply, RawHelper::Damaged);

    MemImage picture(nullptr, LibRaw::dcraw_clear_mem);
    if (ask == RawHelper::OpenFile) {
        Raw raw;
        describe(raw, raw.openFile(), reply);
    } else if (ask == RawHelper::OpenBytes || ask == RawHelper::Develop) {
        const QByteArray bytes = photoBytes();
        if (bytes.isNull()) {
            setFailure(reply, RawHelper::NoMemory);
        } else if (ask == RawHelper::OpenBytes) {
            Raw raw;
            describe(raw, raw.openBytes(bytes), reply);
        } else {
            const qint64 maxPixels = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 0;
            picture = develop(bytes, maxPixels, reply);
        }
    } else {
        std::fprintf(stderr, "vellumo-raw-helper: unknown request %s\n", ask.c_str());
        return 2;
    }
    // The pixels first: a reply that arrived whole means its picture did.
    if (picture && !writePixels(*picture, reply))
        return 3;
    return writeAll(&reply, sizeof reply, 0) ? 0 : 3;
}
