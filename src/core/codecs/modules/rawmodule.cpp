// SPDX-License-Identifier: GPL-3.0-or-later
// Camera RAW (see rawcodec.h), a module of its own loaded at the first RAW photo (see
// codecmodules.h). LibRaw itself runs in vellumo-raw-helper, beside this module (see
// rawhelper.h); what the helper answers becomes the loader's usual results here.
#include "core/codecs/codecmodules.h"
#include "core/codecs/modules/rawhelper.h"
#include "core/files/fileidentity.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace RawModule {
namespace {

using RawCodec::Header;
using RawHelper::Reply;
using Status = Codec::Decoded::Status;

// ---- the helper ------------------------------------------------------------------------------

QByteArray helperPath()
{
    static const QByteArray path = [] {
        Dl_info info {};
        if (::dladdr(reinterpret_cast<void *>(&helperPath), &info) == 0 || !info.dli_fname)
            return QByteArray();
        const QString folder = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
        return QFile::encodeName(folder + QStringLiteral("/vellumo-raw-helper"));
    }();
    return path;
}

// A descriptor closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Memory the helper can read and nobody can change: the photo's bytes, sealed.
int sealedCopy(const QByteArray &bytes)
{
    const int fd = ::memfd_create("vellumo-raw-photo", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, p, size_t(std::min<qint64>(left, 1 << 30)));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            ::close(fd);
            return -1;
        }
        p += wrote;
        left -= wrote;
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void unmapPicture(void *info)
{
    auto *mapping = static_cast<std::pair<void *, size_t> *>(info);
    ::munmap(mapping->first, mapping->second);
    delete mapping;
}

// The helper's answer: the reply, and a development's picture, on the helper's memory itself.
struct Answer {
    bool answered = false;
    Status failedAs = Status::Damaged;
    QString problem; ///< why there is no answer
    Reply reply;
    QImage picture;

    // What a helper that gave no answer means to the loader.
    Codec::Decoded failure() const { return Codec::failed(failedAs, problem); }
    // Whether that says something of the file, rather than of the machine or the program.
    bool aboutTheFile() const { return answered || failedAs == Status::Damaged; }
};

using Clock = std::chrono::steady_clock;

// What the helper wrote on its standard error before it ended: the words of whatever ended it
// (libgomp's, the C++ runtime's, the loader's).
QByteArray wordsOf(int fd)
{
    char text[4096];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    return n > 0 ? QByteArray(text, qsizetype(n)) : QByteArray();
}

// A helper that ended without a whole answer, told by what ended it: killed from outside (the
// OOM killer, the user), short of memory or of a thread, or crashed on the file.
void endedBadly(int status, const QByteArray &words, Answer &answer)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGKILL || signal == SIGTERM || signal == SIGINT || signal == SIGHUP
            || signal == SIGQUIT) {
            answer.failedAs = Status::Failed;
            answer.problem = QStringLiteral("the camera RAW reader was stopped");
            return;
        }
    }
    if (words.contains("bad_alloc") || words.contains("Cannot allocate memory")
        || words.contains("out of memory")) {
        answer.failedAs = Status::NoMemory;
        return;
    }
    if (words.contains("Thread creation failed") || words.contains("Resource temporarily unavailable")) {
        answer.failedAs = Status::Failed;
        answer.problem = QStringLiteral("the camera RAW reader had no thread to spare");
        return;
    }
    answer.problem = WIFSIGNALED(status) ? QStringLiteral("the camera RAW reader crashed on it")
                                         : QStringLiteral("the camera RAW reader failed on it");
}

// Waits for the helper `pid` until `deadline`, or until `stopFd` says the program is stopping;
// a helper waited for no longer is killed. Its wait status, or why it was killed in `answer`.
bool waitFor(pid_t pid, Clock::time_point deadline, int stopFd, int *status, Answer &answer)
{
    // The process's own descriptor, readable when it ends, where the kernel has them; without,
    // the wait looks every few milliseconds.
    const Descriptor ended(int(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        const pid_t got = ::waitpid(pid, status, WNOHANG);
        if (got == pid)
            return true;
        if (got < 0 && errno != EINTR) {
            answer.problem = QStringLiteral("the camera RAW reader was lost");
            return false;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        bool stopping = false;
        if (left > 0) {
            pollfd watched[2] = { { ended.get(), POLLIN, 0 }, { stopFd, POLLIN, 0 } };
            const int timeout
                = ended.get() >= 0 ? int(std::min<qint64>(left, INT_MAX)) : int(std::min<qint64>(left, 20));
            if (::poll(watched, 2, timeout) < 0 && errno != EINTR) {
                answer.problem = QStringLiteral("the camera RAW reader was lost");
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, status, 0) < 0 && errno == EINTR) { }
                return false;
            }
            stopping = watched[1].revents & POLLIN;
            if (!stopping)
                continue;
        }
        // Stopped, or past its time: whatever it is doing (a loop on a crafted file, stopped by a
        // signal), it ends here.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, status, 0) < 0 && errno == EINTR) { }
        answer.failedAs = Status::Failed;
        answer.problem = stopping ? QStringLiteral("the camera RAW reader was stopped")
                                  : QStringLiteral("the camera RAW reader did not finish");
        return false;
    }
}

