// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialog.h"
#include "ui_dialog.h"

#include "droplistwidget.h"
#include "edges.h"
#include "fit.h"
#include "formats.h"
#include "globals.h"
#include "keying.h"
#include "pressmap.h"
#include "publish.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTransform>

#include <algorithm>
#include <future>
#include <limits>
#include <utility>

namespace {
const QString SampleForeground = QStringLiteral("/1green.JPG");
const QString SecondSample = QStringLiteral("/blue1.JPG");
constexpr QSize StartThumbnailSize(64, 64);
constexpr int HighJpegQuality = 95;

QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vellumo"),
                     QStringLiteral("vellumo"));
}

// The form's texts were sized for another platform's fonts; here "FOREGROUNDS" and the sentence
// under the preview run past their boxes, and descenders are cut at the foot of the 16-pixel
// boxes. Each label keeps its box and gets the largest pixel size, up to the form's own, at which
// its text is wholly inside; the form's size is kept to start from again when the texts change.
const char *const DesignPixelSize = "vellumoDesignPixelSize";

bool textFits(const QFont &font, const QString &text, QSize box)
{
    // The label starts its line at the box's left edge and centres it vertically; the ink, not
    // the advance, must stay inside the box.
    const QFontMetricsF metrics(font);
    const QRectF ink = metrics.tightBoundingRect(text);
    const qreal baseline = (box.height() - metrics.height()) / 2 + metrics.ascent();
    return ink.left() >= 0 && ink.right() <= box.width() && baseline + ink.top() >= 0
           && baseline + ink.bottom() <= box.height();
}

int fittingPixelSize(QLabel *label)
{
    if (!label->property(DesignPixelSize).isValid())
        label->setProperty(DesignPixelSize, label->font().pixelSize());
    const int design = label->property(DesignPixelSize).toInt();
    QFont font = label->font();
    int px = design;
    for (; px > 6; --px) {
        font.setPixelSize(px);
        if (textFits(font, label->text(), label->contentsRect().size()))
            break;
    }
    return px;
}

void fitTextsToBoxes(QWidget *form)
{
    QList<QLabel *> labels = form->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    std::sort(labels.begin(), labels.end(), [](const QLabel *a, const QLabel *b) {
        return std::make_pair(a->y(), a->x()) < std::make_pair(b->y(), b->x());
    });
    // Labels that stand edge to edge on one line read as one sentence ("Click" + "the green or
    // blue..."), so they take one size: the smallest any of them needs.
    for (int first = 0; first < labels.size();) {
        int end = first + 1;
        while (end < labels.size() && labels[end]->geometry().top() == labels[first]->geometry().top()
               && labels[end]->height() == labels[first]->height()
               && labels[end]->x() <= labels[end - 1]->geometry().right() + 2)
            ++end;
        int px = std::numeric_limits<int>::max();
        for (int i = first; i < end; ++i)
            px = std::min(px, fittingPixelSize(labels[i]));
        for (int i = first; i < end; ++i) {
            if (px <= 0)
                continue; // a label sized in points is left as it is
            QFont font = labels[i]->font();
            font.setPixelSize(px);
            labels[i]->setFont(font);
        }
        first = end;
    }
}

struct FittedBackground {
    Photo::Loaded loaded;
    QImage fitted;
};
} // namespace

// ---- start state and form ------------------------------------------------------------------

