// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSettings>
#include <QString>

/// The window's Options as this user keeps them between runs.
QSettings userSettings();

/// Whether the choices may be written to the settings file at `path`. QSettings writes through
/// a link, rewriting whatever file it leads to, and replaces another user's file; the choices
/// are written only to this user's own plain file (or a new one).
bool mayWriteSettings(const QString &path);
