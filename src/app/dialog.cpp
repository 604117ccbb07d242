// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialog.h"
#include "ui_dialog.h"

#include "adjustpanel.h"
#include "core/files/filenames.h"
#include "core/files/formats.h"
#include "core/files/messages.h"
#include "core/files/outputnames.h"
#include "core/model/pressmap.h"
#include "core/model/saving.h"
#include "droplistwidget.h"
#include "globals.h"
#include "startup.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>
#include <QTransform>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {
const QString SampleForeground = QStringLiteral("/1green.JPG");
const QString SecondSample = QStringLiteral("/blue1.JPG");
constexpr QSize StartThumbnailSize(64, 64);
constexpr int HighJpegQuality = 95;

QSettings userSettings()
{
    return QSettings(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vellumo"), QStringLiteral("vellumo"));
}

// QSettings writes through a link, rewriting whatever file it leads to, and replaces another
// user's file; the choices are written only to this user's own plain file (or a new one).
bool mayWriteSettings(const QString &path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// The form's texts were sized for another platform's fonts; here "FOREGROUNDS" and the sentence
// under the preview run past their boxes, and descenders are cut at the foot of the 16-pixel
// boxes. Each label keeps its box and gets the largest pixel size, up to the form's own, at which
// its text is wholly inside; the form's size is kept to start from again when the texts change.
const char *const FormPixelSize = "vellumoFormPixelSize";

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
    if (!label->property(FormPixelSize).isValid())
        label->setProperty(FormPixelSize, label->font().pixelSize());
    const int formSize = label->property(FormPixelSize).toInt();
    QFont font = label->font();
    int px = formSize;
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

// Whether keying left every pixel as it was. Rows are compared whole; a press that keys anything
// usually differs in the first rows, which hold backdrop.
bool samePixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format() || a.depth() != 32)
        return false;
    const size_t bytes = size_t(a.width()) * 4;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), bytes) != 0)
            return false;
    return true;
}

