// SPDX-License-Identifier: GPL-3.0-or-later
#include "adjustpanel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

namespace {

// The range matches that of the number fields, so a value passes between the two unclipped.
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

// The controls are children of the panel, which deletes them. `window` must not be null, since
// showBesideWindow() reads its geometry. The texts come last, from nameControls(), once the
// controls they go on exist.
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
    , m_defaults(new QPushButton(this))
    , m_saveCutout(new QPushButton(this))
    , m_rest(new QTimer(this))
{
    setObjectName(QStringLiteral("adjustPanel"));
    m_showMatte->setObjectName(QStringLiteral("showMatte"));
    m_defaults->setObjectName(QStringLiteral("defaults"));
    m_saveCutout->setObjectName(QStringLiteral("saveCutout"));
    for (QPushButton *button : { m_defaults, m_saveCutout })
        button->setAutoDefault(false);
    m_exactNote->setObjectName(QStringLiteral("exactNote"));
    m_exactNote->setWordWrap(true);

    auto *grid = new QGridLayout(this);
    // The panel takes the size its contents ask for, at whatever font, and follows them when the
    // note about the exact key comes and goes.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    // Serves as grid row and as index into m_values and valueNames, so the order of the three
    // sliders here must match those arrays.
    int row = 0;
    const char *const valueNames[] = { "toleranceValue", "softnessValue", "despillValue" };
    for (const auto &[name, slider] : { std::pair(m_toleranceName, m_tolerance),
             std::pair(m_softnessName, m_softness), std::pair(m_despillName, m_despill) }) {
        auto *value = m_values[row] = new QSpinBox(this);
        value->setObjectName(QLatin1String(valueNames[row]));
        value->setRange(0, Soft::MaxSetting);
        value->setAlignment(Qt::AlignRight);
        // The two connections don't chase each other, because setValue() emits nothing when the
        // value is unchanged: a slider moved to 40 sets the field to 40, which finds the slider
        // already there.
        connect(slider, &QSlider::valueChanged, value, &QSpinBox::setValue);
        connect(value, &QSpinBox::valueChanged, slider, &QSlider::setValue);
        name->setBuddy(slider);
        grid->addWidget(name, row, 0);
        grid->addWidget(slider, row, 1);
        grid->addWidget(value, row, 2);
        ++row;
    }
    grid->addWidget(m_exactNote, row++, 0, 1, 3);
    grid->addWidget(m_showMatte, row++, 0, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_defaults);
    buttons->addStretch();
    buttons->addWidget(m_saveCutout);
    grid->addLayout(buttons, row, 0, 1, 3);

    setSettings(Soft::Settings());
    // Single shot, and restarted by each move, so rested() comes once the sliders have been still
    // for RestMs.
    m_rest->setSingleShot(true);
    m_rest->setInterval(RestMs);
    connect(m_rest, &QTimer::timeout, this, &AdjustPanel::rested);
    // The sliders alone are connected. A number typed in a field arrives through its slider, so
    // one change is reported once, not twice.
    for (QSlider *slider : { m_tolerance, m_softness, m_despill })
        connect(slider, &QSlider::valueChanged, this, &AdjustPanel::sliderMoved);
    connect(m_defaults, &QPushButton::clicked, this, &AdjustPanel::setDefaults);
    connect(m_showMatte, &QCheckBox::toggled, this, &AdjustPanel::matteShown);
    connect(m_saveCutout, &QPushButton::clicked, this, &AdjustPanel::saveCutoutClicked);
    nameControls();
}

// Reads the sliders alone, as the number fields mirror them.
Soft::Settings AdjustPanel::settings() const
{
    Soft::Settings settings;
    settings.tolerance = m_tolerance->value();
    settings.softness = m_softness->value();
    settings.despill = m_despill->value();
    return settings;
}

// Sets the controls silently: neither moved() nor rested() follows, so a caller that wants them
// must see to that itself, as setDefaults() does.
void AdjustPanel::setSettings(const Soft::Settings &settings)
{
    const QSignalBlocker blockTolerance(m_tolerance), blockSoftness(m_softness), blockDespill(m_despill);
    m_tolerance->setValue(settings.tolerance);
    m_softness->setValue(settings.softness);
    m_despill->setValue(settings.despill);
    // The number fields follow the sliders' own signal, blocked here.
    const QSlider *const sliders[] = { m_tolerance, m_softness, m_despill };
    for (int i = 0; i < 3; ++i) {
        const QSignalBlocker blockValue(m_values[i]);
        // Read back from the slider rather than from `settings`, so a value the slider clipped to
        // its range shows the same in both.
        m_values[i]->setValue(sliders[i]->value());
    }
}

// Does nothing when the defaults are already set, so listeners aren't told of a change that didn't
// happen.
void AdjustPanel::setDefaults()
{
    if (settings() == Soft::Settings())
        return;
    // One step for the three, as a slider's.
    setSettings(Soft::Settings());
    // Called by hand because setSettings() blocks the signals. It gives a single moved() and a
    // single rest, where three separate sliders would give up to three moves.
    sliderMoved();
}

// Switches the tuning controls with the key in use. The matte box and the cutout button aren't in
// the list and stay usable with either key.
void AdjustPanel::setSoftKeyer(bool soft)
{
    for (QWidget *control :
        std::initializer_list<QWidget *> { m_tolerance, m_softness, m_despill, m_toleranceName,
            m_softnessName, m_despillName, m_values[0], m_values[1], m_values[2], m_defaults })
        control->setEnabled(soft);
    m_exactNote->setVisible(!soft);
}

bool AdjustPanel::showsMatte() const
{
    return m_showMatte->isChecked();
}

// Brings a pending rested() forward, for a caller that can't wait for the timer. With no move
// pending it emits nothing.
void AdjustPanel::restNow()
{
    if (!m_rest->isActive())
        return;
    // Stopped before the signal, so the same move isn't reported again by the timer, and a slot
    // that moves a slider can start a new wait.
    m_rest->stop();
    emit rested();
}

// A panel already on show is just raised and keeps the place the user dragged it to.
void AdjustPanel::showBesideWindow()
{
    if (isVisible()) {
        raise();
        return;
    }
    // Comes before the placing below, which relies on width().
    adjustSize();
    // To the right of the window, or to its left when the screen ends there.
    const QRect window = parentWidget()->frameGeometry();
    // The frame geometry counts the window's title bar and borders, so the 8 pixel gap starts at
    // its visible edge.
    QPoint at(window.right() + 8, window.top());
    if (const QScreen *screen = parentWidget()->screen()) {
        // With a screen from 0 to 1919, a window ending at 1800 and a panel 300 wide, 1808 + 300
        // passes the edge, so the panel goes left if the window starts at 308 or later. With no
        // room on either side it stays on the right.
        const QRect room = screen->availableGeometry();
        if (at.x() + width() > room.right() && window.left() - 8 - width() >= room.left())
            at.setX(window.left() - 8 - width());
    }
    move(at);
    show();
}

// moved() goes out at once for each step, rested() after the pause. The timer starts first, so a
// slot of moved() that calls restNow() finds it running.
void AdjustPanel::sliderMoved()
{
    m_rest->start();
    emit moved();
}

// Qt sends LanguageChange when a translator is installed or removed, so the open panel changes
// language in place.
void AdjustPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        nameControls();
}

