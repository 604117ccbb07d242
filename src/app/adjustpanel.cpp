// SPDX-License-Identifier: GPL-3.0-or-later
#include "adjustpanel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>

namespace {

// The range makes the slider itself the guard on a setting: a value set outside 0 to MaxSetting is
// clamped by Qt.
QSlider *newSlider(QWidget *parent, const char *name)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QLatin1String(name));
    slider->setRange(0, Soft::MaxSetting);
    slider->setPageStep(10);
    slider->setMinimumWidth(180);
    return slider;
}

} // namespace

// Every control has the panel as its parent, and the panel has the window, so Qt deletes them all
// together and there is no destructor to keep in step.
AdjustPanel::AdjustPanel(QWidget *window)
    : QWidget(window, Qt::Tool)
    , m_tolerance(newSlider(this, "tolerance"))
    , m_softness(newSlider(this, "softness"))
    , m_despill(newSlider(this, "despill"))
    , m_toleranceName(new QLabel(this))
    , m_softnessName(new QLabel(this))
    , m_despillName(new QLabel(this))
    , m_exactNote(new QLabel(this))
    , m_showMatte(new QCheckBox(this))
    , m_saveCutout(new QPushButton(this))
    , m_rest(new QTimer(this))
{
    setObjectName(QStringLiteral("adjustPanel"));
    m_showMatte->setObjectName(QStringLiteral("showMatte"));
    m_saveCutout->setObjectName(QStringLiteral("saveCutout"));
    m_saveCutout->setAutoDefault(false);
    m_exactNote->setWordWrap(true);

    auto *grid = new QGridLayout(this);
    int row = 0;
    for (const auto &[name, slider] : { std::pair(m_toleranceName, m_tolerance),
             std::pair(m_softnessName, m_softness), std::pair(m_despillName, m_despill) }) {
        auto *value = m_values[row] = new QLabel(this);
        value->setMinimumWidth(28);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // setNum has an int and a double overload, so the one matching the slider's signal has to
        // be named.
        connect(slider, &QSlider::valueChanged, value, qOverload<int>(&QLabel::setNum));
        // The signal reports changes only, so the starting value is written by hand.
        value->setNum(slider->value());
        grid->addWidget(name, row, 0);
        grid->addWidget(slider, row, 1);
        grid->addWidget(value, row, 2);
        ++row;
    }
    grid->addWidget(m_exactNote, row++, 0, 1, 3);
    grid->addWidget(m_showMatte, row, 0, 1, 2);
    grid->addWidget(m_saveCutout, row, 2);

    // Must come after the loop above, because it writes to the value labels created there.
    setSettings(Soft::Settings());
    m_rest->setSingleShot(true);
    m_rest->setInterval(RestMs);
    connect(m_rest, &QTimer::timeout, this, &AdjustPanel::rested);
    for (QSlider *slider : { m_tolerance, m_softness, m_despill })
        connect(slider, &QSlider::valueChanged, this, &AdjustPanel::sliderMoved);
    connect(m_showMatte, &QCheckBox::toggled, this, &AdjustPanel::matteShown);
    connect(m_saveCutout, &QPushButton::clicked, this, &AdjustPanel::saveCutoutClicked);
    nameControls();
}

Soft::Settings AdjustPanel::settings() const
{
    Soft::Settings settings;
    settings.tolerance = m_tolerance->value();
    settings.softness = m_softness->value();
    settings.despill = m_despill->value();
    return settings;
}

// Besides keeping moved() quiet, the blocking means the rest timer is not started. A countdown
// already running goes on.
void AdjustPanel::setSettings(const Soft::Settings &settings)
{
    const QSignalBlocker blockTolerance(m_tolerance), blockSoftness(m_softness), blockDespill(m_despill);
    m_tolerance->setValue(settings.tolerance);
    m_softness->setValue(settings.softness);
    m_despill->setValue(settings.despill);
    // The value labels follow the sliders' own signal, blocked here.
    const QSlider *const sliders[] = { m_tolerance, m_softness, m_despill };
    // Reads back from the sliders, not from the argument, so a clamped setting shows the value
    // really in force.
    for (int i = 0; i < 3; ++i)
        m_values[i]->setNum(sliders[i]->value());
}

void AdjustPanel::setSoftKeyer(bool soft)
{
    for (QWidget *control : std::initializer_list<QWidget *> {
             m_tolerance, m_softness, m_despill, m_toleranceName, m_softnessName, m_despillName })
        control->setEnabled(soft);
    m_exactNote->setVisible(!soft);
}

bool AdjustPanel::showsMatte() const
{
    return m_showMatte->isChecked();
}

// The running timer is the only record of a move not yet followed by rested(). It is stopped
// before emitting, so the same move is not reported a second time.
void AdjustPanel::restNow()
{
    if (!m_rest->isActive())
        return;
    m_rest->stop();
    emit rested();
}

void AdjustPanel::showBesideWindow()
{
    // A panel already open stays where the user has dragged it.
    if (isVisible()) {
        raise();
        return;
    }
    // Before the first show the widget has no laid-out size, and the placement below depends on
    // width().
    adjustSize();
    // To the right of the window, or to its left when the screen ends there.
    const QRect window = parentWidget()->frameGeometry();
    QPoint at(window.right() + 8, window.top());
    if (const QScreen *screen = parentWidget()->screen()) {
        const QRect room = screen->availableGeometry();
        // With a screen from 0 to 1919, a window from 400 to 1800 and a panel 300 wide, the right
        // side would need 1808 + 300 = 2108, so the panel goes to 400 - 8 - 300 = 92. When neither
        // side has room it stays on the right.
        if (at.x() + width() > room.right() && window.left() - 8 - width() >= room.left())
            at.setX(window.left() - 8 - width());
    }
    move(at);
    show();
}

void AdjustPanel::sliderMoved()
{
    // Starting a running timer begins its interval again: steps at 0, 100 and 200 ms give one
    // rested() at about 350 ms. It starts before moved() goes out, so a slot that calls restNow()
    // finds it active.
    m_rest->start();
    emit moved();
}

// Qt sends LanguageChange when a translator is installed or removed, so an open panel changes
// language in place.
void AdjustPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        nameControls();
}

// Called by the constructor and again at each language change, so text set anywhere else would
// keep its old language. The context "Dialog" and the English text together are the lookup key:
// changing either one loses the existing translation.
void AdjustPanel::nameControls()
{
    setWindowTitle(QCoreApplication::translate("Dialog", "Adjust key"));
    m_toleranceName->setText(QCoreApplication::translate("Dialog", "Tolerance"));
    m_toleranceName->setToolTip(QCoreApplication::translate(
        "Dialog", "How much darker or duller than the backdrop nearby still goes"));
    m_softnessName->setText(QCoreApplication::translate("Dialog", "Softness"));
    m_softnessName->setToolTip(
        QCoreApplication::translate("Dialog", "How gently the subject's edge fades into the background"));
    m_despillName->setText(QCoreApplication::translate("Dialog", "Despill"));
    m_despillName->setToolTip(QCoreApplication::translate(
        "Dialog", "How much of the backdrop's colour cast is taken off the subject"));
    m_exactNote->setText(
        QCoreApplication::translate("Dialog", "The sliders tune the Soft key: choose Options, Key, Soft."));
    m_showMatte->setText(QCoreApplication::translate("Dialog", "Show matte"));
    m_saveCutout->setText(QCoreApplication::translate("Dialog", "Save Cutout"));
}
