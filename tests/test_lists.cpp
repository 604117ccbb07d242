// SPDX-License-Identifier: GPL-3.0-or-later
// Adding and removing photos through the file dialog, and what becomes current.

#include "desktop.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QStyledItemDelegate>

// Drives the window's Add and Remove buttons and checks what is then listed, selected, current and
// shown. Apart from the upper-case suffix test, which builds a plain QFileDialog, the tests open a
// WindowFixture, put into fx.nextPick the paths the file dialog is to hand back (empty means
// Cancel), click, and compare. The results are read from the two lists, the global paths
// MyGlobal::CurSelection and CurSelectionBk, the dialog's own images and fx.composite(). nextPick
// has to be set before the click, because the checks right after it expect the whole Add to be
// done. Thumbnails alone come later and are waited for.
class TestLists : public QObject
{
    Q_OBJECT

private slots:
    void addThreeForegrounds();
    void addAlreadyListed();
    void cancelReloadsCurrent();
    void addBackgrounds();
    void removeWithNothingSelected();
    void removeCurrentFromMiddle();
    void removeOnlyItem();
    void removeTwoSelected();
    void unreadablePhotoGetsItemAndMessage();
    void dialogSettings();
    void filterTakesUpperCaseSuffixes();
    void rowsShowTheFileName();
    void addRemembersFolderAndFilterPerList();
};

namespace {
// Cuts each item's full path down to its file name, in row order and with duplicates kept, so that
// expected lists do not depend on where the fixture put its files.
QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << QFileInfo(list->item(i)->text()).fileName();
    return out;
}
} // namespace

// New photos go to the end in the order picked, and the last one picked becomes current. It is
// made with its own size and content, so the checks on the composite and the background cannot
// pass with one of the other photos loaded.
void TestLists::addThreeForegrounds()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    const QImage third = TestUtils::backdropPhoto(QSize(200, 100));
    fx.nextPick = { fx.box.write(QStringLiteral("p/first.png"), TestUtils::quarters(QSize(50, 40))),
        fx.box.write(QStringLiteral("p/second.png"), TestUtils::quarters(QSize(60, 40))),
        fx.box.write(QStringLiteral("p/third.png"), third) };
    fx.button("AddForegGround")->click();

    DropListWidget *list = fx.foregrounds();
    QCOMPARE(
        texts(list), (QStringList { "1green.JPG", "blue1.JPG", "first.png", "second.png", "third.png" }));
    // Two photos listed at the start and three added give rows 0 to 4.
    QCOMPARE(list->currentRow(), 4);
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem *> { list->item(4) });
    QCOMPARE(MyGlobal::CurSelection, fx.nextPick.last());
    // No key colour has been picked yet, so the composite is still the photo itself.
    QCOMPARE(fx.composite(), third);
    // The background is held at the size of the current photo, here 200 by 100.
    QCOMPARE(d.background().size(), third.size());
    // Thumbnails may still be pending when the click returns. This keeps the event loop running
    // until none is left, as the icon is not settled before that.
    QTRY_COMPARE(list->pendingThumbnails(), 0);
    QCOMPARE(list->item(4)->icon().availableSizes(QIcon::Normal, QIcon::On),
        QList<QSize> { DropListWidget::ThumbnailSize });
}

// A path that is already listed is not merged with its first row: it gets a second row at the end,
// and that new row, 2 and not 0, becomes current.
void TestLists::addAlreadyListed()
{
    WindowFixture fx;
    fx.open();
    fx.nextPick = { fx.appDir + QStringLiteral("/1green.JPG") };
    fx.button("AddForegGround")->click();
    QCOMPARE(texts(fx.foregrounds()), (QStringList { "1green.JPG", "blue1.JPG", "1green.JPG" }));
    QCOMPARE(fx.foregrounds()->currentRow(), 2);
}

