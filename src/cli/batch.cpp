// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "core/base/memorybudget.h"
#include "core/base/messages.h"
#include "core/codecs/photo.h"
#include "core/files/filenames.h"
#include "core/files/outputnames.h"
#include "core/model/jpegstream.h"
#include "interrupt.h"
#include "report.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <malloc.h>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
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

struct Job {
    QString foreground;
    QStringList outputs; ///< one for each background
    QString problem; ///< known before any work: the photo fails with this line
    bool nameTaken = false; ///< an output name is an earlier photo's: that is the problem
};

} // namespace

PhotoKeyer::Run runOf(const Options &o, const QStringList &inputs)
{
    PhotoKeyer::Run run;
    run.settings = o.settings;
    run.key = o.key;
    run.cutout = o.cutout;
    run.replace = o.force;
    run.folder = o.output.isEmpty() ? o.outputDir : FileNames::folderOf(o.output);
    for (const QString &path : o.backgrounds + QStringList { o.settings.overlay } + inputs)
        if (!path.isEmpty()) // no overlay
            run.guarded << path;
    run.onePhoto = o.foregrounds.size() == 1;
    return run;
}

qint64 memoryForWorkers(int workers)
{
    // Under an address-space limit, the 64 MB of it that glibc reserves for each thread's
    // allocator arena would leave too little for one large photo; pictures are allocated whole
    // anyway, so one shared arena costs nothing.
    struct rlimit limit {
    };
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
        : m_keyer(runOf(o, o.foregrounds), memory)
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
                ? m_keyer.keyPhoto(job.foreground, job.outputs, m_keyThreads).problem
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

    /// The background as it decodes band by band, for a photo streamed beside it; before work().
    void decodeBackgroundRows(std::shared_future<std::shared_ptr<JpegStream::BandDecode>> rows)
    {
        m_keyer.decodeBackgroundRows(std::move(rows));
    }

    /// Lets the workers write, on `backgrounds` and under `overlay`, or sends them home.
    void start(const QList<QImage> &backgrounds, const QImage &overlay)
    {
        m_keyer.start(backgrounds, overlay);
    }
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
    OutputNames names = outputNamesOf(o);
    const QDir dir(o.outputDir);
    for (const QString &fg : o.foregrounds) {
        Job job;
        job.foreground = fg;
        if (!o.output.isEmpty()) {
            job.outputs = QStringList { o.output };
        } else {
            const QString name = QFileInfo(fg).fileName();
            if (name.isEmpty()) {
                // "photos/" and the like: no name to write under; reading it says why.
                const QString problem = Photo::fileProblem(fg);
                job.problem = Messages::cannotRead(Messages::Voice::Tool, fg,
                    problem.isEmpty() ? QStringLiteral("it has no file name") : problem);
            } else {
                // On several backgrounds, "a-b" on "c" and "a" on "b-c" would both give "a-b-c".
                QStringList problems;
                for (const QString &output : names.namesFor(name)) {
                    job.outputs << dir.filePath(output);
                    const OutputNames::Holder first = names.give(output, fg);
                    job.nameTaken = job.nameTaken || !first.isNull();
                    if (!first.isNull())
                        problems << Messages::willNotWrite(job.outputs.last(), fg,
                            Messages::isTheOutputOf(first.photo, QStringLiteral("run")));
                }
                job.problem = problems.join(QLatin1Char('\n'));
            }
        }
        jobs.push_back(std::move(job));
    }
    // HEIC and RAW are published as JPEG, so a RAW+JPEG pair from one shot (IMG_0042.CR2 and
    // IMG_0042.JPG) gives one output name, as do names that differ only in letter case, which a
    // camera's card does not tell apart. Which of the two was meant cannot be guessed: both are
    // refused, each naming the other.
    if (o.output.isEmpty() && !o.cutout && o.backgrounds.size() <= 1) {
        QHash<QString, qsizetype> byKey;
        for (qsizetype i = 0; i < qsizetype(jobs.size()); ++i) {
            Job &job = jobs[size_t(i)];
            if (job.outputs.isEmpty())
                continue;
            const QString name = QFileInfo(job.foreground).fileName();
            const QString key = OutputNames::claim(names.namesFor(name).first());
            const auto first = byKey.constFind(key);
            if (first == byKey.constEnd()) {
                byKey.insert(key, i);
                continue;
            }
            Job &other = jobs[size_t(*first)];
            if (QFileInfo(other.foreground).fileName() == name)
                continue; // the same name twice: the later one is refused above
            job.problem = Messages::willNotWrite(
                job.outputs.first(), job.foreground, Messages::publishedUnderTheSameName(other.foreground));
            // Refused as the later of two photos of one name, it is now refused for the pair.
            if (other.problem.isEmpty() || other.nameTaken)
                other.problem = Messages::willNotWrite(other.outputs.first(), other.foreground,
                    Messages::publishedUnderTheSameName(job.foreground));
        }
    }
    return jobs;
}

} // namespace

