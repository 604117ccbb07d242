// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/settings.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

/// The small panel beside the window where the soft key is tuned: three sliders, each with a
/// number field beside it, a Defaults button, the matte view and Save Cutout. It holds no
/// picture; the window keys as the panel says. Its size follows its contents, so no text is cut
/// at any font size.
///
/// While a slider moves, moved() comes at every step (the window keys a preview-sized copy);
/// once the sliders have rested for RestMs, rested() follows (the window keys the whole photo).
class AdjustPanel : public QWidget
{
    Q_OBJECT

public:
    /// A panel of its own beside `window`, not blocking it.
    explicit AdjustPanel(QWidget *window);

    static constexpr int RestMs = 150;

    Soft::Settings settings() const;
    /// Puts the sliders at `settings` without a signal.
    void setSettings(const Soft::Settings &settings);
    /// The sliders tune the soft keyer only; with the exact key they stand still.
    void setSoftKeyer(bool soft);
    bool showsMatte() const;
    /// Emits rested() now when a slider has moved since the last one, so that what is saved
    /// next is the whole photo keyed as the sliders stand.
    void restNow();

    /// Opens the panel beside the window, or brings it forward.
    void showBesideWindow();

signals:
    void moved();
    void rested();
    void matteShown(bool shown);
    void saveCutoutClicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    void nameControls();
    void sliderMoved();
    void setDefaults();

    QSlider *m_tolerance, *m_softness, *m_despill;
    QLabel *m_toleranceName, *m_softnessName, *m_despillName;
    QSpinBox *m_values[3] = {};
    QLabel *m_exactNote;
    QCheckBox *m_showMatte;
    QPushButton *m_defaults;
    QPushButton *m_saveCutout;
    QTimer *m_rest;
};
