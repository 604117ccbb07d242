// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGraphicsView>

#include <optional>

class QLabel;
class QTimer;

/// The preview: a graphics view that reports every mouse press in viewport pixels. Turning
/// that into a photo position is the window's business. While the window places the subject on
/// a canvas, Ctrl + drag and Ctrl + wheel report as placing instead. The wheel reports zoom steps;
/// while the window shows the picture zoomed, a drag with the middle button or with Space held
/// reports as panning.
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

    /// On while the picture is zoomed: a middle-button drag, or a left-button drag with Space
    /// held, reports panDragged() instead of a Press, and Space is the view's while the pointer
    /// is over it.
    void setPanning(bool panning);
    bool isPanning() const { return m_panning; }

    /// Shows `text` ("400 %") in the view's corner for a moment.
    void showZoomStep(const QString &text);
    static constexpr int ZoomStepMs = 1200;

signals:
    void Press(int x, int y);
    /// A press with Shift held: a key point added to those already pressed.
    void PressAdding(int x, int y);
    /// The Ctrl + drag moved from `from` to `to` (viewport pixels) since its last report.
    void placeDragged(QPoint from, QPoint to);
    /// Ctrl + wheel turned by `angleDelta` eighths of a degree (120 a notch; up is positive).
    void placeScaled(int angleDelta);
    /// The wheel turned by whole `notches` (up is positive, a zoom in) with the pointer at `at`.
    void zoomStepped(int notches, QPoint at);
    /// A pan moved from `from` to `to` (viewport pixels) since its last report.
    void panDragged(QPoint from, QPoint to);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Drag { None, Place, Pan };
    void endDrag();

    bool m_placing = false;
    bool m_panning = false;
    bool m_spaceHeld = false;
    Drag m_drag = Drag::None;
    std::optional<QPoint> m_dragFrom; ///< where the drag was last reported
    int m_wheel = 0; ///< eighths of a degree turned short of a whole notch
    QLabel *m_zoomStep = nullptr;
    QTimer *m_zoomStepTimer = nullptr;
};
