// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "options.h"

#include <QImage>
#include <QString>
#include <QStringList>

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
    void start(const QImage &background);
    /// Ends the run before it starts: waiting and later calls write nothing.
    void abandon();
    /// Waits for start() or abandon(); true when the run goes on.
    bool waitForStart();

    struct Outcome {
        QString problem; ///< the line that says why the photo was not written; empty on success
        bool incomplete = false; ///< the photo's file ends early: it may still be being written
        /// The output folder's path had come to name another folder (deleted and made again,
        /// or moved away and a new one made), and this photo went into the new one.
        bool folderReopened = false;
    };

    /// Keys `foreground` with `keyThreads` threads and writes the result to `output`. After
    /// abandon() it writes nothing and says nothing.
    Outcome keyPhoto(const QString &foreground, const QString &output, int keyThreads);

private:
    struct Shared;
    std::unique_ptr<Shared> d;
};

/// The cores this process may run on.
int coreCount();

/// The memory photos may take when `workers` are keyed at once.
qint64 memoryForWorkers(int workers);

/// Makes the folder `path` with its parents unless it is one; the reason when it cannot.
QString makeFolder(const QString &path);

/// Keys every foreground of `options` and writes the results. Returns the exit status: 0 when
/// every foreground was written, 1 when any failed or the run could not start, 130 when
/// interrupted.
int runBatch(const Options &options);

} // namespace Cli
