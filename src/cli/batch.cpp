// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "edges.h"
#include "fit.h"
#include "interrupt.h"
#include "keying.h"
#include "memorybudget.h"
#include "photo.h"
#include "publish.h"
#include "report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Cli {

int coreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> fileId(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileId(st.st_dev, st.st_ino);
}

QString hexColour(QRgb c)
{
    return QStringLiteral("#%1").arg(c & 0xffffffu, 6, 16, QLatin1Char('0'));
}

// One background fitted to the size and colour space last asked for, shared by all workers: a
// batch from one camera fits it once instead of once per photo, and holds one copy, not one a job.
class FittedBackground
{
public:
    explicit FittedBackground(Fit::Mode mode)
        : m_mode(mode)
    {
    }

    void setFull(const QImage &full) { m_full = full; }

    QImage to(QSize size, const QColorSpace &space)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_fitted.size() == size && Fit::sameColourSpace(m_fitted.colorSpace(), space))
                return m_fitted;
        }
        QImage fitted = Fit::backgroundFor(m_full, size, space, m_mode);
        std::lock_guard lock(m_mutex);
        m_fitted = fitted;
        return fitted;
    }

private:
    QImage m_full; // set once, before the gate opens
    const Fit::Mode m_mode;
    std::mutex m_mutex;
    QImage m_fitted;
};

// A photo in flight holds the background fitted to its size, and the TIFF writer a copy.
constexpr qint64 BackgroundBytesPerPixel = 8;

// The background is decoded while the workers decode their first photos. Nothing is written,
// and nothing is reported, before it has been read and the output folder made: the gate opens
// then, or closes for good when either fails.
class Gate
{
public:
    bool isOpen()
    {
        std::lock_guard lock(m_mutex);
        return m_state == State::Open;
    }

    /// Waits for the verdict; true when the run goes on.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_state != State::Waiting; });
        return m_state == State::Open;
    }

    void decide(bool open)
    {
        {
            std::lock_guard lock(m_mutex);
            m_state = open ? State::Open : State::Closed;
        }
        m_changed.notify_all();
    }

private:
    enum class State { Waiting, Open, Closed };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Waiting;
};

struct Job {
    QString foreground;
    QString output;
    QString problem; ///< known before any work: the photo fails with this line
};

} // namespace

struct PhotoKeyer::Shared {
    Shared(const Options &o, std::set<FileId> inputs, Publish::Inputs guarded, qint64 memory)
        : m_o(o)
        , m_background(o.fit)
        , m_inputs(std::move(inputs))
        , m_guarded(std::move(guarded))
        , m_memory(memory)
    {
    }