// Whether a cutout kept the whole photo: every pixel wholly subject.
bool isOpaque(const QImage &cutout)
{
    if (cutout.isNull())
        return false;
    for (int y = 0; y < cutout.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(cutout.constScanLine(y));
        for (int x = 0; x < cutout.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}

// A folder as the user knows it: the home folder as "~".
QString shownFolder(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

} // namespace

// ---- start state and form ------------------------------------------------------------------

Dialog::Dialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ui(new Ui::Dialog)
    , m_foreground(m_composition.foreground())
    , m_bkg(m_composition.background())
{
    ui->setupUi(this);
    m_hint = ui->label_4->text();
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
    for (QWidget *widget : { static_cast<QWidget *>(this), static_cast<QWidget *>(ui->Run) }) {
        QFont font = widget->font();
        font.setPixelSize(qRound(font.pointSizeF()));
        widget->setFont(font);
    }
    fitTextsToBoxes(this);

    // A click on a listed JPEG shows the picture kept from its thumbnail while it decodes whole.
    ui->listWidget->keepPictures(MyGlobal::PrevSize);
    // What was decoded ahead belongs to the list as it was. (Its rows never move: a drop is
    // taken as new files, never passed on to the list.)
    QAbstractItemModel *foregrounds = ui->listWidget->model();
    for (const auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(foregrounds, signal, this, [this] { m_composition.decodes().clear(); });
    connect(foregrounds, &QAbstractItemModel::modelReset, this, [this] { m_composition.decodes().clear(); });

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
    bkgDir.setNameFilters({ QStringLiteral("*.jpg"), QStringLiteral("*.png"), QStringLiteral("*.JPG"),
        QStringLiteral("*.PNG") });
    const QStringList bkgNames = bkgDir.exists() ? bkgDir.entryList() : QStringList();
    const QString bkgFolder = bkgDir.absolutePath();
    const QString first = MyGlobal::appDir + SampleForeground;
    m_composition.setForegroundPath(first);
    // Fitted there too, to the size the foreground's header promises; checked again below,
    // where a background in another colour space than the foreground is fitted anew.
    if (!bkgNames.isEmpty())
        m_composition.prepareBackground(bkgFolder + QDir::separator() + bkgNames.first());

    recordCurrent();
    loadForeground();

    ui->listWidget->appendPhoto(first, StartThumbnailSize);
    ui->listWidget->appendPhoto(MyGlobal::appDir + SecondSample, StartThumbnailSize);
    ui->listWidget->setCurrentRow(0);

    m_scene = new QGraphicsScene(this);
    ui->graphicsView->setScene(m_scene);
    connect(ui->graphicsView, &Gview::zoomStepped, this, &Dialog::zoomStepped);
    connect(ui->graphicsView, &Gview::panDragged, this, &Dialog::panDragged);
    buildZoomKeys();

    const QString bundledIcon = MyGlobal::appDir + QLatin1String("/icon.png");
    setWindowIcon(QIcon(QFileInfo::exists(bundledIcon) ? bundledIcon : QStringLiteral("icon.png")));
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    ui->Run->setDefault(true);

    for (const QString &name : bkgNames)
        ui->listWidget_Bk->appendPhoto(bkgFolder + QDir::separator() + name, StartThumbnailSize);
    ui->listWidget_Bk->setCurrentRow(0);
    const QList<QListWidgetItem *> selected = ui->listWidget_Bk->selectedItems();
    if (!selected.isEmpty()) {
        loadBackground(selected.first()->text());
        fitBackground();
    }

    // The Rotation control stays hidden with the one angle "0": the reload step reads its angle,
    // and adding that only entry emits the change at once, which shows the photo.
    ui->Rotation->hide();
    ui->Rotation->addItem(QStringLiteral("0"));
    UpdateScene();
    setWindowTitle(titleWithVersion());

    m_wordTimer = new QTimer(this);
    m_wordTimer->setSingleShot(true);
    m_wordTimer->setInterval(WordMs);
    connect(m_wordTimer, &QTimer::timeout, this, &Dialog::showChoices);
    showChoices();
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

void Dialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_outputDirMade)
        return;
    m_outputDirMade = true;
    // Said once the window is up, below what the photos handed to it said.
    const QString problem = Startup::makeOutputDir(MyGlobal::outputDir);
    if (problem.isEmpty())
        return;
    m_saveMessage = tr("Pictures cannot be saved: %1").arg(problem);
    MyGlobal::logLine(m_saveMessage);
    const QString earlier = message();
    showMessage(earlier.isEmpty() ? m_saveMessage : earlier + QLatin1Char('\n') + m_saveMessage);
}

void Dialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        m_hint = ui->label_4->text();
        nameOptions();
        nameFinishingOptions();
        fitTextsToBoxes(this);
        m_wordTimer->stop();
        showChoices();
        setWindowTitle(titleWithVersion());
    }
}

void Dialog::on_Help_clicked()
{
    opener(QUrl::fromLocalFile(MyGlobal::appDir + QLatin1String("/help.html")));
}

void Dialog::keepSettings() const
{
    QSettings saved = userSettings();
    // Otherwise the choices hold for this session only, without a word: nothing is wrong with them.
    if (!mayWriteSettings(saved.fileName()))
        return;
    m_composition.settings().write(saved);
}