Dialog::Dialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ui(new Ui::Dialog)
{
    ui->setupUi(this);
    // Return and Enter publish from anywhere in the window. Here a click gives a button the
    // focus, and an auto-default button with the focus takes Return for itself, so Return after a
    // click on Remove removed again. As on the desktop the form was drawn for, a click leaves the
    // focus where it was; Tab still reaches every button and Space presses it.
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        button->setFocusPolicy(Qt::TabFocus);
        if (button != ui->Run)
            button->setAutoDefault(false);
    }
    // The form's sizes were laid out where a point is a pixel; at the 96 dpi of a Linux desktop
    // 16 pt would overflow the fixed label and button boxes, so keep the same pixel sizes.
    for (QWidget *widget : {static_cast<QWidget *>(this), static_cast<QWidget *>(ui->Run)}) {
        QFont font = widget->font();
        font.setPixelSize(qRound(font.pointSizeF()));
        widget->setFont(font);
    }
    fitTextsToBoxes(this);

    // A click on a listed JPEG shows the picture kept from its thumbnail while it decodes whole.
    ui->listWidget->keepPictures(MyGlobal::PrevSize);
    // The whole photo of a click shown first in part.
    connect(&m_loader, &ForegroundLoader::landed, this, &Dialog::settle);

    // What was decoded ahead belongs to the list as it was.
    QAbstractItemModel *foregrounds = ui->listWidget->model();
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(foregrounds, signal, this, [this] { m_ahead.clear(); });
    connect(foregrounds, &QAbstractItemModel::rowsMoved, this, [this] { m_ahead.clear(); });
    connect(foregrounds, &QAbstractItemModel::modelReset, this, [this] { m_ahead.clear(); });

    m_message = new QLabel(ui->graphicsView);
    m_message->setObjectName(QStringLiteral("previewMessage"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setStyleSheet(QStringLiteral(
        "background: rgba(255, 255, 255, 225); color: #202020; padding: 6px; font-size: 13px;"));
    m_message->setGeometry(10, ui->graphicsView->height() / 2 - 40, ui->graphicsView->width() - 20, 80);
    m_message->hide();
    // Before the first background is fitted, which follows the chosen fit.
    buildOptionsMenu();

    // The background folder is listed first so that the first background decodes on a thread of
    // its own while the foreground decodes here.
    QDir bkgDir(MyGlobal::appDir + QDir::separator() + QLatin1String("Bkg"));
    bkgDir.setNameFilters({QStringLiteral("*.jpg"), QStringLiteral("*.png"), QStringLiteral("*.JPG"),
                           QStringLiteral("*.PNG")});
    const QStringList bkgNames = bkgDir.exists() ? bkgDir.entryList() : QStringList();
    const QString bkgFolder = bkgDir.absolutePath();
    const QString first = MyGlobal::appDir + SampleForeground;
    std::future<FittedBackground> firstBackground;
    if (!bkgNames.isEmpty()) {
        const QString path = bkgFolder + QDir::separator() + bkgNames.first();
        // Fitted there too, to the size the foreground's header promises; checked again below,
        // where a background in another colour space than the foreground is fitted anew.
        // Read through the window's background cache, so the first click on it decodes nothing;
        // nothing else touches that cache until the result is collected.
        firstBackground = std::async(std::launch::async, [this, path, first, fit = m_fit] {
            FittedBackground result{m_backgroundCache.load(path), QImage()};
            result.fitted = Fit::fitBackground(result.loaded.image, Photo::uprightSize(first), fit);
            return result;
        });
    }

    MyGlobal::CurSelection = first;
    loadForeground();

    ui->listWidget->appendPhoto(first, StartThumbnailSize);
    ui->listWidget->appendPhoto(MyGlobal::appDir + SecondSample, StartThumbnailSize);
    ui->listWidget->setCurrentRow(0);

    m_scene = new QGraphicsScene(this);
    ui->graphicsView->setScene(m_scene);

    const QString bundledIcon = MyGlobal::appDir + QLatin1String("/icon.png");
    setWindowIcon(QIcon(QFileInfo::exists(bundledIcon) ? bundledIcon : QStringLiteral("icon.png")));
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    ui->Run->setDefault(true);

    for (const QString &name : bkgNames)
        ui->listWidget_Bk->appendPhoto(bkgFolder + QDir::separator() + name, StartThumbnailSize);
    ui->listWidget_Bk->setCurrentRow(0);
    const QList<QListWidgetItem *> selected = ui->listWidget_Bk->selectedItems();
    if (!selected.isEmpty()) {
        MyGlobal::CurSelectionBk = selected.first()->text();
        if (firstBackground.valid()) {
            const FittedBackground result = firstBackground.get();
            m_bkgSource = result.loaded.image;
            m_backgroundError = result.loaded.reason;
            if (!result.loaded.ok())
                MyGlobal::logLine(Photo::cannotRead(MyGlobal::CurSelectionBk, result.loaded.reason));
            if (!result.fitted.isNull()) {
                m_bkg = result.fitted;
                m_bkgFittedFrom = m_bkgSource.cacheKey();
            }
        }
        fitBackground();
    }

    // Adding the only angle emits the change at once, which shows the photo.
    ui->Rotation->hide();
    ui->Rotation->addItem(QStringLiteral("0"));
    UpdateScene();
    setWindowTitle(titleWithVersion());
}

Dialog::~Dialog()
{
    // The lists go after the members, emptying themselves as they go.
    ui->listWidget->model()->disconnect(this);
    delete ui;
}

QString Dialog::titleWithVersion() const
{
    return windowTitle() + QLatin1String(" v") + VERSION;
}

void Dialog::closeEvent(QCloseEvent *event)
{
    // Nothing to ask or save: the window simply closes.
    event->accept();
}

void Dialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        nameOptions();
        fitTextsToBoxes(this);
        setWindowTitle(titleWithVersion());
    }
}