    // Why `output` must not be written, or empty. Checked before decoding to spare the work.
    QString refusal(const QString &foreground, const QString &output) const
    {
        QString reason;
        if (Publish::formatFor(output, &reason).isEmpty())
            return QStringLiteral("cannot write %1: %2").arg(output, reason);
        const std::optional<FileId> id = fileId(output);
        if (id && (m_inputs.count(*id) || id == fileId(foreground)))
            return QStringLiteral("will not write %1: it is one of the input photos").arg(output);
        const QString folder = QFileInfo(output).absolutePath();
        if (!QFileInfo(folder).isDir())
            return QStringLiteral("cannot write %1: there is no folder %2").arg(output, folder);
        struct stat st = {};
        if (::lstat(QFile::encodeName(output).constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return QStringLiteral("cannot write %1: it is a folder").arg(output);
            if (!m_o.force)
                return QStringLiteral("will not write %1: it already exists (--force replaces it)")
                    .arg(output);
        }
        return QString();
    }

    Outcome process(const QString &fg, const QString &output, int keyThreads)
    {
        const QString fileProblem = Photo::fileProblem(fg);
        if (!fileProblem.isEmpty())
            return { QStringLiteral("cannot read %1: %2").arg(fg, fileProblem) };
        // Checked before decoding to spare the work, except for the first photos, decoded while
        // the output folder may not exist yet.
        bool refusalChecked = false;
        if (m_gate.isOpen()) {
            const QString refused = refusal(fg, output);
            if (!refused.isEmpty())
                return { refused };
            refusalChecked = true;
        }

        // Photos wait for memory before they are decoded, so many large ones on many jobs run
        // as many at a time as fit instead of all failing for want of it.
        const QSize declared = Photo::uprightSize(fg);
        const qint64 pixels = declared.isValid() ? qint64(declared.width()) * declared.height() : 0;
        const MemoryBudget::Lease lease
            = m_memory.acquire(Photo::memoryNeeded(fg) + pixels * BackgroundBytesPerPixel);

        Photo::Loaded loaded = Photo::load(fg);
        if (!m_gate.wait())
            return {};
        if (!refusalChecked) {
            const QString refused = refusal(fg, output);
            if (!refused.isEmpty())
                return { refused };
        }
        if (!loaded.ok())
            return { QStringLiteral("cannot read %1: %2").arg(fg, loaded.reason), loaded.incomplete };
        QImage image = std::move(loaded.image);
        loaded = Photo::Loaded();

        QRgb key = 0;
        if (m_o.at) {
            const QPoint at = *m_o.at;
            if (!image.rect().contains(at))
                return { QStringLiteral("--at %1,%2 is outside %3 (%4 × %5)")
                             .arg(at.x())
                             .arg(at.y())
                             .arg(fg)
                             .arg(image.width())
                             .arg(image.height()) };
            key = image.pixel(at);
            // In the window the user sees this at once; in a batch it most likely means the
            // subject stands where the backdrop was expected, and a copy would pass unnoticed.
            if (Keying::classify(key) == Keying::KeyClass::Neither)
                return { QStringLiteral("%1 has %2 at %3,%4, neither green nor blue, so nothing would be keyed")
                             .arg(fg, hexColour(key))
                             .arg(at.x())
                             .arg(at.y()) };
        } else {
            key = *m_o.key;
        }

        const QImage fitted = m_background.to(image.size(), image.colorSpace());
        // With equal sizes and 32-bit pictures, keying fails only for want of memory.
        if (fitted.isNull() || !Edges::key(image, fitted, key, image, m_o.edges, keyThreads))
            return { QStringLiteral("cannot key %1: not enough memory").arg(fg) };

        // The checks above are long past: the save asks again right before the picture takes
        // its name, and without --force refuses atomically to replace what appeared meanwhile.
        // The photo itself is guarded too, as a watched folder's photos are not known up front.
        Publish::Inputs guarded = m_guarded;
        guarded.add(fg);
        Publish::SaveOptions options;
        options.replace = m_o.force;
        options.quality = m_o.quality;
        options.inputs = &guarded;
        const Publish::Saved saved = m_folder->save(image, QFileInfo(output).fileName(), options);
        switch (saved.status) {
        case Publish::Saved::Written:
            return {};
        case Publish::Saved::Exists:
            return { QStringLiteral("will not write %1: it already exists (--force replaces it)").arg(output) };
        case Publish::Saved::Refused:
            return { QStringLiteral("will not write %1: %2").arg(output, saved.reason) };
        case Publish::Saved::Failed:
            break;
        }
        return { QStringLiteral("cannot write %1: %2").arg(output, saved.reason) };
    }

    const Options &m_o;
    Gate m_gate;
    FittedBackground m_background;
    const std::set<FileId> m_inputs;
    const Publish::Inputs m_guarded;
    std::unique_ptr<const Publish::Folder> m_folder; ///< opened once it exists, before the gate opens
    MemoryBudget m_memory;
};

PhotoKeyer::PhotoKeyer(const Options &options, const QStringList &inputs, qint64 memory)
{
    // Taken before anything is written, so no output can replace a photo still to be read.
    std::set<FileId> ids;
    Publish::Inputs guarded;
    for (const QString &path : QStringList{options.background} + inputs) {
        if (const auto id = fileId(path))
            ids.insert(*id);
        guarded.add(path);
    }
    d = std::make_unique<Shared>(options, std::move(ids), std::move(guarded), memory);
}

PhotoKeyer::~PhotoKeyer() = default;

void PhotoKeyer::start(const QImage &background)
{
    d->m_folder = std::make_unique<const Publish::Folder>(
        d->m_o.output.isEmpty() ? d->m_o.outputDir : QFileInfo(d->m_o.output).absolutePath());
    d->m_background.setFull(background);
    d->m_gate.decide(true);
}

void PhotoKeyer::abandon()
{
    d->m_gate.decide(false);
}

bool PhotoKeyer::waitForStart()
{
    return d->m_gate.wait();
}

PhotoKeyer::Outcome PhotoKeyer::keyPhoto(const QString &foreground, const QString &output, int keyThreads)
{
    return d->process(foreground, output, keyThreads);
}

qint64 memoryForWorkers(int workers)
{
    // Under an address-space limit, the 64 MB of it that glibc reserves for each thread's
    // allocator arena would leave too little for one large photo; pictures are allocated whole
    // anyway, so one shared arena costs nothing.
    struct rlimit limit {};
    const bool addressLimited = ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (addressLimited)
        ::mallopt(M_ARENA_MAX, 1);
    const qint64 PerThread = (addressLimited ? qint64(8) : qint64(72)) << 20;
    return MemoryBudget::available() * 3 / 4 - workers * PerThread;
}

namespace {

class Batch
{
public:
    Batch(const Options &o, std::vector<Job> jobs, int keyThreads, qint64 memory)
        : m_keyer(o, o.foregrounds, memory)
        , m_jobs(std::move(jobs))
        , m_keyThreads(keyThreads)
        , m_report(int(m_jobs.size()), !o.quiet && ::isatty(STDERR_FILENO))
    {
    }

