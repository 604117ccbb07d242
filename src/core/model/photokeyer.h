// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/jpegstream.h"
#include "core/model/settings.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

/// Keys one photo and writes it, the same way for a batch and a watched folder. One instance
/// serves many threads at once.
class PhotoKeyer
{
public:
    /// Where each photo's key colour comes from: exactly one is set.
    struct Key {
        std::vector<QPoint> at; ///< the photo's own colours at these pixels (its key points)...
        std::optional<QRgb> colour; ///< ...or this colour...
        bool found = false; ///< ...and/or the one found in each photo (AutoKey)
    };

    /// What every photo of a run is keyed with and how it is written.
    struct Run {
        Settings settings;
        Key key;
        bool cutout = false; ///< the subject alone with its alpha instead of a composite
        bool replace = false; ///< an output that exists is replaced (else the photo fails)
        QString folder; ///< where the outputs go
        /// The photos of the run known up front, the backgrounds and the overlay: no output may
        /// replace one of them (nor the photo being keyed).
        QStringList guarded;
        bool onePhoto = false; ///< the run keys one photo: it may decode whole while the background is read
        /// An output that exists and records this run's recipe is done, not refused; one made
        /// another way is refused with what differs (unless `replace`).
        bool skipExisting = false;
    };

    /// One photo to key, with what a job list gives it of its own.
    struct Task {
        QString foreground;
        QStringList outputs;
        /// For each output, which of the run's backgrounds (in start()'s order) it goes on;
        /// empty: the i-th output on the i-th background.
        std::vector<int> backgrounds;
        std::optional<Key> key; ///< none: the run's
    };

    /// The one rule for a photo's route, streamed or whole: a photo of `run` keyed into `outputs`
    /// may stream (JpegStream: decoded, keyed and encoded band by band, a few bands in memory
    /// instead of the whole picture, and the whole path's bytes) when the rule keys it by a colour
    /// given or taken at a pixel, nothing is placed or laid over, and it goes into one JPEG or
    /// PNG. It streams when its own file is then a JPEG the streamed path takes, which its header
    /// says. Other formats' writers take the picture whole.
    static bool mayStream(const Run &run, const QStringList &outputs);
    /// mayStream(), and a streamed photo may key against its background's bands as they decode
    /// (BandDecode): the background stretched, so its bands are the photo's own rows, when the
    /// photo is of the background's size and colour space.
    static bool mayStreamOnBands(const Run &run, const QStringList &outputs);
    /// For a run of one photo: the background at `background` decoding band by band on up to
    /// `threads` cores, when the photo at `photo` streams into `outputs` against it (both
    /// JPEGs the streamed path takes, of one size and colour space); else null, and the
    /// background is read whole.
    /// `hash` is then what the outputs' recipes record of the background: its bytes' hash.
    static std::shared_ptr<JpegStream::BandDecode> bandsFor(const Run &run, const QString &photo,
        const QStringList &outputs, const QString &background, int threads, QByteArray *hash);
    /// Waits for the background's `bands` to end: why the background could not be read from them
    /// (as a whole decode would say it), or empty; `abandoned` when the photo gave them up.
    static QString finishBands(JpegStream::BandDecode &bands, bool *abandoned);

    // ---- around the photos of a run ----