void Dialog::on_Help_clicked()
{
    opener(QUrl::fromLocalFile(MyGlobal::appDir + QLatin1String("/help.html")));
}

void Dialog::buildOptionsMenu()
{
    QSettings settings = userSettings();
    m_edges.mode = settings.value(QStringLiteral("edges")).toString() == QLatin1String("clean")
                       ? Edges::Mode::Clean
                       : Edges::Mode::Hard;
    m_fit = settings.value(QStringLiteral("background")).toString() == QLatin1String("fill")
                ? Fit::Mode::Fill
                : Fit::Mode::Stretch;
    m_jpegQuality = settings.value(QStringLiteral("jpegQuality")).toString() == QLatin1String("high")
                        ? HighJpegQuality
                        : -1;

    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("optionsMenu"));
    auto choice = [&](QActionGroup *group, const char *name, bool checked) {
        QAction *action = menu->addAction(QString());
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        action->setChecked(checked);
        group->addAction(action);
        return action;
    };
    auto *edges = new QActionGroup(menu);
    m_edgesSection = menu->addSection(QString());
    m_edgesHard = choice(edges, "edgesHard", m_edges.mode == Edges::Mode::Hard);
    m_edgesClean = choice(edges, "edgesClean", m_edges.mode == Edges::Mode::Clean);
    auto *fit = new QActionGroup(menu);
    m_fitSection = menu->addSection(QString());
    m_fitStretch = choice(fit, "fitStretch", m_fit == Fit::Mode::Stretch);
    m_fitFill = choice(fit, "fitFill", m_fit == Fit::Mode::Fill);
    auto *quality = new QActionGroup(menu);
    m_qualitySection = menu->addSection(QString());
    m_qualityStandard = choice(quality, "qualityStandard", m_jpegQuality < 0);
    m_qualityHigh = choice(quality, "qualityHigh", m_jpegQuality > 0);
    for (QActionGroup *group : {edges, fit, quality})
        connect(group, &QActionGroup::triggered, this, &Dialog::optionsChosen);
    nameOptions();
    ui->Options->setMenu(menu);
}

void Dialog::nameOptions()
{
    m_edgesSection->setText(tr("Edges"));
    m_edgesHard->setText(tr("Hard (as shot)"));
    m_edgesClean->setText(tr("Clean"));
    m_fitSection->setText(tr("Background"));
    m_fitStretch->setText(tr("Stretch"));
    m_fitFill->setText(tr("Fill"));
    m_qualitySection->setText(tr("JPEG quality"));
    m_qualityStandard->setText(tr("Standard"));
    m_qualityHigh->setText(tr("High (95)"));
}

