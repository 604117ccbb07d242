// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/jpegstream.h"
#include "nametemplate.h"
#include "options.h"

#include <QImage>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace Cli {

/// Keys one photo and writes it, the same way for a batch and a watched folder. One instance
/// serves many threads at once.
class PhotoKeyer
{
public:
    /// `inputs` are the photos of the run known up front: no output may replace one of them
    /// (nor the background, nor the photo being keyed). Photos in flight together are kept
    /// within `memory` bytes.
    PhotoKeyer(const Options &options, const QStringList &inputs, qint64 memory);
    ~PhotoKeyer();

    /// Lets keyPhoto() go past decoding, with `background` behind every photo, once the output
    /// folder exists; until then (the background may still be decoding) it waits there.
    void start(const QList<QImage> &backgrounds, const QImage &overlay);
    /// What the recipe of each output records besides the photo: the hash of each background's
    /// bytes (in the order of start()'s) and of the overlay's. Before any keyPhoto().
    void setRecipeHashes(const QList<QByteArray> &backgrounds, const QByteArray &overlay);
    /// The background as it decodes band by band, for a photo streamed beside it, or null: set
    /// before any keyPhoto(), or never. keyPhoto() waits for the answer where it needs it.
    void decodeBackgroundRows(std::shared_future<std::shared_ptr<JpegStream::BandDecode>> rows);
    /// Ends the run before it starts: waiting and later calls write nothing.
    void abandon();
    /// Waits for start() or abandon(); true when the run goes on.
    bool waitForStart();

    /// How one photo is keyed, where it differs from the run's options.
    struct KeySpec {
        std::optional<QPoint> at;
        std::optional<QRgb> key;
        bool autoKey = false;
    };
    struct Task {
        QString foreground;
        QStringList outputs;
        /// For each output, which of the run's backgrounds it goes on; empty: the i-th output on
        /// the i-th background.
        std::vector<int> backgrounds;
        std::optional<KeySpec> key; ///< none: the run's --at or --key
    };

    struct Outcome {
        QString problem; ///< the line that says why the photo was not written; empty on success
        bool incomplete = false; ///< the photo's file ends early: it may still be being written
        bool mayPass = false; ///< the failure may pass on a retry (no space, no memory, I/O)
        bool doneBefore = false; ///< every output is there and records this run's recipe
        QRgb foundKey = 0; ///< with --at auto, the key colour found in the photo
        QRgb key = 0; ///< the key colour the photo was keyed on; 0 when it was not keyed
        std::optional<double> keyed {}; ///< the share of the frame keyed
        QByteArray recipe {}; ///< the hash of the recipe its outputs record
        /// The output folder's path had come to name another folder (deleted and made again,
        /// or moved away and a new one made), and this photo went into the new one.
        bool folderReopened = false;
    };

    /// Whether every one of `outputs` is there and records the recipe this run makes it by from
    /// `foreground` as it is now: the photo's bytes are read, nothing is decoded.
    bool doneBefore(const QString &foreground, const QStringList &outputs) const;

    /// Keys `foreground` with `keyThreads` threads and writes the result on each background to
    /// the matching one of `outputs`. After abandon() it writes nothing and says nothing.
    Outcome keyPhoto(const QString &foreground, const QStringList &outputs, int keyThreads);
    Outcome keyPhoto(const Task &task, int keyThreads);

private:
    struct Shared;
    std::unique_ptr<Shared> d;
};

/// The names a photo's results take: its own with one background, STEM-BGSTEM.EXT for each of
/// several, or as --name and --format say.
QStringList outputNames(const Options &options, const QString &photoName);

/// The names, inside the output folder, of the outputs of the photo `photoName` on backgrounds
/// of `backgroundStems` (one output each; none for a cutout): named by `names` when it is given
/// (with `fields`' {dir}, {n} and columns), else as outputNames() says, below `fields.dir`.
/// Empty with `why` set when a name would leave the output folder.
QStringList outputNamesFor(const Options &options, const NameTemplate *names, const QString &photoName,
    const QStringList &backgroundStems, NameFields fields, QString *why);

/// "#rrggbb", as colours are given to --key.
QString hexColour(QRgb colour);

/// The cores this process may run on.
int coreCount();

/// The memory photos may take when `workers` are keyed at once.
qint64 memoryForWorkers(int workers);

/// The file name the result for the photo `photoName` takes in the output folder: the photo's
/// own, except that a cutout is STEM.png unless the photo's ending already keeps transparency.
QString outputName(const Options &options, const QString &photoName);

/// What two outputs of one run must not share: the name itself, or for cutouts the name in any
/// letter case, so IMG_1.JPG and IMG_1.PNG are not both cut out to one IMG_1.png.
QString claimOf(const Options &options, const QString &output);

/// Reads the backgrounds and the overlay of `options`; the line that says why one cannot be
/// read, or an empty string.
QString readBackgrounds(const Options &options, QList<QImage> &backgrounds, QImage &overlay);

/// Makes the folder `path` with its parents unless it is one; the reason when it cannot.
QString makeFolder(const QString &path);

/// Keys every foreground of `options` and writes the results. Returns the exit status: 0 when
/// every foreground was written, 1 when any failed or the run could not start, 130 when
/// interrupted.
int runBatch(const Options &options);

} // namespace Cli
