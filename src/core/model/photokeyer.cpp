// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/photokeyer.h"

#include "core/base/memorybudget.h"
#include "core/base/messages.h"
#include "core/codecs/photo.h"
#include "core/files/fileidentity.h"
#include "core/files/filenames.h"
#include "core/files/photofile.h"
#include "core/key/autokey.h"
#include "core/key/keying.h"
#include "core/model/composition.h"
#include "core/output/publish.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <sys/stat.h>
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

    // Why `output` must not be written, or empty. Checked before decoding to spare the work.
    QString refusal(const QString &foreground, const QString &output) const
    {
        QString reason;
        if (Publish::formatFor(output, &reason).isEmpty())
            return cannotWrite(output, reason);
        const std::optional<FileId> id = fileId(output);
        if (id && (m_inputs.count(*id) || id == fileId(foreground)))
            return Messages::willNotWrite(output, Messages::isAnInputPhoto());
        const QString folder = FileNames::folderOf(output);
        if (!FileNames::isFolder(folder))
            return cannotWrite(output, Messages::noFolder(folder));
        struct stat st = {};
        if (::lstat(FileNames::encode(output).constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return cannotWrite(output, Messages::isAFolder());
            if (!m_run.replace)
                return Messages::willNotWrite(output, Messages::alreadyExists());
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
        const bool mayStream = PhotoKeyer::mayStream(m_run, outputs);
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
                        + JpegStream::memoryNeeded(size, aheadRows(early)) + pixels * 4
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
        if (m_run.key.found) {
            const AutoKey::Found found = AutoKey::find(image);
            if (!found.ok())
                return { cannotKey(fg, found.reason) };
            key = found.key;
        } else if (m_run.key.at) {
            const QPoint at = *m_run.key.at;
            const std::optional<QRgb> colour = composition.colourAt(at);
            if (!colour)
                return { outsideLine(fg, image.size()) };
            key = *colour;
            if (Keying::classify(key) == Keying::KeyClass::Neither)
                return { neitherLine(fg, key) };
        } else {
            key = *m_run.key.colour;
        }

        if (m_run.cutout) {
            const QImage cut = composition.cutout(key, keyThreads);
            composition.dropForeground();
            if (cut.isNull())
                return { cannotKey(fg, Messages::notEnoughMemory()) };
            Outcome outcome;
            outcome.problem = save(cut, fg, outputs.first(), outcome.folderReopened);
            outcome.foundKey = outcome.problem.isEmpty() && m_run.key.found ? key : 0;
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
            on.adoptForeground(fg, i + 1 == outputs.size() ? std::exchange(photo, QImage()) : photo);
            const QImage out = on.finished(key, keyThreads);
            if (out.isNull()) {
                problems << cannotKey(fg, Messages::notEnoughMemory());
                break;
            }
            const QString problem = save(out, fg, outputs[i], outcome.folderReopened);
            if (!problem.isEmpty())
                problems << problem;
        }
        outcome.problem = problems.join(QLatin1Char('\n'));
        outcome.foundKey = problems.isEmpty() && m_run.key.found ? key : 0;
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
    Outcome streamed(const QString &fg, const QString &output, const Photo::Checked &checked, QSize size,
        const QColorSpace &space, bool early, int keyThreads)
    {
        JpegStream::Key key;
        key.colour = m_run.key.colour;
        key.at = m_run.key.at;
        JpegStream::Result result;
        // A background still decoding band by band serves as it is where it needs no fitting: the
        // photo's size and colour space, stretched to itself.
        std::shared_ptr<JpegStream::BandDecode> rows = backgroundRows();
        if (rows
            && (!mayStreamOnBands(m_run, { output }) || rows->size() != size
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
        options.replace = m_run.replace;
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
        return Messages::outside(*m_run.key.at, fg, photo);
    }

    // In the window the user sees this at once; in a batch it most likely means the subject
    // stands where the backdrop was expected, and a copy would pass unnoticed.
    QString neitherLine(const QString &fg, QRgb key) const
    {
        return Messages::neitherGreenNorBlue(fg, key, *m_run.key.at);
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
            return { result.reason == JpegStream::NoMemory ? cannotKey(fg, Messages::notEnoughMemory())
                                                           : cannotRead(fg, Photo::damagedFile().reason) };
        default:
            return { cannotKey(fg, Messages::notEnoughMemory()) };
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
    QString save(const QImage &picture, const QString &fg, const QString &output, bool &folderReopened)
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
            return Messages::willNotWrite(output, Messages::alreadyExists());
        case Publish::Saved::Refused:
            return Messages::willNotWrite(output, saved.reason);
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

    const Run m_run;
    Gate m_gate;
    const Settings &m_settings = m_run.settings;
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
    if (run.key.found || run.cutout || outputs.size() != 1 || settings.keyer.isSoft() || settings.onCanvas()
        || !settings.overlay.isEmpty())
        return false;
    const QString suffix = QFileInfo(outputs.first()).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
}

bool PhotoKeyer::mayStreamOnBands(const Run &run, const QStringList &outputs)
{
    return mayStream(run, outputs) && run.settings.fit == Fit::Mode::Stretch;
}

std::shared_ptr<JpegStream::BandDecode> PhotoKeyer::bandsFor(
    const Run &run, const QString &photo, const QStringList &outputs, const QString &background, int threads)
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
    return JpegStream::BandDecode::start(checked.bytes, Photo::MaxPixels, run.settings.keyer.edges, threads);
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
