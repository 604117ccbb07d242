// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch.h"

#include "batch.h"
#include "core/files/fileidentity.h"
#include "core/files/filenames.h"
#include "core/files/formats.h"
#include "core/files/messages.h"
#include "core/files/photofile.h"
#include "interrupt.h"
#include "report.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Cli {
namespace {

// How long a photo's size and times must stay as they are, with no writer holding it open,
// before it is read: tethering tools and uploads write in bursts, and a second is not long for
// the operator to wait.
constexpr qint64 QuietMs = 1000;
// How often a photo still on its way in is looked at again. No event says that a file was
// closed, so a file in transit (and only such a file) is checked on a timer.
constexpr int CheckEveryMs = 200;
// How often the watched folder's path is checked to still name the folder watched: a rename of
// a folder above it, or a link at its path pointed elsewhere, sends no event.
constexpr int FolderCheckEveryMs = 1000;

bool isPhotoName(const QString &name)
{
    // A tool that writes ".IMG_0042.JPG" or "IMG_0042.JPG.part" and then renames it is seen once,
    // under the final name.
    return !name.startsWith(QLatin1Char('.')) && Formats::hasImageSuffix(name);
}

bool isRegular(const std::optional<FileIdentity> &id)
{
    return id && S_ISREG(id->type);
}

qint64 msecs(const timespec &t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// True while some process has the file open for writing. The kernel grants a read lease only
// on a file that nobody has open for writing (fcntl(2), F_SETLEASE); it is let go at once.
// Where leases are not to be had (another user's file, some network file systems, no /proc) the
// answer is "no", and the quiet period and the loader's completeness checks decide alone.
//
// Only a regular file is ever opened: opening a FIFO lets a writer blocked on it go on and lose
// what it writes once we close it, and a device (a link to /dev/zero or /dev/tty) may be
// anything. The name is taken without opening the file (O_PATH), and only the very file seen to
// be regular is then opened, through its descriptor, so no rename in between can swap it.
bool heldOpenForWriting(int dirFd, const QString &name)
{
    const int pathFd = ::openat(dirFd, FileNames::encode(name).constData(), O_PATH | O_CLOEXEC);
    if (pathFd < 0)
        return false;
    bool held = false;
    struct stat seen = {};
    if (::fstat(pathFd, &seen) == 0 && S_ISREG(seen.st_mode)) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(pathFd);
        int fd = ::open(self.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == ENOENT) {
            // No /proc: the name itself, never through a link, and only if it is still that file.
            struct stat named = {};
            if (::fstatat(dirFd, FileNames::encode(name).constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(named.st_mode) && named.st_dev == seen.st_dev && named.st_ino == seen.st_ino)
                fd = ::openat(dirFd, FileNames::encode(name).constData(),
                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        }
        if (fd >= 0) {
            if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
            else
                held = errno == EAGAIN;
            ::close(fd);
        }
    }
    ::close(pathFd);
    return held;
}

// Where the folder open as `fd` is now, or an empty string.
QString currentPathOf(int fd)
{
    char buffer[4096];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return QString();
    return FileNames::decode(QByteArray(buffer, int(n)));
}

// Where `path` is, links resolved, even when its last parts do not exist yet.
QString resolvedPath(const QString &path)
{
    QString existing = FileNames::absolute(path);
    QStringList missing;
    while (!FileNames::exists(existing) && existing != QLatin1String("/")) {
        missing.prepend(QFileInfo(existing).fileName());
        existing = FileNames::folderOf(existing);
    }
    QString resolved = FileNames::canonical(existing);
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : missing)
        resolved += (resolved.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
    return resolved;
}

bool isWithin(const QString &path, const QString &folder)
{
    return path == folder || folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
}

class Watch
{
public:
    Watch(const Options &o, const QList<QImage> &backgrounds, const QImage &overlay, const QImage &plate,
        const QList<QByteArray> &backgroundHashes, const QByteArray &overlayHash, const QByteArray &plateHash)
        : m_o(o)
        , m_in(o.watchDir)
        , m_out(o.outputDir)
        , m_keyer(runOf(o, QStringList()), PhotoKeyer::memoryForWorkers(o.jobs > 0 ? o.jobs : coreCount()))
        , m_budget(o.jobs > 0 ? o.jobs : coreCount())
        , m_names(outputNamesOf(o))
    {
        for (const QString &background : o.backgrounds)
            if (const std::optional<FileIdentity> id = FileIdentity::of(background))
                m_backgroundFiles.push_back(*id);
        m_keyer.setRecipeHashes(backgroundHashes, overlayHash, plateHash);
        m_keyer.setCleanPlate(plate);
        m_keyer.start(backgrounds, overlay);
        m_check.setInterval(CheckEveryMs);
        QObject::connect(&m_check, &QTimer::timeout, &m_context, [this] { check(); });
        m_folderCheck.setInterval(FolderCheckEveryMs);
        QObject::connect(&m_folderCheck, &QTimer::timeout, &m_context, [this] {
            if (!folderStillHere()) {
                folderLost();
                return;
            }
            // A photo that is a link sends no event when the file it leads to is written.
            for (auto it = m_photos.begin(); it != m_photos.end(); ++it)
                if (it->state == State::Incomplete || it->state == State::Failed)
                    recheck(it.key(), *it);
        });
    }

    ~Watch()
    {
        {
            std::unique_lock lock(m_workersMutex);
            m_workersDone.wait(lock, [this] { return m_workers == 0; });
        }
        m_events.reset();
        if (m_inotify >= 0)
            ::close(m_inotify);
        if (m_dirFd >= 0)
            ::close(m_dirFd);
    }

    int run()
    {
        // One watch on the folder tells of names coming and going, of writes to the photos in it
        // and of the folder itself being moved away or deleted.
        const QByteArray native = FileNames::encode(m_in);
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const int wd = m_inotify < 0
            ? -1
            : ::inotify_add_watch(m_inotify, native.constData(),
                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE
                    | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
        m_dirFd = wd < 0 ? -1 : ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_dirFd < 0) {
            printError(QStringLiteral("cannot watch %1: the system refused to watch it (%2)\n")
                           .arg(m_o.watchDir, QString::fromLocal8Bit(std::strerror(errno))));
            return 1;
        }
        m_startedAt = currentPathOf(m_dirFd);
        m_events = std::make_unique<QSocketNotifier>(m_inotify, QSocketNotifier::Read);
        QObject::connect(m_events.get(), &QSocketNotifier::activated, &m_context, [this] { readEvents(); });
        m_folderCheck.start();

        std::unique_ptr<QSocketNotifier> notifier;
        if (interruptNotifier() >= 0) {
            notifier = std::make_unique<QSocketNotifier>(interruptNotifier(), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &m_context, [this] {
                char bytes[16];
                while (::read(interruptNotifier(), bytes, sizeof bytes) > 0) { }
                stop();
            });
        }

        // The folder is watched before it is first listed, so no photo can land in between.
        const QStringList made = FileNames::list(m_out);
        m_alreadyMade = QSet<QString>(made.cbegin(), made.cend());
        scan(true);
        m_alreadyMade.clear();
        if (!m_o.quiet && !m_lost)
            printError(QStringLiteral("watching %1: %2 already keyed, %3 to key; Ctrl-C ends the watch\n")
                           .arg(m_o.watchDir)
                           .arg(m_skipped)
                           .arg(qulonglong(m_settling.size())));
        check();
        if (interrupted())
            stop();
        if (!m_stopping)
            m_loop.exec();
        return summarise();
    }

private:
    enum class State {
        Settling,
        Incomplete,
        Queued,
        Keying,
        Written,
        Failed,
        MadeBefore,
        NotRegular, ///< a FIFO, socket, device or link to one: never opened
        NotReplaced, ///< changed after its output was written, which only --force replaces
    };

    struct Entry {
        State state = State::Settling;
        std::optional<FileIdentity> seen; ///< as it was last looked at; for a keyed photo, as keyed
        qint64 stableSince = 0; ///< on m_clock, when `seen` was first seen
        bool changedWhileKeyed = false; ///< for NotReplaced: the output holds what it was before
        bool seenChanging = false; ///< written to while the watch waited for it to rest
        QString unreachable; ///< for NotRegular: why a link there leads to no file
    };

    QStringList outputPaths(const QString &name) const
    {
        QStringList outputs;
        for (const QString &output : m_names.namesFor(name))
            outputs << QDir(m_out).filePath(output);
        return outputs;
    }

    // As the user named the folder, so messages say what they typed.
    QString pathOf(const QString &name) const { return QDir(m_in).filePath(name); }
    // The file `name` in the folder watched, even when its path has come to name another.
    std::optional<FileIdentity> identifyName(const QString &name) const
    {
        return FileIdentity::in(m_dirFd, name);
    }

    // True while the watched folder's path still leads to the folder watched.
    bool folderStillHere() const
    {
        struct stat own = {}, named = {};
        return ::fstat(m_dirFd, &own) == 0 && own.st_nlink > 0
            && ::stat(FileNames::encode(m_in).constData(), &named) == 0 && named.st_dev == own.st_dev
            && named.st_ino == own.st_ino;
    }

    // The folder was moved away, deleted or replaced. Following its path to another folder
    // would key photos the operator may not mean (an archive moved back, a folder of another
    // shoot), so the watch ends, says why and names each photo it had not keyed yet.
    void folderLost()
    {
        if (m_stopping)
            return;
        m_lost = true;
        struct stat own = {};
        const bool deleted = ::fstat(m_dirFd, &own) != 0 || own.st_nlink == 0;
        const QString now = currentPathOf(m_dirFd);
        // A photo that landed just before, whose event is not read yet, is named with the rest;
        // one deleted with the folder is not waited for, as one deleted on its own is not.
        if (deleted)
            take(QStringList(), false);
        else if (!now.isEmpty())
            take(FileNames::list(now), false);
        if (deleted)
            printError(QStringLiteral("the watched folder %1 is gone; the watch ends\n").arg(m_o.watchDir));
        else if (!now.isEmpty() && now != m_startedAt)
            printError(QStringLiteral("the watched folder %1 was moved away (it is now %2); the watch ends\n")
                           .arg(m_o.watchDir, now));
        else
            printError(QStringLiteral("%1 no longer leads to the folder watched; the watch ends\n")
                           .arg(m_o.watchDir));
        stop();
    }

    void readEvents()
    {
        alignas(inotify_event) char buffer[16384];
        bool lost = false, overflow = false, moved = false, closed = false;
        for (;;) {
            const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (const char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                at += sizeof(inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW)
                    overflow = true;
                if (event->mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT))
                    lost = true;
                if (event->mask & IN_MOVE_SELF)
                    moved = true;
                if (event->len == 0 || event->name[0] == '\0')
                    continue;
                const QString name = FileNames::decode(QByteArray(event->name));
                // Closed after writing, or renamed into place: whole as it stands, unless it is
                // written again (then it is no longer this identity).
                if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                    if (const std::optional<FileIdentity> id = identifyName(name))
                        m_closed.insert(name, *id);
                    closed = true;
                }
                if (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
                    scanSoon();
                else
                    touched(name);
            }
        }
        if (m_stopping)
            return;
        // Moved and moved back by the time this is read goes on unharmed.
        if (lost || (moved && !folderStillHere())) {
            folderLost();
            return;
        }
        if (overflow) {
            m_recheckAll = true;
            scanSoon();
        }
        // After the scan the events queued, so a photo renamed in is in the table by then.
        if (closed)
            QTimer::singleShot(0, &m_context, [this] {
                if (!m_stopping)
                    check();
            });
    }

    // A photo its writer has closed (or renamed into place) and nobody has written since needs
    // no quiet period, where the loader tells a cut file from a whole one by its structure. Where
    // no close event comes (a network file system) or the format has no structure to walk, the
    // quiet period decides, as does the probe for a writer that keeps the file open.
    bool closedWhole(const QString &name, const FileIdentity &id) const
    {
        const auto it = m_closed.constFind(name);
        return it != m_closed.constEnd() && *it == id && Formats::endIsKnown(name);
    }

    void scanSoon()
    {
        if (m_scanQueued || m_stopping)
            return;
        m_scanQueued = true;
        QTimer::singleShot(0, &m_context, [this] {
            m_scanQueued = false;
            if (!m_stopping)
                scan(false);
        });
    }

    // Brings the table up to date with the folder: new names, names replaced (a rename over
    // them), names gone.
    void scan(bool atStart)
    {
        if (!folderStillHere()) {
            folderLost();
            return;
        }
        // As the file system gives the names: QDir's listing turns bytes that are not UTF-8 into
        // U+FFFD, and the name it gives then leads nowhere.
        take(FileNames::list(m_in), atStart);
    }

    void take(const QStringList &names, bool atStart)
    {
        const qint64 now = m_clock.elapsed();
        const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
        QSet<QString> present;
        present.reserve(names.size());
        for (const QString &name : names) {
            if (!isPhotoName(name))
                continue;
            present.insert(name);
            auto it = m_photos.find(name);
            if (it == m_photos.end()) {
                // The background may well sit among the photos; it is not one of them.
                const std::optional<FileIdentity> id = identifyName(name);
                if (id
                    && std::any_of(m_backgroundFiles.cbegin(), m_backgroundFiles.cend(),
                        [&](const FileIdentity &b) { return id->sameFile(b); }))
                    continue;
                Entry entry;
                entry.seen = identifyName(name);
                const QStringList outputs = m_names.namesFor(name);
                // Made before by this recipe: another background or other settings key it again.
                if (atStart
                    && std::all_of(outputs.cbegin(), outputs.cend(),
                        [this](const QString &output) { return m_alreadyMade.contains(output); })
                    && m_keyer.doneBefore(pathOf(name), outputPaths(name))) {
                    entry.state = State::MadeBefore;
                    ++m_skipped;
                } else if (entry.seen && !isRegular(entry.seen)) {
                    entry.state = State::NotRegular;
                } else {
                    entry.stableSince = now;
                    // A photo that has not changed for a while before the start needs no
                    // further wait; a time in the future (another machine's clock) earns none.
                    if (atStart && entry.seen) {
                        const qint64 last = std::max(msecs(entry.seen->modified), msecs(entry.seen->changed));
                        if (last <= wallNow - QuietMs)
                            entry.stableSince = now - QuietMs;
                    }
                    m_settling.insert(name);
                }
                m_photos.insert(name, entry);
            } else {
                recheck(name, *it);
            }
        }
        if (m_recheckAll) {
            // Events were lost: a photo that is not in the listing may still have changed.
            m_recheckAll = false;
            for (auto it = m_photos.begin(); it != m_photos.end(); ++it)
                if (!present.contains(it.key()))
                    recheck(it.key(), *it);
        }
        // A name that went away before it was keyed was a file on its way elsewhere.
        for (auto it = m_photos.begin(); it != m_photos.end();) {
            if (!present.contains(it.key())
                && (it->state == State::Settling || it->state == State::Incomplete
                    || it->state == State::NotRegular)) {
                m_settling.erase(it.key());
                it = m_photos.erase(it);
            } else {
                ++it;
            }
        }
        if (!m_settling.empty() && !m_check.isActive() && !m_stopping)
            m_check.start();
    }

    // A write to a file in the folder, or its times or permissions changed.
    void touched(const QString &name)
    {
        auto it = m_photos.find(name);
        if (it != m_photos.end() && !m_stopping)
            recheck(name, *it);
    }

    // Looks again at a photo the watch is not waiting for: one that failed, or was caught
    // incomplete, is judged again once it changed; one already keyed that changed was replaced.
    void recheck(const QString &name, Entry &entry)
    {
        switch (entry.state) {
        case State::Incomplete:
        case State::Failed:
        case State::NotRegular:
            if (identifyName(name) != entry.seen)
                settleAgain(name, entry);
            break;
        case State::Written:
        case State::MadeBefore: {
            const std::optional<FileIdentity> now = identifyName(name);
            if (now && now != entry.seen)
                replaced(name, entry, false);
            break;
        }
        case State::Settling: // checked on the timer
        case State::Queued: // compared when it is taken from the queue
        case State::Keying: // compared when it is done
        case State::NotReplaced:
            break;
        }
    }

    // A photo whose output was written (in this run or an earlier one) is now another picture.
    void replaced(const QString &name, Entry &entry, bool whileKeyed)
    {
        // An output the user deleted (to have the photo keyed again, say) replaces nothing.
        // On several backgrounds, any output gone.
        bool outputGone = false;
        for (const QString &output : m_names.namesFor(name)) {
            struct stat st = {};
            outputGone = outputGone
                || (::lstat(FileNames::encode(QDir(m_out).filePath(output)).constData(), &st) != 0
                    && errno == ENOENT);
        }
        if (m_o.force || outputGone) {
            settleAgain(name, entry);
        } else {
            entry.state = State::NotReplaced;
            entry.changedWhileKeyed = whileKeyed;
        }
    }

    void settleAgain(const QString &name, Entry &entry)
    {
        entry.state = State::Settling;
        entry.seenChanging = true;
        entry.unreachable.clear();
        entry.seen = identifyName(name);
        entry.stableSince = m_clock.elapsed();
        m_settling.insert(name);
        if (!m_check.isActive() && !m_stopping)
            m_check.start();
    }

    // Moves the photos that have come to rest on to the queue.
    void check()
    {
        const qint64 now = m_clock.elapsed();
        for (auto nameIt = m_settling.begin(); nameIt != m_settling.end();) {
            const QString &name = *nameIt;
            Entry &entry = m_photos[name];
            const std::optional<FileIdentity> id = identifyName(name);
            if (!id) {
                // A link that leads nowhere (a loop, a broken link) stays named at the end; a name
                // gone was a file on its way elsewhere.
                struct stat st = {};
                if (::fstatat(m_dirFd, FileNames::encode(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISLNK(st.st_mode)) {
                    entry.state = State::NotRegular;
                    entry.seen = std::nullopt;
                    entry.unreachable = PhotoKeyer::fileProblem(pathOf(name));
                } else {
                    m_photos.remove(name);
                }
                nameIt = m_settling.erase(nameIt);
                continue;
            }
            if (!isRegular(id)) {
                entry.state = State::NotRegular;
                entry.seen = id;
                nameIt = m_settling.erase(nameIt);
                continue;
            }
            const bool closed = closedWhole(name, *id);
            if (id != entry.seen && !closed) {
                entry.seen = id;
                entry.stableSince = now;
                entry.seenChanging = true;
            } else if ((closed || now - entry.stableSince >= QuietMs) && !heldOpenForWriting(m_dirFd, name)) {
                entry.seen = id;
                m_closed.remove(name);
                // Made, closed and not yet written: a tool that creates the name first.
                entry.state = id->size == 0 ? State::Incomplete : State::Queued;
                if (entry.state == State::Queued)
                    m_queue.push_back(name);
                nameIt = m_settling.erase(nameIt);
                continue;
            }
            ++nameIt;
        }
        if (m_settling.empty())
            m_check.stop();
        dispatch();
    }

    // Runs `job` on a thread of its own (a thread pool's job would be lost, and waited for for
    // ever, where the system gives no thread); here, blocking the loop meanwhile, when the
    // system gives none.
    void startKeying(const std::function<void()> &job)
    {
        {
            std::lock_guard lock(m_workersMutex);
            ++m_workers;
        }
        const auto done = [this] {
            std::lock_guard lock(m_workersMutex);
            --m_workers;
            m_workersDone.notify_all();
        };
        try {
            std::thread([job, done] {
                job();
                done();
            }).detach();
        } catch (const std::system_error &) {
            job();
            done();
        }
    }

    void dispatch()
    {
        while (!m_stopping && m_running < m_budget && !m_queue.empty()) {
            const QString name = m_queue.front();
            m_queue.pop_front();
            Entry &entry = m_photos[name];
            const std::optional<FileIdentity> before = identifyName(name);
            if (!before) {
                m_photos.remove(name); // gone while it waited its turn
                continue;
            }
            if (before != entry.seen) {
                settleAgain(name, entry); // written to again while it waited its turn
                continue;
            }
            entry.state = State::Keying;
            ++m_running;
            // One photo at a time gets every core; a backlog spreads them over photos.
            const int busy = std::min(m_budget, m_running + int(m_queue.size()));
            const int keyThreads = std::max(1, m_budget / busy);
            const QString path = pathOf(name);
            const QStringList names = m_names.namesFor(name);
            QStringList outputs;
            for (const QString &output : names)
                outputs << QDir(m_out).filePath(output);
            // Two photos whose results would take one name: the later one is refused.
            for (const QString &output : names) {
                const OutputNames::Holder holder = m_names.holderOf(output);
                if (!holder.isNull() && holder.photo != name) {
                    // Named as the output it would replace, in the holder's letter case.
                    PhotoKeyer::Outcome refused;
                    refused.problem = Messages::willNotWrite(QDir(m_out).filePath(holder.name), path,
                        Messages::isTheOutputOf(pathOf(holder.photo), QStringLiteral("watch")));
                    finished(name, refused, 0, before);
                    return;
                }
            }
            for (const QString &output : names)
                m_names.give(output, name);
            startKeying([this, name, path, outputs, keyThreads, before] {
                QElapsedTimer timer;
                timer.start();
                const PhotoKeyer::Outcome outcome = m_keyer.keyPhoto(path, outputs, keyThreads);
                const qint64 ms = timer.elapsed();
                QMetaObject::invokeMethod(
                    &m_context, [this, name, outcome, ms, before] { finished(name, outcome, ms, before); },
                    Qt::QueuedConnection);
            });
        }
    }

    void finished(const QString &name, const PhotoKeyer::Outcome &outcome, qint64 ms,
        const std::optional<FileIdentity> &before)
    {
        --m_running;
        Entry &entry = m_photos[name];
        entry.seen = before;
        if (outcome.folderReopened)
            printError(folderReplaced(m_o.outputDir) + QLatin1Char('\n'));
        // Gone since is no change: what was read is what the output shows.
        const std::optional<FileIdentity> after = identifyName(name);
        const bool changed = after && after != before;
        if (outcome.doneBefore && !changed) {
            // Made by this recipe meanwhile (another watch, or a batch): nothing to write.
            entry.state = State::MadeBefore;
        } else if (outcome.problem.isEmpty() && changed) {
            // Replaced (a rename over it, or written anew) while it was read: the output shows
            // the picture that was there before.
            replaced(name, entry, true);
        } else if (outcome.problem.isEmpty()) {
            entry.state = State::Written;
            if (!m_o.quiet)
                printLine(m_o.key.found
                        ? QStringLiteral("keyed %1 on %2 in %3 ms")
                              .arg(FileNames::shownName(name), Messages::colour(outcome.foundKey))
                              .arg(ms)
                        : QStringLiteral("keyed %1 in %2 ms").arg(FileNames::shownName(name)).arg(ms));
        } else if (changed) {
            // Changed while it was read: whatever went wrong, it is judged again once at rest.
            settleAgain(name, entry);
        } else if (m_stopping) {
            // Failed as the watch ends, maybe of the ending itself (a decoder's process is ended
            // at once): named among those the watch did not get to.
            entry.state = State::Queued;
        } else if (outcome.incomplete) {
            // Caught mid-copy by a writer that closes between bursts; the next write wakes it.
            entry.state = State::Incomplete;
        } else if (!folderStillHere()) {
            // Read by its path after the folder (or one above it) moved away: not the photo's
            // fault, and the watch ends, naming it among those not keyed.
            entry.state = State::Queued;
            folderLost();
        } else {
            entry.state = State::Failed;
            printError(outcome.problem + QLatin1Char('\n'));
        }
        dispatch();
        if (m_stopping && m_running == 0)
            m_loop.quit();
    }

    void stop()
    {
        if (m_stopping)
            return;
        m_stopping = true;
        m_check.stop();
        m_folderCheck.stop();
        if (m_events)
            m_events->setEnabled(false);
        if (m_running == 0)
            m_loop.quit();
    }

    int summarise()
    {
        int written = 0, failed = 0, notKeyed = 0;
        QStringList names = m_photos.keys();
        names.sort();
        for (const QString &name : names) {
            const Entry &entry = m_photos[name];
            QString why;
            switch (entry.state) {
            case State::Written:
                ++written;
                break;
            case State::Failed:
                ++failed;
                break;
            case State::MadeBefore:
                break;
            case State::Settling:
                // One that had not changed since it was first seen was only waiting out the
                // quiet period, its copy long finished.
                why = m_lost ? QStringLiteral("its folder went away before it was keyed")
                    : entry.seenChanging || heldOpenForWriting(m_dirFd, name)
                    ? QStringLiteral("it was still being written")
                    : QStringLiteral("the watch ended first");
                break;
            case State::Incomplete:
                why = entry.seen && entry.seen->size == 0 ? QStringLiteral("its file is empty")
                                                          : QStringLiteral("its file is incomplete");
                break;
            case State::Queued:
            case State::Keying:
                why = m_lost ? QStringLiteral("its folder went away before it was keyed")
                             : QStringLiteral("the watch ended first");
                break;
            case State::NotRegular:
                why = entry.unreachable.isEmpty() ? QStringLiteral("it is not a regular file")
                                                  : entry.unreachable;
                break;
            case State::NotReplaced:
                why = entry.changedWhileKeyed
                    ? QStringLiteral("already keyed, not replaced: it changed while it was being keyed; "
                                     "--force replaces the output")
                    : QStringLiteral("already keyed, not replaced: it changed after it was keyed; "
                                     "--force replaces the output");
                break;
            }
            if (!why.isEmpty()) {
                ++notKeyed;
                printError(
                    QStringLiteral("not keyed: %1 (%2)\n").arg(FileNames::shownName(pathOf(name)), why));
            }
        }
        if (!m_o.quiet)
            printError(
                QStringLiteral("%1 keyed, %2 failed, %3 not keyed\n").arg(written).arg(failed).arg(notKeyed));
        return failed == 0 && notKeyed == 0 && !m_lost ? 0 : 1;
    }

    const Options &m_o;
    const QString m_in;
    const QString m_out;
    PhotoKeyer m_keyer;
    const int m_budget;
    OutputNames m_names; ///< and the names given out in this watch, by photo name
    std::vector<FileIdentity> m_backgroundFiles;

    QObject m_context; ///< receives the events and the workers' results
    QEventLoop m_loop;
    int m_inotify = -1;
    int m_dirFd = -1; ///< the folder watched, wherever it goes
    QString m_startedAt; ///< where it was at the start, links resolved
    std::unique_ptr<QSocketNotifier> m_events;
    QTimer m_check;
    QTimer m_folderCheck;
    QElapsedTimer m_clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();

    QHash<QString, Entry> m_photos; ///< every photo name seen, by file name
    std::set<QString> m_settling; ///< in name order, so a backlog is keyed in the order it was shot
    QSet<QString> m_alreadyMade;
    QHash<QString, FileIdentity> m_closed; ///< photos closed after writing, as they were then
    std::deque<QString> m_queue;
    int m_running = 0;
    int m_skipped = 0;
    bool m_scanQueued = false;
    bool m_recheckAll = false;
    bool m_stopping = false;
    bool m_lost = false;

    std::mutex m_workersMutex;
    std::condition_variable m_workersDone;
    int m_workers = 0; ///< keying threads still running; waited for before anything they use goes
};

} // namespace

int runWatch(const Options &o)
{
    // The folder's checks below go through Qt's lossy codec, which cannot carry such bytes.
    if (QFile::encodeName(o.watchDir) != FileNames::encode(o.watchDir)) {
        printError(
            QStringLiteral("cannot watch %1: its path is not UTF-8, which the folder watcher cannot follow\n")
                .arg(o.watchDir));
        return 1;
    }
    const QFileInfo folder(o.watchDir);
    if (!folder.exists()) {
        printError(QStringLiteral("cannot watch %1: there is no such folder\n").arg(o.watchDir));
        return 1;
    }
    if (!folder.isDir()) {
        printError(QStringLiteral("cannot watch %1: it is not a folder\n").arg(o.watchDir));
        return 1;
    }
    // Results written into the watched folder would be taken for new photos.
    const QString in = resolvedPath(o.watchDir);
    const QString out = resolvedPath(o.outputDir);
    if (isWithin(out, in)) {
        printError(QStringLiteral("vellumo-key: the output folder %1 may not be the watched folder %2 "
                                  "or inside it\n")
                       .arg(o.outputDir, o.watchDir));
        return 2;
    }

    QList<QImage> backgrounds;
    QImage overlay, plate;
    // An output already there is judged by the recipe it records, as a resumed batch judges it:
    // by the hashes of the backgrounds' and the overlay's bytes, as read here.
    QList<QByteArray> backgroundHashes;
    QByteArray overlayHash, plateHash;
    const QString unread = readBackgrounds(
        o, backgrounds, overlay, plate, nullptr,
        [&](const QList<QByteArray> &hashes, const QByteArray &hash) {
            backgroundHashes = hashes;
            overlayHash = hash;
        },
        &plateHash);
    if (!unread.isEmpty()) {
        printError(unread);
        return 1;
    }
    const QString problem = makeFolder(o.outputDir);
    if (!problem.isEmpty()) {
        printError(Messages::cannotUseFolder(o.outputDir, problem) + QLatin1Char('\n'));
        return 1;
    }

    Options watching = o;
    watching.skipExisting = true;

    catchInterrupts();
    // A writer opening a photo during a lease probe makes the kernel send SIGIO, which would end
    // the process; the probe lets go of the lease at once anyway.
    std::signal(SIGIO, SIG_IGN);
    Watch watch(watching, backgrounds, overlay, plate, backgroundHashes, overlayHash, plateHash);
    return watch.run();
}

} // namespace Cli