    void work()
    {
        for (;;) {
            if (interrupted())
                return;
            const size_t i = m_next.fetch_add(1);
            if (i >= m_jobs.size())
                return;
            const Job &job = m_jobs[i];
            m_report.started(job.foreground);
            const QString problem = job.problem.isEmpty()
                ? m_keyer.keyPhoto(job.foreground, job.output, m_keyThreads).problem
                : job.problem;
            if (!m_keyer.waitForStart())
                return; // the run never started: no background or no output folder
            if (problem.isEmpty()) {
                ++m_written;
            } else {
                ++m_failed;
                m_report.error(problem);
            }
            m_report.finished();
        }
    }

    /// Lets the workers write, with `background` behind every photo, or sends them home.
    void start(const QImage &background) { m_keyer.start(background); }
    void abandon() { m_keyer.abandon(); }

    int written() const { return m_written.load(); }
    int failed() const { return m_failed.load(); }
    int total() const { return int(m_jobs.size()); }
    Report &report() { return m_report; }

private:
    PhotoKeyer m_keyer;
    const std::vector<Job> m_jobs;
    const int m_keyThreads;
    Report m_report;
    std::atomic<size_t> m_next { 0 };
    std::atomic<int> m_written { 0 };
    std::atomic<int> m_failed { 0 };
};

// Where each foreground goes. Two foregrounds with one file name would land on one output; the
// later one on the command line fails, whatever order the workers happen to finish in.
std::vector<Job> planJobs(const Options &o)
{
    std::vector<Job> jobs;
    jobs.reserve(size_t(o.foregrounds.size()));
    QHash<QString, QString> claimedBy;
    const QDir dir(o.outputDir);
    for (const QString &fg : o.foregrounds) {
        Job job;
        job.foreground = fg;
        if (!o.output.isEmpty()) {
            job.output = o.output;
        } else {
            const QString name = QFileInfo(fg).fileName();
            if (name.isEmpty()) {
                // "photos/" and the like: no name to write under; reading it says why.
                const QString problem = Photo::fileProblem(fg);
                job.problem
                    = QStringLiteral("cannot read %1: %2")
                          .arg(fg, problem.isEmpty() ? QStringLiteral("it has no file name") : problem);
            } else {
                job.output = dir.filePath(Publish::outputName(name));
                const QString key = Publish::outputKey(name);
                const auto first = claimedBy.constFind(key);
                if (first != claimedBy.constEnd() && QFileInfo(*first).fileName() == name)
                    job.problem
                        = QStringLiteral("will not write %1 for %2: it is the output of %3 in this run")
                              .arg(job.output, fg, *first);
                else if (first == claimedBy.constEnd())
                    claimedBy.insert(key, fg);
            }
        }
        jobs.push_back(std::move(job));
    }
    // HEIC and RAW are published as JPEG, so a RAW+JPEG pair from one shot (IMG_0042.CR2 and
    // IMG_0042.JPG) gives one output name, as do names that differ only in letter case, which a
    // camera's card does not tell apart. Which of the two was meant cannot be guessed: both are
    // refused, each naming the other.
    for (Job &job : jobs) {
        if (!job.problem.isEmpty() || !o.output.isEmpty())
            continue;
        const QString name = QFileInfo(job.foreground).fileName();
        const QString first = claimedBy.value(Publish::outputKey(name));
        if (!first.isEmpty() && QFileInfo(first).fileName() != name) {
            job.problem = QStringLiteral("will not write %1 for %2: %3 in this run is published under the same name")
                              .arg(job.output, job.foreground, first);
            Job &other = *std::find_if(jobs.begin(), jobs.end(), [&](const Job &j) { return j.foreground == first; });
            if (other.problem.isEmpty())
                other.problem = QStringLiteral("will not write %1 for %2: %3 in this run is published under the same name")
                                    .arg(other.output, other.foreground, job.foreground);
        }
    }
    return jobs;
}

} // namespace

QString makeFolder(const QString &path)
{
    std::error_code ec;
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
    if (std::filesystem::is_directory(native, ec))
        return QString();
    if (std::filesystem::exists(native, ec))
        return QStringLiteral("it is a file, not a folder");
    std::filesystem::create_directories(native, ec);
    if (ec)
        return QString::fromLocal8Bit(ec.message().c_str());
    return QString();
}

int runBatch(const Options &o)
{
    const int budget = o.jobs > 0 ? o.jobs : coreCount();
    const int workers = std::max(1, std::min(budget, int(o.foregrounds.size())));
    // Photos in parallel scale better than bands of one photo; threads left over go to keying.
    const int keyThreads = std::max(1, budget / workers);

    // The background decodes beside the first photos, so it is set aside from their budget.
    const qint64 memory = memoryForWorkers(workers) - Photo::memoryNeeded(o.background);

    catchInterrupts();
    Batch batch(o, planJobs(o), keyThreads, memory);
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([&batch] { batch.work(); });
    const auto stop = [&](const QString &message) {
        batch.abandon();
        for (std::thread &t : threads)
            t.join();
        batch.report().end();
        printError(message);
        return 1;
    };

    const Photo::Loaded background = Photo::load(o.background);
    if (!background.ok())
        return stop(QStringLiteral("cannot read the background %1: %2\n").arg(o.background, background.reason));
    if (!o.outputDir.isEmpty()) {
        const QString problem = makeFolder(o.outputDir);
        if (!problem.isEmpty())
            return stop(QStringLiteral("cannot use the output folder %1: %2\n").arg(o.outputDir, problem));
    }
    batch.start(background.image);
    for (std::thread &t : threads)
        t.join();
    batch.report().end();

    const int notDone = batch.total() - batch.written() - batch.failed();
    if (interrupted() && notDone > 0) {
        printError(QStringLiteral("interrupted: %1 written, %2 failed, %3 not done\n")
                       .arg(batch.written())
                       .arg(batch.failed())
                       .arg(notDone));
        return 130;
    }
    if (!o.quiet)
        printError(QStringLiteral("%1 written, %2 failed\n").arg(batch.written()).arg(batch.failed()));
    return batch.failed() > 0 ? 1 : 0;
}

} // namespace Cli
