// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch.h"

#include "batch.h"
#include "interrupt.h"
#include "photo.h"
#include "publish.h"
#include "report.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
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

bool isPhotoName(const QString &name)
{
    // A tool that writes ".IMG_0042.JPG" or "IMG_0042.JPG.part" and then renames it is seen once,
    // under the final name.
    if (name.startsWith(QLatin1Char('.')))
        return false;
    static const char *const endings[] = { ".jpeg", ".jpg", ".tiff", ".tif", ".bmp", ".png", ".xpm",
        // photos as cameras and phones write them
        ".webp", ".heic", ".heif", ".avif", ".dng", ".cr2", ".cr3", ".nef", ".arw", ".raf", ".orf", ".rw2" };
    for (const char *ending : endings) {
        const qsizetype size = qsizetype(std::strlen(ending));
        if (name.size() > size && name.endsWith(QLatin1String(ending), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    bool operator==(const Identity &o) const
    {
        return device == o.device && inode == o.inode && size == o.size
            && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
            && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const Identity &o) const { return !(*this == o); }
};

bool isSameFile(const std::optional<Identity> &a, const Identity &b)
{
    return a && a->device == b.device && a->inode == b.inode;
}

std::optional<Identity> identify(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return Identity { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim };
}

qint64 msecs(const timespec &t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// True while some process has the file open for writing. The kernel grants a read lease only
// on a file that nobody has open for writing (fcntl(2), F_SETLEASE); it is let go at once.
// Where leases are not to be had (another user's file, some network file systems) the answer is
// "no", and the quiet period and the loader's completeness checks decide alone.
bool heldOpenForWriting(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    bool held = false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else
        held = errno == EAGAIN;
    ::close(fd);
    return held;
}

void printLine(const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Where `path` is, links resolved, even when its last parts do not exist yet.
QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        missing.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).absolutePath();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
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
    Watch(const Options &o, const QImage &background)
        : m_o(o)
        , m_in(o.watchDir)
        , m_out(o.outputDir)
        , m_keyer(o, QStringList(), memoryForWorkers(o.jobs > 0 ? o.jobs : coreCount()))
        , m_budget(o.jobs > 0 ? o.jobs : coreCount())
        , m_backgroundFile(identify(o.background))
    {
        m_keyer.start(background);
        m_pool.setMaxThreadCount(m_budget);
        m_check.setInterval(CheckEveryMs);
        QObject::connect(&m_check, &QTimer::timeout, &m_context, [this] { check(); });
        QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_context,
            [this](const QString &) { scanSoon(); });
        QObject::connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_context,
            [this](const QString &path) { fileChanged(path); });
    }

    ~Watch() { m_pool.waitForDone(); }

    int run()
    {
        if (!m_watcher.addPath(m_in)) {
            printError(QStringLiteral("cannot watch %1: the system refused to watch it (%2)\n")
                           .arg(m_o.watchDir, QString::fromLocal8Bit(std::strerror(errno))));
            return 1;
        }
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
        const QStringList made = QDir(m_out).entryList(QDir::Files | QDir::Hidden | QDir::System);
        m_alreadyMade = QSet<QString>(made.cbegin(), made.cend());
        scan(true);
        m_alreadyMade.clear();
        if (!m_o.quiet)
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
    enum class State { Settling, Incomplete, Queued, Keying, Written, Failed, MadeBefore };

    struct Entry {
        State state = State::Settling;
        std::optional<Identity> seen;
        qint64 stableSince = 0; ///< on m_clock, when `seen` was first seen
    };

    // As the user named the folder, so messages say what they typed.
    QString pathOf(const QString &name) const { return QDir(m_in).filePath(name); }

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
        QDir dir(m_in);
        if (!dir.exists()) {
            printError(QStringLiteral("the watched folder %1 is gone\n").arg(m_o.watchDir));
            m_lost = true;
            stop();
            return;
        }
        const QStringList names = dir.entryList(QDir::Files | QDir::System);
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
                if (m_backgroundFile && isSameFile(identify(pathOf(name)), *m_backgroundFile))
                    continue;
                Entry entry;
                if (atStart && m_alreadyMade.contains(Publish::outputName(name))) {
                    entry.state = State::MadeBefore;
                    ++m_skipped;
                } else {
                    entry.seen = identify(pathOf(name));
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
            } else if (it->state == State::Incomplete || it->state == State::Failed) {
                if (identify(pathOf(name)) != it->seen)
                    settleAgain(name, *it);
            }
        }
        // A name that went away before it was keyed was a file on its way elsewhere.
        for (auto it = m_photos.begin(); it != m_photos.end();) {
            if (!present.contains(it.key())
                && (it->state == State::Settling || it->state == State::Incomplete)) {
                m_settling.erase(it.key());
                unwatch(it.key());
                it = m_photos.erase(it);
            } else {
                ++it;
            }
        }
        if (!m_settling.empty() && !m_check.isActive())
            m_check.start();
    }

    void settleAgain(const QString &name, Entry &entry)
    {
        entry.state = State::Settling;
        entry.seen = identify(pathOf(name));
        entry.stableSince = m_clock.elapsed();
        m_settling.insert(name);
        if (!m_check.isActive() && !m_stopping)
            m_check.start();
    }

    void fileChanged(const QString &path)
    {
        const QString name = QFileInfo(path).fileName();
        auto it = m_photos.find(name);
        if (it == m_photos.end() || m_stopping)
            return;
        if (it->state == State::Incomplete || it->state == State::Failed) {
            unwatch(name);
            settleAgain(name, *it);
        }
    }

    // Moves the photos that have come to rest on to the queue.
    void check()
    {
        const qint64 now = m_clock.elapsed();
        for (auto nameIt = m_settling.begin(); nameIt != m_settling.end();) {
            const QString &name = *nameIt;
            Entry &entry = m_photos[name];
            const QString path = pathOf(name);
            const std::optional<Identity> id = identify(path);
            if (!id) {
                m_photos.remove(name);
                nameIt = m_settling.erase(nameIt);
                continue;
            }
            if (id != entry.seen) {
                entry.seen = id;
                entry.stableSince = now;
            } else if (now - entry.stableSince >= QuietMs && !heldOpenForWriting(path)) {
                // Made, closed and not yet written: a tool that creates the name first.
                if (id->size == 0) {
                    entry.state = State::Incomplete;
                    watch(name);
                } else {
                    entry.state = State::Queued;
                    m_queue.push_back(name);
                }
                nameIt = m_settling.erase(nameIt);
                continue;
            }
            ++nameIt;
        }
        if (m_settling.empty())
            m_check.stop();
        dispatch();
    }

    void dispatch()
    {
        while (!m_stopping && m_running < m_budget && !m_queue.empty()) {
            const QString name = m_queue.front();
            m_queue.pop_front();
            const std::optional<Identity> before = identify(pathOf(name));
            if (!before) {
                m_photos.remove(name); // gone while it waited its turn
                continue;
            }
            // A RAW+JPEG pair (IMG_0042.CR2, IMG_0042.JPG) is published under one name: the
            // first keyed keeps it, the other is reported.
            const QString key = Publish::outputKey(name);
            const QString owner = m_outputOwners.value(key, name);
            if (owner != name) {
                Entry &entry = m_photos[name];
                entry.state = State::Failed;
                entry.seen = before;
                printError(QStringLiteral("will not write %1 for %2: it is the output of %3 in this watch\n")
                               .arg(QDir(m_out).filePath(Publish::outputName(owner)), pathOf(name), pathOf(owner)));
                continue;
            }
            m_outputOwners.insert(key, name);
            m_photos[name].state = State::Keying;
            ++m_running;
            // One photo at a time gets every core; a backlog spreads them over photos.
            const int busy = std::min(m_budget, m_running + int(m_queue.size()));
            const int keyThreads = std::max(1, m_budget / busy);
            const QString path = pathOf(name);
            const QString output = QDir(m_out).filePath(Publish::outputName(name));
            m_pool.start([this, name, path, output, keyThreads, before] {
                QElapsedTimer timer;
                timer.start();
                const PhotoKeyer::Outcome outcome = m_keyer.keyPhoto(path, output, keyThreads);
                const qint64 ms = timer.elapsed();
                QMetaObject::invokeMethod(
                    &m_context, [this, name, outcome, ms, before] { finished(name, outcome, ms, before); },
                    Qt::QueuedConnection);
            });
        }
    }

    void finished(const QString &name, const PhotoKeyer::Outcome &outcome, qint64 ms,
        const std::optional<Identity> &before)
    {
        --m_running;
        Entry &entry = m_photos[name];
        if (outcome.problem.isEmpty()) {
            entry.state = State::Written;
            unwatch(name);
            if (!m_o.quiet)
                printLine(QStringLiteral("keyed %1 in %2 ms").arg(name).arg(ms));
        } else if (identify(pathOf(name)) != before) {
            // Changed while it was read: whatever went wrong, it is judged again once at rest.
            settleAgain(name, entry);
        } else if (outcome.incomplete) {
            // Caught mid-copy by a writer that closes between bursts; the next write wakes it.
            entry.state = State::Incomplete;
            entry.seen = before;
            watch(name);
        } else {
            entry.state = State::Failed;
            entry.seen = before;
            watch(name);
            printError(outcome.problem + QLatin1Char('\n'));
        }
        dispatch();
        if (m_stopping && m_running == 0)
            m_loop.quit();
    }

    void watch(const QString &name)
    {
        if (!m_watched.contains(name) && m_watcher.addPath(pathOf(name)))
            m_watched.insert(name);
    }

    void unwatch(const QString &name)
    {
        if (m_watched.remove(name))
            m_watcher.removePath(pathOf(name));
    }

    void stop()
    {
        if (m_stopping)
            return;
        m_stopping = true;
        m_check.stop();
        m_watcher.disconnect();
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
                why = QStringLiteral("it was still being written");
                break;
            case State::Incomplete:
                why = entry.seen && entry.seen->size == 0 ? QStringLiteral("its file is empty")
                                                          : QStringLiteral("its file is incomplete");
                break;
            case State::Queued:
            case State::Keying:
                why = QStringLiteral("the watch ended first");
                break;
            }
            if (!why.isEmpty()) {
                ++notKeyed;
                printError(QStringLiteral("not keyed: %1 (%2)\n").arg(pathOf(name), why));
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
    const std::optional<Identity> m_backgroundFile;

    QObject m_context; ///< receives the watcher's signals and the workers' results
    QEventLoop m_loop;
    QFileSystemWatcher m_watcher;
    QTimer m_check;
    QElapsedTimer m_clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();

    QHash<QString, Entry> m_photos; ///< every photo name seen, by file name
    std::set<QString> m_settling; ///< in name order, so a backlog is keyed in the order it was shot
    QSet<QString> m_watched;
    QSet<QString> m_alreadyMade;
    QHash<QString, QString> m_outputOwners; ///< the photo name each output name was first keyed for
    std::deque<QString> m_queue;
    int m_running = 0;
    int m_skipped = 0;
    bool m_scanQueued = false;
    bool m_stopping = false;
    bool m_lost = false;

    QThreadPool m_pool; ///< last, so it is stopped before anything its jobs use goes
};

} // namespace

int runWatch(const Options &o)
{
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

    const Photo::Loaded background = Photo::load(o.background);
    if (!background.ok()) {
        printError(
            QStringLiteral("cannot read the background %1: %2\n").arg(o.background, background.reason));
        return 1;
    }
    const QString problem = makeFolder(o.outputDir);
    if (!problem.isEmpty()) {
        printError(QStringLiteral("cannot use the output folder %1: %2\n").arg(o.outputDir, problem));
        return 1;
    }

    catchInterrupts();
    // A writer opening a photo during a lease probe makes the kernel send SIGIO, which would end
    // the process; the probe lets go of the lease at once anyway.
    std::signal(SIGIO, SIG_IGN);
    Watch watch(o, background.image);
    return watch.run();
}

} // namespace Cli