void Dialog::buildOptionsMenu()
{
    Settings chosen = Settings::read(userSettings());
    // The menu offers the writer's default and one high quality, and the canvas among its print
    // sizes below.
    if (chosen.quality != HighJpegQuality)
        chosen.quality = -1;
    m_composition.setSettings(chosen);
    const Settings &in = m_composition.settings();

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
    m_edgesHard = choice(edges, "edgesHard", in.keyer.edges.mode == Edges::Mode::Hard);
    m_edgesClean = choice(edges, "edgesClean", in.keyer.edges.mode == Edges::Mode::Clean);
    auto *fit = new QActionGroup(menu);
    m_fitSection = menu->addSection(QString());
    m_fitStretch = choice(fit, "fitStretch", in.fit == Fit::Mode::Stretch);
    m_fitFill = choice(fit, "fitFill", in.fit == Fit::Mode::Fill);
    auto *quality = new QActionGroup(menu);
    m_qualitySection = menu->addSection(QString());
    m_qualityStandard = choice(quality, "qualityStandard", in.quality < 0);
    m_qualityHigh = choice(quality, "qualityHigh", in.quality > 0);
    for (QActionGroup *group : { edges, fit, quality })
        connect(group, &QActionGroup::triggered, this, &Dialog::optionsChosen);
    auto *keyer = new QActionGroup(menu);
    m_keySection = menu->addSection(QString());
    m_keyExact = choice(keyer, "keyExact", !in.keyer.isSoft());
    m_keySoft = choice(keyer, "keySoft", in.keyer.isSoft());
    m_adjustKey = menu->addAction(QString());
    m_adjustKey->setObjectName(QStringLiteral("adjustKey"));
    connect(keyer, &QActionGroup::triggered, this, &Dialog::optionsChosen);
    connect(m_adjustKey, &QAction::triggered, this, &Dialog::openAdjustPanel);
    m_plateChoose = menu->addAction(QString());
    m_plateChoose->setObjectName(QStringLiteral("plateChoose"));
    connect(m_plateChoose, &QAction::triggered, this, &Dialog::chooseCleanPlate);
    m_plateNone = menu->addAction(QString());
    m_plateNone->setObjectName(QStringLiteral("plateNone"));
    m_plateNone->setEnabled(false);
    connect(m_plateNone, &QAction::triggered, this, &Dialog::clearCleanPlate);
    nameOptions();
    buildFinishingOptions(menu);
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
    m_keySection->setText(tr("Key"));
    m_keyExact->setText(tr("Exact (as shot)"));
    m_keySoft->setText(tr("Soft"));
    m_adjustKey->setText(tr("Adjust key…"));
    m_plateChoose->setText(tr("Clean plate…"));
    m_plateNone->setText(tr("No clean plate"));
}

void Dialog::optionsChosen()
{
    settle();
    Settings chosen = m_composition.settings();
    chosen.keyer.edges.mode = m_edgesClean->isChecked() ? Edges::Mode::Clean : Edges::Mode::Hard;
    chosen.fit = m_fitFill->isChecked() ? Fit::Mode::Fill : Fit::Mode::Stretch;
    chosen.quality = m_qualityHigh->isChecked() ? HighJpegQuality : -1;
    chosen.keyer.kind = m_keySoft->isChecked() ? Keyer::Kind::Soft : Keyer::Kind::Rule;
    if (m_adjust)
        m_adjust->setSoftKeyer(chosen.keyer.isSoft());
    m_composition.setSettings(chosen); // a new fit drops the fit in hand
    keepSettings();

    // A press already made is keyed again with the new choices; otherwise the preview shows the
    // photo unkeyed, which no choice changes.
    showChoices();
    if (const std::optional<QPoint> press = m_composition.press())
        GVClicked(press->x(), press->y());
    else
        fitBackground();
    if (!m_composition.press() && onCanvas() && !m_foreground.isNull())
        UpdateScene(); // the background fitted anew shows around the photo
}

QString Dialog::choicesInForce() const
{
    const Settings &in = m_composition.settings();
    QStringList parts;
    if (in.keyer.isSoft()) {
        const Soft::Settings defaults, &soft = in.keyer.soft;
        QStringList moved;
        if (soft.tolerance != defaults.tolerance)
            moved << tr("tolerance %1").arg(soft.tolerance);
        if (soft.softness != defaults.softness)
            moved << tr("softness %1").arg(soft.softness);
        if (soft.despill != defaults.despill)
            moved << tr("despill %1").arg(soft.despill);
        parts << (moved.isEmpty() ? tr("Soft key")
                                  : tr("Soft key (%1)").arg(moved.join(QLatin1String(", "))));
    }
    if (in.keyer.edges.mode == Edges::Mode::Clean)
        parts << tr("Clean edges");
    if (in.fit == Fit::Mode::Fill)
        parts << tr("Fill background");
    if (in.quality > 0)
        parts << tr("JPEG %1").arg(in.quality);
    if (onCanvas())
        parts << canvasName();
    if (!in.overlay.isEmpty())
        parts << tr("Overlay %1").arg(QFileInfo(in.overlay).fileName());
    return parts.join(QStringLiteral(" · "));
}

QString Dialog::statusLine() const
{
    return m_statusText;
}

void Dialog::showChoices()
{
    if (m_wordTimer && m_wordTimer->isActive())
        return;
    const QString choices = choicesInForce();
    // The form's own text when nothing differs: the default window reads as it always has.
    setStatusText(choices.isEmpty() ? m_hint : choices);
}

