// SPDX-License-Identifier: GPL-3.0-or-later
// The window's finished picture: a print-size canvas, the keyed subject placed on it by Ctrl +
// drag and Ctrl + wheel, and an overlay laid over all. With the photo's own size and no overlay
// none of this runs and the window keys and shows the photo as it always has.
#include "dialog.h"
#include "ui_dialog.h"

#include "core/base/messages.h"
#include "core/compose/pressmap.h"
#include "core/files/formats.h"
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
const char *const CanvasObjectNames[] = { "canvas6x4", "canvas7x5", "canvas10x8", "canvasSquare" };
const QString PhotoSizeName = QStringLiteral("photo");
constexpr double ScalePerNotch = 1.1;

Compose::Canvas canvasNamed(const QString &name)
{
    return Compose::parseCanvas(name).value_or(Compose::Canvas());
}

} // namespace

void Dialog::buildFinishingOptions(QMenu *menu, const Compose::Canvas &kept)
{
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
            m_canvas = kept;
        }
    }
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
    m_overlayChoose->setText(m_overlayPath.isEmpty()
            ? tr("Overlay…")
            : tr("Overlay… (%1)").arg(QFileInfo(m_overlayPath).fileName()));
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
    return onCanvas() || !m_overlay.isNull();
}

void Dialog::canvasChosen()
{
    settle();
    QString name = PhotoSizeName;
    for (const QAction *action : std::as_const(m_canvasChoices))
        if (action->isChecked())
            name = action->data().toString();
    m_canvas = canvasNamed(name);
    keepSettings();
    ui->graphicsView->setPlacing(onCanvas());
    m_placementReset->setEnabled(onCanvas());
    applyCanvas();
    showChoices();
    showAgain();
}

void Dialog::showAgain()
{
    // A press already made keys the same photo pixel again, whatever was shown or saved since.
    if (const std::optional<QPoint> press = m_composition.press())
        GVClicked(press->x(), press->y());
    else if (!m_foreground.isNull())
        UpdateScene();
}

void Dialog::chooseOverlay()
{
    settle();
    const QStringList picked = pickFiles(this, tr("Choose an Overlay"), Desktop::startFolder(),
        tr("Images (%1)").arg(Formats::filterPatterns()), nullptr);
    if (picked.isEmpty())
        return;
    const Photo::Loaded loaded = Photo::load(picked.first());
    if (!loaded.ok()) {
        // The overlay in force, if any, stays.
        const QString text = Photo::cannotRead(picked.first(), loaded.reason);
        MyGlobal::logLine(text);
        showMessage(text);
        return;
    }
    m_overlay = loaded.image;
    m_overlayPath = picked.first();
    m_overlayNone->setEnabled(true);
    nameFinishingOptions();
    applyCanvas();
    showChoices();
    showAgain();
}

void Dialog::clearOverlay()
{
    settle();
    m_overlay = QImage();
    m_overlayPath.clear();
    m_overlayNone->setEnabled(false);
    nameFinishingOptions();
    applyCanvas();
    showChoices();
    showAgain();
}

// The soft keyer's clean plate: a frame of the empty backdrop that it keys against instead of
// the backdrop it estimates. Kept while the window is open; one of another size than a photo is
// refused when that photo is keyed.
void Dialog::chooseCleanPlate()
{
    settle();
    const QStringList picked = pickFiles(this, tr("Choose a Clean Plate"), Desktop::startFolder(),
        tr("Images (%1)").arg(Formats::filterPatterns()), nullptr);
    if (picked.isEmpty())
        return;
    const Photo::Loaded loaded = Photo::load(picked.first());
    if (!loaded.ok()) {
        // The plate in force, if any, stays.
        const QString text = Photo::cannotRead(picked.first(), loaded.reason);
        MyGlobal::logLine(text);
        showMessage(text);
        return;
    }
    m_composition.setCleanPlate(loaded.image.convertToFormat(QImage::Format_RGB32));
    m_plateNone->setEnabled(true);
    if (!m_composition.settings().keyer.isSoft())
        sayBriefly(tr("The clean plate is for the soft key: choose Key ▸ Soft"));
    showAgain();
}

