// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

/// What the window asks of the desktop, behind seams that tests replace.
namespace Desktop {

/// Shows a folder or opens a file with the desktop's default handler. Returns at once: the
/// handler runs as a process of its own, with the file's URL as one argument and no shell.
using Opener = std::function<bool(const QUrl &url)>;
bool openWithDefaultHandler(const QUrl &url);

/// The modal dialog for choosing existing files; an empty list when cancelled. `filter` holds
/// the name filters separated by ";;". `selectedFilter`, when given, names the filter shown
/// first (the first one when empty) and is set to the one in force when files are chosen.
using FilePicker = std::function<QStringList(QWidget *parent, const QString &caption, const QString &folder,
    const QString &filter, QString *selectedFilter)>;
QStringList pickFiles(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
    QString *selectedFilter = nullptr);

/// Where the file dialog starts: the user's Pictures folder when it exists, else home.
QString startFolder();

} // namespace Desktop