void TestLists::cancelReloadsCurrent()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    // Keys the photo at its point (20, 20). The composite has to differ from the plain photo
    // first, or the check after the cancelled Add would pass even if nothing had been read again.
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    QVERIFY(fx.composite() != fx.green);

    // Cancelled: nothing added, selection kept, but the current photo is read again unkeyed.
    fx.nextPick = {};
    fx.button("AddForegGround")->click();
    QCOMPARE(fx.foregrounds()->count(), 2);
    QCOMPARE(fx.foregrounds()->selectedItems(), QList<QListWidgetItem *> { fx.foregrounds()->item(0) });
    QCOMPARE(fx.composite(), fx.green);
    QCOMPARE(d.background().size(), fx.green.size());

    // The background dialog cancelled: background read again, preview untouched.
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    // The press has keyed the photo once more, so a preview left alone can be told from one that
    // was reloaded, which would equal fx.green.
    const QImage keyed = fx.composite();
    fx.button("AddBackground")->click();
    QCOMPARE(fx.backgrounds()->count(), 2);
    QCOMPARE(fx.composite(), keyed);
    QCOMPARE(d.background().size(), fx.green.size());
}

// Backgrounds are appended like foregrounds and the last pick becomes current: two listed and two
// added make it row 3. The picks are 30 by 30 and 90 by 20, so finding the background at the
// photo's size shows that it was fitted to the photo.
void TestLists::addBackgrounds()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    fx.nextPick = { fx.box.write(QStringLiteral("p/sky.png"), TestUtils::quarters(QSize(30, 30))),
        fx.box.write(QStringLiteral("p/sea.png"), TestUtils::quarters(QSize(90, 20))) };
    fx.button("AddBackground")->click();
    QCOMPARE(texts(fx.backgrounds()), (QStringList { "a.png", "b.png", "sky.png", "sea.png" }));
    QCOMPARE(fx.backgrounds()->selectedItems(), QList<QListWidgetItem *> { fx.backgrounds()->item(3) });
    QCOMPARE(MyGlobal::CurSelectionBk, fx.nextPick.last());
    QCOMPARE(d.background().size(), fx.green.size());
    // Takes effect at the next keying only.
    QCOMPARE(fx.composite(), fx.green);
    // Both files came from one opening of the dialog.
    QCOMPARE(fx.pickerCalls.size(), 1);
}

// With nothing selected, Remove takes nothing away and selects the current row again, and the
// photo of that row stays loaded.
void TestLists::removeWithNothingSelected()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    fx.foregrounds()->setCurrentRow(1);
    // In a QListWidget the current row and the selection are separate: this empties the selection
    // while row 1 stays current.
    fx.foregrounds()->clearSelection();
    fx.button("RemoveForeground")->click();
    QCOMPARE(fx.foregrounds()->count(), 2);
    QCOMPARE(fx.foregrounds()->selectedItems(), QList<QListWidgetItem *> { fx.foregrounds()->item(1) });
    QCOMPARE(MyGlobal::CurSelection, fx.appDir + QStringLiteral("/blue1.JPG"));
    QCOMPARE(d.foreground().size(), QSize(240, 320));
    QCOMPARE(fx.composite().size(), QSize(240, 320));
}

// After a removal the row before the removed one becomes current, not the one that moves up into
// its place. With 1green.JPG, blue1.JPG and third.png listed, removing row 1 makes row 0 current,
// although third.png is now at row 1.
void TestLists::removeCurrentFromMiddle()
{
    WindowFixture fx;
    fx.open();
    fx.nextPick = { fx.box.write(QStringLiteral("p/third.png"), TestUtils::quarters(QSize(50, 40))) };
    fx.button("AddForegGround")->click();
    fx.clickRow(fx.foregrounds(), 1);
    fx.button("RemoveForeground")->click();
    QCOMPARE(texts(fx.foregrounds()), (QStringList { "1green.JPG", "third.png" }));
    QCOMPARE(fx.foregrounds()->currentRow(), 0);
    QCOMPARE(MyGlobal::CurSelection, fx.appDir + QStringLiteral("/1green.JPG"));
    QCOMPARE(fx.composite(), fx.green);

    // Backgrounds follow the same rule.
    fx.clickRow(fx.backgrounds(), 1);
    fx.button("RemoveBackground")->click();
    QCOMPARE(texts(fx.backgrounds()), QStringList { "a.png" });
    QCOMPARE(MyGlobal::CurSelectionBk, fx.appDir + QStringLiteral("/Bkg/a.png"));
}

