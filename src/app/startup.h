// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

/// The working folders and the log, worked out once at start.
namespace Startup {

/// The folder holding the sample data. From inside an application bundle (…/Contents/MacOS) it
/// is the folder three levels up, where the bundle lies; otherwise the first of the executable's
/// `data` folder (the build tree) and `../share/vellumo` (an installed tree) that holds the
/// samples, falling back to the executable's own folder.
QString findAppDir(const QString &executableDir);

/// The folder published pictures go to: "Vellumo" inside `documentsDir`, as an absolute path.
/// Nothing is made or looked at.
QString outputDirIn(const QString &documentsDir);

/// Why pictures cannot be saved into the folder `path` now, in one line; empty when it is a
/// folder (itself or through a link).
QString outputDirProblem(const QString &path);

/// Makes the output folder `path` (with missing parents) when nothing has its name, then says
/// as outputDirProblem() does why it cannot take pictures. A link in the way is never made to
/// lead somewhere: one that leads nowhere may be the mount point of a disk that is not there,
/// and a folder made in its place would fill the system disk unseen.
QString makeOutputDir(const QString &path);

/// The user's Documents folder as the desktop settings name it.
QString documentsDir();

/// Where this user's log lives: a private folder in the user's cache, never a shared one.
QString logPath();

/// Creates or empties the log at `path` and opens it for writing. Refuses, without blocking or
/// changing anything, a log or log folder that is a link, a log that is not a plain file of this
/// user's or that has other names (hard links). Failure leaves the log closed and is otherwise
/// ignored.
bool openLog(QFile &log, const QString &path);

} // namespace Startup
