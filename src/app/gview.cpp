// SPDX-License-Identifier: GPL-3.0-or-later
#include "gview.h"

#include <QMouseEvent>
#include <QWheelEvent>

Gview::Gview(QWidget *parent)
    : QGraphicsView(parent)
{
    // The view knows its window only by the slot's name; any other parent simply gets no
    // connection (checked first so Qt prints no warning).
    if (parent && parent->metaObject()->indexOfSlot("GVClicked(int,int)") >= 0)
        connect(this, SIGNAL(Press(int, int)), parent, SLOT(GVClicked(int, int)));
}

Gview::~Gview() = default;

void Gview::setPlacing(bool placing)
{
    m_placing = placing;
    if (!placing)
        m_dragFrom.reset();
}

void Gview::mousePressEvent(QMouseEvent *event)
{
    // Not passed on: the scene's items never react to a press in the preview.
    const QPoint pos = event->position().toPoint();
    if (m_placing && event->modifiers().testFlag(Qt::ControlModifier)) {
        m_dragFrom = pos;
        return;
    }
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
    m_dragFrom.reset();
    if (pos != from)
        emit placeDragged(from, pos);
}

void Gview::wheelEvent(QWheelEvent *event)
{
    if (m_placing && event->modifiers().testFlag(Qt::ControlModifier)) {
        event->accept();
        if (event->angleDelta().y() != 0)
            emit placeScaled(event->angleDelta().y());
        return;
    }
    QGraphicsView::wheelEvent(event);
}
