// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/files/outputnames.h"
#include "core/model/jpegstream.h"
#include "options.h"

#include <QImage>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <future>
#include <memory>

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
        QRgb foundKey = 0; ///< with --at auto, the key colour found in the photo
        /// The output folder's path had come to name another folder (deleted and made again,
        /// or moved away and a new one made), and this photo went into the new one.
        bool folderReopened = false;
    };

    /// Keys `foreground` with `keyThreads` threads and writes the result on each background to
    /// the matching one of `outputs`. After abandon() it writes nothing and says nothing.
    Outcome keyPhoto(const QString &foreground, const QStringList &outputs, int keyThreads);

private:
    struct Shared;
    std::unique_ptr<Shared> d;
};

/// "#rrggbb", as colours are given to --key.
QString hexColour(QRgb colour);

/// The cores this process may run on.
int coreCount();

/// The memory photos may take when `workers` are keyed at once.
qint64 memoryForWorkers(int workers);

/// How the run's outputs are named in the output folder: composites or cutouts, on its backgrounds.
OutputNames outputNamesOf(const Options &options);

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