void Dialog::sayBriefly(const QString &word)
{
    setStatusText(word);
    m_wordTimer->start();
}

void Dialog::setStatusText(const QString &text)
{
    m_statusText = text;
    QLabel *line = ui->label_4;
    // The box stays the form's. A long line takes a smaller font, down to one still easily read,
    // and then gives way in the middle, where a long file name has its least telling part.
    constexpr int SmallestPixelSize = 11;
    line->setText(text);
    QFont font = line->font();
    font.setPixelSize(std::max(fittingPixelSize(line), SmallestPixelSize));
    line->setFont(font);
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideMiddle, line->contentsRect().width());
    line->setText(shown);
    line->setToolTip(shown == text ? QString() : text);
}

// ---- preview -------------------------------------------------------------------------------

void Dialog::UpdateScene()
{
    showMatteMargins(false); // what follows is a picture; a matte is put over it afterwards
    if (m_foreground.isNull()) {
        // Nothing to show: an empty preview that says why, and nothing left to publish.
        m_scene->clear();
        m_shown = nullptr;
        m_shownKey = 0;
        m_composite = QPixmap();
        showMessage(m_composition.foregroundPath().isEmpty()
                ? tr("No foreground photo: add one under FOREGROUNDS.")
                : Messages::cannotRead(Messages::Voice::Window, m_composition.foregroundPath(),
                    m_composition.foregroundError()));
        return;
    }
    // The picture the composition finishes: the photo as it stands on its own size, or the
    // canvas with the photo or its subject placed, and any overlay.
    const QImage preview = m_composition.preview(MyGlobal::PrevSize);
    if (preview.isNull() && finishing()) {
        m_scene->clear();
        m_shown = nullptr;
        m_shownKey = 0;
        m_composite = QPixmap();
        const QString text
            = Messages::cannotFinish(m_composition.foregroundPath(), Messages::notEnoughMemory());
        MyGlobal::logLine(text);
        showMessage(text);
        return;
    }
    // The very picture already on show (the start-up refreshes twice, a press that keys nothing
    // hands back the photo as it was): the preview stands, but what Save writes must be that
    // picture too, whatever happened to the full-size copy since.
    if (m_shown && preview.cacheKey() == m_shownKey) {
        if (m_composite.isNull())
            m_composite = QPixmap::fromImage(m_composition.finished());
        showMessage(QString());
        return;
    }
    m_composite = QPixmap::fromImage(m_composition.finished());
    m_scene->clear();
    m_shown = m_scene->addPixmap(QPixmap());
    m_picturePreview = preview;
    putOnShow(QPixmap::fromImage(preview), m_composite);
    m_shownKey = preview.cacheKey();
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

void Dialog::recordCurrent()
{
    MyGlobal::CurSelection = m_composition.foregroundPath();
    MyGlobal::CurSelectionBk = m_composition.backgroundPath();
    MyGlobal::xyClicked = m_composition.press();
}

void Dialog::loadForeground()
{
    bool read = false;
    readBeside(m_composition.foregroundPath(), [&] { read = m_composition.readForeground(); });
    if (!read && !m_composition.foregroundPath().isEmpty())
        MyGlobal::logLine(Messages::cannotRead(
            Messages::Voice::Window, m_composition.foregroundPath(), m_composition.foregroundError()));
}

void Dialog::readBeside(const QString &path, const std::function<void()> &read)
{
    if (Composition::waitsOnAHelper(path))
        beside(read);
    else
        read();
}

void Dialog::beside(const std::function<void()> &work)
{
    QEventLoop loop;
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        work();
        return;
    }
    m_beside = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    m_beside = false;
    worker.join();
}

void Dialog::decodeNeighbours()
{
    const int row = ui->listWidget->currentRow();
    if (row < 0)
        return;
    QStringList paths;
    for (const int r : { row + 1, row - 1 })
        if (const QListWidgetItem *item = ui->listWidget->item(r))
            paths.append(item->text());
    m_composition.decodes().expect(paths); // superseded clicks still decoding count too
}