// Starts the helper on `photo` and waits for it, until `deadline` at the latest. Anything short
// of a whole reply from a helper that ended normally is no answer: the photo failed, the
// program goes on.
void ask(
    const char *what, int photo, qint64 maxPixels, Clock::time_point deadline, int stopFd, Answer &answer)
{
    const Descriptor reply(::memfd_create("vellumo-raw-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const Descriptor words(::memfd_create("vellumo-raw-words", MFD_CLOEXEC));
    // Above the helper's own numbers, so placing one cannot close the other.
    const Descriptor photoHigh(photo >= 0 ? ::fcntl(photo, F_DUPFD_CLOEXEC, 10) : -1);
    const Descriptor replyHigh(reply.get() >= 0 ? ::fcntl(reply.get(), F_DUPFD_CLOEXEC, 10) : -1);
    const Descriptor wordsHigh(words.get() >= 0 ? ::fcntl(words.get(), F_DUPFD_CLOEXEC, 10) : -1);
    if (photoHigh.get() < 0 || replyHigh.get() < 0 || wordsHigh.get() < 0) {
        answer.failedAs = Status::NoMemory;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // It has nothing to say on the terminal: its words are in the reply. What ends it badly
    // (a crash's own line, libgomp's, the loader's) goes into memory of ours, to tell why.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, wordsHigh.get(), STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, photoHigh.get(), RawHelper::PhotoDescriptor);
    posix_spawn_file_actions_adddup2(&actions, replyHigh.get(), RawHelper::ReplyDescriptor);
    // A thread of the program may block signals; the helper starts with none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    const QByteArray program = helperPath();
    const QByteArray limit = QByteArray::number(maxPixels);
    char *argv[] = { const_cast<char *>(program.constData()), const_cast<char *>(what),
        const_cast<char *>(limit.constData()), nullptr };
    QList<char *> environment;
    for (char **variable = environ; *variable; ++variable)
        environment << *variable;
    char fatalToStandardError[] = "LIBC_FATAL_STDERR_=1";
    // So the helper ends with the program, however the program ends (rawhelper.h).
    QByteArray parent = QByteArray(RawHelper::ParentVariable) + '=' + QByteArray::number(::getpid());
    environment << fatalToStandardError << parent.data() << nullptr;
    pid_t pid = -1;
    const int started
        = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started == EAGAIN) {
        answer.failedAs = Status::Failed;
        answer.problem = QStringLiteral("the camera RAW reader could not be started: the system has no "
                                        "process to spare");
        return;
    }
    if (started == ENOMEM) {
        answer.failedAs = Status::NoMemory;
        return;
    }
    if (started != 0) {
        answer.failedAs = Status::Unavailable;
        answer.problem = QStringLiteral(
            "it is a camera RAW photo, and the program's reader for those could not be started (%1: %2)")
                             .arg(QFile::decodeName(program), QString::fromLocal8Bit(std::strerror(started)));
        return;
    }
    int status = 0;
    if (!waitFor(pid, deadline, stopFd, &status, answer))
        return;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        endedBadly(status, wordsOf(words.get()), answer);
        return;
    }
    // The helper is gone; sealed, what it wrote can no longer change under a map of it.
    struct stat st {
    };
    if (::fcntl(reply.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0
        || ::fstat(reply.get(), &st) != 0 || st.st_size < qint64(sizeof(Reply))
        || ::pread(reply.get(), &answer.reply, sizeof(Reply), 0) != ssize_t(sizeof(Reply))
        || answer.reply.magic != RawHelper::Magic || answer.reply.version != RawHelper::Version) {
        answer.problem = QStringLiteral("the camera RAW reader gave no answer");
        return;
    }
    answer.reply.detail[sizeof answer.reply.detail - 1] = '\0';
    const Reply &r = answer.reply;
    if (r.status == RawHelper::Ok && r.imageBytes > 0) {
        if (r.imageWidth <= 0 || r.imageHeight <= 0
            || r.imageBytes != qint64(r.imageWidth) * r.imageHeight * 4
            || st.st_size < RawHelper::PixelsAt + r.imageBytes) {
            answer.problem = QStringLiteral("the camera RAW reader's picture is incomplete");
            return;
        }
        // Private and writable, so the picture is an ordinary one to whoever holds it; the seals
        // keep the memory under it from going away.
        const size_t bytes = size_t(r.imageBytes);
        void *mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_POPULATE, reply.get(),
            RawHelper::PixelsAt);
        if (mapped == MAP_FAILED) {
            answer.failedAs = Status::NoMemory;
            return;
        }
        auto *mapping = new std::pair<void *, size_t>(mapped, bytes);
        answer.picture = QImage(static_cast<uchar *>(mapped), r.imageWidth, r.imageHeight,
            qsizetype(r.imageWidth) * 4, QImage::Format_RGB32, unmapPicture, mapping);
        if (answer.picture.isNull()) {
            unmapPicture(mapping);
            answer.failedAs = Status::NoMemory;
            return;
        }
    }
    answer.answered = true;
}

// The deadline of an ask that is not a development.
Clock::time_point openDeadline(const CodecModules::HelperWait &wait)
{
    return Clock::now() + std::chrono::milliseconds(wait.baseMs);
}

void askOfBytes(
    const char *what, const QByteArray &bytes, const CodecModules::HelperWait &wait, Answer &answer)
{
    const Descriptor photo(sealedCopy(bytes));
    if (photo.get() < 0) {
        answer.failedAs = Status::NoMemory;
        return;
    }
    ask(what, photo.get(), 0, openDeadline(wait), wait.stopFd, answer);
}

// The helper's failure as the loader's.
Codec::Decoded failureOf(const Reply &r)
{
    const QSize size = r.width > 0 && r.height > 0 ? QSize(r.width, r.height) : QSize();
    const Status status = r.status == RawHelper::Incomplete ? Status::Incomplete
        : r.status == RawHelper::NoMemory                   ? Status::NoMemory
        : r.status == RawHelper::TooLarge                   ? Status::TooLarge
                                                            : Status::Damaged;
    return Codec::failed(status, QString::fromUtf8(r.detail), size);
}

QSize uprightOf(const Reply &r)
{
    return QSize(r.width, r.height);
}

// ---- the asks --------------------------------------------------------------------------------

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

// A camera's file is answered as one even when the helper cannot say (it names a camera, or
// it would not have been asked), so developing it gives the photo its message.
bool isRaw(const QByteArray &bytes, const CodecModules::HelperWait &wait)
{
    Answer answer;
    askOfBytes(RawHelper::OpenBytes, bytes, wait, answer);
    if (!answer.answered)
        return true;
    return answer.reply.status == RawHelper::Ok && answer.reply.camera;
}

// What an opened camera file's header says.
Header headerOf(const Answer &answer)
{
    Header h;
    const Reply &r = answer.reply;
    if (!answer.answered) {
        h.readerFailed = true;
        return h;
    }
    if (r.status != RawHelper::Ok || !r.camera)
        return h;
    h.size = uprightOf(r);
    if (r.previewWidth > 0 && r.previewHeight > 0 && r.jpegPreview) {
        h.preview = QSize(r.previewWidth, r.previewHeight);
        h.previewBytes = r.previewLength;
    }
    h.sensorPixels = r.sensorPixels;
    return h;
}

Header header(const QByteArray &bytes, const CodecModules::HelperWait &wait)
{
    Answer answer;
    askOfBytes(RawHelper::OpenBytes, bytes, wait, answer);
    return headerOf(answer);
}

// The helper on an open file: a buffer's bytes, or the very file opened, through its
// descriptor, whatever its name leads to now.
void askOfDevice(QIODevice &file, const CodecModules::HelperWait &wait, Answer &answer)
{
    if (const auto *buffer = qobject_cast<const QBuffer *>(&file))
        return askOfBytes(RawHelper::OpenBytes, buffer->data(), wait, answer);
    const auto *named = qobject_cast<const QFile *>(&file);
    if (!named || named->handle() < 0) {
        answer.answered = true;
        answer.reply.status = RawHelper::Incomplete;
        return;
    }
    // Checking one photo asks of its header several times (its kind, size, memory); the file
    // is asked once while it stays as it was.
    struct Last {
        std::optional<FileIdentity> identity;
        bool answered = false;
        Status failedAs = Status::Damaged;
        QString problem;
        Reply reply;
    };
    thread_local Last last;
    struct stat st {
    };
    std::optional<FileIdentity> identity;
    if (::fstat(named->handle(), &st) == 0)
        identity = FileIdentity::of(st);
    if (identity && identity == last.identity) {
        answer.answered = last.answered;
        answer.failedAs = last.failedAs;
        answer.problem = last.problem;
        answer.reply = last.reply;
        return;
    }
    ask(RawHelper::OpenFile, named->handle(), 0, openDeadline(wait), wait.stopFd, answer);
    // A helper stopped, out of time or short of memory said nothing of the file: asked again.
    last = answer.aboutTheFile()
        ? Last { identity, answer.answered, answer.failedAs, answer.problem, answer.reply }
        : Last();
}

Header header(QIODevice &file, const CodecModules::HelperWait &wait)
{
    Answer answer;
    askOfDevice(file, wait, answer);
    return headerOf(answer);
}

// The development's deadline grows with the sensor's size, which its header says; a header
// that cannot be read fails the same way the development would.
Codec::Decoded develop(const QByteArray &bytes, qint64 maxPixels, const CodecModules::HelperWait &wait)
{
    const Descriptor photo(sealedCopy(bytes));
    if (photo.get() < 0)
        return Codec::failed(Status::NoMemory);
    Answer opened;
    ask(RawHelper::OpenBytes, photo.get(), 0, openDeadline(wait), wait.stopFd, opened);
    if (!opened.answered)
        return opened.failure();
    if (opened.reply.status != RawHelper::Ok)
        return failureOf(opened.reply);
    const qint64 megapixels = (std::max<qint64>(0, opened.reply.sensorPixels) + 999'999) / 1'000'000;
    Answer answer;
    ask(RawHelper::Develop, photo.get(), maxPixels,
        openDeadline(wait) + std::chrono::milliseconds(megapixels * wait.perMegapixelMs), wait.stopFd,
        answer);
    if (!answer.answered)
        return answer.failure();
    const Reply &r = answer.reply;
    if (r.status != RawHelper::Ok)
        return failureOf(r);
    if (answer.picture.isNull())
        return Codec::failed(Status::Damaged);
    Codec::Decoded result;
    result.image = std::move(answer.picture);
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

PreviewPlace placePreview(const Answer &answer, qint64 fileSize, qint64 maxPixels)
{
    PreviewPlace place;
    place.failure.status = Status::Ok;
    if (!answer.answered) {
        place.failure = answer.failure();
        return place;
    }
    const Reply &r = answer.reply;
    if (r.status != RawHelper::Ok) {
        place.failure = failureOf(r);
        return place;
    }
    if (!r.camera || uprightOf(r).isEmpty()) {
        place.failure = Codec::failed(Status::Damaged);
        return place;
    }
    place.size = uprightOf(r);
    if (r.sensorPixels > maxPixels) {
        place.failure = Codec::failed(Status::TooLarge, QString(), place.size);
        return place;
    }
    // Only a JPEG preview, read straight from the file: LibRaw 0.20's unpack_thumb() writes past
    // its buffer on crafted bitmap previews (found by fuzz_raw), and a camera's preview is a JPEG
    // wherever there is one worth showing.
    place.offset = r.previewOffset;
    place.length = r.previewLength;
    place.flip = r.flip;
    if (!r.jpegPreview || r.previewWidth <= 0 || r.previewHeight <= 0 || place.offset <= 0 || place.length < 4
        || place.offset > fileSize - place.length || qint64(r.previewWidth) * r.previewHeight > maxPixels)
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

Codec::Decoded preview(const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize,
    const CodecModules::HelperWait &wait)
{
    Answer answer;
    askOfBytes(RawHelper::OpenBytes, bytes, wait, answer);
    const PreviewPlace place = placePreview(answer, bytes.size(), maxPixels);
    if (fullSize)
        *fullSize = place.size;
    if (place.failure.status != Status::Ok)
        return place.failure;
    return decodePreview(QByteArray::fromRawData(bytes.constData() + place.offset, qsizetype(place.length)),
        place, atLeast, maxPixels);
}

Codec::Decoded preview(
    QIODevice &file, QSize atLeast, qint64 maxPixels, QSize *fullSize, const CodecModules::HelperWait &wait)
{
    Answer answer;
    askOfDevice(file, wait, answer);
    const PreviewPlace place = placePreview(answer, file.size(), maxPixels);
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

extern "C" Q_DECL_EXPORT const CodecModules::Raw *vellumo_raw_module(int version, QString *problem)
{
    using namespace RawModule;
    if (version != CodecModules::Version)
        return nullptr;
    // Without the helper this module could read nothing: it is missing as a whole.
    if (::access(helperPath().constData(), X_OK) != 0) {
        if (problem)
            *problem = QStringLiteral("%1: %2").arg(
                QFile::decodeName(helperPath()), QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    using Wait = CodecModules::HelperWait;
    static const CodecModules::Raw table {
        isRaw,
        [](const QByteArray &bytes, const Wait &wait) { return header(bytes, wait); },
        [](QIODevice &file, const Wait &wait) { return header(file, wait); },
        develop,
        [](const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize, const Wait &wait) {
            return preview(bytes, atLeast, maxPixels, fullSize, wait);
        },
        [](QIODevice &file, QSize atLeast, qint64 maxPixels, QSize *fullSize, const Wait &wait) {
            return preview(file, atLeast, maxPixels, fullSize, wait);
        },
    };
    return &table;
}