    /// Why the photo at `path` cannot be read, known before it is decoded; empty when it may be.
    static QString fileProblem(const QString &path);
    /// Given what the outputs' recipes record of a run's backgrounds and overlay: their bytes'
    /// hashes (empty for no overlay).
    using Hashed = std::function<void(const QList<QByteArray> &backgrounds, const QByteArray &overlay)>;
    /// Reads the `backgrounds` and the `overlay` (empty: none) every photo of a run is keyed
    /// with; the line that says why one cannot be read, or empty. `systemShort` says whether
    /// it was for want of memory, a thread or a helper's time (it may pass on a retry). All are
    /// read and `hashed` told their hashes before any is decoded.
    static QString readPictures(const QStringList &backgrounds, const QString &overlay,
        QList<QImage> &backgroundPictures, QImage &overlayPicture, bool *systemShort = nullptr,
        const Hashed &hashed = {});
    /// Reads the clean plate at `path` (empty: none) for setCleanPlate(); the line that says why
    /// it cannot be read, or empty; `systemShort` as readPictures() says it. `hash`, when given,
    /// is the hash of its bytes, which the outputs' recipes record (empty for no plate).
    static QString readCleanPlate(
        const QString &path, QImage &plate, bool *systemShort = nullptr, QByteArray *hash = nullptr);
    /// The memory photos may take when `workers` are keyed at once, less what the pictures at
    /// `setAside` (decoded beside them: the backgrounds, the overlay) need.
    static qint64 memoryForWorkers(int workers, const QStringList &setAside = {});
    /// Whether a fixed key colour keys anything at all: it is green or blue.
    static bool isKeyColour(QRgb colour);
    /// Makes ready what stopHelpers() needs; called once, outside a signal handler, before it.
    static void prepareToStopHelpers();
    /// Ends at once every wait on a helper program (a camera RAW's reader, which is killed): the
    /// photo fails as stopped. Safe in a signal handler (Stopping).
    static void stopHelpers();

    /// Photos in flight together are kept within `memory` bytes.
    PhotoKeyer(const Run &run, qint64 memory);
    ~PhotoKeyer();

    /// Lets keyPhoto() go past decoding, with `background` behind every photo, once the output
    /// folder exists; until then (the background may still be decoding) it waits there.
    void start(const QList<QImage> &backgrounds, const QImage &overlay);
    /// The clean plate (the settings' plate, read) the soft keyer keys every photo against;
    /// before any keyPhoto(). A photo of another size than it is refused.
    void setCleanPlate(const QImage &plate);
    /// The background as it decodes band by band, for a photo streamed beside it, or null: set
    /// before any keyPhoto(), or never. keyPhoto() waits for the answer where it needs it.
    void decodeBackgroundRows(std::shared_future<std::shared_ptr<JpegStream::BandDecode>> rows);
    /// Ends the run before it starts: waiting and later calls write nothing.
    void abandon();
    /// Waits for start() or abandon(); true when the run goes on.
    bool waitForStart();

    struct Outcome {
        QString problem; ///< the line that says why the photo was not written; empty on success
        bool incomplete = false; ///< the photo's file ends early: it may still be being written
        bool mayPass = false; ///< every failure may pass on a retry (no space, no memory, I/O)
        bool doneBefore = false; ///< every output is there and records this run's recipe
        QRgb foundKey = 0; ///< with a key found in each photo, the one found in this photo
        QRgb key = 0; ///< the colour the photo was keyed on; 0 when it was not keyed
        std::optional<double> keyed {}; ///< the share of the frame keyed
        QByteArray recipe {}; ///< the hash of the recipe its outputs record
        /// The output folder's path had come to name another folder (deleted and made again,
        /// or moved away and a new one made), and this photo went into the new one.
        bool folderReopened = false;
    };

    /// What each output's recipe records besides the photo: the hash of each background's bytes
    /// (in start()'s order), of the overlay's and of the clean plate's. Once, before start();
    /// keyPhoto() waits for it where it must know it before decoding (to tell an output done
    /// before).
    void setRecipeHashes(
        const QList<QByteArray> &backgrounds, const QByteArray &overlay, const QByteArray &plate = {});
    /// The settings that shape the picture, as a recipe hashes them: the settings' form (the
    /// overlay and the clean plate by their bytes, not their paths; `plate` is the plate's hash),
    /// what is written and where its key colour comes from.
    static QByteArray settingsForm(const Run &run, const Key &key, const QByteArray &plate = {});

    /// Whether every one of `outputs` is there and records the recipe this run makes it by from
    /// `foreground` as it is now: the photo's bytes are read, nothing is decoded.
    bool doneBefore(const QString &foreground, const QStringList &outputs) const;

    /// Keys `foreground` with `keyThreads` threads and writes the result on each background to
    /// the matching one of `outputs`, each with the photo's metadata and its recipe. After
    /// abandon() it writes nothing and says nothing.
    Outcome keyPhoto(const QString &foreground, const QStringList &outputs, int keyThreads);
    Outcome keyPhoto(const Task &task, int keyThreads);

private:
    struct Shared;
    std::unique_ptr<Shared> d;
};