void Dialog::loadBackground(const QString &path)
{
    bool read = false;
    readBeside(path, [&] { read = m_composition.setBackground(path); });
    recordCurrent();
    if (!read && !path.isEmpty())
        MyGlobal::logLine(
            Messages::cannotRead(Messages::Voice::Window, path, m_composition.backgroundError()));
}

void Dialog::reportUnreadableBackground()
{
    if (m_composition.backgroundSource().isNull() && !m_composition.backgroundPath().isEmpty())
        showMessage(Messages::cannotRead(
            Messages::Voice::Window, m_composition.backgroundPath(), m_composition.backgroundError()));
    else if (m_shown)
        showMessage(QString()); // with a picture on show, the message was about a background
}

void Dialog::fitBackground()
{
    m_composition.fit();
}

void Dialog::MaskOut(QImage &image, unsigned int key)
{
    m_composition.keyInPlace(image, key);
}

void Dialog::Rotate()
{
    const int angle = ui->Rotation->currentText().toInt();
    readBeside(m_composition.foregroundPath(), [&] { m_composition.reload(angle); });
}

void Dialog::GVClicked(int x, int y)
{
    settle();
    // The press is read through the view onto the picture actually shown, so the key colour is
    // the one under the pointer; a press on the margin around the picture is no press at all.
    if (!m_shown)
        return;
    const QPointF scenePos = ui->graphicsView->viewportTransform().inverted().map(QPointF(x + 0.5, y + 0.5));
    const QRectF shown = m_shown->sceneBoundingRect();
    const bool repeat = repeatsPress(x, y);
    if (!repeat && !PressMap::toPhoto(scenePos, shown, QSize(1, 1)))
        return;

    Rotate();
    if (m_foreground.isNull()) {
        UpdateScene();
        return;
    }
    const std::optional<QPoint> at = repeat && m_foreground.rect().contains(m_keyPixel)
        ? std::optional<QPoint>(m_keyPixel)
        : pixelUnder(scenePos, shown);
    if (!at || !m_foreground.rect().contains(*at)) {
        UpdateScene(); // off the placed photo on a canvas: nothing there to key
        return;
    }
    // A press with Shift adds a key point to those of the key in force; a press alone starts again.
    std::vector<QPoint> pixels { *at };
    if (repeat)
        pixels = m_keyPixels;
    else if (m_adding && keyHolds())
        pixels.insert(pixels.begin(), m_keyPixels.begin(), m_keyPixels.end());
    m_composition.setPress(QPoint(x, y));
    recordCurrent();
    if (!m_composition.canKey()) {
        showMessage(m_composition.backgroundPath().isEmpty()
                ? tr("No background to key against: add one under BACKGROUNDS.")
                : tr("No background to key against. %1")
                      .arg(Messages::cannotRead(Messages::Voice::Window, m_composition.backgroundPath(),
                          m_composition.backgroundError())));
        return;
    }

    // The pixmap kept for publishing shares the last keyed buffer; let it go so the keying
    // writes into that buffer instead of first copying it whole.
    m_composite = QPixmap();
    const QImage asRead = m_foreground; // the keying writes into a buffer of its own
    const Composition::Keyed keyed = keyAt(pixels);
    if (keyed == Composition::Keyed::NoPlate) {
        // Nothing keyed: the photo shows as it is, with why.
        UpdateScene();
        const QString text = Messages::cannotKey(
            Messages::Voice::Window, m_composition.foregroundPath(), m_composition.cleanPlateProblem());
        MyGlobal::logLine(text);
        showMessage(text);
        return;
    }
    if (keyed != Composition::Keyed::Done) {
        // The only failure left once the sizes agree is memory. Nothing stale may stay on show
        // to be saved under this photo's name.
        m_scene->clear();
        m_shown = nullptr;
        m_shownKey = 0;
        const QString text = Messages::cannotKey(
            Messages::Voice::Window, m_composition.foregroundPath(), Messages::notEnoughMemory());
        MyGlobal::logLine(text);
        showMessage(text);
        return;
    }
    UpdateScene();
    showKeyMatte();
    // A press on the subject, or on a backdrop the keyer does not take, would otherwise look
    // like nothing happened.
    if (onCanvas() ? isOpaque(m_composition.subject()) : samePixels(asRead, m_foreground))
        sayBriefly(tr("Nothing was keyed at that point: it is not backdrop"));
    else if (m_keyPixels.size() > 1 && !repeat)
        sayBriefly(
            tr("%n key points: Shift+click adds one, a click starts again", "", int(m_keyPixels.size())));
}

