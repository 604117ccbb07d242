// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "core/base/memorybudget.h"
#include "core/base/messages.h"
#include "core/codecs/photo.h"
#include "core/files/fileidentity.h"
#include "core/files/filenames.h"
#include "core/files/outputnames.h"
#include "core/files/photofile.h"
#include "core/key/autokey.h"
#include "core/key/keying.h"
#include "core/key/softkey.h"
#include "core/model/composition.h"
#include "core/model/jpegstream.h"
#include "core/output/publish.h"
#include "interrupt.h"
#include "report.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Cli {

QString hexColour(QRgb c)
{
    return QStringLiteral("#%1").arg(c & 0xffffffu, 6, 16, QLatin1Char('0'));
}

int coreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

using FileId = FileIdentity::File;

std::optional<FileId> fileId(const QString &path)
{
    if (const std::optional<FileIdentity> id = FileIdentity::of(path))
        return id->file();
    return std::nullopt;
}

QString cannotRead(const QString &path, const QString &reason)
{
    return Messages::cannotRead(Messages::Voice::Tool, path, reason);
}

QString cannotWrite(const QString &path, const QString &reason)
{
    return Messages::cannotWrite(Messages::Voice::Tool, path, reason);
}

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
    QStringList outputs; ///< one for each background
    QString problem; ///< known before any work: the photo fails with this line
};

} // namespace

struct PhotoKeyer::Shared {
    Shared(const Options &o, std::set<FileId> inputs, Publish::Inputs guarded, qint64 memory)
        : m_o(o)
        , m_inputs(std::move(inputs))
        , m_guarded(std::move(guarded))
        , m_memory(memory)
    {
    }

    std::shared_ptr<JpegStream::BandDecode> backgroundRows() const
    {
        return m_backgroundRows.valid() ? m_backgroundRows.get() : nullptr;
    }

    // The run waits for the background's bands to be keyed or given up: a photo that will not
    // key against all of them gives them up before it waits for the run.
    void abandonRows()
    {
        if (const std::shared_ptr<JpegStream::BandDecode> rows = backgroundRows())
            rows->abandon();
    }