void Dialog::optionsChosen()
{
    settle();
    m_edges.mode = m_edgesClean->isChecked() ? Edges::Mode::Clean : Edges::Mode::Hard;
    const Fit::Mode fit = m_fitFill->isChecked() ? Fit::Mode::Fill : Fit::Mode::Stretch;
    m_jpegQuality = m_qualityHigh->isChecked() ? HighJpegQuality : -1;
    QSettings settings = userSettings();
    settings.setValue(QStringLiteral("edges"),
                      m_edges.mode == Edges::Mode::Clean ? QStringLiteral("clean") : QStringLiteral("hard"));
    settings.setValue(QStringLiteral("background"),
                      fit == Fit::Mode::Fill ? QStringLiteral("fill") : QStringLiteral("stretch"));
    settings.setValue(QStringLiteral("jpegQuality"),
                      m_jpegQuality > 0 ? QStringLiteral("high") : QStringLiteral("standard"));

    if (fit != m_fit) {
        m_fit = fit;
        m_bkgFittedFrom = 0; // the fit in hand was made the other way
    }
    // A press already made is keyed again with the new choices; otherwise the preview shows the
    // photo unkeyed, which no choice changes.
    if (MyGlobal::xyClicked)
        GVClicked(MyGlobal::xyClicked->x(), MyGlobal::xyClicked->y());
    else
        fitBackground();
}

// ---- preview -------------------------------------------------------------------------------

void Dialog::UpdateScene()
{
    if (m_foreground.isNull()) {
        // Nothing to show: an empty preview that says why, and nothing left to publish.
        m_scene->clear();
        m_shown = nullptr;
        m_shownKey = 0;
        m_composite = QPixmap();
        showMessage(MyGlobal::CurSelection.isEmpty()
                        ? tr("No foreground photo: add one under FOREGROUNDS.")
                        : Photo::cannotRead(MyGlobal::CurSelection, m_foregroundError));
        return;
    }
    // The very picture already on show (the start-up refreshes twice, a press that keys nothing
    // hands back the photo as it was): the preview stands, but what Save writes must be that
    // picture too, whatever happened to the full-size copy since.
    if (m_shown && m_foreground.cacheKey() == m_shownKey) {
        if (m_composite.isNull())
            m_composite = QPixmap::fromImage(m_foreground);
        showMessage(QString());
        return;
    }
    // Scaling the image itself spares a full-size pixmap conversion before the smooth scale.
    const QImage preview = Fit::previewImage(m_foreground, MyGlobal::PrevSize);
    m_composite = QPixmap::fromImage(m_foreground);
    m_scene->clear();
    m_shown = m_scene->addPixmap(QPixmap::fromImage(preview));
    // Left to itself the scene's rectangle only grows, and a tall picture after a wide one would
    // sit in a corner of the old rectangle; fitted to the picture, the view centres it.
    m_scene->setSceneRect(m_shown->boundingRect());
    m_shownKey = m_foreground.cacheKey();
    ui->graphicsView->setScene(m_scene);
    ui->graphicsView->update();
    showMessage(QString());
}

QString Dialog::message() const
{
    return m_message->isVisibleTo(const_cast<Dialog *>(this)) ? m_message->text() : QString();
}

void Dialog::showMessage(const QString &text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        m_message->raise();
}

// ---- keying --------------------------------------------------------------------------------

void Dialog::loadForeground()
{
    if (!m_loader.take(m_foregroundCache))
        m_ahead.take(MyGlobal::CurSelection, m_foregroundCache);
    const Photo::Loaded loaded = m_foregroundCache.load(MyGlobal::CurSelection);
    m_foregroundPath = MyGlobal::CurSelection;
    m_foreground = loaded.image;
    m_foregroundError = loaded.reason;
    if (!loaded.ok() && !MyGlobal::CurSelection.isEmpty())
        MyGlobal::logLine(Photo::cannotRead(MyGlobal::CurSelection, loaded.reason));
}

void Dialog::decodeNeighbours()
{
    const int row = ui->listWidget->currentRow();
    if (row < 0)
        return;
    QStringList paths;
    for (const int r : {row + 1, row - 1})
        if (const QListWidgetItem *item = ui->listWidget->item(r))
            paths.append(item->text());
    m_ahead.expect(paths, m_loader.droppedRunning());
}