void AdjustPanel::nameControls()
{
    // Hides QObject::tr() on purpose of lookup: the strings are found under the "Dialog" context,
    // not under this class's name.
    const auto tr = [](const char *source) { return QCoreApplication::translate("Dialog", source); };
    setWindowTitle(tr("Adjust key"));
    const struct {
        QLabel *name;
        QSlider *slider;
        QSpinBox *value;
        QString text, description;
    } controls[] = {
        { m_toleranceName, m_tolerance, m_values[0], tr("Tolerance"),
            tr("How much darker or duller than the backdrop nearby still goes") },
        { m_softnessName, m_softness, m_values[1], tr("Softness"),
            tr("How gently the subject's edge fades into the background") },
        { m_despillName, m_despill, m_values[2], tr("Despill"),
            tr("How much of the backdrop's colour cast is taken off the subject") },
    };
    for (const auto &control : controls) {
        control.name->setText(control.text);
        control.name->setToolTip(control.description);
        // A screen reader says what each control sets, not "slider".
        control.slider->setAccessibleName(control.text);
        control.slider->setAccessibleDescription(control.description);
        control.slider->setToolTip(control.description);
        // Tells the field apart from its slider, which has the plain name: "Tolerance, value"
        // beside "Tolerance".
        control.value->setAccessibleName(tr("%1, value").arg(control.text));
        control.value->setAccessibleDescription(control.description);
    }
    m_exactNote->setText(tr("The sliders tune the Soft key: choose Options, Key, Soft."));
    m_showMatte->setText(tr("Show matte"));
    m_showMatte->setAccessibleDescription(
        tr("Shows the key in grey: white where the subject stays, black where the new background shows"));
    m_defaults->setText(tr("Defaults"));
    // One number stands for all three sliders, taken from the tolerance default, so the sentence
    // relies on the three defaults being equal.
    m_defaults->setAccessibleDescription(
        tr("Puts the three sliders back where they start, at %1").arg(Soft::Settings().tolerance));
    m_saveCutout->setText(tr("Save Cutout"));
    m_saveCutout->setAccessibleDescription(
        tr("Saves the subject alone on transparency as a PNG file in the output folder"));
}