// An empty list does not clear the current photo: CurSelection goes on naming a file that no row
// holds. Code that reads it cannot take it as proof that the list has an item.
void TestLists::removeOnlyItem()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    fx.clickRow(fx.foregrounds(), 1);
    fx.button("RemoveForeground")->click();
    // The first removal left 1green.JPG as the only row, so it is clicked at row 0.
    fx.clickRow(fx.foregrounds(), 0);
    fx.button("RemoveForeground")->click();
    QCOMPARE(fx.foregrounds()->count(), 0);
    // The last photo stays current and shown.
    QCOMPARE(MyGlobal::CurSelection, fx.appDir + QStringLiteral("/1green.JPG"));
    QCOMPARE(d.foreground(), fx.green);
    QCOMPARE(fx.composite(), fx.green);
}

// Rows 1 and 3 of 1green.JPG, blue1.JPG, c.png, d.png go in one click. Taking out row 1 moves
// d.png from row 3 to row 2, so row numbers noted beforehand and used in rising order would miss
// it.
void TestLists::removeTwoSelected()
{
    WindowFixture fx;
    fx.open();
    fx.nextPick = { fx.box.write(QStringLiteral("p/c.png"), TestUtils::quarters(QSize(50, 40))),
        fx.box.write(QStringLiteral("p/d.png"), TestUtils::quarters(QSize(50, 40))) };
    fx.button("AddForegGround")->click();
    DropListWidget *list = fx.foregrounds();
    // Add left its last pick, row 3, selected. Clearing first makes the two rows set below the
    // whole selection.
    list->clearSelection();
    list->item(1)->setSelected(true);
    list->item(3)->setSelected(true);
    fx.button("RemoveForeground")->click();
    QCOMPARE(texts(list), (QStringList { "1green.JPG", "c.png" }));
}

// A photo that cannot be decoded is still listed and made current. The user learns of it from the
// message and from an emptied preview, so the photo shown before cannot be taken for the current
// one.
void TestLists::unreadablePhotoGetsItemAndMessage()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    // The suffix is that of a photo but the bytes are not, so the failure comes from reading the
    // content.
    const QString bad = fx.box.writeBytes(QStringLiteral("p/broken.jpg"), "not a photo at all");
    fx.nextPick = { bad };
    fx.button("AddForegGround")->click();
    QCOMPARE(fx.foregrounds()->count(), 3);
    QCOMPARE(MyGlobal::CurSelection, bad);
    QVERIFY2(d.message().contains(QStringLiteral("broken.jpg")), qPrintable(d.message()));
    QVERIFY(fx.view()->scene()->items().isEmpty());
    // A failed thumbnail must also leave the pending count, or this wait would time out. The item
    // then simply keeps a null icon.
    QTRY_COMPARE(fx.foregrounds()->pendingThumbnails(), 0);
    QVERIFY(fx.foregrounds()->item(2)->icon().isNull());

    // The next good photo works normally.
    fx.clickRow(fx.foregrounds(), 0);
    QCOMPARE(d.message(), QString());
    QCOMPARE(fx.composite(), fx.green);
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    QVERIFY(fx.composite() != fx.green);

    // A background that cannot be read says so as soon as it is chosen.
    fx.nextPick = { fx.box.mkdir(QStringLiteral("p/folder.jpg")) };
    fx.button("AddBackground")->click();
    QVERIFY2(d.message().contains(QStringLiteral("folder.jpg")), qPrintable(d.message()));
    // With xyClicked reset, choosing a readable background must still clear the message.
    MyGlobal::xyClicked.reset();
    fx.clickRow(fx.backgrounds(), 0);
    QCOMPARE(d.message(), QString());
}