void Dialog::loadBackground()
{
    const Photo::Loaded loaded = m_backgroundCache.load(MyGlobal::CurSelectionBk);
    m_bkgSource = loaded.image;
    m_backgroundError = loaded.reason;
    m_bkgFittedFrom = 0;
    if (!loaded.ok() && !MyGlobal::CurSelectionBk.isEmpty())
        MyGlobal::logLine(Photo::cannotRead(MyGlobal::CurSelectionBk, loaded.reason));
}

void Dialog::reportUnreadableBackground()
{
    if (m_bkgSource.isNull() && !MyGlobal::CurSelectionBk.isEmpty())
        showMessage(Photo::cannotRead(MyGlobal::CurSelectionBk, m_backgroundError));
    else if (m_shown)
        showMessage(QString()); // with a picture on show, the message was about a background
}

void Dialog::fitBackground()
{
    if (m_bkgFittedFrom != 0 && m_bkgFittedFrom == m_bkgSource.cacheKey()
        && m_bkg.size() == m_foreground.size()
        && Fit::sameColourSpace(m_bkg.colorSpace(), m_foreground.colorSpace()))
        return;
    m_bkg = Fit::backgroundFor(m_bkgSource, m_foreground.size(), m_foreground.colorSpace(), m_fit);
    m_bkgFittedFrom = m_bkg.isNull() ? 0 : m_bkgSource.cacheKey();
}

void Dialog::MaskOut(QImage &image, unsigned int key)
{
    Edges::key(image, m_bkg, key, image, m_edges);
}

void Dialog::Rotate()
{
    const int angle = ui->Rotation->currentText().toInt();
    loadForeground();
    if (angle != 0 && !m_foreground.isNull()) {
        QTransform transform;
        transform.rotate(angle, Qt::ZAxis);
        m_foreground = Photo::to32Bit(m_foreground.transformed(transform, Qt::FastTransformation));
    }
    fitBackground();
}

void Dialog::GVClicked(int x, int y)
{
    settle();
    // The press is read through the view onto the picture actually shown, so the key colour is
    // the one under the pointer; a press on the margin around the picture is no press at all.
    if (!m_shown)
        return;
    const QPointF scenePos =
        ui->graphicsView->viewportTransform().inverted().map(QPointF(x + 0.5, y + 0.5));
    const QRectF shown = m_shown->sceneBoundingRect();
    if (!PressMap::toPhoto(scenePos, shown, QSize(1, 1)))
        return;

    Rotate();
    if (m_foreground.isNull()) {
        UpdateScene();
        return;
    }
    MyGlobal::xyClicked = QPoint(x, y);
    if (m_bkg.isNull() || m_bkg.size() != m_foreground.size()) {
        showMessage(MyGlobal::CurSelectionBk.isEmpty()
                        ? tr("No background to key against: add one under BACKGROUNDS.")
                        : tr("No background to key against. %1")
                              .arg(Photo::cannotRead(MyGlobal::CurSelectionBk, m_backgroundError)));
        return;
    }
    const QPoint at = *PressMap::toPhoto(scenePos, shown, m_foreground.size());
    const QRgb key = m_foreground.pixel(at);

    // The pixmap kept for publishing shares the last keyed buffer; let it go so the keying
    // writes into that buffer instead of first copying it whole.
    m_composite = QPixmap();
    if (!Edges::key(m_foreground, m_bkg, key, m_keyed, m_edges)) {
        // The only failure left once the sizes agree is memory. Nothing stale may stay on show
        // to be saved under this photo's name.
        m_keyed = QImage();
        m_scene->clear();
        m_shown = nullptr;
        m_shownKey = 0;
        const QString text = tr("Could not key %1: not enough memory")
                                 .arg(QFileInfo(MyGlobal::CurSelection).fileName());
        MyGlobal::logLine(text);
        showMessage(text);
        return;
    }
    m_foreground = m_keyed;
    UpdateScene();
}