void Dialog::clearCleanPlate()
{
    settle();
    m_composition.setCleanPlate(QImage());
    m_plateNone->setEnabled(false);
    showAgain();
}

void Dialog::resetPlacement()
{
    settle();
    m_placements.remove(m_composition.foregroundPath());
    placementChanged(Compose::Placement());
}

void Dialog::applyCanvas()
{
    Settings settings = m_composition.settings();
    settings.canvas = Compose::orientedLike(m_canvas, m_foreground.size());
    settings.placement
        = onCanvas() ? m_placements.value(m_composition.foregroundPath()) : Compose::Placement();
    settings.overlay = m_overlayPath;
    if (!(settings.canvas == m_composition.settings().canvas)
        || !(settings.placement == m_composition.settings().placement)
        || settings.overlay != m_composition.settings().overlay)
        m_composition.setSettings(settings);
    if (m_overlay.cacheKey() != m_composition.overlay().cacheKey())
        m_composition.setOverlay(m_overlay);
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
    applyCanvas();
    const Settings &settings = m_composition.settings();
    placementChanged(PressMap::moved(settings.placement, m_foreground.size(), settings.canvas.size,
        QPointF(moved.x() / shown.width(), moved.y() / shown.height())));
}

void Dialog::placeScaled(int angleDelta)
{
    settle();
    if (!onCanvas() || !m_shown || m_foreground.isNull())
        return;
    applyCanvas();
    const Settings &settings = m_composition.settings();
    placementChanged(PressMap::scaled(settings.placement, m_foreground.size(), settings.canvas.size,
        std::pow(ScalePerNotch, angleDelta / 120.0)));
}

void Dialog::placementChanged(const Compose::Placement &placement)
{
    const QString path = m_composition.foregroundPath();
    if (placement.covers())
        m_placements.remove(path);
    else
        m_placements.insert(path, placement);
    applyCanvas();
    if (m_foreground.isNull())
        return;
    UpdateScene();
    followKeyPixel();
}

bool Dialog::keyHolds() const
{
    return m_finishKey && m_composition.press() && m_finishKeyPath == m_composition.foregroundPath();
}

bool Dialog::repeatsPress(int x, int y) const
{
    return keyHolds() && *m_composition.press() == QPoint(x, y);
}

std::optional<QPoint> Dialog::pixelUnder(QPointF scenePos, const QRectF &shown) const
{
    if (!onCanvas())
        return PressMap::toPhoto(scenePos, shown, m_foreground.size());
    const QSize canvas = Compose::orientedLike(m_canvas, m_foreground.size()).size;
    const Compose::Placement placement = m_placements.value(m_composition.foregroundPath());
    return PressMap::toPlacedPhoto(scenePos, shown, canvas,
        Compose::footprint(m_foreground.size(), canvas, placement), m_foreground.size());
}

Composition::Keyed Dialog::keyAt(const std::vector<QPoint> &pixels)
{
    m_finishKey.reset();
    std::optional<Keying::Backdrop> key = Keying::Backdrop();
    for (const QPoint &pixel : pixels) {
        const std::optional<QRgb> colour = m_composition.colourAt(pixel);
        if (!colour)
            return Composition::Keyed::NoBackground;
        key->keys.push_back(*colour);
        key->seeds.push_back(pixel);
    }
    if (pixels.empty())
        return Composition::Keyed::NoBackground;
    if (onCanvas() && !m_composition.cleanPlateProblem().isEmpty())
        return Composition::Keyed::NoPlate;
    Composition::Keyed keyed = Composition::Keyed::Done;
    if (onCanvas()) {
        // The photo stays as decoded; the subject alone is placed, now and at every move.
        m_subject = QImage();
        m_subject = m_composition.cutout(*key);
        m_composition.setKey(*key); // the key of the picture shown, as keyWith() leaves it
        m_subjectOf = m_foreground.cacheKey();
        if (m_subject.isNull())
            keyed = Composition::Keyed::NoMemory;
    } else {
        m_subject = QImage();
        keyed = m_composition.keyWith(*key);
    }
    if (keyed == Composition::Keyed::Done) {
        m_finishKey = key;
        m_finishKeyPath = m_composition.foregroundPath();
        m_keyPixel = pixels.back();
        m_keyPixels = pixels;
    }
    return keyed;
}

