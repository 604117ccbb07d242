// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/photokeyer.h"

#include "core/base/memorybudget.h"
#include "core/base/retry.h"
#include "core/base/stopping.h"
#include "core/codecs/photo.h"
#include "core/files/fileidentity.h"
#include "core/files/filenames.h"
#include "core/files/messages.h"
#include "core/files/photofile.h"
#include "core/key/autokey.h"
#include "core/key/keying.h"
#include "core/model/composition.h"
#include "core/output/filemetadata.h"
#include "core/output/publish.h"
#include "core/output/recipe.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <new>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// Whether the process runs under a limit on its address space.
bool underAddressLimit()
{
    struct rlimit limit {
    };
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

QString cannotWrite(const QString &path, const QString &reason)
{
    return Messages::cannotWrite(Messages::Voice::Tool, path, reason);
}

QString cannotKey(const QString &path, const QString &reason)
{
    return Messages::cannotKey(Messages::Voice::Tool, path, reason);
}

// A photo in flight holds the background fitted to its size, and the TIFF writer a copy.
constexpr qint64 BackgroundBytesPerPixel = 8;

// A photo file from this size on (a millisecond or more to hash) is hashed beside its decoding
// when it has threads to spare.
constexpr qsizetype HashBesideBytes = qsizetype(1) << 20;

// The file a streamed photo goes into, by its name; none for a format written whole.
std::optional<JpegStream::Output> streamedAs(const QString &output)
{
    const QString suffix = QFileInfo(output).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return JpegStream::Output::Jpeg;
    if (suffix == QLatin1String("png"))
        return JpegStream::Output::Png;
    return std::nullopt;
}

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

} // namespace