void Dialog::on_listWidget_clicked(const QModelIndex &index)
{
    m_loader.drop(); // this click supersedes one whose photo is still decoding
    ui->listWidget->clearSelection();
    ui->listWidget->setCurrentRow(index.row());
    const QList<QListWidgetItem *> selected = ui->listWidget->selectedItems();
    MyGlobal::xyClicked.reset();
    if (!selected.isEmpty()) {
        MyGlobal::CurSelection = selected.first()->text();
        if (showQuickly())
            return;
        Rotate();
    }
    UpdateScene();
    decodeNeighbours();
}

bool Dialog::showQuickly()
{
    const QString &path = MyGlobal::CurSelection;
    // Decoded already, or ahead: the whole photo is as quick. And while a superseded decode
    // still runs, a second one would hold a third photo beside those decoded ahead.
    if (path == m_foregroundPath || m_ahead.paths().contains(path) || ui->Rotation->currentText().toInt() != 0
        || m_loader.droppedRunning() > 0)
        return false;
    QImage quick = ui->listWidget->keptPictures().picture(path, MyGlobal::PrevSize);
    if (quick.isNull())
        quick = ForegroundLoader::quickPreview(path, MyGlobal::PrevSize);
    if (quick.isNull())
        return false;
    m_loader.start(path);
    // Nothing to publish until the whole photo is in, and the last one's memory goes now.
    m_composite = QPixmap();
    m_foreground = QImage();
    m_foregroundCache.clear();
    m_foregroundPath.clear();
    m_scene->clear();
    m_shown = m_scene->addPixmap(QPixmap::fromImage(quick));
    m_shownKey = 0;
    ui->graphicsView->setScene(m_scene);
    ui->graphicsView->update();
    showMessage(QString());
    return true;
}

void Dialog::settle()
{
    if (!m_loader.pending())
        return;
    Rotate(); // takes the whole photo from the loader, waiting for it if need be
    UpdateScene();
    decodeNeighbours();
}

void Dialog::on_listWidget_Bk_clicked(const QModelIndex &index)
{
    settle();
    ui->listWidget_Bk->clearSelection();
    ui->listWidget_Bk->setCurrentRow(index.row());
    loadForeground();
    const QList<QListWidgetItem *> selected = ui->listWidget_Bk->selectedItems();
    if (!selected.isEmpty()) {
        MyGlobal::CurSelectionBk = selected.first()->text();
        loadBackground();
        fitBackground();
        reportUnreadableBackground();
    }
    if (MyGlobal::xyClicked)
        GVClicked(MyGlobal::xyClicked->x(), MyGlobal::xyClicked->y());
}

void Dialog::on_Rotation_currentIndexChanged(int)
{
    settle();
    if (MyGlobal::xyClicked) {
        GVClicked(MyGlobal::xyClicked->x(), MyGlobal::xyClicked->y());
        return;
    }
    Rotate();
    UpdateScene();
}

// ---- lists ---------------------------------------------------------------------------------

QStringList Dialog::chooseFiles()
{
    return pickFiles(this, tr("Select Files for Chroma-Keying"), Desktop::startFolder(),
                     tr("Images (%1);;All photos (%2)").arg(Formats::filterPatterns(), Formats::allFilterPatterns()));
}

QListWidgetItem *Dialog::AddFileToDisplay(const QString &path)
{
    return ui->listWidget->appendPhoto(path);
}

DropListWidget *Dialog::listFor(ListRole role) const
{
    return role == ListRole::Foreground ? ui->listWidget : ui->listWidget_Bk;
}

void Dialog::readCurrent(ListRole role, const QString &path)
{
    if (role == ListRole::Foreground) {
        MyGlobal::CurSelection = path;
        loadForeground();
    } else {
        MyGlobal::CurSelectionBk = path;
        loadBackground();
    }
    fitBackground();
}

