// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace Desktop {

bool openWithDefaultHandler(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

QStringList pickFiles(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
    QString *selectedFilter)
{
    // Qt's own dialog matches the filter without regard to case, as the photographers' cameras
    // need (IMG_0001.JPG); some desktops' native dialogs would hide those files.
    return QFileDialog::getOpenFileNames(
        parent, caption, folder, filter, selectedFilter, QFileDialog::DontUseNativeDialog);
}

QString startFolder()
{
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

} // namespace Desktop