// Checks the title and filters the dialog is given, then the folder it starts in. The Add here is
// a cancelled one, since nextPick was never set, but the fixture records the call all the same.
void TestLists::dialogSettings()
{
    WindowFixture fx;
    fx.open();
    fx.button("AddForegGround")->click();
    // Each recorded call is the title, a bar, then the filters joined by two semicolons.
    QCOMPARE(fx.pickerCalls,
        QStringList { "Select Files for Chroma-Keying|Images (*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm);;"
                      "All photos (*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm *.webp *.heic *.heif *.avif "
                      "*.dng *.cr2 *.cr3 *.nef *.arw *.raf *.orf *.rw2)" });

    // Pictures when there is one, else home.
    TestUtils::Sandbox home;
    // The environment belongs to the whole process and other tests here call startFolder() too, so
    // the old values are kept and put back at the end.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // When this is unset, the XDG rule puts the config folder at .config under HOME, so it moves
    // into the sandbox together with HOME.
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    // Has to come before the mkdir: the sandbox has no Pictures folder yet, so the home folder
    // itself is the answer.
    QCOMPARE(Desktop::startFolder(), home.path());
    home.mkdir(QStringLiteral("Pictures"));
    QCOMPARE(Desktop::startFolder(), home.path(QStringLiteral("Pictures")));
    qputenv("HOME", oldHome);
    // qgetenv gives an empty value for an unset variable too, and one that was unset should stay
    // unset.
    if (!oldConfig.isEmpty())
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

// The filter is written in lower case, yet IMG_0001.JPG, scan.TIF and shot.Jpeg have to pass it.
// notes.txt shows that the filter is at work at all.
void TestLists::filterTakesUpperCaseSuffixes()
{
    // The dialog the program opens, with the program's filter, over a folder of camera names.
    TestUtils::Sandbox box;
    for (const char *name : { "IMG_0001.JPG", "scan.TIF", "shot.Jpeg", "notes.txt", "plain.png" })
        box.writeBytes(QLatin1String(name), "x");
    QFileDialog dialog(nullptr, QStringLiteral("Select Files for Chroma-Keying"), box.path(),
        QStringLiteral("Images (*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm)"));
    // Qt's own dialog is built from widgets and holds the QFileSystemModel looked up next. A
    // native dialog would leave nothing to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *model = dialog.findChild<QFileSystemModel *>();
    QVERIFY(model);
    const QModelIndex root = model->index(box.path());
    const auto shownNames = [&] {
        QStringList shown;
        for (int i = 0; i < model->rowCount(root); ++i) {
            const QModelIndex index = model->index(i, 0, root);
            // Depending on the platform, rejected entries are hidden or shown disabled.
            if (model->flags(index) & Qt::ItemIsEnabled)
                shown << model->fileName(index);
        }
        // Sorting makes the result independent of the model's row order. Capitals sort first, so
        // IMG_0001.JPG leads.
        shown.sort();
        return shown;
    };
    // QFileSystemModel reads folders in the background, so the names are gathered again and again
    // until they match or the time is up.
    QTRY_COMPARE(shownNames(), (QStringList { "IMG_0001.JPG", "plain.png", "scan.TIF", "shot.Jpeg" }));
}

// Photos of one shoot share a long folder: each row shows the file's name, the path stays the
// item's text and is the tooltip and what a screen reader gives as the description.
void TestLists::rowsShowTheFileName()
{
    WindowFixture fx;
    fx.open();
    // Long enough to need eliding, which the width check at the end relies on.
    const QString name = QStringLiteral("IMG_20240601_wedding_reception_first_dance_0042.png");
    const QString path
        = fx.box.write(QStringLiteral("home/someone/Pictures/2024/Weddings/Miller-Smith/") + name, fx.green);
    fx.nextPick = { path };
    fx.button("AddBackground")->click();

    for (DropListWidget *list : { fx.foregrounds(), fx.backgrounds() }) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
        QVERIFY(accessible);
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem *item = list->item(row);
            const QString file = QFileInfo(item->text()).fileName();
            QVERIFY(QFileInfo(item->text()).isAbsolute());
            QCOMPARE(item->toolTip(), item->text());
            // displayText() belongs to QStyledItemDelegate, not to the base class itemDelegate()
            // returns. The cast is unchecked, so the lists' delegate has to stay derived from that
            // class.
            const auto *delegate = static_cast<const QStyledItemDelegate *>(list->itemDelegate());
            QCOMPARE(delegate->displayText(item->data(Qt::DisplayRole), QLocale()), file);
            QAccessibleInterface *cell = accessible->child(row);
            QVERIFY(cell);
            QCOMPARE(cell->text(QAccessible::Name), file);
            QCOMPARE(cell->text(QAccessible::Description), item->text());
        }
    }
    QCOMPARE(fx.backgrounds()->item(2)->text(), path);
    // A long name is elided within the row, not laid out past the list's edge to be scrolled to.
    for (DropListWidget *list : { fx.foregrounds(), fx.backgrounds() })
        for (int row = 0; row < list->count(); ++row)
            QVERIFY(list->visualItemRect(list->item(row)).right() < list->viewport()->width());
}