void Dialog::addPhotos(ListRole role, const QStringList &paths)
{
    DropListWidget *list = listFor(role);
    QListWidgetItem *last = nullptr;
    for (const QString &path : paths)
        last = list->appendPhoto(path);
    if (last) {
        list->clearSelection();
        list->setCurrentItem(last);
    }
    // Read again even when nothing was chosen: a cancelled dialog still shows the photo afresh.
    const QString current = role == ListRole::Foreground ? MyGlobal::CurSelection : MyGlobal::CurSelectionBk;
    readCurrent(role, last ? paths.last() : current);
    if (role == ListRole::Foreground)
        UpdateScene();
    else
        reportUnreadableBackground(); // the new background shows at the next press
}

void Dialog::removeSelected(ListRole role)
{
    DropListWidget *list = listFor(role);
    qDeleteAll(list->selectedItems());
    const int row = list->currentRow();
    if (row < 0)
        return; // the last photo stays current and on show
    list->setCurrentRow(row);
    readCurrent(role, list->item(row)->text());
    UpdateScene();
    if (role == ListRole::Background)
        reportUnreadableBackground();
}

void Dialog::addfiles()
{
    settle();
    addPhotos(ListRole::Foreground, chooseFiles());
}

void Dialog::on_AddBackground_clicked()
{
    settle();
    addPhotos(ListRole::Background, chooseFiles());
}

QStringList Dialog::openPhotos(const QStringList &foregrounds, const QString &background)
{
    QStringList missing;
    const auto present = [&missing](const QStringList &paths) {
        QStringList found;
        for (const QString &path : paths) {
            // Absolute, as the file dialog gives them; a broken link is there, only unreadable.
            const QFileInfo info(path);
            (info.exists() || info.isSymLink() ? found : missing) << info.absoluteFilePath();
        }
        return found;
    };
    const QStringList photos = present(foregrounds);
    if (!photos.isEmpty())
        addPhotos(ListRole::Foreground, photos);
    const QStringList backgrounds = present(background.isEmpty() ? QStringList() : QStringList{background});
    if (!backgrounds.isEmpty())
        addPhotos(ListRole::Background, backgrounds);

    if (!missing.isEmpty()) {
        QStringList lines;
        for (const QString &path : missing) {
            lines << Photo::cannotRead(path, tr("no such file"));
            MyGlobal::logLine(lines.last());
        }
        const QString earlier = message();
        showMessage(((earlier.isEmpty() ? QStringList() : QStringList{earlier}) + lines).join(QLatin1Char('\n')));
    }
    return missing;
}

void Dialog::RemoveFiles()
{
    settle();
    removeSelected(ListRole::Foreground);
}

void Dialog::on_RemoveBackground_clicked()
{
    settle();
    removeSelected(ListRole::Background);
}

// ---- publishing ----------------------------------------------------------------------------

void Dialog::Run()
{
    settle();
    Rotate();
    if (ui->listWidget->count() == 0) {
        addfiles();
        return;
    }
    const QString target = Publish::targetPath(MyGlobal::outputDir, MyGlobal::CurSelection);
    // Every photo in the lists is read by the window, so none may be written over, whatever
    // the output folder's names lead to by then.
    Publish::Inputs inputs;
    for (const DropListWidget *list : {ui->listWidget, ui->listWidget_Bk})
        for (int row = 0; row < list->count(); ++row)
            inputs.add(list->item(row)->text());
    Publish::SaveOptions options;
    options.inputs = &inputs;
    options.quality = m_jpegQuality;
    const QString reason = m_composite.isNull() ? tr("there is no picture to save")
                                                : Publish::save(m_composite.toImage(), target, options);
    if (reason.isEmpty()) {
        opener(QUrl::fromLocalFile(MyGlobal::outputDir));
        opener(QUrl::fromLocalFile(target));
    } else {
        const QString text = tr("Could not save %1: %2").arg(QFileInfo(target).fileName(), reason);
        MyGlobal::logLine(text);
        showMessage(text);
    }
    ui->listWidget->clearSelection();
    ui->listWidget->setCurrentRow(0);
}