OutputNames outputNamesOf(const Options &o)
{
    return OutputNames(o.cutout ? OutputNames::Kind::Cutout : OutputNames::Kind::Composite, o.backgrounds);
}

QString readBackgrounds(const Options &o, QList<QImage> &backgrounds, QImage &overlay)
{
    for (const QString &path : o.backgrounds) {
        const Photo::Loaded background = Photo::load(path);
        if (!background.ok())
            return Messages::cannotReadThe(QStringLiteral("background"), path, background.reason)
                + QLatin1Char('\n');
        backgrounds << background.image;
    }
    if (!o.settings.overlay.isEmpty()) {
        const Photo::Loaded loaded = Photo::load(o.settings.overlay);
        if (!loaded.ok())
            return Messages::cannotReadThe(QStringLiteral("overlay"), o.settings.overlay, loaded.reason)
                + QLatin1Char('\n');
        overlay = loaded.image;
    }
    return QString();
}

QString makeFolder(const QString &path)
{
    std::error_code ec;
    const std::filesystem::path native(FileNames::encode(path).toStdString());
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

    // The backgrounds decode beside the first photos, so they are set aside from their budget.
    qint64 memory = memoryForWorkers(workers) - Photo::memoryNeeded(o.settings.overlay);
    for (const QString &background : o.backgrounds)
        memory -= Photo::memoryNeeded(background);

    catchInterrupts();
    Batch batch(o, planJobs(o), keyThreads, memory);
    // One photo streamed into a JPEG keys each band as soon as the same rows of the background
    // are decoded, instead of waiting for the whole background first, and the background is
    // never held whole. Whether it can is found beside the photo's own reading.
    std::shared_future<std::shared_ptr<JpegStream::BandDecode>> rowsDecided;
    std::thread deciding;
    const PhotoKeyer::Run run = runOf(o, o.foregrounds);
    const bool onePhoto = o.foregrounds.size() == 1 && o.backgrounds.size() == 1;
    const QStringList firstOutputs = !onePhoto ? QStringList()
        : o.output.isEmpty() ? outputNamesOf(o).namesFor(QFileInfo(o.foregrounds.first()).fileName())
                             : QStringList { o.output };
    if (onePhoto && PhotoKeyer::mayStreamOnBands(run, firstOutputs)) {
        auto decided = std::make_shared<std::promise<std::shared_ptr<JpegStream::BandDecode>>>();
        rowsDecided = decided->get_future().share();
        const auto decide = [&o, &run, &firstOutputs, budget, decided] {
            std::shared_ptr<JpegStream::BandDecode> rows;
            try {
                rows = PhotoKeyer::bandsFor(
                    run, o.foregrounds.first(), firstOutputs, o.backgrounds.first(), budget);
            } catch (const std::exception &) {
                rows = nullptr; // no memory for it: the background is read whole
            }
            decided->set_value(std::move(rows));
        };
        try {
            deciding = std::thread(decide);
        } catch (const std::system_error &) {
            decided->set_value(nullptr); // no thread for it: the background is read whole
        }
    }
    batch.decodeBackgroundRows(rowsDecided);
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers));
    try {
        for (int i = 0; i < workers; ++i)
            threads.emplace_back([&batch] { batch.work(); });
    } catch (const std::system_error &) {
        // Fewer workers take the photos between them; with none, nothing can be keyed.
        if (threads.empty()) {
            if (deciding.joinable())
                deciding.join();
            if (rowsDecided.valid())
                if (const std::shared_ptr<JpegStream::BandDecode> &rows = rowsDecided.get())
                    rows->abandon();
            batch.abandon();
            printError(QStringLiteral("vellumo-key: cannot start: the system has no thread to spare\n"));
            return 1;
        }
    }
    const auto stop = [&](const QString &message) {
        batch.abandon();
        for (std::thread &t : threads)
            t.join();
        batch.report().end();
        printError(message);
        return 1;
    };

    std::shared_ptr<JpegStream::BandDecode> rows;
    if (deciding.joinable()) {
        deciding.join();
        rows = rowsDecided.get();
    }
    QList<QImage> backgrounds;
    QImage overlay;
    bool abandoned = false;
    if (rows) {
        QString reason;
        bool incomplete = false;
        if (!rows->finish(&reason, &incomplete, &abandoned))
            return stop(Messages::cannotReadThe(QStringLiteral("background"), o.backgrounds.first(),
                            (reason == JpegStream::NoMemory ? Photo::noMemoryFor()
                                    : incomplete            ? Photo::cutShortFile()
                                                            : Photo::damagedFile())
                                .reason)
                + QLatin1Char('\n'));
    }
    if (!rows || abandoned) {
        const QString unread = readBackgrounds(o, backgrounds, overlay);
        if (!unread.isEmpty())
            return stop(unread);
    }
    if (!o.outputDir.isEmpty()) {
        const QString problem = makeFolder(o.outputDir);
        if (!problem.isEmpty())
            return stop(Messages::cannotUseFolder(o.outputDir, problem) + QLatin1Char('\n'));
    }
    batch.start(backgrounds, overlay);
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
