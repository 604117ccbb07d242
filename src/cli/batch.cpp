// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "core/files/fileidentity.h"
#include "core/files/filenames.h"
#include "core/files/formats.h"
#include "core/files/messages.h"
#include "core/files/outputnames.h"
#include "core/files/photofile.h"
#include "core/model/jpegstream.h"
#include "exitstatus.h"
#include "interrupt.h"
#include "joblist.h"
#include "jsonreport.h"
#include "report.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <malloc.h>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
    std::vector<int> backgrounds; ///< which of the run's backgrounds each output goes on
    std::optional<PhotoKeyer::Key> key; ///< the list's own key for the photo
    int line = 0; ///< its line in a list, for the report
    QStringList values; ///< the list's extra columns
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
    run.skipExisting = o.skipExisting;
    return run;
}

namespace {

class Batch
{
public:
    Batch(const Options &o, std::vector<Job> jobs, const QStringList &inputs, int keyThreads, qint64 memory,
        JsonReport *json, const QStringList &columns)
        : m_o(o)
        , m_keyer(runOf(o, inputs), memory)
        , m_jobs(std::move(jobs))
        , m_keyThreads(keyThreads)
        , m_report(int(m_jobs.size()), !o.quiet && ::isatty(STDERR_FILENO))
        , m_json(json)
        , m_columns(columns)
        , m_folder(o.output.isEmpty() ? o.outputDir : FileNames::folderOf(o.output))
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
            QElapsedTimer timer;
            timer.start();
            PhotoKeyer::Outcome outcome;
            if (job.problem.isEmpty()) {
                PhotoKeyer::Task task;
                task.foreground = job.foreground;
                task.outputs = job.outputs;
                task.backgrounds = job.backgrounds;
                task.key = job.key;
                outcome = m_keyer.keyPhoto(task, m_keyThreads);
            } else {
                outcome.problem = job.problem;
            }
            const qint64 ms = timer.elapsed();
            if (!m_keyer.waitForStart())
                return; // the run never started: no background or no output folder
            // As the watch says it: outputs from here on lie in the new folder.
            if (outcome.folderReopened)
                m_report.error(folderReplaced(m_folder));
            // Interrupted meanwhile, a photo that failed may have failed of the interrupt (its
            // decoder's process is ended): it is one not done, not one named failed.
            if (!outcome.problem.isEmpty() && interrupted())
                return;
            if (outcome.doneBefore) {
                ++m_doneBefore;
                if (m_o.verbose)
                    printLine(QStringLiteral("done before: %1").arg(job.foreground));
            } else if (outcome.problem.isEmpty()) {
                ++m_written;
                if (m_o.verbose)
                    printLine(QStringLiteral("keyed %1 on %2 in %3 ms")
                                  .arg(job.foreground, Messages::colour(outcome.key))
                                  .arg(ms));
            } else {
                ++(outcome.mayPass ? m_passing : m_failed);
                m_report.error(outcome.problem);
            }
            if (m_json)
                writeReport(job, outcome, ms);
            m_report.finished(!outcome.problem.isEmpty());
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
    PhotoKeyer &keyer() { return m_keyer; }

    int written() const { return m_written.load(); }
    int doneBefore() const { return m_doneBefore.load(); }
    int failed() const { return m_failed.load() + m_passing.load(); }
    int passing() const { return m_passing.load(); }
    int total() const { return int(m_jobs.size()); }
    Report &report() { return m_report; }

private:
    void writeReport(const Job &job, const PhotoKeyer::Outcome &outcome, qint64 ms)
    {
        ReportLine line;
        line.photo = job.foreground;
        line.outputs = job.outputs;
        line.status = outcome.doneBefore ? ReportLine::DoneBefore
            : outcome.problem.isEmpty()  ? ReportLine::Written
                                         : ReportLine::Failed;
        line.reason = outcome.problem;
        line.mayPass = outcome.mayPass;
        if (outcome.key)
            line.key = Messages::colour(outcome.key);
        line.keyed = outcome.keyed;
        line.ms = ms;
        line.recipe = QString::fromLatin1(outcome.recipe);
        line.line = job.line;
        line.columns = m_columns;
        line.values = job.values;
        if (!m_json->write(line) && !m_reportFailed.exchange(true))
            m_report.error(QStringLiteral("cannot write the report %1: %2").arg(m_o.report, m_json->error()));
    }

