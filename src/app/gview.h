// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGraphicsView>

#include <optional>

/// The preview: a graphics view that reports every mouse press in viewport pixels. Turning
/// that into a photo position is the window's business. While the window places the subject on
/// a canvas, Ctrl + drag and Ctrl + wheel report as placing instead.
class Gview : public QGraphicsView
{
    Q_OBJECT

public:
    explicit Gview(QWidget *parent = nullptr);
    ~Gview() override;

    /// Off (the default), every press is a Press, whatever the button or modifier. On, a press
    /// with Ctrl held starts a drag that reports placeDragged(), and Ctrl + wheel placeScaled().
    void setPlacing(bool placing);
    bool isPlacing() const { return m_placing; }

signals:
    void Press(int x, int y);
    /// The Ctrl + drag moved from `from` to `to` (viewport pixels) since its last report.
    void placeDragged(QPoint from, QPoint to);
    /// Ctrl + wheel turned by `angleDelta` eighths of a degree (120 a notch; up is positive).
    void placeScaled(int angleDelta);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    bool m_placing = false;
    std::optional<QPoint> m_dragFrom; ///< where the Ctrl + drag was last reported
};