    // Why `output` must not be written, or empty. Checked before decoding to spare the work.
    QString refusal(const QString &foreground, const QString &output) const
    {
        QString reason;
        if (Publish::formatFor(output, &reason).isEmpty())
            return cannotWrite(output, reason);
        const std::optional<FileId> id = fileId(output);
        if (id && (m_inputs.count(*id) || id == fileId(foreground)))
            return QStringLiteral("will not write %1: it is one of the input photos").arg(output);
        const QString folder = FileNames::folderOf(output);
        if (!FileNames::isFolder(folder))
            return cannotWrite(output, QStringLiteral("there is no folder %1").arg(folder));
        struct stat st = {};
        if (::lstat(FileNames::encode(output).constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return cannotWrite(output, QStringLiteral("it is a folder"));
            if (!m_o.force)
                return QStringLiteral("will not write %1: it already exists (--force replaces it)")
                    .arg(output);
        }
        return QString();
    }

    Outcome process(const QString &fg, const QStringList &outputs, int keyThreads)
    {
        const QString fileProblem = Photo::fileProblem(fg);
        if (!fileProblem.isEmpty())
            return { cannotRead(fg, fileProblem) };
        // Checked before decoding to spare the work, except for the first photos, decoded while
        // the output folder may not exist yet.
        bool refusalChecked = false;
        if (m_gate.isOpen()) {
            const QString refused = refusals(fg, outputs);
            if (!refused.isEmpty())
                return { refused };
            refusalChecked = true;
        }

        // A JPEG keyed into a JPEG by the rule goes band by band: decoding, keying and encoding
        // at once, a few bands in memory instead of the whole picture.
        const bool mayStream = !m_o.autoKey && !m_o.cutout && Composition::streams(m_settings, outputs);
        bool streams = false;
        const bool early = !refusalChecked;

        // The photo is opened once: its header says what it needs, and it waits for that memory
        // before it is read whole, so many large ones on many jobs run as many at a time as fit
        // instead of all failing for want of it. The check and the decode see the same bytes.
        MemoryBudget::Lease lease;
        const Photo::Checked checked = Photo::check(fg, [&](QFile &file, const Photo::Head &head) {
            lease = MemoryBudget::Lease();
            QSize size;
            // The header lies in the first bytes of every camera's file, Exif and previews included.
            streams = mayStream && JpegStream::takes(file.peek(qint64(1) << 18), Photo::MaxPixels, &size);
            const qint64 pixels
                = head.upright.isValid() ? qint64(head.upright.width()) * head.upright.height() : 0;
            // With several backgrounds each is keyed into a copy, the photo kept for the next.
            const qint64 perPixel = BackgroundBytesPerPixel + (outputs.size() > 1 ? 4 : 0);
            // Streamed: the file, the bands in flight, the background fitted to the photo, and for
            // the first photos (keyed while the background still decodes) the JPEG in memory.
            lease = m_memory.acquire(streams ? head.fileBytes * (early ? 2 : 1)
                        + JpegStream::memoryNeeded(size, aheadRows(early), keyThreads) + pixels * 4
                                             : head.memoryNeeded + pixels * perPixel);
        });
        QSize size;
        QColorSpace space;
        if (streams && checked.ok() && JpegStream::takes(checked.bytes, Photo::MaxPixels, &size, &space))
            return streamed(fg, outputs.first(), checked, size, space, early, keyThreads);

        Photo::Loaded loaded = Photo::decode(checked);
        // The run starts once the background is read: it is read whole for this photo.
        abandonRows();
        if (!m_gate.wait())
            return {};
        if (!refusalChecked) {
            const QString refused = refusals(fg, outputs);
            if (!refused.isEmpty())
                return { refused };
        }
        if (!loaded.ok())
            return { cannotRead(fg, loaded.reason), loaded.incomplete };
        // The photo's one copy goes into the composition, which keys it in place.
        Composition composition(m_backgrounds.front());
        composition.setSettings(m_settings);
        composition.setOverlay(m_overlay);
        composition.adoptForeground(fg, std::move(loaded.image));
        loaded = Photo::Loaded();
        const QImage &image = composition.foreground();

        QRgb key = 0;
        if (m_o.autoKey) {
            const AutoKey::Found found = AutoKey::find(image);
            if (!found.ok())
                return { QStringLiteral("cannot key %1: %2").arg(fg, found.reason) };
            key = found.key;
        } else if (m_o.at) {
            const QPoint at = *m_o.at;
            const std::optional<QRgb> colour = composition.colourAt(at);
            if (!colour)
                return { outsideLine(fg, image.size()) };
            key = *colour;
            if (Keying::classify(key) == Keying::KeyClass::Neither)
                return { neitherLine(fg, key) };
        } else {
            key = *m_o.key;
        }

        if (m_o.cutout) {
            const QImage cut = composition.cutout(key, keyThreads);
            composition.dropForeground();
            if (cut.isNull())
                return { QStringLiteral("cannot key %1: not enough memory").arg(fg) };
            Outcome outcome;
            outcome.problem = save(cut, fg, outputs.first(), outcome.folderReopened, keyThreads);
            outcome.foundKey = outcome.problem.isEmpty() && m_o.autoKey ? key : 0;
            return outcome;
        }
        // On several backgrounds each but the last keys a copy of the photo: a picture shared
        // with another is keyed into a buffer of its own.
        QImage photo = composition.foreground();
        composition.dropForeground();
        QStringList problems;
        Outcome outcome;
        for (qsizetype i = 0; i < outputs.size(); ++i) {
            Composition on(m_backgrounds[size_t(i)]);
            on.setSettings(m_settings);
            on.setOverlay(m_overlay);
            on.adoptForeground(fg, i + 1 == outputs.size() ? std::move(photo) : photo);
            const QImage out = on.finished(key, keyThreads);
            if (out.isNull()) {
                problems << QStringLiteral("cannot key %1: not enough memory").arg(fg);
                break;
            }
            const QString problem = save(out, fg, outputs[i], outcome.folderReopened, keyThreads);
            if (!problem.isEmpty())
                problems << problem;
        }
        outcome.problem = problems.join(QLatin1Char('\n'));
        outcome.foundKey = problems.isEmpty() && m_o.autoKey ? key : 0;
        return outcome;
    }

    // A run of one photo lets it decode whole while the background is read; photos keyed many at
    // a time hold a few bands each.
    int aheadRows(bool early) const
    {
        return early && m_o.foregrounds.size() == 1 ? std::numeric_limits<int>::max() : JpegStream::AheadRows;
    }

    // The streamed path for a photo read and checked whole, which JpegStream takes, of `size`
    // and in `space`.
    Outcome streamed(const QString &fg, const QString &output, const Photo::Checked &checked, QSize size,
        const QColorSpace &space, bool early, int keyThreads)
    {
        JpegStream::Key key;
        key.colour = m_o.key;
        key.at = m_o.at;
        JpegStream::Result result;
        // A background still decoding band by band serves as it is where it needs no fitting: the
        // photo's size and colour space, stretched to itself.
        std::shared_ptr<JpegStream::BandDecode> rows = backgroundRows();
        if (rows
            && (m_settings.fit != Fit::Mode::Stretch || rows->size() != size
                || !Fit::sameColourSpace(rows->colorSpace(), space)))
            rows = nullptr;
        if (!rows)
            abandonRows(); // read whole instead, before the run starts
        // Keying waits for the background; the bands decode meanwhile.
        const auto stream = [&](QIODevice *device) {
            result = JpegStream::key(
                checked.bytes,
                [&](QSize photo, const QColorSpace &space) {
                    return m_gate.wait() ? m_backgrounds.front()->to(photo, space) : QImage();
                },
                key, m_settings.keyer.edges, m_settings.quality, device, Photo::MaxPixels, aheadRows(early),
                rows, keyThreads);
            abandonRows();
            return result.status == JpegStream::Result::Written ? QString()
                : result.reason.isEmpty() ? QStringLiteral("the photo could not be keyed")
                                          : result.reason;
        };
        QByteArray encoded;
        if (early) {
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            stream(&buffer);
        }
        if (!m_gate.wait())
            return Outcome {};
        if (early) {
            const QString refused = refusal(fg, output);
            if (!refused.isEmpty())
                return Outcome { refused };
        }
        Publish::Inputs guarded = m_guarded;
        guarded.add(fg);
        Publish::SaveOptions options;
        options.replace = m_o.force;
        options.quality = m_settings.quality;
        options.inputs = &guarded;
        Outcome outcome;
        if (early && result.status != JpegStream::Result::Written)
            return keyingProblem(fg, result);
        const Publish::Saved saved
            = folder(&outcome.folderReopened)
                  ->save(
                      [&](const QByteArray &, QIODevice *device) {
                          if (!early)
                              return stream(device);
                          return device->write(encoded) == encoded.size() ? QString() : device->errorString();
                      },
                      QFileInfo(output).fileName(), options);
        if (result.status != JpegStream::Result::Written && result.status != JpegStream::Result::WriteFailed
            && result.status != JpegStream::Result::NotTaken)
            return keyingProblem(fg, result);
        outcome.problem = savedProblem(saved, output);
        return outcome;
    }

    QString outsideLine(const QString &fg, QSize photo) const
    {
        return QStringLiteral("--at %1,%2 is outside %3 (%4 × %5)")
            .arg(m_o.at->x())
            .arg(m_o.at->y())
            .arg(fg)
            .arg(photo.width())
            .arg(photo.height());
    }

    // In the window the user sees this at once; in a batch it most likely means the subject
    // stands where the backdrop was expected, and a copy would pass unnoticed.
    QString neitherLine(const QString &fg, QRgb key) const
    {
        return QStringLiteral("%1 has %2 at %3,%4, neither green nor blue, so nothing would be keyed")
            .arg(fg, hexColour(key))
            .arg(m_o.at->x())
            .arg(m_o.at->y());
    }

    // Why the streamed path did not key `fg`, as the whole-picture path says it.
    Outcome keyingProblem(const QString &fg, const JpegStream::Result &result) const
    {
        switch (result.status) {
        case JpegStream::Result::Outside:
            return { outsideLine(fg, result.size) };
        case JpegStream::Result::Neither:
            return { neitherLine(fg, result.key) };
        case JpegStream::Result::Unreadable:
            if (result.incomplete)
                return { cannotRead(fg, Photo::cutShortFile().reason), true };
            // The whole-picture path reads libjpeg's errors as damage, as Qt's reader does.
            return { result.reason == JpegStream::NoMemory
                    ? QStringLiteral("cannot key %1: not enough memory").arg(fg)
                    : cannotRead(fg, Photo::damagedFile().reason) };
        default:
            return { QStringLiteral("cannot key %1: not enough memory").arg(fg) };
        }
    }

    // Why none of `outputs` may be written, or empty.
    QString refusals(const QString &foreground, const QStringList &outputs) const
    {
        QStringList lines;
        for (const QString &output : outputs) {
            const QString refused = refusal(foreground, output);
            if (!refused.isEmpty())
                lines << refused;
        }
        return lines.join(QLatin1Char('\n'));
    }

    // `folderReopened` is set when the output folder had to be opened anew at its path.
    QString save(
        const QImage &picture, const QString &fg, const QString &output, bool &folderReopened, int threads)
    {
        // The checks above are long past: the save asks again right before the picture takes
        // its name, and without --force refuses atomically to replace what appeared meanwhile.
        // The photo itself is guarded too, as a watched folder's photos are not known up front.
        Publish::Inputs guarded = m_guarded;
        guarded.add(fg);
        Publish::SaveOptions options;
        options.replace = m_o.force;
        options.quality = m_settings.quality;
        options.inputs = &guarded;
        options.threads = threads;
        return savedProblem(
            folder(&folderReopened)->save(picture, QFileInfo(output).fileName(), options), output);
    }

    // The line that says why `output` was not written, or empty.
    static QString savedProblem(const Publish::Saved &saved, const QString &output)
    {
        switch (saved.status) {
        case Publish::Saved::Written:
            return QString();
        case Publish::Saved::Exists:
            return QStringLiteral("will not write %1: it already exists (--force replaces it)").arg(output);
        case Publish::Saved::Refused:
            return QStringLiteral("will not write %1: %2").arg(output, saved.reason);
        case Publish::Saved::Failed:
            break;
        }
        return cannotWrite(output, saved.reason);
    }

    // The output folder as its path names it now: one deleted and made again, or moved away
    // with a new one made in its place, is opened anew so nothing goes into the old one.
    std::shared_ptr<const Publish::Folder> folder(bool *reopened)
    {
        std::lock_guard lock(m_folderMutex);
        if (!m_folder->isAt(m_folderPath)) {
            auto fresh = std::make_shared<const Publish::Folder>(m_folderPath);
            if (fresh->isOpen() && fresh->isAt(m_folderPath)) {
                m_folder = std::move(fresh);
                *reopened = true;
            }
        }
        return m_folder;
    }

    const Options &m_o;
    Gate m_gate;
    const Settings &m_settings = m_o.settings;
    QImage m_overlay; ///< the settings' overlay, read; set once, before the gate opens
    std::vector<std::shared_ptr<FittedBackground>> m_backgrounds; ///< one for each --background, set once
    /// Set before the workers start, or never; null when there are none.
    std::shared_future<std::shared_ptr<JpegStream::BandDecode>> m_backgroundRows;
    const std::set<FileId> m_inputs;
    const Publish::Inputs m_guarded;
    QString m_folderPath;
    std::mutex m_folderMutex;
    std::shared_ptr<const Publish::Folder> m_folder; ///< opened once it exists, before the gate opens
    MemoryBudget m_memory;
};

PhotoKeyer::PhotoKeyer(const Options &options, const QStringList &inputs, qint64 memory)
{
    // Taken before anything is written, so no output can replace a photo still to be read.
    std::set<FileId> ids;
    Publish::Inputs guarded;
    for (const QString &path : options.backgrounds + QStringList { options.settings.overlay } + inputs) {
        if (path.isEmpty())
            continue; // no overlay
        if (const auto id = fileId(path))
            ids.insert(*id);
        guarded.add(path);
    }
    d = std::make_unique<Shared>(options, std::move(ids), std::move(guarded), memory);
}

PhotoKeyer::~PhotoKeyer() = default;

void PhotoKeyer::decodeBackgroundRows(std::shared_future<std::shared_ptr<JpegStream::BandDecode>> rows)
{
    d->m_backgroundRows = std::move(rows);
}

void PhotoKeyer::start(const QList<QImage> &backgrounds, const QImage &overlay)
{
    d->m_folderPath = d->m_o.output.isEmpty() ? d->m_o.outputDir : FileNames::folderOf(d->m_o.output);
    d->m_folder = std::make_shared<const Publish::Folder>(d->m_folderPath);
    // What runs killed midway left there; the watch starts through here too.
    d->m_folder->removeStaleTemps();
    for (const QImage &background : backgrounds) {
        d->m_backgrounds.push_back(std::make_shared<FittedBackground>(d->m_settings.fit));
        d->m_backgrounds.back()->setSource(background);
    }
    // A cutout has no background; its photos' compositions hold an empty one.
    if (d->m_backgrounds.empty())
        d->m_backgrounds.push_back(std::make_shared<FittedBackground>(d->m_settings.fit));
    d->m_overlay = overlay;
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

PhotoKeyer::Outcome PhotoKeyer::keyPhoto(
    const QString &foreground, const QStringList &outputs, int keyThreads)
{
    Outcome outcome = d->process(foreground, outputs, keyThreads);
    // However the photo went, the background's bands are not waited for any longer.
    d->abandonRows();
    return outcome;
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
                job.problem
                    = cannotRead(fg, problem.isEmpty() ? QStringLiteral("it has no file name") : problem);
            } else {
                // On several backgrounds, "a-b" on "c" and "a" on "b-c" would both give "a-b-c".
                QStringList problems;
                for (const QString &output : names.namesFor(name)) {
                    job.outputs << dir.filePath(output);
                    const OutputNames::Holder first = names.give(output, fg);
                    if (!first.isNull())
                        problems << QStringLiteral(
                            "will not write %1 for %2: it is the output of %3 in this run")
                                        .arg(job.outputs.last(), fg, first.photo);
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
            const QString pair
                = QStringLiteral("will not write %1 for %2: %3 in this run is published under the same name");
            job.problem = pair.arg(job.outputs.first(), job.foreground, other.foreground);
            if (other.problem.isEmpty() || other.problem.contains(QLatin1String("it is the output of")))
                other.problem = pair.arg(other.outputs.first(), other.foreground, job.foreground);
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
            return QStringLiteral("cannot read the background %1: %2\n").arg(path, background.reason);
        backgrounds << background.image;
    }
    if (!o.settings.overlay.isEmpty()) {
        const Photo::Loaded loaded = Photo::load(o.settings.overlay);
        if (!loaded.ok())
            return QStringLiteral("cannot read the overlay %1: %2\n").arg(o.settings.overlay, loaded.reason);
        overlay = loaded.image;
    }
    return QString();
}

// Whether the photo's header says it streams against a background of `size` in `space` as it
// is: the one photo of a run then needs the background's bands only, never all of it. Should
// the photo change before it is read, it gives the bands up and the background is read whole.
bool streamsOn(const QString &photo, QSize size, const QColorSpace &space)
{
    QFile file;
    if (!Photo::File::openPhoto(photo, file).isEmpty())
        return false;
    QSize photoSize;
    QColorSpace photoSpace;
    // The header lies in the first bytes of every camera's file, Exif and previews included.
    return JpegStream::takes(file.peek(qint64(1) << 18), Photo::MaxPixels, &photoSize, &photoSpace)
        && photoSize == size && Fit::sameColourSpace(photoSpace, space);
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
    if (o.foregrounds.size() == 1 && o.backgrounds.size() == 1 && !o.autoKey && !o.cutout
        && o.settings.fit == Fit::Mode::Stretch
        && Composition::streams(o.settings,
            o.output.isEmpty() ? outputNamesOf(o).namesFor(QFileInfo(o.foregrounds.first()).fileName())
                               : QStringList { o.output })) {
        auto decided = std::make_shared<std::promise<std::shared_ptr<JpegStream::BandDecode>>>();
        rowsDecided = decided->get_future().share();
        const auto decide = [&o, budget, decided] {
            std::shared_ptr<JpegStream::BandDecode> rows;
            try {
                const Photo::Checked background = Photo::check(o.backgrounds.first());
                QSize size;
                QColorSpace space;
                if (background.ok() && background.format == "jpeg"
                    && JpegStream::takes(background.bytes, Photo::MaxPixels, &size, &space)
                    && streamsOn(o.foregrounds.first(), size, space))
                    rows = JpegStream::BandDecode::start(
                        background.bytes, Photo::MaxPixels, o.settings.keyer.edges, budget);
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
                if (const std::shared_ptr<JpegStream::BandDecode> rows = rowsDecided.get())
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
            return stop(QStringLiteral("cannot read the background %1: %2\n")
                            .arg(o.backgrounds.first(),
                                (reason == JpegStream::NoMemory ? Photo::noMemoryFor()
                                        : incomplete            ? Photo::cutShortFile()
                                                                : Photo::damagedFile())
                                    .reason));
    }
    if (!rows || abandoned) {
        const QString unread = readBackgrounds(o, backgrounds, overlay);
        if (!unread.isEmpty())
            return stop(unread);
    }
    if (!o.outputDir.isEmpty()) {
        const QString problem = makeFolder(o.outputDir);
        if (!problem.isEmpty())
            return stop(QStringLiteral("cannot use the output folder %1: %2\n").arg(o.outputDir, problem));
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
