// SPDX-License-Identifier: GPL-3.0-or-later
#include "gview.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

namespace {
constexpr int AngleOfNotch = 120;
} // namespace

Gview::Gview(QWidget *parent)
    : QGraphicsView(parent)
{
    // The view knows its window only by the slot's name; any other parent simply gets no
    // connection (checked first so Qt prints no warning).
    if (parent && parent->metaObject()->indexOfSlot("GVClicked(int,int)") >= 0)
        connect(this, SIGNAL(Press(int, int)), parent, SLOT(GVClicked(int, int)));
    if (parent && parent->metaObject()->indexOfSlot("GVShiftClicked(int,int)") >= 0)
        connect(this, SIGNAL(PressAdding(int, int)), parent, SLOT(GVShiftClicked(int, int)));
    // The window places the picture itself, zoomed or not; the view never scrolls on its own.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

Gview::~Gview()
{
    if (m_panning)
        qApp->removeEventFilter(this);
}

void Gview::setPlacing(bool placing)
{
    m_placing = placing;
    if (!placing && m_drag == Drag::Place)
        endDrag();
}

void Gview::setPanning(bool panning)
{
    if (panning == m_panning)
        return;
    m_panning = panning;
    // Space is watched wherever the focus is, as in other photo tools, but only taken while the
    // pointer is over the preview.
    if (panning) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
        m_spaceHeld = false;
        if (m_drag == Drag::Pan)
            endDrag();
        viewport()->unsetCursor();
    }
}

void Gview::showZoomStep(const QString &text)
{
    if (!m_zoomStep) {
        m_zoomStep = new QLabel(viewport());
        m_zoomStep->setObjectName(QStringLiteral("zoomStep"));
        m_zoomStep->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_zoomStep->setStyleSheet(QStringLiteral(
            "background: rgba(32, 32, 32, 200); color: white; padding: 3px 8px; font-size: 13px;"));
        m_zoomStepTimer = new QTimer(this);
        m_zoomStepTimer->setSingleShot(true);
        m_zoomStepTimer->setInterval(ZoomStepMs);
        connect(m_zoomStepTimer, &QTimer::timeout, m_zoomStep, &QLabel::hide);
    }
    m_zoomStep->setText(text);
    m_zoomStep->adjustSize();
    m_zoomStep->move(8, 8);
    m_zoomStep->show();
    m_zoomStep->raise();
    m_zoomStepTimer->start();
}

void Gview::mousePressEvent(QMouseEvent *event)
{
    // Every press is decided here: placing, panning, or a press for the window to key. Not passed
    // on: the scene's items never react to a press in the preview.
    const QPoint pos = event->position().toPoint();
    if (m_placing && event->modifiers().testFlag(Qt::ControlModifier)) {
        m_drag = Drag::Place;
        m_dragFrom = pos;
        return;
    }
    if (m_panning
        && (event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && m_spaceHeld))) {
        m_drag = Drag::Pan;
        m_dragFrom = pos;
        viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->modifiers().testFlag(Qt::ShiftModifier))
        emit PressAdding(pos.x(), pos.y());
    else
        emit Press(pos.x(), pos.y());
}

void Gview::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragFrom) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (pos == *m_dragFrom)
        return;
    const QPoint from = *m_dragFrom;
    m_dragFrom = pos;
    if (m_drag == Drag::Pan)
        emit panDragged(from, pos);
    else
        emit placeDragged(from, pos);
}

void Gview::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragFrom) {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    // A release away from the last move finishes the drag there.
    const QPoint pos = event->position().toPoint();
    const QPoint from = *m_dragFrom;
    const Drag drag = m_drag;
    endDrag();
    if (pos == from)
        return;
    if (drag == Drag::Pan)
        emit panDragged(from, pos);
    else
        emit placeDragged(from, pos);
}

void Gview::endDrag()
{
    if (m_drag == Drag::Pan) {
        if (m_spaceHeld)
            viewport()->setCursor(Qt::OpenHandCursor);
        else
            viewport()->unsetCursor();
    }
    m_drag = Drag::None;
    m_dragFrom.reset();
}

void Gview::wheelEvent(QWheelEvent *event)
{
    event->accept();
    const int delta = event->angleDelta().y();
    if (m_placing && event->modifiers().testFlag(Qt::ControlModifier)) {
        if (delta != 0)
            emit placeScaled(delta);
        return;
    }
    // A touchpad turns in small steps: they add up to notches.
    m_wheel += delta;
    const int notches = m_wheel / AngleOfNotch;
    m_wheel -= notches * AngleOfNotch;
    if (notches != 0)
        emit zoomStepped(notches, event->position().toPoint());
}

bool Gview::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QGraphicsView::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier)
        return QGraphicsView::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const bool overView
            = isVisible() && viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos()));
        if (!m_spaceHeld && !overView)
            return false; // a Space meant for the focused button or list
        if (!m_spaceHeld) {
            m_spaceHeld = true;
            if (m_drag == Drag::None)
                viewport()->setCursor(Qt::OpenHandCursor);
        }
        return true; // held: its repeats are the view's too
    }
    if (!m_spaceHeld || key->isAutoRepeat())
        return m_spaceHeld;
    m_spaceHeld = false;
    if (m_drag == Drag::None)
        viewport()->unsetCursor();
    return true;
}
