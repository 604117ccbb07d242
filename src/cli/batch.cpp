// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "core/base/memorybudget.h"
#include "core/base/messages.h"
#include "core/codecs/photo.h"
#include "core/files/fileidentity.h"
#include "core/files/filenames.h"
#include "core/files/formats.h"
#include "core/files/photofile.h"
#include "core/key/autokey.h"
#include "core/key/cutout.h"
#include "core/key/keying.h"
#include "core/key/softkey.h"
#include "core/model/composition.h"
#include "core/model/jpegstream.h"
#include "core/output/filemetadata.h"
#include "core/output/publish.h"
#include "core/output/recipe.h"
#include "exitstatus.h"
#include "interrupt.h"
#include "joblist.h"
#include "jsonreport.h"
#include "report.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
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

Composition::Settings settingsOf(const Options &o)
{
    Composition::Settings settings;
    settings.keyer = o.keyer == Options::Keyer::Soft ? Composition::Settings::Keyer::Soft
                                                     : Composition::Settings::Keyer::Rule;
    settings.edges = o.edges;
    settings.soft = o.soft;
    settings.fit = o.fit;
    settings.jpegQuality = o.quality;
    settings.canvas = o.canvas;
    settings.placement = o.placement;
    return settings;
}

// The settings that shape the picture, one "name=value" a line in a fixed order: what a recipe
// hashes. Threads, names and the output folder are not among them.
QByteArray settingsForm(const Options &o, const PhotoKeyer::KeySpec &key)
{
    QStringList lines;
    lines << (o.cutout ? QStringLiteral("output=cutout") : QStringLiteral("output=composite"));
    if (o.keyer == Options::Keyer::Soft) {
        lines << QStringLiteral("keyer=soft") << QStringLiteral("tolerance=%1").arg(o.soft.tolerance)
              << QStringLiteral("softness=%1").arg(o.soft.softness)
              << QStringLiteral("despill=%1").arg(o.soft.despill);
    } else {
        lines << QStringLiteral("keyer=rule")
              << QStringLiteral("edges=") + Composition::edgesName(o.edges.mode);
        if (o.edges.mode == Edges::Mode::Clean)
            lines << QStringLiteral("choke=%1").arg(o.edges.choke)
                  << QStringLiteral("spill-width=%1").arg(o.edges.spillWidth);
    }
    lines << QStringLiteral("fit=") + Composition::fitName(o.fit);
    lines << (o.quality < 0 ? QStringLiteral("quality=default")
                            : QStringLiteral("quality=%1").arg(o.quality));
    lines << (o.canvas.isPhotoSize() ? QStringLiteral("canvas=photo")
                                     : QStringLiteral("canvas=%1x%2@%3")
                                           .arg(o.canvas.size.width())
                                           .arg(o.canvas.size.height())
                                           .arg(o.canvas.dpi));
    lines << (o.placement.covers() ? QStringLiteral("place=cover")
                                   : QStringLiteral("place=%1,%2,%3")
                                         .arg(o.placement.scale, 0, 'g', 17)
                                         .arg(o.placement.x, 0, 'g', 17)
                                         .arg(o.placement.y, 0, 'g', 17));
    lines << (key.autoKey ? QStringLiteral("key=auto")
            : key.at      ? QStringLiteral("key=at %1,%2").arg(key.at->x()).arg(key.at->y())
                          : QStringLiteral("key=") + hexColour(key.key.value_or(0)));
    return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

struct Job {
    QString foreground;
    QStringList outputs; ///< one for each background
    QString problem; ///< known before any work: the photo fails with this line
    std::vector<int> backgrounds; ///< which of the run's backgrounds each output goes on
    std::optional<PhotoKeyer::KeySpec> key; ///< the list's own key for the photo
    int line = 0; ///< its line in a list, for the report
    QStringList values; ///< the list's extra columns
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

    // Why `output` must not be written, or empty. Checked before decoding to spare the work. An
    // output that is `done` (it records this run's recipe) is no reason.
    QString refusal(const QString &foreground, const QString &output, bool done = false,
        const Recipe::Record *wanted = nullptr) const
    {
        QString reason;
        if (Publish::formatFor(output, &reason).isEmpty())
            return cannotWrite(output, reason);
        const std::optional<FileId> id = fileId(output);
        if (id && (m_inputs.count(*id) || id == fileId(foreground)))
            return QStringLiteral("will not write %1: it is one of the input photos").arg(output);
        const QString folder = FileNames::folderOf(output);
        // Subfolders of the output folder are made as their first output is saved.
        if (!FileNames::isFolder(folder) && relativeFolder(output).isEmpty())
            return cannotWrite(output, QStringLiteral("there is no folder %1").arg(folder));
        struct stat st = {};
        if (::lstat(FileNames::encode(output).constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return cannotWrite(output, QStringLiteral("it is a folder"));
            if (done || m_o.force)
                return QString();
            if (!m_o.skipExisting)
                return QStringLiteral("will not write %1: it already exists (--force replaces it)")
                    .arg(output);
            const FileMetadata::Found found = FileMetadata::recipeOf(output);
            if (!found.recipe)
                return QStringLiteral("will not write %1: it exists and records no recipe of how it was "
                                      "made (--force replaces it)")
                    .arg(output);
            const QString how
                = found.recipe && wanted ? Recipe::difference(*found.recipe, *wanted) : QString();
            return QStringLiteral("will not write %1: it was made another way (%2; --force replaces it)")
                .arg(output, how.isEmpty() ? QStringLiteral("by another recipe") : how);
        }
        return QString();
    }

    // The recipe each of the task's outputs records: its photo's bytes, its background's, the
    // overlay's, the settings that shape it, and this program's version.
    std::vector<Recipe::Record> recipesFor(
        const Task &task, const KeySpec &spec, const QByteArray &photo) const
    {
        const QByteArray settings = Recipe::hashOf(settingsForm(m_o, spec));
        std::vector<Recipe::Record> records;
        for (qsizetype i = 0; i < task.outputs.size(); ++i) {
            Recipe::Record r;
            r.photo = photo;
            const int b = backgroundOf(task, i);
            if (!m_o.cutout && b >= 0 && b < m_backgroundHashes.size())
                r.background = m_backgroundHashes[b];
            r.overlay = m_overlayHash;
            r.settings = settings;
            r.version = QStringLiteral(VELLUMO_VERSION);
            records.push_back(r);
        }
        return records;
    }

    static int backgroundOf(const Task &task, qsizetype output)
    {
        return task.backgrounds.empty() ? int(output) : task.backgrounds[size_t(output)];
    }

    // Whether `output` is there and records `wanted`.
    static bool recordsRecipe(const QString &output, const Recipe::Record &wanted)
    {
        struct stat st = {};
        if (::lstat(FileNames::encode(output).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        const FileMetadata::Found found = FileMetadata::recipeOf(output);
        return found.recipe && *found.recipe == wanted;
    }

    static Outcome noMemory(const QString &fg)
    {
        Outcome outcome;
        outcome.problem = QStringLiteral("cannot key %1: not enough memory").arg(fg);
        outcome.mayPass = true;
        return outcome;
    }

    Outcome process(const Task &task, int keyThreads)
    {
        const QString &fg = task.foreground;
        const QStringList &outputs = task.outputs;
        const KeySpec spec = task.key ? *task.key : KeySpec { m_o.at, m_o.key, m_o.autoKey };
        const QString fileProblem = Photo::fileProblem(fg);
        if (!fileProblem.isEmpty())
            return { cannotRead(fg, fileProblem) };
        // Checked before decoding to spare the work, except for the first photos, decoded while
        // the output folder may not exist yet, and a resumed run's, whose recipes need the
        // photo's bytes first.
        bool refusalChecked = false;
        if (m_gate.isOpen() && !m_o.skipExisting) {
            const QString refused = refusals(fg, outputs, {});
            if (!refused.isEmpty())
                return { refused };
            refusalChecked = true;
        }

        // A JPEG keyed into a JPEG by the rule goes band by band: decoding, keying and encoding
        // at once, a few bands in memory instead of the whole picture.
        // Asked of the settings as given, not of m_settings, whose overlay start() sets meanwhile.
        const bool mayStream = !spec.autoKey && !m_o.cutout && m_o.overlay.isEmpty()
            && Composition::streams(settingsOf(m_o), outputs);
        bool streams = false;
        const bool early = !refusalChecked && !m_gate.isOpen();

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
                        + JpegStream::memoryNeeded(size, aheadRows(early)) + pixels * 4
                                             : head.memoryNeeded + pixels * perPixel);
        });

        // What each output records of how it was made; a resumed run skips the outputs that
        // record it already, and the photo when all of them do, without decoding anything.
        const std::vector<Recipe::Record> recipes
            = recipesFor(task, spec, checked.ok() ? Recipe::hashOf(checked.bytes) : QByteArray());
        std::vector<bool> done(size_t(outputs.size()), false);
        if (m_o.skipExisting && checked.ok()) {
            bool all = true;
            for (qsizetype i = 0; i < outputs.size(); ++i) {
                done[size_t(i)] = recordsRecipe(outputs[i], recipes[size_t(i)]);
                all = all && done[size_t(i)];
            }
            if (all) {
                Outcome outcome;
                outcome.doneBefore = true;
                outcome.recipe = recipes.front().hash();
                return outcome;
            }
            if (m_gate.isOpen()) {
                const QString refused = refusals(fg, outputs, done, recipes);
                if (!refused.isEmpty())
                    return { refused };
                refusalChecked = true;
            }
        }
        const FileMetadata::Carried carried
            = checked.ok() ? FileMetadata::Carried::of(checked.bytes) : FileMetadata::Carried();

        QSize size;
        QColorSpace space;
        if (streams && checked.ok() && JpegStream::takes(checked.bytes, Photo::MaxPixels, &size, &space)) {
            Outcome outcome = streamed(
                fg, outputs.first(), spec, checked, size, space, early, keyThreads, carried, recipes.front());
            outcome.recipe = recipes.front().hash();
            return outcome;
        }

        Photo::Loaded loaded = Photo::decode(checked);
        // The run starts once the background is read: it is read whole for this photo.
        abandonRows();
        if (!m_gate.wait())
            return {};
        if (!refusalChecked) {
            const QString refused = refusals(fg, outputs, done, recipes);
            if (!refused.isEmpty())
                return { refused };
        }
        if (!loaded.ok()) {
            Outcome outcome { cannotRead(fg, loaded.reason), loaded.incomplete };
            outcome.mayPass = loaded.reason == Photo::noMemoryFor().reason;
            return outcome;
        }
        // The photo's one copy goes into the composition, which keys it in place.
        Composition composition(m_backgrounds[size_t(std::max(0, backgroundOf(task, 0)))]);
        composition.setSettings(m_settings);
        composition.adoptForeground(fg, std::move(loaded.image));
        loaded = Photo::Loaded();
        const QImage &image = composition.foreground();

        QRgb key = 0;
        if (spec.autoKey) {
            const AutoKey::Found found = AutoKey::find(image);
            if (!found.ok())
                return { QStringLiteral("cannot key %1: %2").arg(fg, found.reason) };
            key = found.key;
        } else if (spec.at) {
            const QPoint at = *spec.at;
            const std::optional<QRgb> colour = composition.colourAt(at);
            if (!colour)
                return { outsideLine(fg, at, image.size()) };
            key = *colour;
            if (Keying::classify(key) == Keying::KeyClass::Neither)
                return { neitherLine(fg, at, key) };
        } else {
            key = *spec.key;
        }
        const double keyed = AutoKey::keyedShare(image, key);

        Outcome outcome;
        if (m_o.cutout) {
            const QImage cut = composition.cutout(key, keyThreads);
            composition.dropForeground();
            if (cut.isNull())
                return noMemory(fg);
            saveInto(outcome, cut, fg, outputs.first(), carried, recipes.front());
        } else {
            // On several backgrounds each but the last keys a copy of the photo: a picture shared
            // with another is keyed into a buffer of its own.
            QImage photo = composition.foreground();
            composition.dropForeground();
            qsizetype last = outputs.size() - 1;
            while (last > 0 && done[size_t(last)])
                --last;
            for (qsizetype i = 0; i <= last; ++i) {
                if (done[size_t(i)])
                    continue;
                Composition on(m_backgrounds[size_t(backgroundOf(task, i))]);
                on.setSettings(m_settings);
                on.adoptForeground(fg, i == last ? std::move(photo) : photo);
                const QImage out = on.finished(key, keyThreads);
                if (out.isNull()) {
                    const Outcome lack = noMemory(fg);
                    outcome.problem
                        += (outcome.problem.isEmpty() ? QString() : QStringLiteral("\n")) + lack.problem;
                    outcome.mayPass = true;
                    break;
                }
                saveInto(outcome, out, fg, outputs[i], carried, recipes[size_t(i)]);
            }
        }
        if (outcome.problem.isEmpty()) {
            outcome.foundKey = spec.autoKey ? key : 0;
            outcome.key = key;
            outcome.keyed = keyed;
        }
        outcome.recipe = recipes.front().hash();
        return outcome;
    }

    // A run of one photo lets it decode whole while the background is read; photos keyed many at
    // a time hold a few bands each.
    int aheadRows(bool early) const
    {
        return early && m_o.foregrounds.size() == 1 ? std::numeric_limits<int>::max() : JpegStream::AheadRows;
    }

    // The streamed path for a photo read and checked whole, which JpegStream takes, of `size`
    // in `space`: decoded, keyed and encoded band by band.
    Outcome streamed(const QString &fg, const QString &output, const KeySpec &spec,
        const Photo::Checked &checked, QSize size, const QColorSpace &space, bool early, int keyThreads,
        const FileMetadata::Carried &carried, const Recipe::Record &recipe)
    {
        JpegStream::Key key;
        key.colour = spec.key;
        key.at = spec.at;
        JpegStream::Result result;
        // A background still decoding band by band serves as it is where it needs no fitting: the
        // photo's size and colour space, stretched to itself.
        std::shared_ptr<JpegStream::BandDecode> rows = backgroundRows();
        if (rows
            && (m_o.fit != Fit::Mode::Stretch || rows->size() != size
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
                key, m_o.edges, m_o.quality, device, Photo::MaxPixels, aheadRows(early), rows, keyThreads);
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
            const QString refused = refusal(fg, output, false, &recipe);
            if (!refused.isEmpty())
                return Outcome { refused };
        }
        Outcome outcome;
        if (early && result.status != JpegStream::Result::Written)
            return keyingProblem(fg, spec, result);
        const Publish::Saved saved = saveWith(
            [&](const QByteArray &, QIODevice *device) {
                if (!early)
                    return stream(device);
                return device->write(encoded) == encoded.size() ? QString() : device->errorString();
            },
            fg, output, carried, recipe, &outcome.folderReopened);
        if (result.status != JpegStream::Result::Written && result.status != JpegStream::Result::WriteFailed
            && result.status != JpegStream::Result::NotTaken)
            return keyingProblem(fg, spec, result);
        addProblem(outcome, saved, output);
        if (outcome.problem.isEmpty()) {
            outcome.key = result.key;
            outcome.keyed = result.keyed;
        }
        return outcome;
    }

    static QString outsideLine(const QString &fg, QPoint at, QSize photo)
    {
        return QStringLiteral("--at %1,%2 is outside %3 (%4 × %5)")
            .arg(at.x())
            .arg(at.y())
            .arg(fg)
            .arg(photo.width())
            .arg(photo.height());
    }

    // In the window the user sees this at once; in a batch it most likely means the subject
    // stands where the backdrop was expected, and a copy would pass unnoticed.
    static QString neitherLine(const QString &fg, QPoint at, QRgb key)
    {
        return QStringLiteral("%1 has %2 at %3,%4, neither green nor blue, so nothing would be keyed")
            .arg(fg, hexColour(key))
            .arg(at.x())
            .arg(at.y());
    }

    // Why the streamed path did not key `fg`, as the whole-picture path says it.
    static Outcome keyingProblem(const QString &fg, const KeySpec &spec, const JpegStream::Result &result)
    {
        switch (result.status) {
        case JpegStream::Result::Outside:
            return { outsideLine(fg, spec.at.value_or(QPoint()), result.size) };
        case JpegStream::Result::Neither:
            return { neitherLine(fg, spec.at.value_or(QPoint()), result.key) };
        case JpegStream::Result::Unreadable:
            if (result.incomplete)
                return { cannotRead(fg, Photo::cutShortFile().reason), true };
            // The whole-picture path reads libjpeg's errors as damage, as Qt's reader does.
            if (result.reason == JpegStream::NoMemory)
                return noMemory(fg);
            return { cannotRead(fg, Photo::damagedFile().reason) };
        default:
            return noMemory(fg);
        }
    }

    // Why none of `outputs` may be written, or empty; those `done` record this run's recipe.
    QString refusals(const QString &foreground, const QStringList &outputs, const std::vector<bool> &done,
        const std::vector<Recipe::Record> &recipes = {}) const
    {
        QStringList lines;
        for (qsizetype i = 0; i < outputs.size(); ++i) {
            const QString refused
                = refusal(foreground, outputs[i], size_t(i) < done.size() && done[size_t(i)],
                    size_t(i) < recipes.size() ? &recipes[size_t(i)] : nullptr);
            if (!refused.isEmpty())
                lines << refused;
        }
        return lines.join(QLatin1Char('\n'));
    }

    // Saves `picture` as `output` and adds what went wrong to `outcome`.
    void saveInto(Outcome &outcome, const QImage &picture, const QString &fg, const QString &output,
        const FileMetadata::Carried &carried, const Recipe::Record &recipe)
    {
        const int quality = m_settings.jpegQuality;
        const Publish::Saved saved
            = saveWith([&](const QByteArray &format,
                           QIODevice *device) { return Publish::encode(picture, format, quality, device); },
                fg, output, carried, recipe, &outcome.folderReopened);
        addProblem(outcome, saved, output);
    }

    // The photo's metadata and the recipe go into the file between its encoding and its writing.
    Publish::Saved saveWith(const Publish::Folder::Writer &write, const QString &fg, const QString &output,
        const FileMetadata::Carried &carried, const Recipe::Record &recipe, bool *folderReopened)
    {
        // The checks above are long past: the save asks again right before the picture takes
        // its name, and without --force refuses atomically to replace what appeared meanwhile.
        // The photo itself is guarded too, as a watched folder's photos are not known up front.
        Publish::Inputs guarded = m_guarded;
        guarded.add(fg);
        Publish::SaveOptions options;
        options.replace = m_o.force;
        options.quality = m_settings.jpegQuality;
        options.inputs = &guarded;
        options.finish = [&](QByteArray &bytes, const QByteArray &format) {
            return FileMetadata::insert(bytes, format, carried, recipe);
        };
        QString why;
        const std::shared_ptr<const Publish::Folder> into = folderOf(output, folderReopened, &why);
        if (!into) {
            Publish::Saved saved;
            saved.reason = why;
            return saved;
        }
        return into->save(write, QFileInfo(output).fileName(), options);
    }

    static void addProblem(Outcome &outcome, const Publish::Saved &saved, const QString &output)
    {
        const QString line = savedProblem(saved, output);
        if (line.isEmpty())
            return;
        const bool passes = saved.status == Publish::Saved::Failed && ExitStatus::mayPass(saved.error);
        outcome.mayPass = (outcome.problem.isEmpty() || outcome.mayPass) && passes;
        outcome.problem += (outcome.problem.isEmpty() ? QString() : QStringLiteral("\n")) + line;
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

    // The subfolder of the output folder that `output` goes into ("class4" for
    // out/class4/P1.jpg), or empty when it goes into the output folder itself.
    QString relativeFolder(const QString &output) const
    {
        if (m_o.outputDir.isEmpty())
            return QString();
        const QString top = QDir(m_o.outputDir).path() + QLatin1Char('/');
        if (!output.startsWith(top))
            return QString();
        const QString relative = output.mid(top.size());
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : relative.left(slash);
    }

    // The folder `output` is saved into: the output folder, or a subfolder of it made through it.
    std::shared_ptr<const Publish::Folder> folderOf(const QString &output, bool *reopened, QString *why)
    {
        std::shared_ptr<const Publish::Folder> top = folder(reopened);
        const QString sub = relativeFolder(output);
        if (sub.isEmpty())
            return top;
        std::lock_guard lock(m_folderMutex);
        auto &held = m_subfolders[sub];
        if (!held || held->parent != top.get()) {
            std::shared_ptr<const Publish::Folder> made = top->subfolder(sub, why);
            if (!made)
                return nullptr;
            held = std::make_shared<Subfolder>(Subfolder { top.get(), std::move(made) });
        }
        return held->folder;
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
    Composition::Settings m_settings = settingsOf(m_o); ///< the overlay set once, before the gate opens
    std::vector<std::shared_ptr<FittedBackground>> m_backgrounds; ///< one for each --background, set once
    /// Set before the workers start, or never; null when there are none.
    std::shared_future<std::shared_ptr<JpegStream::BandDecode>> m_backgroundRows;
    const std::set<FileId> m_inputs;
    const Publish::Inputs m_guarded;
    QString m_folderPath;
    std::mutex m_folderMutex;
    std::shared_ptr<const Publish::Folder> m_folder; ///< opened once it exists, before the gate opens
    struct Subfolder {
        const Publish::Folder *parent; ///< the output folder it was opened through
        std::shared_ptr<const Publish::Folder> folder;
    };
    QHash<QString, std::shared_ptr<Subfolder>> m_subfolders; ///< under m_folderMutex
    QList<QByteArray> m_backgroundHashes; ///< of each background's bytes, set before the workers start
    QByteArray m_overlayHash;
    MemoryBudget m_memory;
};

PhotoKeyer::PhotoKeyer(const Options &options, const QStringList &inputs, qint64 memory)
{
    // Taken before anything is written, so no output can replace a photo still to be read.
    std::set<FileId> ids;
    Publish::Inputs guarded;
    for (const QString &path : options.backgrounds + QStringList { options.overlay } + inputs) {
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
        d->m_backgrounds.push_back(std::make_shared<FittedBackground>(d->m_o.fit));
        d->m_backgrounds.back()->setSource(background);
    }
    // A cutout has no background; its photos' compositions hold an empty one.
    if (d->m_backgrounds.empty())
        d->m_backgrounds.push_back(std::make_shared<FittedBackground>(d->m_o.fit));
    d->m_settings.overlay = overlay;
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

void PhotoKeyer::setRecipeHashes(const QList<QByteArray> &backgrounds, const QByteArray &overlay)
{
    d->m_backgroundHashes = backgrounds;
    d->m_overlayHash = overlay;
}

bool PhotoKeyer::doneBefore(const QString &foreground, const QStringList &outputs) const
{
    const Photo::File::Bytes read = Photo::File::read(foreground);
    if (!read.reason.isEmpty())
        return false;
    Task task;
    task.foreground = foreground;
    task.outputs = outputs;
    const std::vector<Recipe::Record> recipes
        = d->recipesFor(task, KeySpec { d->m_o.at, d->m_o.key, d->m_o.autoKey }, Recipe::hashOf(read.bytes));
    for (qsizetype i = 0; i < outputs.size(); ++i)
        if (!Shared::recordsRecipe(outputs[i], recipes[size_t(i)]))
            return false;
    return true;
}

PhotoKeyer::Outcome PhotoKeyer::keyPhoto(
    const QString &foreground, const QStringList &outputs, int keyThreads)
{
    Task task;
    task.foreground = foreground;
    task.outputs = outputs;
    return keyPhoto(task, keyThreads);
}

PhotoKeyer::Outcome PhotoKeyer::keyPhoto(const Task &task, int keyThreads)
{
    Outcome outcome = d->process(task, keyThreads);
    // However the photo went, the background's bands are not waited for any longer.
    d->abandonRows();
    return outcome;
}

QStringList outputNames(const Options &o, const QString &photoName)
{
    QStringList stems;
    for (const QString &background : o.backgrounds)
        stems << QFileInfo(background).completeBaseName();
    std::optional<NameTemplate> names;
    QString why;
    if (!o.nameTemplate.isEmpty())
        names = NameTemplate::parse(o.nameTemplate, {}, &why);
    NameFields fields;
    const QStringList outputs = outputNamesFor(o, names ? &*names : nullptr, photoName, stems, fields, &why);
    return outputs;
}

QStringList outputNamesFor(const Options &o, const NameTemplate *names, const QString &photoName,
    const QStringList &backgroundStems, NameFields fields, QString *why)
{
    const QString own = outputName(o, photoName);
    const QFileInfo photo(photoName);
    if (names) {
        fields.stem = photo.completeBaseName();
        fields.ext = QFileInfo(own).suffix();
        QStringList out;
        for (qsizetype i = 0; i < std::max<qsizetype>(1, backgroundStems.size()); ++i) {
            fields.bg = backgroundStems.value(i);
            const QString name = names->expand(fields, why);
            if (name.isEmpty())
                return {};
            out << name;
        }
        return out;
    }
    const QString dir = fields.dir.isEmpty() ? QString() : fields.dir + QLatin1Char('/');
    if (backgroundStems.size() <= 1)
        return { dir + own };
    const QString suffix
        = QFileInfo(own).suffix().isEmpty() ? QString() : QLatin1Char('.') + QFileInfo(own).suffix();
    QStringList out;
    for (const QString &stem : backgroundStems)
        out << dir + photo.completeBaseName() + QLatin1Char('-') + stem + suffix;
    return out;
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
    Batch(const Options &o, std::vector<Job> jobs, const QStringList &inputs, int keyThreads, qint64 memory,
        JsonReport *json, const QStringList &columns)
        : m_o(o)
        , m_keyer(o, inputs, memory)
        , m_jobs(std::move(jobs))
        , m_keyThreads(keyThreads)
        , m_report(int(m_jobs.size()), !o.quiet && ::isatty(STDERR_FILENO))
        , m_json(json)
        , m_columns(columns)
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
            if (outcome.doneBefore) {
                ++m_doneBefore;
                if (m_o.verbose)
                    printLine(QStringLiteral("done before: %1").arg(job.foreground));
            } else if (outcome.problem.isEmpty()) {
                ++m_written;
                if (m_o.verbose)
                    printLine(QStringLiteral("keyed %1 on %2 in %3 ms")
                                  .arg(job.foreground, hexColour(outcome.key))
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
            line.key = hexColour(outcome.key);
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
    std::atomic<size_t> m_next { 0 };
    std::atomic<int> m_written { 0 };
    std::atomic<int> m_doneBefore { 0 };
    std::atomic<int> m_failed { 0 };
    std::atomic<int> m_passing { 0 };
    std::atomic<bool> m_reportFailed { false };
};

// Every photo under `root` (hidden names and links to folders left alone), as paths relative to
// it, in name order; `skip` (the output folder) is not gone into.
QStringList photosUnder(const QString &root, const std::optional<FileId> &skip)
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
                if (!skip || FileIdentity::of(st).file() != *skip)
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

// Where each photo goes. Two photos with one output name would land on one output; the later one
// in the list fails, whatever order the workers happen to finish in, and in every shard alike.
Plan planRun(const Options &o)
{
    Plan plan;
    JobList list;
    std::optional<FileId> outputFolder = o.outputDir.isEmpty() ? std::nullopt : fileId(o.outputDir);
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

    QHash<QString, QString> claimedBy;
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
            job.key = PhotoKeyer::KeySpec { listed.at, listed.key, listed.autoKey };
        else if (!o.at && !o.key && !o.autoKey)
            plan.errors << at + QStringLiteral("no key colour: give at or key in the list, or --at or --key");

        QStringList stems;
        if (!listed.background.isEmpty()) {
            if (o.cutout)
                plan.errors << at + QStringLiteral("--cutout writes the subject alone: give no background");
            qsizetype b = plan.backgrounds.indexOf(listed.background);
            if (b < 0) {
                b = plan.backgrounds.size();
                plan.backgrounds << listed.background;
            }
            job.backgrounds = { int(b) };
            stems << QFileInfo(listed.background).completeBaseName();
        } else if (!o.cutout) {
            if (o.backgrounds.isEmpty())
                plan.errors << at + QStringLiteral("no background: give one in the list or --background");
            for (qsizetype b = 0; b < o.backgrounds.size(); ++b) {
                job.backgrounds.push_back(int(b));
                stems << QFileInfo(o.backgrounds[b]).completeBaseName();
            }
        } else {
            job.backgrounds = { 0 };
        }
        if (listed.line > 0 && mine[i]) {
            const QString problem = Photo::fileProblem(listed.photo);
            if (!problem.isEmpty())
                plan.errors << at + cannotRead(listed.photo, problem);
        }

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
                const QString problem = Photo::fileProblem(listed.photo);
                job.problem = cannotRead(
                    listed.photo, problem.isEmpty() ? QStringLiteral("it has no file name") : problem);
            } else {
                relatives = outputNamesFor(o, names ? &*names : nullptr, name, stems, fields, &why);
                if (relatives.isEmpty())
                    plan.errors << at
                            + QStringLiteral("will not name an output of %1: %2").arg(listed.photo, why);
            }
            // On several backgrounds, "a-b" on "c" and "a" on "b-c" would both give "a-b-c".
            QStringList problems;
            for (const QString &relative : std::as_const(relatives)) {
                job.outputs << dir.filePath(relative);
                const QString claim = claimOf(o, relative);
                const auto first = claimedBy.constFind(claim);
                if (first != claimedBy.constEnd())
                    problems << QStringLiteral("will not write %1 for %2: it is the output of %3 in this run")
                                    .arg(job.outputs.last(), listed.photo, *first);
                else
                    claimedBy.insert(claim, listed.photo);
            }
            if (job.problem.isEmpty())
                job.problem = problems.join(QLatin1Char('\n'));
        }
        if (mine[i])
            plan.jobs.push_back(std::move(job));
        else
            plan.jobs.push_back(Job { QString(), job.outputs, QStringLiteral("-"), {}, {}, 0, {} });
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
            const QString key
                = QFileInfo(job.outputs.first()).path() + QLatin1Char('/') + Publish::outputKey(name);
            const auto first = byKey.constFind(key);
            if (first == byKey.constEnd()) {
                byKey.insert(key, i);
                continue;
            }
            Job &other = plan.jobs[size_t(*first)];
            const QString otherPhoto = list.photos[size_t(*first)].photo;
            if (QFileInfo(otherPhoto).fileName() == name)
                continue; // the same name twice: the later one is refused above
            const QString pair
                = QStringLiteral("will not write %1 for %2: %3 in this run is published under the same name");
            if (!job.foreground.isEmpty())
                job.problem = pair.arg(job.outputs.first(), foreground, otherPhoto);
            if (!other.foreground.isEmpty()
                && (other.problem.isEmpty() || other.problem.contains(QLatin1String("it is the output of"))))
                other.problem = pair.arg(other.outputs.first(), otherPhoto, foreground);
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

QString outputName(const Options &o, const QString &photoName)
{
    if (!o.format.isEmpty())
        return QFileInfo(photoName).completeBaseName() + QLatin1Char('.') + o.format;
    if (!o.cutout)
        return Publish::outputName(photoName); // HEIC, AVIF and RAW as JPEG
    if (Cutout::keepsAlpha(photoName))
        return photoName;
    return QFileInfo(photoName).completeBaseName() + QStringLiteral(".png");
}

QString claimOf(const Options &, const QString &output)
{
    // A camera's card tells no names apart by letter case.
    return output.toLower();
}

QString readBackgrounds(const Options &o, QList<QImage> &backgrounds, QImage &overlay)
{
    for (const QString &path : o.backgrounds) {
        const Photo::Loaded background = Photo::load(path);
        if (!background.ok())
            return QStringLiteral("cannot read the background %1: %2\n").arg(path, background.reason);
        backgrounds << background.image;
    }
    if (!o.overlay.isEmpty()) {
        const Photo::Loaded loaded = Photo::load(o.overlay);
        if (!loaded.ok())
            return QStringLiteral("cannot read the overlay %1: %2\n").arg(o.overlay, loaded.reason);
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
    // What the outputs' recipes record of the backgrounds and the overlay: their bytes' hashes.
    QList<QByteArray> backgroundHashes;
    for (const QString &background : std::as_const(o.backgrounds))
        backgroundHashes << Recipe::hashOf(Photo::File::read(background).bytes);
    const QByteArray overlayHash
        = o.overlay.isEmpty() ? QByteArray() : Recipe::hashOf(Photo::File::read(o.overlay).bytes);

    const int budget = o.jobs > 0 ? o.jobs : coreCount();
    const int workers = std::max(1, std::min(budget, int(o.foregrounds.size())));
    // Photos in parallel scale better than bands of one photo; threads left over go to keying.
    const int keyThreads = std::max(1, budget / workers);

    // The backgrounds decode beside the first photos, so they are set aside from their budget.
    qint64 memory = memoryForWorkers(workers) - Photo::memoryNeeded(o.overlay);
    for (const QString &background : o.backgrounds)
        memory -= Photo::memoryNeeded(background);

    catchInterrupts();
    Batch batch(o, plan.jobs, plan.photos, keyThreads, memory, json.get(), plan.columns);
    batch.keyer().setRecipeHashes(backgroundHashes, overlayHash);
    // One photo streamed into a JPEG keys each band as soon as the same rows of the background
    // are decoded, instead of waiting for the whole background first, and the background is
    // never held whole. Whether it can is found beside the photo's own reading.
    std::shared_future<std::shared_ptr<JpegStream::BandDecode>> rowsDecided;
    std::thread deciding;
    if (o.foregrounds.size() == 1 && o.backgrounds.size() == 1 && o.overlay.isEmpty() && !o.autoKey
        && !o.cutout && o.fit == Fit::Mode::Stretch
        && Composition::streams(settingsOf(o), plan.jobs.front().outputs)) {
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
                    rows = JpegStream::BandDecode::start(background.bytes, Photo::MaxPixels, o.edges, budget);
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
            return ExitStatus::TryAgain;
        }
    }
    const auto stop = [&](const QString &message) {
        batch.abandon();
        for (std::thread &t : threads)
            t.join();
        batch.report().end();
        printError(message);
        // A background or folder that could not be had for want of memory may be had later.
        return message.contains(Photo::noMemoryFor().reason)
                || message.contains(QLatin1String("not enough memory"))
            ? ExitStatus::TryAgain
            : ExitStatus::PhotoFailed;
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
