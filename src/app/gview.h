// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGraphicsView>

/// The preview: a graphics view that reports every mouse press in viewport pixels. Turning
/// that into a photo position is the window's business.
class Gview : public QGraphicsView
{
    Q_OBJECT

public:
    explicit Gview(QWidget *parent = nullptr);
    ~Gview() override;

signals:
    void Press(int x, int y);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
