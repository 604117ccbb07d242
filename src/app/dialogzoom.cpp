// SPDX-License-Identifier: GPL-3.0-or-later
// The preview zoomed and panned: the wheel steps through fit, 100, 200, 400 and 800 % about the
// pointer, a middle-button or Space drag pans, and from 100 % up the view shows the picture Save
// writes, pixel for pixel. The scene is then the viewport itself, the picture an item laid on it
// where PressMap puts it, so a press maps through the item as it does at fit.
#include "dialog.h"
#include "ui_dialog.h"

#include "core/model/pressmap.h"
#include "globals.h"

#include <QCursor>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QShortcut>

#include <cmath>

void Dialog::putOnShow(const QPixmap &fitted, const QPixmap &whole, const QImage &wholeImage)
{
    const QString photo = m_composition.foregroundPath();
    const QSize size = !whole.isNull() ? whole.size()
        : !wholeImage.isNull()         ? wholeImage.size()
                                       : m_zoomedSize;
    if (photo != m_zoomedPhoto || (!whole.isNull() && size != m_zoomedSize))
        m_zoom = 0;
    // A reduced picture stands in for a photo still decoding: nothing whole to zoom into yet.
    if (whole.isNull() && wholeImage.isNull() && photo != m_zoomedPhoto)
        m_zoomedSize = QSize();
    else if (!whole.isNull())
        m_zoomedSize = size;
    m_zoomedPhoto = photo;
    m_shownFitted = fitted;
    m_shownWhole = whole;
    m_shownWholeImage = wholeImage;
    placeShown();
}

void Dialog::placeShown()
{
    if (!m_shown)
        return;
    Gview *view = ui->graphicsView;
    if (m_zoom <= 0 || m_zoomedSize.isEmpty()) {
        m_zoom = 0;
        m_shown->setTransform(QTransform());
        m_shown->setPos(0, 0);
        m_shown->setPixmap(m_shownFitted);
        // Left to itself the scene's rectangle only grows, and a tall picture after a wide one
        // would sit in a corner of the old rectangle; fitted to the picture, the view centres it.
        m_scene->setSceneRect(m_shown->boundingRect());
    } else {
        if (m_shownWhole.isNull() && !m_shownWholeImage.isNull() && m_shownWholeImage.size() == m_zoomedSize)
            m_shownWhole = QPixmap::fromImage(m_shownWholeImage);
        const QPixmap &pixmap = m_shownWhole.isNull() ? m_shownFitted : m_shownWhole;
        m_shown->setPixmap(pixmap);
        // The whole picture at a whole zoom on whole pixels: 100 % is the picture's own pixels.
        m_shown->setTransform(QTransform::fromScale(
            m_zoomedAt.width() / pixmap.width(), m_zoomedAt.height() / pixmap.height()));
        m_shown->setPos(m_zoomedAt.topLeft());
        m_scene->setSceneRect(QRectF(QPointF(0, 0), view->viewport()->size()));
    }
    view->setPanning(m_zoom > 0);
    view->setScene(m_scene);
    view->update();
}

QRectF Dialog::pictureInViewport() const
{
    if (!m_shown)
        return QRectF();
    return ui->graphicsView->viewportTransform().mapRect(m_shown->sceneBoundingRect());
}

void Dialog::zoomStepped(int notches, QPoint at)
{
    settle();
    if (!m_shown || m_zoomedSize.isEmpty() || m_shownFitted.isNull())
        return;
    const double fitScale = double(m_shownFitted.width()) / m_zoomedSize.width();
    const double next = PressMap::steppedZoom(m_zoom, notches, fitScale);
    if (next != m_zoom) {
        const QRectF from = pictureInViewport();
        m_zoom = next;
        if (next > 0)
            m_zoomedAt = PressMap::zoomedAbout(from, m_zoomedSize, next, QPointF(at) + QPointF(0.5, 0.5),
                ui->graphicsView->viewport()->size());
        placeShown();
        followKeyPixel();
    }
    ui->graphicsView->showZoomStep(m_zoom > 0 ? tr("%1 %").arg(qRound(m_zoom * 100)) : tr("Fit"));
}

void Dialog::buildZoomKeys()
{
    const struct {
        QKeySequence keys;
        int notches;
    } zoomKeys[] = { { QKeySequence::ZoomIn, 1 }, { QKeySequence(Qt::CTRL | Qt::Key_Equal), 1 },
        { QKeySequence::ZoomOut, -1 },
        { QKeySequence(Qt::CTRL | Qt::Key_0), -int(std::size(PressMap::ZoomSteps)) } };
    for (const auto &zoomKey : zoomKeys) {
        auto *shortcut = new QShortcut(zoomKey.keys, this);
        const auto step = [this, notches = zoomKey.notches] {
            const QWidget *viewport = ui->graphicsView->viewport();
            const QPoint pointer = viewport->mapFromGlobal(QCursor::pos());
            zoomStepped(notches, viewport->rect().contains(pointer) ? pointer : viewport->rect().center());
        };
        connect(shortcut, &QShortcut::activated, this, step);
        // Where a desktop's keys give Ctrl + = for zooming in too, the two are one.
        connect(shortcut, &QShortcut::activatedAmbiguously, this, step);
    }
}

void Dialog::panDragged(QPoint from, QPoint to)
{
    if (m_zoom <= 0)
        return;
    m_zoomedAt = PressMap::panned(m_zoomedAt, QPointF(to - from), ui->graphicsView->viewport()->size());
    placeShown();
    followKeyPixel();
}

void Dialog::followKeyPixel()
{
    if (!m_composition.press() || !m_shown || !keyHolds() || m_foreground.isNull())
        return;
    const QSize photo = m_foreground.size();
    const QSize canvas = onCanvas() ? m_composition.canvas().size : photo;
    const QRectF footprint = onCanvas() ? m_composition.footprint() : QRectF(QPointF(0, 0), photo);
    const QPointF scene
        = PressMap::fromPlacedPhoto(m_keyPixel, m_shown->sceneBoundingRect(), canvas, footprint, photo);
    // The viewport pixel the pixel's centre falls in (not the nearest corner, as mapFromScene()
    // gives): from 100 % up, a press there takes this very pixel.
    const QPointF at = ui->graphicsView->viewportTransform().map(scene);
    m_composition.setPress(QPoint(int(std::floor(at.x())), int(std::floor(at.y()))));
    recordCurrent();
}
