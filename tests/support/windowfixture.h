// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A sample-data folder made by the test and a window opened on it.

#include "dialog.h"
#include "droplistwidget.h"
#include "globals.h"
#include "gview.h"
#include "testutils.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <memory>

class WindowFixture
{
public:
    /// Writes 1green.JPG (320 × 240), blue1.JPG and, unless told not to, Bkg/ with two
    /// backgrounds. PNG data under the photo names: the format comes from the content, and
    /// lossless fixtures let keyed pixels be compared exactly.
    explicit WindowFixture(bool withBackgrounds = true)
    {
        // The window's Options are kept per user; each fixture starts from none of them.
        QSettings::setPath(
            QSettings::NativeFormat, QSettings::UserScope, box.mkdir(QStringLiteral("config")));
        appDir = box.mkdir(QStringLiteral("app"));
        outputDir = box.mkdir(QStringLiteral("Documents/Vellumo"));
        green = TestUtils::backdropPhoto(QSize(320, 240));
        box.write(QStringLiteral("app/1green.JPG"), green);
        box.write(
            QStringLiteral("app/blue1.JPG"), TestUtils::backdropPhoto(QSize(240, 320), QColor(30, 60, 200)));
        if (withBackgrounds) {
            box.write(QStringLiteral("app/Bkg/a.png"), TestUtils::quarters(QSize(100, 100)));
            box.write(
                QStringLiteral("app/Bkg/b.png"), TestUtils::quarters(QSize(64, 200)).mirrored(true, false));
        }
        resetGlobals();
    }

    void resetGlobals() const
    {
        MyGlobal::appDir = appDir;
        MyGlobal::outputDir = outputDir;
        MyGlobal::CurSelection.clear();
        MyGlobal::CurSelectionBk.clear();
        MyGlobal::xyClicked.reset();
    }

    /// Opens the window, shown (the preview's placement needs a laid-out view), with the
    /// desktop replaced by recorders.
    Dialog &open()
    {
        resetGlobals();
        dialog = std::make_unique<Dialog>();
        dialog->opener = [this](const QUrl &url) {
            opened << url.toLocalFile();
            return true;
        };
        dialog->pickFiles = [this](QWidget *, const QString &caption, const QString &folder,
                                const QString &filter, QString *selected) {
            pickerCalls << caption + QLatin1Char('|') + filter;
            pickerFolders << folder;
            pickerFilters << (selected ? *selected : QStringLiteral("(none)"));
            if (selected && !nextFilter.isEmpty())
                *selected = nextFilter;
            return nextPick;
        };
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            qWarning("window not exposed");
        return *dialog;
    }

    DropListWidget *foregrounds() const
    {
        return dialog->findChild<DropListWidget *>(QStringLiteral("listWidget"));
    }
    DropListWidget *backgrounds() const
    {
        return dialog->findChild<DropListWidget *>(QStringLiteral("listWidget_Bk"));
    }
    Gview *view() const { return dialog->findChild<Gview *>(QStringLiteral("graphicsView")); }
    QPushButton *button(const char *name) const
    {
        return dialog->findChild<QPushButton *>(QLatin1String(name));
    }

    QGraphicsPixmapItem *shownItem() const
    {
        const QList<QGraphicsItem *> items = view()->scene()->items();
        return items.size() == 1 ? qgraphicsitem_cast<QGraphicsPixmapItem *>(items.first()) : nullptr;
    }

    /// The viewport point over photo pixel `pixel` of the picture shown in the preview.
    QPoint viewPointOver(QPoint pixel) const
    {
        const QGraphicsPixmapItem *item = shownItem();
        const QRectF shown = item->sceneBoundingRect();
        const QSize photo = dialog->foreground().size();
        const QPointF scene(shown.left() + (pixel.x() + 0.5) * shown.width() / photo.width(),
            shown.top() + (pixel.y() + 0.5) * shown.height() / photo.height());
        return view()->mapFromScene(scene);
    }

    void press(QPoint viewportPoint, Qt::MouseButton button = Qt::LeftButton) const
    {
        QTest::mousePress(view()->viewport(), button, {}, viewportPoint);
        QTest::mouseRelease(view()->viewport(), button, {}, viewportPoint);
    }

    /// A drag from the file manager as the toolkit delivers it: enter, move, drop, all to the
    /// list's viewport. Returns whether the move over the list was accepted.
    static bool dragAndDrop(QListWidget *list, const QMimeData *mime, Qt::DropAction action = Qt::CopyAction)
    {
        const QPoint at = list->viewport()->rect().center();
        QDragEnterEvent enter(at, action, mime, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &enter);
        QDragMoveEvent move(at, action, mime, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &move);
        QDropEvent drop(at, action, mime, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &drop);
        return enter.isAccepted() && move.isAccepted();
    }

    /// Clicks the row and waits until the clicked photo is in whole (a large JPEG shows a
    /// reduced picture first).
    void clickRow(QListWidget *list, int row) const
    {
        clickRowOnly(list, row);
        QTRY_VERIFY(!dialog->isLoading());
    }

    void clickRowOnly(QListWidget *list, int row) const
    {
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QImage composite() const { return dialog->composite().toImage().convertToFormat(QImage::Format_RGB32); }

    TestUtils::Sandbox box;
    QString appDir;
    QString outputDir;
    QImage green;
    std::unique_ptr<Dialog> dialog;
    QStringList opened;
    QStringList pickerCalls;
    QStringList pickerFolders; ///< the folder each picker call opened in
    QStringList pickerFilters; ///< the filter each picker call was to show first
    QStringList nextPick;
    QString nextFilter; ///< the filter the user picks in the dialog, when set
};