void Dialog::GVShiftClicked(int x, int y)
{
    m_adding = true;
    GVClicked(x, y);
    m_adding = false;
}

void Dialog::on_listWidget_clicked(const QModelIndex &index)
{
    m_composition.decodes().dropClicked(); // this click supersedes one whose photo is still decoding
    ui->listWidget->clearSelection();
    ui->listWidget->setCurrentRow(index.row());
    const QList<QListWidgetItem *> selected = ui->listWidget->selectedItems();
    m_composition.setPress(std::nullopt);
    if (!selected.isEmpty())
        m_composition.setForegroundPath(selected.first()->text());
    recordCurrent();
    if (!selected.isEmpty()) {
        if (showQuickly())
            return;
        Rotate();
    }
    UpdateScene();
    decodeNeighbours();
}

bool Dialog::showQuickly()
{
    const QString path = m_composition.foregroundPath();
    DecodeAhead &decodes = m_composition.decodes();
    // Decoded already, or ahead: the whole photo is as quick. And while a superseded decode
    // still runs, a second one would hold a third photo beside those decoded ahead.
    if (m_composition.holds(path) || decodes.paths().contains(path)
        || ui->Rotation->currentText().toInt() != 0 || decodes.droppedClicks() > 0)
        return false;
    QImage quick = ui->listWidget->keptPictures().picture(path, MyGlobal::PrevSize);
    if (quick.isNull())
        quick = DecodeAhead::quickPreview(path, MyGlobal::PrevSize);
    if (quick.isNull())
        return false;
    // The whole photo shown in part first: it takes its place once decoded.
    decodes.startClicked(path, this, [this] { settle(); });
    // Nothing to publish until the whole photo is in, and the last one's memory goes now.
    m_composite = QPixmap();
    m_composition.dropForeground();
    m_scene->clear();
    m_shown = m_scene->addPixmap(QPixmap());
    putOnShow(QPixmap::fromImage(quick), QPixmap());
    m_shownKey = 0;
    showMessage(QString());
    return true;
}

void Dialog::settle()
{
    // A decode that lands while the photo is read beside is taken by that read.
    if (m_beside || !m_composition.decodes().clickedPending())
        return;
    Rotate(); // takes the whole photo from its decode, waiting for it if need be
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
        loadBackground(selected.first()->text());
        fitBackground();
        reportUnreadableBackground();
    }
    if (const std::optional<QPoint> press = m_composition.press())
        GVClicked(press->x(), press->y());
    else if (onCanvas() && !m_foreground.isNull())
        UpdateScene(); // on a canvas the background shows around the photo at once
}

void Dialog::on_Rotation_currentIndexChanged(int)
{
    settle();
    if (const std::optional<QPoint> press = m_composition.press()) {
        GVClicked(press->x(), press->y());
        return;
    }
    Rotate();
    UpdateScene();
}

// ---- lists ---------------------------------------------------------------------------------

QStringList Dialog::chooseFiles(ListRole role)
{
    const QString list
        = role == ListRole::Foreground ? QStringLiteral("foreground") : QStringLiteral("background");
    const QString folderKey = list + QLatin1String("Folder"), filterKey = list + QLatin1String("Filter");
    const QStringList filters = { tr("Images (%1)").arg(Formats::filterPatterns()),
        tr("All photos (%1)").arg(Formats::allFilterPatterns()) };
    // Kept beside the Options' choices: where the user was, not how pictures are made.
    QSettings saved = userSettings();
    // A folder gone since (a card taken out) opens where a first Add would.
    QString folder = saved.value(folderKey).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = Desktop::startFolder();
    // Kept by name, not by its text, which a translation changes.
    const bool all = saved.value(filterKey).toString() == QLatin1String("all");
    QString filter = filters.at(all ? 1 : 0);
    QStringList picked = pickFiles(
        this, tr("Select Files for Chroma-Keying"), folder, filters.join(QLatin1String(";;")), &filter);
    if (!picked.isEmpty() && mayWriteSettings(saved.fileName())) {
        saved.setValue(folderKey, QFileInfo(picked.last()).absolutePath());
        saved.setValue(filterKey, filter == filters.at(1) ? QStringLiteral("all") : QStringLiteral("images"));
    }
    return picked;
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
        m_composition.setForegroundPath(path);
        recordCurrent();
        loadForeground();
    } else {
        loadBackground(path);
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
    const QString current
        = role == ListRole::Foreground ? m_composition.foregroundPath() : m_composition.backgroundPath();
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
    addPhotos(ListRole::Foreground, chooseFiles(ListRole::Foreground));
}