    const Options &m_o;
    PhotoKeyer m_keyer;
    const std::vector<Job> m_jobs;
    const int m_keyThreads;
    Report m_report;
    JsonReport *m_json;
    const QStringList m_columns;
    const QString m_folder; ///< where the outputs go, as given
    std::atomic<size_t> m_next { 0 };
    std::atomic<int> m_written { 0 };
    std::atomic<int> m_doneBefore { 0 };
    std::atomic<int> m_failed { 0 };
    std::atomic<int> m_passing { 0 };
    std::atomic<bool> m_reportFailed { false };
};

// Every photo under `root` (hidden names and links to folders left alone), as paths relative to
// it, in name order; `skip` (the output folder) is not gone into.
QStringList photosUnder(const QString &root, const std::optional<FileIdentity> &skip)
{
    QStringList found;
    std::vector<QString> pending { QString() };
    while (!pending.empty()) {
        const QString relative = pending.back();
        pending.pop_back();
        const QString folder = relative.isEmpty() ? root : QDir(root).filePath(relative);
        DIR *dir = ::opendir(FileNames::encode(folder).constData());
        if (!dir)
            continue;
        QStringList names, folders;
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const QString name = FileNames::decode(QByteArray(entry->d_name));
            const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            struct stat st {
            };
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (!skip || !FileIdentity::of(st).sameFile(*skip))
                    folders << path;
            } else if (Formats::hasImageSuffix(name)) {
                names << path;
            }
        }
        ::closedir(dir);
        names.sort();
        found += names;
        folders.sort();
        for (auto it = folders.crbegin(); it != folders.crend(); ++it)
            pending.push_back(*it);
    }
    return found;
}

QByteArray readList(const QString &path, QString *why)
{
    if (path == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            *why = in.errorString();
            return {};
        }
        return in.readAll();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return {};
    }
    return file.readAll();
}

// Everything a run keys, found before anything is keyed.
struct Plan {
    std::vector<Job> jobs; ///< this task's: the shard's, or every photo
    QStringList photos; ///< every photo of the list, which no output may replace
    QStringList backgrounds; ///< the command line's, then those the list names
    QStringList columns; ///< the list's extra columns
    QStringList errors; ///< faults of the lists or names: nothing is keyed
};

QString located(const ListedPhoto &photo)
{
    return photo.list.isEmpty() ? QString() : QStringLiteral("%1:%2: ").arg(photo.list).arg(photo.line);
}

// Why each photo of a list that this task keys (`mine`) cannot be read, found before anything is
// keyed: on several threads, as a list may hold thousands.
std::vector<QString> listedProblems(const std::vector<ListedPhoto> &photos, const std::vector<bool> &mine)
{
    std::vector<QString> problems(photos.size());
    std::atomic<size_t> next { 0 };
    const auto check = [&] {
        for (size_t i = next++; i < photos.size(); i = next++)
            if (photos[i].line > 0 && mine[i])
                problems[i] = PhotoKeyer::fileProblem(photos[i].photo);
    };
    // A thread for every few dozen photos: each check opens the file and reads its head.
    const int helpers = std::min(coreCount(), int(photos.size() / 32)) - 1;
    std::vector<std::thread> threads;
    try {
        for (int t = 0; t < helpers; ++t)
            threads.emplace_back(check);
    } catch (const std::system_error &) {
        // fewer helpers, or none: this thread checks the rest
    }
    check();
    for (std::thread &t : threads)
        t.join();
    return problems;
}