struct PhotoKeyer::Shared {
    Shared(const Run &run, std::set<FileId> inputs, Publish::Inputs guarded, qint64 memory)
        : m_run(run)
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
    // output that is `done` (it records this run's recipe) is no reason; of one made another way
    // the line says what differs from `wanted`.
    QString refusal(const QString &foreground, const QString &output, bool done = false,
        const Recipe::Record *wanted = nullptr) const
    {
        QString reason;
        const QByteArray format = Publish::formatFor(output, &reason);
        // A writer that could not load for want of memory is left to the save, which tells it as
        // a failure that may pass on a retry.
        if (format.isEmpty() && reason != Messages::notEnoughMemory())
            return cannotWrite(output, reason);
        // A canvas its format cannot hold would fail only once the picture is made.
        if (!format.isEmpty() && !m_settings.canvas.isPhotoSize()) {
            const QString tooLarge = Publish::sizeProblem(format, m_settings.canvas.size);
            if (!tooLarge.isEmpty())
                return cannotWrite(output, tooLarge);
        }
        const std::optional<FileId> id = fileId(output);
        if (id && (m_inputs.count(*id) || id == fileId(foreground)))
            return Messages::willNotWrite(output, Messages::isAnInputPhoto());
        const QString folder = FileNames::folderOf(output);
        // Subfolders of the output folder are made as their first output is saved.
        if (!FileNames::isFolder(folder) && relativeFolder(output).isEmpty())
            return cannotWrite(output, Messages::noFolder(folder));
        struct stat st = {};
        if (::lstat(FileNames::encode(output).constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return cannotWrite(output, Messages::isAFolder());
            if (done || m_run.replace)
                return QString();
            if (!m_run.skipExisting)
                return Messages::willNotWrite(output, Messages::alreadyExists());
            const FileMetadata::Found found = FileMetadata::recipeOf(output);
            if (!found.recipe)
                return Messages::willNotWrite(output,
                    QStringLiteral(
                        "it exists and records no recipe of how it was made (--force replaces it)"));
            const QString how = wanted ? Recipe::difference(*found.recipe, *wanted) : QString();
            return Messages::willNotWrite(output,
                QStringLiteral("it was made another way (%1; --force replaces it)")
                    .arg(how.isEmpty() ? QStringLiteral("by another recipe") : how));
        }
        return QString();
    }

    // The recipe each of the task's outputs records: its photo's bytes, its background's, the
    // overlay's, the settings that shape it, and this program's version.
    std::vector<Recipe::Record> recipesFor(const Task &task, const Key &key, const QByteArray &photo) const
    {
        const QByteArray settings = Recipe::hashOf(settingsForm(m_run, key, m_plateHash));
        std::vector<Recipe::Record> records;
        for (qsizetype i = 0; i < task.outputs.size(); ++i) {
            Recipe::Record r;
            r.photo = photo;
            const int b = backgroundOf(task, i);
            if (!m_run.cutout && b >= 0 && b < m_backgroundHashes.size())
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

    // Whether `output` is there and records `wanted`: its metadata alone is read.
    static bool recordsRecipe(const QString &output, const Recipe::Record &wanted)
    {
        struct stat st = {};
        if (::lstat(FileNames::encode(output).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        const FileMetadata::Found found = FileMetadata::recipeOf(output);
        return found.recipe && *found.recipe == wanted;
    }

    static bool isThere(const QString &output)
    {
        struct stat st = {};
        return ::lstat(FileNames::encode(output).constData(), &st) == 0;
    }

    // What a photo's outputs take in beside their pictures, made from its bytes: its own
    // metadata and each output's recipe. A large photo with threads of its own to spare has its
    // bytes hashed on one more beside its decoding (the outputs' heads wait for it, the keying
    // does not); otherwise it is all made here when first asked for.
    class Additions
    {
    public:
        Additions(
            const Shared &shared, const Task &task, const Key &key, const QByteArray &bytes, bool beside)
            : m_shared(shared)
            , m_task(task)
            , m_key(key)
            , m_bytes(bytes)
            , m_promises(size_t(task.outputs.size()))
        {
            for (std::promise<FileMetadata::Inserted> &promise : m_promises)
                m_futures.push_back(promise.get_future().share());
            if (!beside)
                return;
            try {
                m_thread = std::thread([this] { make(); });
            } catch (const std::system_error &) {
                // no thread to spare: made here
            }
        }
        ~Additions()
        {
            if (m_thread.joinable())
                m_thread.join();
        }
        Additions(const Additions &) = delete;
        Additions &operator=(const Additions &) = delete;

        /// What output `i` takes in; it may still be being made.
        std::shared_future<FileMetadata::Inserted> of(qsizetype i)
        {
            makeHere();
            return m_futures[size_t(i)];
        }
        /// Output `i`'s recipe, once it is made; none when memory ran out making it.
        Recipe::Record recipe(qsizetype i)
        {
            try {
                return of(i).get().recipe;
            } catch (const std::exception &) {
                return Recipe::Record();
            }
        }
        std::vector<Recipe::Record> recipes()
        {
            std::vector<Recipe::Record> all;
            for (qsizetype i = 0; i < m_task.outputs.size(); ++i)
                all.push_back(recipe(i));
            return all;
        }

    private:
        void makeHere()
        {
            if (!m_thread.joinable())
                std::call_once(m_once, [this] { make(); });
        }

        void make()
        {
            try {
                const QByteArray hash = Recipe::hashOf(m_bytes);
                const FileMetadata::Carried carried = FileMetadata::Carried::of(m_bytes);
                m_shared.m_hashesKnown.wait(); // closed when the run ends first: nothing is written
                const std::vector<Recipe::Record> records = m_shared.recipesFor(m_task, m_key, hash);
                for (size_t i = 0; i < m_promises.size(); ++i)
                    m_promises[i].set_value({ carried, records[i] });
            } catch (...) {
                for (std::promise<FileMetadata::Inserted> &promise : m_promises) {
                    try {
                        promise.set_exception(std::current_exception());
                    } catch (const std::future_error &) {
                        // set already
                    }
                }
            }
        }

        const Shared &m_shared;
        const Task &m_task;
        const Key m_key;
        const QByteArray m_bytes;
        std::vector<std::promise<FileMetadata::Inserted>> m_promises;
        std::vector<std::shared_future<FileMetadata::Inserted>> m_futures;
        std::once_flag m_once;
        std::thread m_thread;
    };

    // A photo the system was short of memory, threads or time for: it may pass on a retry.
    static Outcome systemShort(const QString &fg, const QString &reason)
    {
        Outcome outcome;
        outcome.problem = cannotKey(fg, reason);
        outcome.mayPass = true;
        return outcome;
    }
    static Outcome noMemory(const QString &fg) { return systemShort(fg, Messages::notEnoughMemory()); }

    Outcome process(const Task &task, int keyThreads)
    {
        const QString &fg = task.foreground;
        const QStringList &outputs = task.outputs;
        const Key key = task.key ? *task.key : m_run.key;
        Run own = m_run;
        own.key = key;
        const QString fileProblem = Photo::fileProblem(fg);
        if (!fileProblem.isEmpty())
            return { cannotRead(fg, fileProblem) };
        // Checked before decoding to spare the work, except for the first photos, decoded while
        // the output folder may not exist yet, and a resumed run's, whose recipes need the
        // photo's bytes first.
        bool refusalChecked = false;
        if (m_gate.isOpen() && !m_run.skipExisting) {
            const QString refused = refusals(fg, outputs, {});
            if (!refused.isEmpty())
                return { refused };
            refusalChecked = true;
        }

        // A JPEG keyed into a JPEG or PNG by the rule goes band by band: decoding, keying and
        // encoding at once, a few bands in memory instead of the whole picture.
        const bool mayStream = PhotoKeyer::mayStream(own, outputs);
        const JpegStream::Output output = mayStream
            ? streamedAs(outputs.first()).value_or(JpegStream::Output::Jpeg)
            : JpegStream::Output::Jpeg;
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
            // the first photos (keyed while the background still decodes) the output in memory:
            // a JPEG about the photo's size, a PNG within four bytes a pixel.
            const qint64 held = !early ? 0 : output == JpegStream::Output::Png ? pixels * 4 : head.fileBytes;
            lease = m_memory.acquire(streams ? head.fileBytes + held
                        + JpegStream::memoryNeeded(size, aheadRows(early), keyThreads, output) + pixels * 4
                                             : head.memoryNeeded + pixels * perPixel);
        });

        // What each output records of how it was made; a resumed run skips the outputs that
        // record it already, and the photo when all of them do, without decoding anything. The
        // recipes are needed before the decode only for that.
        const bool needed = m_run.skipExisting && checked.ok()
            && std::any_of(
                outputs.begin(), outputs.end(), [](const QString &output) { return isThere(output); });
        Additions added(*this, task, key, checked.bytes,
            !needed && checked.ok() && keyThreads > 1 && checked.bytes.size() >= HashBesideBytes);
        std::vector<Recipe::Record> wanted; // what a resumed run's outputs are judged by
        std::vector<bool> done(size_t(outputs.size()), false);
        if (needed) {
            wanted = added.recipes();
            bool all = true;
            for (qsizetype i = 0; i < outputs.size(); ++i) {
                done[size_t(i)] = recordsRecipe(outputs[i], wanted[size_t(i)]);
                all = all && done[size_t(i)];
            }
            if (all) {
                Outcome outcome;
                outcome.doneBefore = true;
                outcome.recipe = wanted.front().hash();
                return outcome;
            }
            if (m_gate.isOpen()) {
                const QString refused = refusals(fg, outputs, done, wanted);
                if (!refused.isEmpty())
                    return { refused };
                refusalChecked = true;
            }
        }

        QSize size;
        QColorSpace space;
        if (streams && checked.ok() && JpegStream::takes(checked.bytes, Photo::MaxPixels, &size, &space)) {
            Outcome outcome
                = streamed(fg, outputs.first(), own, checked, size, space, early, keyThreads, added);
            outcome.recipe = added.recipe(0).hash();
            return outcome;
        }

        // A JPEG decodes in parts at once on the cores this photo has, into the same pixels.
        Photo::Loaded loaded = JpegStream::decodeChecked(checked, keyThreads);
        // The run starts once the background is read: it is read whole for this photo.
        abandonRows();
        if (!m_gate.wait())
            return {};
        if (!refusalChecked) {
            const QString refused = refusals(fg, outputs, done, wanted);
            if (!refused.isEmpty())
                return { refused };
        }
        if (!loaded.ok()) {
            Outcome outcome { cannotRead(fg, loaded.reason), loaded.incomplete };
            outcome.mayPass = loaded.systemShort;
            return outcome;
        }
        // The photo's one copy goes into the composition, which keys it in place.
        Composition composition(m_backgrounds[size_t(std::max(0, backgroundOf(task, 0)))]);
        composition.setSettings(m_settings);
        composition.setOverlay(m_overlay);
        composition.setCleanPlate(m_cleanPlate);
        composition.adoptForeground(fg, std::move(loaded.image));
        loaded = Photo::Loaded();
        const QImage &image = composition.foreground();
        if (const QString plate = composition.cleanPlateProblem(); !plate.isEmpty())
            return { cannotKey(fg, plate) };
        if (!m_run.cutout && m_settings.onCanvas()
            && !Compose::leavesSomeOnCanvas(image.size(),
                m_settings.canvas.isPhotoSize() ? image.size() : m_settings.canvas.size,
                m_settings.placement))
            return { cannotKey(fg, Messages::placedOffTheCanvas()) };

        // The key colour found in the photo, then each key point's (the soft keyer takes the
        // points' pixels for backdrop too), or the colour given.
        Keying::Backdrop backdrop;
        if (key.found) {
            const AutoKey::Found found = AutoKey::find(image);
            if (!found.ok())
                return { cannotKey(fg, found.reason) };
            backdrop.keys.push_back(found.key);
        }
        for (const QPoint &point : key.at) {
            const std::optional<QRgb> at = composition.colourAt(point);
            if (!at)
                return { Messages::outside(point, fg, image.size()) };
            if (Keying::classify(*at) == Keying::KeyClass::Neither)
                return { Messages::neitherGreenNorBlue(fg, *at, point) };
            backdrop.keys.push_back(*at);
            backdrop.seeds.push_back(point);
        }
        if (backdrop.keys.empty())
            backdrop.keys.push_back(*key.colour);
        const QRgb colour = backdrop.keys.front();
        const double keyed = AutoKey::keyedShare(image, colour);

        Outcome outcome;
        if (m_run.cutout) {
            const QImage cut = composition.cutout(backdrop, keyThreads);
            composition.dropForeground();
            if (cut.isNull())
                return noMemory(fg);
            saveInto(outcome, cut, fg, outputs.first(), added.of(0), keyThreads);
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
                on.setOverlay(m_overlay);
                on.setCleanPlate(m_cleanPlate);
                on.adoptForeground(fg, i == last ? std::exchange(photo, QImage()) : photo);
                const QImage out = on.finished(backdrop, keyThreads);
                if (out.isNull()) {
                    outcome.problem += (outcome.problem.isEmpty() ? QString() : QStringLiteral("\n"))
                        + noMemory(fg).problem;
                    outcome.mayPass = true;
                    break;
                }
                saveInto(outcome, out, fg, outputs[i], added.of(i), keyThreads);
            }
        }
        if (outcome.problem.isEmpty()) {
            outcome.foundKey = key.found ? colour : 0;
            outcome.key = colour;
            outcome.keyed = keyed;
        }
        outcome.recipe = added.recipe(0).hash();
        return outcome;
    }

    // A run of one photo lets it decode whole while the background is read; photos keyed many at
    // a time hold a few bands each.
    int aheadRows(bool early) const
    {
        return early && m_run.onePhoto ? std::numeric_limits<int>::max() : JpegStream::AheadRows;
    }

    // The streamed path for a photo read and checked whole, which JpegStream takes, of `size`
    // and in `space`.
    Outcome streamed(const QString &fg, const QString &output, const Run &own, const Photo::Checked &checked,
        QSize size, const QColorSpace &space, bool early, int keyThreads, Additions &added)
    {
        JpegStream::Key key;
        key.colour = own.key.colour;
        if (!own.key.at.empty())
            key.at = own.key.at.front();
        JpegStream::Result result;
        // A background still decoding band by band serves as it is where it needs no fitting: the
        // photo's size and colour space, stretched to itself.
        std::shared_ptr<JpegStream::BandDecode> rows = backgroundRows();
        if (rows
            && (!mayStreamOnBands(own, { output }) || rows->size() != size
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
                rows, keyThreads, streamedAs(output).value_or(JpegStream::Output::Jpeg));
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
            const Recipe::Record wanted = m_run.skipExisting ? added.recipe(0) : Recipe::Record();
            const QString refused = refusal(fg, output, false, m_run.skipExisting ? &wanted : nullptr);
            if (!refused.isEmpty())
                return Outcome { refused };
        }
        Outcome outcome;
        if (early && result.status != JpegStream::Result::Written)
            return keyingProblem(fg, own.key, result);
        const Publish::Saved saved = saveWith(
            [&](const QByteArray &, QIODevice *device) {
                if (!early)
                    return stream(device);
                return device->write(encoded) == encoded.size() ? QString() : device->errorString();
            },
            fg, output, added.of(0), &outcome.folderReopened);
        if (result.status != JpegStream::Result::Written && result.status != JpegStream::Result::WriteFailed
            && result.status != JpegStream::Result::NotTaken)
            return keyingProblem(fg, own.key, result);
        addProblem(outcome, saved, output);
        if (outcome.problem.isEmpty()) {
            outcome.key = result.key;
            outcome.keyed = result.keyed;
        }
        return outcome;
    }

    // Why the streamed path did not key `fg`, as the whole-picture path says it.
    static Outcome keyingProblem(const QString &fg, const Key &key, const JpegStream::Result &result)
    {
        switch (result.status) {
        case JpegStream::Result::Outside:
            return { Messages::outside(key.at.empty() ? QPoint() : key.at.front(), fg, result.size) };
        case JpegStream::Result::Neither:
            return { Messages::neitherGreenNorBlue(
                fg, result.key, key.at.empty() ? QPoint() : key.at.front()) };
        case JpegStream::Result::Unreadable:
            if (result.incomplete)
                return { cannotRead(fg, Photo::cutShortFile().reason), true };
            // The whole-picture path reads libjpeg's errors as damage, as Qt's reader does.
            if (result.reason == JpegStream::NoMemory)
                return noMemory(fg);
            if (result.reason == JpegStream::NoThread)
                return systemShort(fg, Messages::noThreadToSpare());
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
        const std::shared_future<FileMetadata::Inserted> &inserted, int threads)
    {
        const int quality = m_settings.quality;
        const Publish::Saved saved = saveWith(
            [&](const QByteArray &format, QIODevice *device) {
                return Publish::encode(picture, format, quality, device, threads);
            },
            fg, output, inserted, &outcome.folderReopened);
        addProblem(outcome, saved, output);
    }

    // The photo's metadata and the recipe go into the file on its way from the encoder.
    Publish::Saved saveWith(const Publish::Folder::Writer &write, const QString &fg, const QString &output,
        const std::shared_future<FileMetadata::Inserted> &inserted, bool *folderReopened)
    {
        // The checks above are long past: the save asks again right before the picture takes
        // its name, and without --force refuses atomically to replace what appeared meanwhile.
        // The photo itself is guarded too, as a watched folder's photos are not known up front.
        Publish::Inputs guarded = m_guarded;
        guarded.add(fg);
        Publish::SaveOptions options;
        options.replace = m_run.replace;
        options.quality = m_settings.quality;
        options.inputs = &guarded;
        options.through = [&](QIODevice *file, const QByteArray &format) {
            return FileMetadata::inserting(file, format, inserted);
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
        const bool passes = saved.status == Publish::Saved::Failed && Retry::mayPass(saved.error);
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
            return Messages::willNotWrite(output, Messages::alreadyExists());
        case Publish::Saved::Refused:
            return Messages::willNotWrite(output, saved.reason);
        case Publish::Saved::Failed:
            break;
        }
        return cannotWrite(output, saved.reason);
    }

    // The subfolder of the output folder that `output` goes into ("class4" for
    // out/class4/P1.jpg), or empty when it goes into the output folder itself.
    QString relativeFolder(const QString &output) const
    {
        if (m_run.folder.isEmpty())
            return QString();
        const QString top = QDir(m_run.folder).path() + QLatin1Char('/');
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

    const Run m_run;
    Gate m_gate;
    const Settings &m_settings = m_run.settings;
    QImage m_overlay; ///< the settings' overlay, read; set once, before the gate opens
    QImage m_cleanPlate; ///< the settings' clean plate, read; set once, before any photo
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
    QList<QByteArray> m_backgroundHashes; ///< of each background's bytes, set once m_hashesKnown opens
    QByteArray m_overlayHash;
    QByteArray m_plateHash;
    mutable Gate m_hashesKnown;
    MemoryBudget m_memory;
};

PhotoKeyer::PhotoKeyer(const Run &run, qint64 memory)
{
    // Taken before anything is written, so no output can replace a photo still to be read.
    std::set<FileId> ids;
    Publish::Inputs guarded;
    for (const QString &path : run.guarded) {
        if (const auto id = fileId(path))
            ids.insert(*id);
        guarded.add(path);
    }
    d = std::make_unique<Shared>(run, std::move(ids), std::move(guarded), memory);
}

PhotoKeyer::~PhotoKeyer() = default;

bool PhotoKeyer::mayStream(const Run &run, const QStringList &outputs)
{
    const Settings &settings = run.settings;
    // The streamed path keys on one colour.
    if (run.key.found || run.key.at.size() > 1 || run.cutout || outputs.size() != 1 || settings.keyer.isSoft()
        || settings.onCanvas() || !settings.overlay.isEmpty())
        return false;
    return streamedAs(outputs.first()).has_value();
}

bool PhotoKeyer::mayStreamOnBands(const Run &run, const QStringList &outputs)
{
    return mayStream(run, outputs) && run.settings.fit == Fit::Mode::Stretch;
}

std::shared_ptr<JpegStream::BandDecode> PhotoKeyer::bandsFor(const Run &run, const QString &photo,
    const QStringList &outputs, const QString &background, int threads, QByteArray *hash)
{
    if (!mayStreamOnBands(run, outputs))
        return nullptr;
    const Photo::Checked checked = Photo::check(background);
    QSize size;
    QColorSpace space;
    if (!checked.ok() || checked.format != "jpeg"
        || !JpegStream::takes(checked.bytes, Photo::MaxPixels, &size, &space))
        return nullptr;
    // Should the photo change before it is read, it gives the bands up and the background is read
    // whole.
    QFile file;
    if (!Photo::File::openPhoto(photo, file).isEmpty())
        return nullptr;
    QSize photoSize;
    QColorSpace photoSpace;
    // The header lies in the first bytes of every camera's file, Exif and previews included.
    if (!JpegStream::takes(file.peek(qint64(1) << 18), Photo::MaxPixels, &photoSize, &photoSpace)
        || photoSize != size || !Fit::sameColourSpace(photoSpace, space))
        return nullptr;
    std::shared_ptr<JpegStream::BandDecode> bands
        = JpegStream::BandDecode::start(checked.bytes, Photo::MaxPixels, run.settings.keyer.edges, threads);
    if (bands)
        *hash = Recipe::hashOf(checked.bytes); // while the bands decode
    return bands;
}

QString PhotoKeyer::finishBands(JpegStream::BandDecode &bands, bool *abandoned)
{
    QString reason;
    bool incomplete = false;
    if (bands.finish(&reason, &incomplete, abandoned))
        return QString();
    if (reason == JpegStream::NoThread)
        return Messages::noThreadToSpare();
    return (reason == JpegStream::NoMemory ? Photo::noMemoryFor()
            : incomplete                   ? Photo::cutShortFile()
                                           : Photo::damagedFile())
        .reason;
}

QString PhotoKeyer::fileProblem(const QString &path)
{
    return Photo::fileProblem(path);
}

QString PhotoKeyer::readPictures(const QStringList &backgrounds, const QString &overlay,
    QList<QImage> &backgroundPictures, QImage &overlayPicture, bool *systemShort, const Hashed &hashed)
{
    // Read whole and hashed first: a resumed run's photos are judged by the hashes meanwhile.
    struct Read {
        QString what;
        QString path;
        Photo::Checked checked;
    };
    std::vector<Read> read;
    for (const QString &path : backgrounds)
        read.push_back({ QStringLiteral("background"), path, {} });
    if (!overlay.isEmpty())
        read.push_back({ QStringLiteral("overlay"), overlay, {} });
    QList<QByteArray> backgroundHashes;
    QByteArray overlayHash;
    for (Read &picture : read) {
        picture.checked = Photo::check(picture.path);
        if (systemShort)
            *systemShort = picture.checked.refusal.systemShort;
        if (!picture.checked.ok())
            return Messages::cannotReadThe(picture.what, picture.path, picture.checked.refusal.reason)
                + QLatin1Char('\n');
        const QByteArray hash = Recipe::hashOf(picture.checked.bytes);
        if (size_t(backgroundHashes.size()) < size_t(backgrounds.size()))
            backgroundHashes << hash;
        else
            overlayHash = hash;
    }
    if (hashed)
        hashed(backgroundHashes, overlayHash);
    // Decoded while the first photos decode: a JPEG background in parts at once, beside them,
    // unless the address space the decoders' threads take is the photos' to need.
    const int cores = underAddressLimit() ? 1 : int(std::max(1u, std::thread::hardware_concurrency()));
    for (Read &picture : read) {
        const bool isBackground = backgroundPictures.size() < backgrounds.size();
        const Photo::Loaded loaded = isBackground ? JpegStream::decodeChecked(picture.checked, cores)
                                                  : Photo::decode(picture.checked);
        picture.checked = Photo::Checked();
        if (systemShort)
            *systemShort = loaded.systemShort;
        if (!loaded.ok())
            return Messages::cannotReadThe(picture.what, picture.path, loaded.reason) + QLatin1Char('\n');
        if (isBackground)
            backgroundPictures << loaded.image;
        else
            overlayPicture = loaded.image;
    }
    return QString();
}

QString PhotoKeyer::readCleanPlate(const QString &path, QImage &plate, bool *systemShort, QByteArray *hash)
{
    if (path.isEmpty())
        return QString();
    if (hash) {
        const Photo::File::Bytes read = Photo::File::read(path);
        *hash = read.reason.isEmpty() ? Recipe::hashOf(read.bytes) : QByteArray();
    }
    const QString reason = Composition::readPlateFile(path, plate, systemShort);
    return reason.isEmpty()
        ? reason
        : Messages::cannotReadThe(QStringLiteral("clean plate"), path, reason) + QLatin1Char('\n');
}

void PhotoKeyer::prepareToStopHelpers()
{
    Stopping::notifier();
}

void PhotoKeyer::stopHelpers()
{
    Stopping::ask();
}

qint64 PhotoKeyer::memoryForWorkers(int workers, const QStringList &setAside)
{
    // Under an address-space limit, the 64 MB of it that glibc reserves for each thread's
    // allocator arena would leave too little for one large photo; pictures are allocated whole
    // anyway, so one shared arena costs nothing.
    const bool addressLimited = underAddressLimit();
    if (addressLimited)
        ::mallopt(M_ARENA_MAX, 1);
    const qint64 PerThread = (addressLimited ? qint64(8) : qint64(72)) << 20;
    qint64 memory = MemoryBudget::available() * 3 / 4 - workers * PerThread;
    for (const QString &path : setAside)
        memory -= Photo::memoryNeeded(path);
    return memory;
}

bool PhotoKeyer::isKeyColour(QRgb colour)
{
    return Keying::classify(colour) != Keying::KeyClass::Neither;
}

void PhotoKeyer::decodeBackgroundRows(std::shared_future<std::shared_ptr<JpegStream::BandDecode>> rows)
{
    d->m_backgroundRows = std::move(rows);
}

void PhotoKeyer::start(const QList<QImage> &backgrounds, const QImage &overlay)
{
    d->m_folderPath = d->m_run.folder;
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
    // A run that set no hashes records none: its photos never wait for them.
    if (!d->m_hashesKnown.isOpen())
        d->m_hashesKnown.decide(true);
    d->m_gate.decide(true);
}

void PhotoKeyer::abandon()
{
    d->m_gate.decide(false);
    d->m_hashesKnown.decide(false);
}

bool PhotoKeyer::waitForStart()
{
    return d->m_gate.wait();
}

void PhotoKeyer::setCleanPlate(const QImage &plate)
{
    d->m_cleanPlate = plate;
}

void PhotoKeyer::setRecipeHashes(
    const QList<QByteArray> &backgrounds, const QByteArray &overlay, const QByteArray &plate)
{
    d->m_backgroundHashes = backgrounds;
    d->m_overlayHash = overlay;
    d->m_plateHash = plate;
    d->m_hashesKnown.decide(true);
}

QByteArray PhotoKeyer::settingsForm(const Run &run, const Key &key, const QByteArray &plate)
{
    // The overlay's and the plate's bytes are hashed, not their paths: another picture saved
    // under the same name makes another recipe.
    QStringList lines;
    for (const QString &line : run.settings.form())
        if (line.startsWith(QLatin1String("plate=")))
            lines << QStringLiteral("plate=") + QString::fromLatin1(plate.toHex());
        else if (!line.startsWith(QLatin1String("overlay=")))
            lines << line;
    lines << (run.cutout ? QStringLiteral("output=cutout") : QStringLiteral("output=composite"));
    // One key point or the colour found is written as it always was; several, one after another.
    QStringList keys;
    if (key.found)
        keys << QStringLiteral("auto");
    for (const QPoint &p : key.at)
        keys << QStringLiteral("at %1,%2").arg(p.x()).arg(p.y());
    if (keys.isEmpty())
        keys << Messages::colour(key.colour.value_or(0));
    lines << QStringLiteral("key=") + keys.join(QStringLiteral("; "));
    return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

bool PhotoKeyer::doneBefore(const QString &foreground, const QStringList &outputs) const
{
    const Photo::File::Bytes read = Photo::File::read(foreground);
    if (!read.reason.isEmpty())
        return false;
    Task task;
    task.foreground = foreground;
    task.outputs = outputs;
    if (!d->m_hashesKnown.wait())
        return false;
    const std::vector<Recipe::Record> recipes = d->recipesFor(task, d->m_run.key, Recipe::hashOf(read.bytes));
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
    Outcome outcome;
    // Memory may run out at any step of a photo's (under an address-space limit, a small
    // buffer after its decode): the photo fails with that reason and the run goes on.
    try {
        outcome = d->process(task, keyThreads);
    } catch (const std::bad_alloc &) {
        outcome = Shared::noMemory(task.foreground);
    }
    // However the photo went, the background's bands are not waited for any longer.
    d->abandonRows();
    return outcome;
}
