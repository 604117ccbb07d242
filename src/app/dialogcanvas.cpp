// SPDX-License-Identifier: GPL-3.0-or-later
// The window's finished picture: a print-size canvas, the keyed subject placed on it by Ctrl +
// drag and Ctrl + wheel, and an overlay laid over all. With the photo's own size and no overlay
// none of this runs and the window keys and shows the photo as it always has.
#include "dialog.h"
#include "ui_dialog.h"

#include "core/files/formats.h"
#include "core/files/messages.h"
#include "core/model/pressmap.h"
#include "globals.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QMenu>

#include <cmath>

namespace {

// The common print sizes, named as vellumo-key's --canvas takes them; "photo" is the photo's own.
const char *const PrintSizes[] = { "6x4in@300", "7x5in@300", "10x8in@300", "8x8in@300" };
// Runs parallel to PrintSizes: entry i names the menu action of size i, so both arrays must keep
// the same length and order. The action for "8x8in@300", for example, is "canvasSquare".
const char *const CanvasObjectNames[] = { "canvas6x4", "canvas7x5", "canvas10x8", "canvasSquare" };
const QString PhotoSizeName = QStringLiteral("photo");
// The factor for one wheel notch of 120 angle units; placeScaled() raises it to the number of
// notches turned.
constexpr double ScalePerNotch = 1.1;

// A name that does not parse gives a default Canvas, the same value m_canvas starts with, so
// callers need not handle a bad name.
Compose::Canvas canvasNamed(const QString &name)
{
    return Compose::parseCanvas(name).value_or(Compose::Canvas());
}

} // namespace

void Dialog::buildFinishingOptions(QMenu *menu)
{
    // A kept canvas that is none of the menu's print sizes is the photo's own size.
    const Compose::Canvas kept = m_composition.settings().canvas;
    Settings settings = m_composition.settings();
    settings.canvas = Compose::Canvas();
    auto *canvases = new QActionGroup(menu);
    m_canvasSection = menu->addSection(QString());
    const auto choice = [&](const char *objectName, const QString &name) {
        QAction *action = menu->addAction(QString());
        action->setObjectName(QLatin1String(objectName));
        action->setData(name);
        action->setCheckable(true);
        canvases->addAction(action);
        m_canvasChoices.append(action);
        return action;
    };
    choice("canvasPhoto", PhotoSizeName)->setChecked(true);
    for (size_t i = 0; i < std::size(PrintSizes); ++i) {
        QAction *action = choice(CanvasObjectNames[i], QLatin1String(PrintSizes[i]));
        if (!kept.isPhotoSize() && canvasNamed(QLatin1String(PrintSizes[i])) == kept) {
            action->setChecked(true);
            settings.canvas = kept;
        }
    }
    m_composition.setSettings(settings);
    connect(canvases, &QActionGroup::triggered, this, &Dialog::canvasChosen);
    m_placementReset = menu->addAction(QString());
    m_placementReset->setObjectName(QStringLiteral("placementReset"));
    m_placementReset->setEnabled(onCanvas());
    connect(m_placementReset, &QAction::triggered, this, &Dialog::resetPlacement);

    m_overlaySection = menu->addSection(QString());
    m_overlayChoose = menu->addAction(QString());
    m_overlayChoose->setObjectName(QStringLiteral("overlayChoose"));
    connect(m_overlayChoose, &QAction::triggered, this, &Dialog::chooseOverlay);
    m_overlayNone = menu->addAction(QString());
    m_overlayNone->setObjectName(QStringLiteral("overlayNone"));
    m_overlayNone->setEnabled(false);
    connect(m_overlayNone, &QAction::triggered, this, &Dialog::clearOverlay);

    ui->graphicsView->setPlacing(onCanvas());
    connect(ui->graphicsView, &Gview::placeDragged, this, &Dialog::placeDragged);
    connect(ui->graphicsView, &Gview::placeScaled, this, &Dialog::placeScaled);
    nameFinishingOptions();
}

void Dialog::nameFinishingOptions()
{
    if (!m_canvasSection)
        return; // not built yet
    m_canvasSection->setText(tr("Canvas"));
    const QStringList names = { tr("Photo size"), tr("6 × 4 in (300 dpi)"), tr("7 × 5 in (300 dpi)"),
        tr("10 × 8 in (300 dpi)"), tr("Square 8 × 8 in (300 dpi)") };
    for (int i = 0; i < m_canvasChoices.size(); ++i)
        m_canvasChoices[i]->setText(names.value(i));
    m_placementReset->setText(tr("Reset placement"));
    m_overlaySection->setText(tr("Overlay"));
    const QString &overlay = m_composition.settings().overlay;
    m_overlayChoose->setText(
        overlay.isEmpty() ? tr("Overlay…") : tr("Overlay… (%1)").arg(QFileInfo(overlay).fileName()));
    m_overlayNone->setText(tr("No overlay"));
}

QString Dialog::canvasName() const
{
    const QStringList names = { QString(), tr("6 × 4 in"), tr("7 × 5 in"), tr("10 × 8 in"), tr("8 × 8 in") };
    for (int i = 0; i < m_canvasChoices.size(); ++i)
        if (m_canvasChoices[i]->isChecked())
            return names.value(i);
    return QString();
}

bool Dialog::finishing() const
{
    return onCanvas() || !m_composition.overlay().isNull();
}