// Where each photo goes. Two photos with one output name would land on one output; the later one
// in the list fails, whatever order the workers happen to finish in, and in every shard alike.
Plan planRun(const Options &o)
{
    Plan plan;
    JobList list;
    const std::optional<FileIdentity> outputFolder
        = o.outputDir.isEmpty() ? std::nullopt : FileIdentity::of(o.outputDir);
    for (const QString &fg : o.foregrounds) {
        if (o.recursive && FileNames::isFolder(fg)) {
            for (const QString &relative : photosUnder(fg, outputFolder)) {
                ListedPhoto photo;
                photo.photo = QDir(fg).filePath(relative);
                photo.root = fg;
                list.photos.push_back(photo);
            }
            continue;
        }
        ListedPhoto photo;
        photo.photo = fg;
        list.photos.push_back(photo);
    }
    const auto folderOfList = [](const QString &path) {
        return path == QLatin1String("-") ? FileNames::absolute(QStringLiteral("."))
                                          : FileNames::folderOf(path);
    };
    const auto listName = [](const QString &path) {
        return path == QLatin1String("-") ? QStringLiteral("standard input") : path;
    };
    QString why;
    if (!o.filesFrom.isEmpty()) {
        const QByteArray bytes = readList(o.filesFrom, &why);
        if (!why.isEmpty())
            plan.errors << QStringLiteral("cannot read the list %1: %2").arg(listName(o.filesFrom), why);
        list.addFiles(bytes, o.nulSeparated, listName(o.filesFrom), folderOfList(o.filesFrom));
    }
    if (!o.jobsFrom.isEmpty()) {
        why.clear();
        const QByteArray bytes = readList(o.jobsFrom, &why);
        if (!why.isEmpty())
            plan.errors << QStringLiteral("cannot read the list %1: %2").arg(listName(o.jobsFrom), why);
        else
            list.addCsv(bytes, listName(o.jobsFrom), folderOfList(o.jobsFrom));
    }
    plan.errors += list.errors;
    plan.columns = list.columns;
    if (list.photos.empty() && plan.errors.isEmpty())
        plan.errors << QStringLiteral("no photos to key: the lists and folders given hold none");

    std::optional<NameTemplate> names;
    if (!o.nameTemplate.isEmpty()) {
        why.clear();
        names = NameTemplate::parse(o.nameTemplate, list.columns, &why);
        if (!names)
            plan.errors << QStringLiteral("--name %1: %2").arg(o.nameTemplate, why);
    }
    if (!plan.errors.isEmpty())
        return plan;

    plan.backgrounds = o.backgrounds;
    const std::vector<size_t> part
        = o.shard ? shardOf(list.photos.size(), o.shard->first, o.shard->second) : std::vector<size_t>();
    std::vector<bool> mine(list.photos.size(), !o.shard);
    for (const size_t i : part)
        mine[i] = true;

    const std::vector<QString> unreadable = listedProblems(list.photos, mine);
    OutputNames claims = outputNamesOf(o, o.backgrounds);
    const QDir dir(o.outputDir);
    for (size_t i = 0; i < list.photos.size(); ++i) {
        const ListedPhoto &listed = list.photos[i];
        const QString at = located(listed);
        plan.photos << listed.photo;
        Job job;
        job.foreground = listed.photo;
        job.line = listed.line;
        job.values = listed.values;
        job.values.resize(list.columns.size());
        if (listed.at || listed.key || listed.autoKey)
            job.key
                = PhotoKeyer::Key { listed.at ? std::vector<QPoint> { *listed.at } : std::vector<QPoint>(),
                      listed.key, listed.autoKey };
        else if (o.key.at.empty() && !o.key.colour && !o.key.found)
            plan.errors << at + QStringLiteral("no key colour: give at or key in the list, or --at or --key");

        QStringList own; // the photo's backgrounds, for its names
        if (!listed.background.isEmpty()) {
            if (o.cutout)
                plan.errors << at + QStringLiteral("--cutout writes the subject alone: give no background");
            qsizetype b = plan.backgrounds.indexOf(listed.background);
            if (b < 0) {
                b = plan.backgrounds.size();
                plan.backgrounds << listed.background;
            }
            job.backgrounds = { int(b) };
            own << listed.background;
        } else if (!o.cutout) {
            if (o.backgrounds.isEmpty())
                plan.errors << at + QStringLiteral("no background: give one in the list or --background");
            for (qsizetype b = 0; b < o.backgrounds.size(); ++b)
                job.backgrounds.push_back(int(b));
            own = o.backgrounds;
        } else {
            job.backgrounds = { 0 };
        }
        if (!unreadable[i].isEmpty())
            plan.errors << at + Messages::cannotRead(Messages::Voice::Tool, listed.photo, unreadable[i]);

        if (!o.output.isEmpty()) {
            job.outputs = QStringList { o.output };
        } else {
            const QString name = QFileInfo(listed.photo).fileName();
            NameFields fields;
            fields.n = int(i) + 1;
            fields.values = job.values;
            if (!listed.root.isEmpty()
                && listed.photo.startsWith(QDir(listed.root).path() + QLatin1Char('/'))) {
                const QString relative = listed.photo.mid(QDir(listed.root).path().size() + 1);
                const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
                fields.dir = slash < 0 ? QString() : relative.left(slash);
            }
            // Without a template, only a folder's own subfolders are mirrored.
            if (!names && listed.line > 0)
                fields.dir.clear();
            QStringList relatives;
            why.clear();
            if (!listed.output.isEmpty()) {
                if (job.backgrounds.size() > 1)
                    plan.errors << at
                            + QStringLiteral("one output name for %1 backgrounds")
                                  .arg(job.backgrounds.size());
                const QString inside = insideFolder(listed.output, &why);
                if (inside.isEmpty())
                    plan.errors << at + QStringLiteral("the output %1").arg(why);
                else
                    relatives << inside;
            } else if (name.isEmpty()) {
                // "photos/" and the like: no name to write under; reading it says why.
                const QString problem = PhotoKeyer::fileProblem(listed.photo);
                job.problem = Messages::cannotRead(Messages::Voice::Tool, listed.photo,
                    problem.isEmpty() ? QStringLiteral("it has no file name") : problem);
            } else {
                OutputNames naming = outputNamesOf(o, own);
                if (names)
                    naming.setTemplate(*names);
                relatives = naming.namesFor(name, fields, &why);
                if (relatives.isEmpty())
                    plan.errors << at
                            + QStringLiteral("will not name an output of %1: %2").arg(listed.photo, why);
            }
            // On several backgrounds, "a-b" on "c" and "a" on "b-c" would both give "a-b-c".
            QStringList problems;
            for (const QString &relative : std::as_const(relatives)) {
                job.outputs << dir.filePath(relative);
                const OutputNames::Holder first = claims.give(relative, listed.photo);
                job.nameTaken = job.nameTaken || !first.isNull();
                if (!first.isNull())
                    problems << Messages::willNotWrite(job.outputs.last(), listed.photo,
                        Messages::isTheOutputOf(first.photo, QStringLiteral("run")));
            }
            if (job.problem.isEmpty())
                job.problem = problems.join(QLatin1Char('\n'));
        }
        if (mine[i])
            plan.jobs.push_back(std::move(job));
        else
            plan.jobs.push_back(Job { QString(), job.outputs, QStringLiteral("-"), false, {}, {}, 0, {} });
    }
    // HEIC and RAW are published as JPEG, so a RAW+JPEG pair from one shot (IMG_0042.CR2 and
    // IMG_0042.JPG) gives one output name, as do names that differ only in letter case, which a
    // camera's card does not tell apart. Which of the two was meant cannot be guessed: both are
    // refused, each naming the other.
    if (o.output.isEmpty() && !o.cutout && o.backgrounds.size() <= 1 && !names && o.format.isEmpty()) {
        QHash<QString, qsizetype> byKey;
        for (qsizetype i = 0; i < qsizetype(plan.jobs.size()); ++i) {
            Job &job = plan.jobs[size_t(i)];
            const QString foreground = list.photos[size_t(i)].photo;
            if (job.outputs.isEmpty())
                continue;
            const QString name = QFileInfo(foreground).fileName();
            const QString key = QFileInfo(job.outputs.first()).path() + QLatin1Char('/')
                + OutputNames::claim(OutputNames().namesFor(name).first());
            const auto first = byKey.constFind(key);
            if (first == byKey.constEnd()) {
                byKey.insert(key, i);
                continue;
            }
            Job &other = plan.jobs[size_t(*first)];
            const QString otherPhoto = list.photos[size_t(*first)].photo;
            if (QFileInfo(otherPhoto).fileName() == name)
                continue; // the same name twice: the later one is refused above
            if (!job.foreground.isEmpty())
                job.problem = Messages::willNotWrite(
                    job.outputs.first(), foreground, Messages::publishedUnderTheSameName(otherPhoto));
            // Refused as the later of two photos of one name, it is now refused for the pair.
            if (!other.foreground.isEmpty() && (other.problem.isEmpty() || other.nameTaken))
                other.problem = Messages::willNotWrite(
                    other.outputs.first(), otherPhoto, Messages::publishedUnderTheSameName(foreground));
        }
    }
    if (!plan.errors.isEmpty())
        return plan;
    // Other tasks' photos were kept until now for their names alone.
    plan.jobs.erase(std::remove_if(plan.jobs.begin(), plan.jobs.end(),
                        [](const Job &job) { return job.foreground.isEmpty(); }),
        plan.jobs.end());
    return plan;
}

} // namespace