void Dialog::on_AddBackground_clicked()
{
    settle();
    addPhotos(ListRole::Background, chooseFiles(ListRole::Background));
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
    const QStringList backgrounds
        = present(background.isEmpty() ? QStringList() : QStringList { background });
    if (!backgrounds.isEmpty())
        addPhotos(ListRole::Background, backgrounds);

    if (!missing.isEmpty()) {
        QStringList lines;
        for (const QString &path : missing) {
            lines << Messages::cannotRead(Messages::Voice::Window, path, tr("no such file"));
            MyGlobal::logLine(lines.last());
        }
        const QString earlier = message();
        showMessage(
            ((earlier.isEmpty() ? QStringList() : QStringList { earlier }) + lines).join(QLatin1Char('\n')));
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
    if (m_adjust)
        m_adjust->restNow(); // what is saved is the whole photo keyed as the sliders stand
    settle();
    // A finished picture is saved as the composition finished it for the preview; the reload
    // below leaves the keyed photo as read.
    const QImage finished = finishing() ? m_composition.finished() : QImage();
    Rotate();
    if (ui->listWidget->count() == 0) {
        addfiles();
        return;
    }
    const QString target = OutputNames().pathIn(MyGlobal::outputDir, m_composition.foregroundPath());
    // Looked at again at each Save: the disk a link leads to may have been mounted since, or
    // taken away. Nothing is written anywhere else.
    QString problem
        = m_composite.isNull() ? Messages::noPictureToSave() : Startup::outputDirProblem(MyGlobal::outputDir);
    if (problem.isEmpty())
        problem = Saving::save(finishing() ? finished : m_composite.toImage(), target, listedPhotos(),
            m_composition.settings().quality);
    showSaved(problem, target);
    ui->listWidget->clearSelection();
    ui->listWidget->setCurrentRow(0);
}

// ---- adjusting the key ---------------------------------------------------------------------

void Dialog::openAdjustPanel()
{
    if (!m_adjust) {
        m_adjust = new AdjustPanel(this);
        m_adjust->setSettings(m_composition.settings().keyer.soft);
        connect(m_adjust, &AdjustPanel::moved, this, &Dialog::keyPreview);
        connect(m_adjust, &AdjustPanel::rested, this, &Dialog::keyRested);
        connect(m_adjust, &AdjustPanel::matteShown, this, &Dialog::matteShown);
        connect(m_adjust, &AdjustPanel::saveCutoutClicked, this, &Dialog::saveCutout);
    }
    m_adjust->setSoftKeyer(m_composition.settings().keyer.isSoft());
    m_adjust->showBesideWindow();
}

void Dialog::keyPreview()
{
    if (m_beside)
        return;
    settle();
    Settings chosen = m_composition.settings();
    chosen.keyer.soft = m_adjust->settings();
    m_composition.setSettings(chosen);
    const std::optional<QRgb> key = m_composition.key();
    if (!m_composition.press() || !key || !m_shown)
        return;
    // The photo as read (the keyed one is what the whole key will replace), scaled once to the
    // preview's size; each step then keys only that copy.
    Rotate();
    if (!m_composition.canKey())
        return;
    const QImage step = m_composition.quickPreview(
        MyGlobal::PrevSize, m_adjust->showsMatte() ? Composition::Look::Matte : Composition::Look::Picture);
    if (!step.isNull())
        showPreviewPicture(step, m_adjust->showsMatte());
}

void Dialog::keyRested()
{
    if (m_beside) {
        QTimer::singleShot(50, this, &Dialog::keyRested);
        return;
    }
    keepSettings();
    showChoices();
    if (const std::optional<QPoint> press = m_composition.press())
        GVClicked(press->x(), press->y());
}

void Dialog::showKeyMatte()
{
    const std::optional<QRgb> key = m_composition.key();
    if (!m_adjust || !m_adjust->showsMatte() || !m_composition.press() || !key || !m_shown)
        return;
    // The matte is the photo's as read, not the keyed picture's.
    Rotate();
    QImage whole;
    const QImage matte = m_composition.preview(MyGlobal::PrevSize, Composition::Look::Matte, &whole);
    if (!matte.isNull())
        showPreviewPicture(matte, true, whole);
}

void Dialog::matteShown(bool shown)
{
    settle();
    if (shown)
        showKeyMatte();
    else if (m_shown && !m_composite.isNull())
        showPreviewPicture(m_picturePreview, false, m_composite.toImage());
}

void Dialog::showPreviewPicture(const QImage &picture, bool matte, const QImage &whole)
{
    showMatteMargins(matte);
    putOnShow(QPixmap::fromImage(picture), QPixmap(), whole);
    m_shownKey = 0; // not the foreground's picture: the next UpdateScene() shows that again
}

void Dialog::showMatteMargins(bool matte)
{
    static const QColor DarkGrey(64, 64, 64);
    ui->graphicsView->setBackgroundBrush(matte ? QBrush(DarkGrey) : QBrush(Qt::NoBrush));
}

void Dialog::saveCutout()
{
    settle();
    const QString photo = m_composition.foregroundPath();
    QString taken;
    const QString target = OutputNames::windowCutoutIn(MyGlobal::outputDir, photo, &taken);
    // The cutout is made from the photo as read, keyed by the last presses' colours.
    const std::optional<Keying::Backdrop> key
        = m_composition.press() ? m_composition.keyedBy() : std::nullopt;
    if (key)
        Rotate();
    QImage cutout = key && !m_foreground.isNull() ? m_composition.cutout(*key) : QImage();
    if (!cutout.isNull())
        cutout.setText(OutputNames::CutoutSourceKey, OutputNames::cutoutSource(photo));
    // The output folder is looked at again at each save, as Save Image does.
    QString problem;
    if (!key)
        problem = Messages::noKeyYet();
    else if (m_foreground.isNull())
        problem = Messages::cannotRead(
            Messages::Voice::Tool, QFileInfo(photo).fileName(), m_composition.foregroundError());
    else if (cutout.isNull())
        problem = m_composition.cleanPlateProblem().isEmpty() ? Messages::notEnoughMemory()
                                                              : m_composition.cleanPlateProblem();
    else
        problem = Startup::outputDirProblem(MyGlobal::outputDir);
    // As Save Image: no listed photo is written over.
    if (problem.isEmpty())
        problem = Saving::save(cutout, target, listedPhotos());
    showSaved(
        problem, target, taken.isEmpty() ? QString() : tr("%1 is the cutout of another photo").arg(taken));
}

QStringList Dialog::listedPhotos() const
{
    // Every photo in the lists is read by the window, so none may be written over.
    QStringList photos;
    for (const DropListWidget *list : { ui->listWidget, ui->listWidget_Bk })
        for (int row = 0; row < list->count(); ++row)
            photos << list->item(row)->text();
    return photos;
}

void Dialog::showSaved(const QString &problem, const QString &target, const QString &why)
{
    if (problem.isEmpty()) {
        // A message left by an earlier failed save goes; the folder and the new file are shown.
        if (!m_saveMessage.isEmpty() && message().endsWith(m_saveMessage))
            showMessage(message().chopped(m_saveMessage.size()).trimmed());
        m_saveMessage.clear();
        // Said in the window too: without a file manager nothing else shows that it was saved.
        const QString said
            = tr("Saved %1 in %2").arg(QFileInfo(target).fileName(), shownFolder(MyGlobal::outputDir));
        sayBriefly(why.isEmpty() ? said : tr("%1 (%2)").arg(said, why));
        opener(QUrl::fromLocalFile(MyGlobal::outputDir));
        opener(QUrl::fromLocalFile(target));
    } else {
        m_saveMessage = Messages::cannotWrite(Messages::Voice::Window, target, problem);
        MyGlobal::logLine(m_saveMessage);
        showMessage(m_saveMessage);
        sayBriefly(tr("%1 was not saved").arg(QFileInfo(target).fileName()));
    }
}