void Dialog::canvasChosen()
{
    settle();
    QString name = PhotoSizeName;
    for (const QAction *action : std::as_const(m_canvasChoices))
        if (action->isChecked())
            name = action->data().toString();
    Settings settings = m_composition.settings();
    settings.canvas = canvasNamed(name);
    m_composition.setSettings(settings);
    keepSettings();
    ui->graphicsView->setPlacing(onCanvas());
    m_placementReset->setEnabled(onCanvas());
    showChoices();
    showAgain();
}

// With neither a press nor a photo this does nothing, so choices can be made in an empty window.
void Dialog::showAgain()
{
    // A press already made keys the same photo pixel again, whatever was shown or saved since.
    if (const std::optional<QPoint> press = m_composition.press())
        GVClicked(press->x(), press->y());
    else if (!m_foreground.isNull())
        UpdateScene();
}

bool Dialog::pickPicture(const QString &caption, const std::function<QString(const QString &)> &read)
{
    settle();
    const QStringList picked = pickFiles(
        this, caption, Desktop::startFolder(), tr("Images (%1)").arg(Formats::filterPatterns()), nullptr);
    if (picked.isEmpty())
        return false;
    const QString reason = read(picked.first());
    if (reason.isEmpty())
        return true;
    const QString text = Messages::cannotRead(Messages::Voice::Window, picked.first(), reason);
    MyGlobal::logLine(text);
    showMessage(text);
    return false;
}

void Dialog::chooseOverlay()
{
    if (!pickPicture(
            tr("Choose an Overlay"), [this](const QString &path) { return m_composition.readOverlay(path); }))
        return;
    m_overlayNone->setEnabled(true);
    nameFinishingOptions();
    showChoices();
    showAgain();
}

void Dialog::clearOverlay()
{
    settle();
    m_composition.readOverlay(QString());
    m_overlayNone->setEnabled(false);
    nameFinishingOptions();
    showChoices();
    showAgain();
}

// The soft keyer's clean plate: a frame of the empty backdrop that it keys against instead of
// the backdrop it estimates. Kept while the window is open; one of another size than a photo is
// refused when that photo is keyed.
void Dialog::chooseCleanPlate()
{
    if (!pickPicture(tr("Choose a Clean Plate"),
            [this](const QString &path) { return m_composition.readCleanPlate(path); }))
        return;
    m_plateNone->setEnabled(true);
    if (!m_composition.settings().keyer.isSoft())
        sayBriefly(tr("The clean plate is for the soft key: choose Key ▸ Soft"));
    showAgain();
}

void Dialog::clearCleanPlate()
{
    settle();
    m_composition.readCleanPlate(QString());
    m_plateNone->setEnabled(false);
    showAgain();
}

void Dialog::resetPlacement()
{
    settle();
    placementChanged(Compose::Placement());
}

void Dialog::placeDragged(QPoint from, QPoint to)
{
    settle();
    if (!onCanvas() || !m_shown || m_foreground.isNull())
        return;
    // The preview shows the whole canvas, so a move across the shown picture is that share of it.
    const QTransform toScene = ui->graphicsView->viewportTransform().inverted();
    const QPointF moved = toScene.map(QPointF(to)) - toScene.map(QPointF(from));
    const QRectF shown = m_shown->sceneBoundingRect();
    placementChanged(PressMap::moved(m_composition.placement(), m_foreground.size(),
        m_composition.canvas().size, QPointF(moved.x() / shown.width(), moved.y() / shown.height())));
}

void Dialog::placeScaled(int angleDelta)
{
    settle();
    if (!onCanvas() || !m_shown || m_foreground.isNull())
        return;
    placementChanged(PressMap::scaled(m_composition.placement(), m_foreground.size(),
        m_composition.canvas().size, std::pow(ScalePerNotch, angleDelta / 120.0)));
}

void Dialog::placementChanged(const Compose::Placement &placement)
{
    m_composition.setPlacement(placement);
    if (m_foreground.isNull())
        return;
    UpdateScene();
    followKeyPixel();
}

// The path is compared because the key outlives a change of photo: a colour taken from one picture
// must not key the next.
bool Dialog::keyHolds() const
{
    return m_finishKey && m_composition.press() && m_finishKeyPath == m_composition.foregroundPath();
}

bool Dialog::repeatsPress(int x, int y) const
{
    // keyHolds() comes first, as it makes sure there is a press to dereference.
    return keyHolds() && *m_composition.press() == QPoint(x, y);
}

std::optional<QPoint> Dialog::pixelUnder(QPointF scenePos, const QRectF &shown) const
{
    if (!onCanvas())
        return PressMap::toPhoto(scenePos, shown, m_foreground.size());
    const QSize canvas = m_composition.canvas().size;
    return PressMap::toPlacedPhoto(scenePos, shown, canvas, m_composition.footprint(), m_foreground.size());
}

Composition::Keyed Dialog::keyAt(const std::vector<QPoint> &pixels)
{
    m_finishKey.reset();
    // Each point's colour, and its pixel, known to be backdrop.
    Keying::Backdrop key;
    for (const QPoint &pixel : pixels) {
        const std::optional<QRgb> colour = m_composition.colourAt(pixel);
        if (!colour)
            return Composition::Keyed::NoBackground;
        key.keys.push_back(*colour);
        key.seeds.push_back(pixel);
    }
    if (pixels.empty())
        return Composition::Keyed::NoBackground;
    // On a canvas the photo stays as decoded and the subject alone is placed, now and at every move.
    const Composition::Keyed keyed = m_composition.keyWith(key);
    if (keyed == Composition::Keyed::Done) {
        m_finishKey = key;
        m_finishKeyPath = m_composition.foregroundPath();
        m_keyPixel = pixels.back();
        m_keyPixels = pixels;
    }
    return keyed;
}
