// SPDX-License-Identifier: GPL-3.0-or-later
#include "gview.h"

#include <QMouseEvent>

Gview::Gview(QWidget *parent)
    : QGraphicsView(parent)
{
    // The view knows its window only by the slot's name; any other parent simply gets no
    // connection (checked first so Qt prints no warning).
    if (parent && parent->metaObject()->indexOfSlot("GVClicked(int,int)") >= 0)
        connect(this, SIGNAL(Press(int,int)), parent, SLOT(GVClicked(int,int)));
}

Gview::~Gview() = default;

void Gview::mousePressEvent(QMouseEvent *event)
{
    // Not passed on: the scene's items never react to a press in the preview.
    const QPoint pos = event->position().toPoint();
    emit Press(pos.x(), pos.y());
}