// The fixture records the folder and filter each dialog opened with in pickerFolders and
// pickerFilters, while nextFilter is the filter it reports as chosen. Folder and filter are
// remembered for each list, and only when photos were picked.
void TestLists::addRemembersFolderAndFilterPerList()
{
    WindowFixture fx;
    fx.open();
    const QString images = QStringLiteral("Images (*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm)");
    // Takes what follows the bar in the last recorded call and splits it at the double semicolons:
    // first() is the images filter, at(1) the one for all photos.
    const auto lastFilters
        = [&fx] { return fx.pickerCalls.last().section(QLatin1Char('|'), 1).split(QStringLiteral(";;")); };

    // The first Add of each list: where it always opened, with the first filter.
    fx.button("AddForegGround")->click();
    QCOMPARE(fx.pickerFolders.last(), Desktop::startFolder());
    QCOMPARE(fx.pickerFilters.last(), images);
    QCOMPARE(lastFilters().first(), images);
    const QString allPhotos = lastFilters().at(1);
    QVERIFY(allPhotos.startsWith(QStringLiteral("All photos (")));

    // Photos chosen from a folder under "All photos": the next Add of that list opens there so.
    const QString shoot = fx.box.mkdir(QStringLiteral("Shoot/card1"));
    fx.nextPick = { fx.box.write(QStringLiteral("Shoot/card1/a.png"), fx.green),
        fx.box.write(QStringLiteral("Shoot/card1/b.png"), fx.green) };
    fx.nextFilter = allPhotos;
    fx.button("AddForegGround")->click();
    fx.nextFilter.clear();
    // Emptied so that the next Add is a cancelled one, clicked only to see where it opens.
    fx.nextPick.clear();
    fx.button("AddForegGround")->click(); // cancelled: remembers nothing new
    QCOMPARE(fx.pickerFolders.last(), shoot);
    QCOMPARE(fx.pickerFilters.last(), allPhotos);
    QCOMPARE(lastFilters().first(), images); // the order of the filters stays

    // The other list keeps its own.
    fx.button("AddBackground")->click();
    QCOMPARE(fx.pickerFolders.last(), Desktop::startFolder());
    QCOMPARE(fx.pickerFilters.last(), images);
    const QString scenes = fx.box.mkdir(QStringLiteral("Scenes"));
    fx.nextPick = { fx.box.write(QStringLiteral("Scenes/beach.png"), fx.green) };
    fx.nextFilter = images;
    fx.button("AddBackground")->click();
    fx.nextPick.clear();

    // Kept for the next run; a folder that has gone since opens where a first Add would.
    fx.dialog.reset();
    fx.open();
    fx.button("AddForegGround")->click();
    QCOMPARE(fx.pickerFolders.last(), shoot);
    QCOMPARE(fx.pickerFilters.last(), allPhotos);
    fx.button("AddBackground")->click();
    QCOMPARE(fx.pickerFolders.last(), scenes);
    QCOMPARE(fx.pickerFilters.last(), images);
    // Folder and filter fall back separately: with the folder gone the start folder is used, but
    // the remembered filter still holds.
    QVERIFY(QDir(shoot).removeRecursively());
    fx.button("AddForegGround")->click();
    QCOMPARE(fx.pickerFolders.last(), Desktop::startFolder());
    QCOMPARE(fx.pickerFilters.last(), allPhotos);
}

// QTEST_MAIN sets up a QApplication, which widgets need. The moc file is included because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestLists)
#include "test_lists.moc"