QImage Dialog::canvasBackground(QSize size, const QColorSpace &space)
{
    const QImage &source = m_composition.backgroundSource();
    const Fit::Mode fit = m_composition.settings().fit;
    if (source.isNull()) {
        // No background yet: the photo is placed on white, as on paper.
        QImage blank(size, QImage::Format_RGB32);
        blank.fill(Qt::white);
        blank.setColorSpace(space);
        return blank;
    }
    if (m_canvasBackground.size() != size || m_canvasBackgroundOf != source.cacheKey()
        || m_canvasBackgroundFit != fit || !Fit::sameColourSpace(m_canvasBackground.colorSpace(), space)) {
        m_canvasBackground = QImage();
        m_canvasBackground = Fit::backgroundFor(source, size, space, fit);
        m_canvasBackgroundOf = source.cacheKey();
        m_canvasBackgroundFit = fit;
    }
    return m_canvasBackground;
}

QImage Dialog::finishedPicture()
{
    applyCanvas();
    const Settings &settings = m_composition.settings();
    QImage out;
    if (!settings.onCanvas()) {
        const QImage &overlay = m_composition.overlay();
        out = overlay.isNull() ? m_foreground : Compose::overlaid(m_foreground, overlay);
    } else {
        // Unkeyed, the photo itself is placed, so it can be placed before the first press.
        const bool keyed = keyHolds() && !m_subject.isNull() && m_subjectOf == m_foreground.cacheKey();
        if (!keyed)
            m_subject = QImage(); // cut from a photo no longer shown, or for a press taken back
        const QImage &subject = keyed ? m_subject : m_foreground;
        const QSize canvas = settings.canvas.size;
        out = Compose::finish(canvasBackground(canvas, subject.colorSpace()), subject,
            Compose::footprint(subject.size(), canvas, settings.placement), m_composition.overlay());
    }
    if (!out.isNull() && settings.canvas.dpi > 0) {
        const int perMetre = int(std::lround(settings.canvas.dpi / 0.0254));
        out.setDotsPerMeterX(perMetre);
        out.setDotsPerMeterY(perMetre);
    }
    return out;
}

QImage Dialog::finishedForSave()
{
    applyCanvas();
    if (!keyHolds())
        return finishedPicture();
    const QImage out = m_composition.finished(*m_finishKey);
    // On a canvas the composition lets the photo go once the subject is cut; the window goes on
    // with the photo as decoded, its subject still cut.
    if (m_foreground.isNull())
        Rotate();
    return out;
}

void Dialog::showFinished()
{
    const QImage picture = finishedPicture();
    m_scene->clear();
    m_shown = nullptr;
    m_shownKey = 0;
    m_composite = QPixmap();
    if (picture.isNull()) {
        const QString text
            = Messages::cannotFinish(m_composition.foregroundPath(), Messages::notEnoughMemory());
        MyGlobal::logLine(text);
        showMessage(text);
        return;
    }
    m_composite = QPixmap::fromImage(picture);
    m_shown = m_scene->addPixmap(QPixmap());
    putOnShow(QPixmap::fromImage(Fit::previewImage(picture, MyGlobal::PrevSize)), m_composite);
    showMessage(QString());
}