OutputNames outputNamesOf(const Options &o)
{
    return outputNamesOf(o, o.backgrounds);
}

OutputNames outputNamesOf(const Options &o, const QStringList &backgrounds)
{
    OutputNames names(o.cutout ? OutputNames::Kind::Cutout : OutputNames::Kind::Composite, backgrounds);
    names.setFormat(o.format);
    if (!o.nameTemplate.isEmpty()) {
        QString why;
        if (const std::optional<NameTemplate> t = NameTemplate::parse(o.nameTemplate, {}, &why))
            names.setTemplate(*t);
    }
    return names;
}

QString readBackgrounds(const Options &o, QList<QImage> &backgrounds, QImage &overlay, QImage &plate,
    bool *systemShort, const PhotoKeyer::Hashed &hashed, QByteArray *plateHash)
{
    // The plate first, so that its hash is known when `hashed` hears the others'.
    bool plateShort = false;
    QString plateProblem = PhotoKeyer::readCleanPlate(o.settings.plate, plate, &plateShort, plateHash);
    QString unread = PhotoKeyer::readPictures(
        o.backgrounds, o.settings.overlay, backgrounds, overlay, systemShort, hashed);
    if (!unread.isEmpty())
        return unread;
    if (systemShort)
        *systemShort = plateShort;
    return plateProblem;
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

int runBatch(const Options &given)
{
    const Plan plan = planRun(given);
    if (!plan.errors.isEmpty()) {
        const int shown = 20;
        for (qsizetype i = 0; i < std::min<qsizetype>(plan.errors.size(), shown); ++i)
            printError(QStringLiteral("vellumo-key: %1\n").arg(plan.errors[i]));
        if (plan.errors.size() > shown)
            printError(QStringLiteral("vellumo-key: ... and %1 more\n").arg(plan.errors.size() - shown));
        printError(QStringLiteral("nothing was keyed\n"));
        return ExitStatus::Usage;
    }
    // From here on the run's photos and backgrounds are the plan's.
    Options o = given;
    o.foregrounds.clear();
    for (const Job &job : plan.jobs)
        o.foregrounds << job.foreground;
    o.backgrounds = plan.backgrounds;
    if (o.foregrounds.isEmpty()) {
        if (!o.quiet)
            printError(QStringLiteral("0 written, 0 failed: this part of the list is empty\n"));
        return ExitStatus::Done;
    }
    std::unique_ptr<JsonReport> json;
    if (!o.report.isEmpty()) {
        json = std::make_unique<JsonReport>(o.report);
        if (!json->error().isEmpty()) {
            printError(
                QStringLiteral("vellumo-key: cannot write the report %1: %2\n").arg(o.report, json->error()));
            return ExitStatus::Usage;
        }
    }
    const int budget = o.jobs > 0 ? o.jobs : coreCount();
    const int workers = std::max(1, std::min(budget, int(o.foregrounds.size())));
    // Photos in parallel scale better than bands of one photo; threads left over go to keying.
    const int keyThreads = std::max(1, budget / workers);

    // The backgrounds decode beside the first photos, so they are set aside from their budget.
    const qint64 memory
        = PhotoKeyer::memoryForWorkers(workers, o.backgrounds + QStringList { o.settings.overlay });

    catchInterrupts();
    Batch batch(o, plan.jobs, plan.photos, keyThreads, memory, json.get(), plan.columns);
    // One photo streamed into a JPEG keys each band as soon as the same rows of the background
    // are decoded, instead of waiting for the whole background first, and the background is
    // never held whole. Whether it can is found beside the photo's own reading.
    std::shared_future<std::shared_ptr<JpegStream::BandDecode>> rowsDecided;
    QByteArray bandsHash; // of the background decoding in bands, set before it is decided
    std::thread deciding;
    const PhotoKeyer::Run run = runOf(o, plan.photos);
    const bool onePhoto = o.foregrounds.size() == 1 && o.backgrounds.size() == 1;
    const QStringList firstOutputs = onePhoto ? plan.jobs.front().outputs : QStringList();
    if (onePhoto && PhotoKeyer::mayStreamOnBands(run, firstOutputs)) {
        auto decided = std::make_shared<std::promise<std::shared_ptr<JpegStream::BandDecode>>>();
        rowsDecided = decided->get_future().share();
        const auto decide = [&o, &run, &firstOutputs, &bandsHash, budget, decided] {
            std::shared_ptr<JpegStream::BandDecode> rows;
            try {
                rows = PhotoKeyer::bandsFor(
                    run, o.foregrounds.first(), firstOutputs, o.backgrounds.first(), budget, &bandsHash);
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
            printError(QStringLiteral("vellumo-key: cannot start: %1\n").arg(Messages::noThreadToSpare()));
            return ExitStatus::TryAgain;
        }
    }
    const auto stop = [&](const QString &message, bool systemShort = false) {
        batch.abandon();
        for (std::thread &t : threads)
            t.join();
        batch.report().end();
        printError(message);
        // A background or folder that could not be had for want of memory (to decode it too) or
        // of a thread, or a helper's time, may be had later.
        return systemShort || message.contains(Messages::notEnoughMemory())
                || message.contains(Messages::noThreadToSpare())
            ? ExitStatus::TryAgain
            : ExitStatus::PhotoFailed;
    };

    std::shared_ptr<JpegStream::BandDecode> rows;
    if (deciding.joinable()) {
        deciding.join();
        rows = rowsDecided.get();
    }
    // What the outputs' recipes record of the backgrounds and the overlay: their bytes' hashes,
    // taken from the bytes read to decode them. A resumed run's photos wait for them.
    QByteArray plateHash;
    const auto hashed
        = [&batch, &plateHash](const QList<QByteArray> &backgrounds, const QByteArray &overlay) {
              batch.keyer().setRecipeHashes(backgrounds, overlay, plateHash);
          };
    if (rows)
        hashed({ bandsHash }, QByteArray()); // a streamed photo has no overlay
    QList<QImage> backgrounds;
    QImage overlay, plate; // a clean plate only for the soft keyer, which never keys on bands
    bool abandoned = false;
    if (rows) {
        const QString reason = PhotoKeyer::finishBands(*rows, &abandoned);
        if (!reason.isEmpty())
            return stop(Messages::cannotReadThe(QStringLiteral("background"), o.backgrounds.first(), reason)
                + QLatin1Char('\n'));
    }
    if (!rows || abandoned) {
        bool systemShort = false;
        const QString unread = readBackgrounds(
            o, backgrounds, overlay, plate, &systemShort, rows ? PhotoKeyer::Hashed() : hashed, &plateHash);
        if (!unread.isEmpty())
            return stop(unread, systemShort);
    }
    if (!o.outputDir.isEmpty()) {
        const QString problem = makeFolder(o.outputDir);
        if (!problem.isEmpty())
            return stop(Messages::cannotUseFolder(o.outputDir, problem) + QLatin1Char('\n'));
    }
    batch.keyer().setCleanPlate(plate);
    batch.start(backgrounds, overlay);
    for (std::thread &t : threads)
        t.join();
    batch.report().end();

    // Said as today's runs say it, with what a resumed run or a retry adds only where it applies.
    QString summary = QStringLiteral("%1 written").arg(batch.written());
    if (batch.doneBefore() > 0)
        summary += QStringLiteral(", %1 already done").arg(batch.doneBefore());
    summary += QStringLiteral(", %1 failed").arg(batch.failed());
    if (batch.passing() > 0)
        summary += QStringLiteral(" (%1 may pass on a retry)").arg(batch.passing());
    const int notDone = batch.total() - batch.written() - batch.doneBefore() - batch.failed();
    if (interrupted() && notDone > 0) {
        printError(QStringLiteral("interrupted: %1, %2 not done\n").arg(summary).arg(notDone));
        return ExitStatus::Interrupted;
    }
    if (!o.quiet)
        printError(summary + QLatin1Char('\n'));
    return ExitStatus::of(batch.failed() - batch.passing(), batch.passing());
}

} // namespace Cli
