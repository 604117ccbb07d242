// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/settings.h"

#include <QSettings>

#include <algorithm>
#include <optional>

namespace {

// A setting's value as text, and back.
using Get = QString (*)(const Settings &);
using Set = QString (*)(Settings &, const QString &); ///< what the setting wants, or empty when set

// Turns settings into text and back through one table, whose rows pair a name with a function that
// writes the value and one that parses it. form(), write() and the comparison with the defaults go
// through a row's `get`; set(), fromForm() and read() all end in a row's `set`, so a value meets
// the same checks wherever it comes from. A parser answers with an empty string for success and
// otherwise with what it wants, which fromForm() puts into its message.
struct Row {
    const char *name; ///< in the form; the option is "--" and the name
    const char *kept; ///< in the window's settings file; null: not kept between runs
    bool keptAtDefault; ///< written when the window keeps its settings even at the default
    Get get;
    Set set;
    int lo = 0, hi = 0; ///< for a whole number, its range (a kept one beyond it is brought in)
};

// A whole number from lo to hi into `value`, as the options have always read them.
bool wholeNumber(const QString &text, int lo, int hi, int &value)
{
    bool ok = false;
    // Base 10 reads "010" as ten and refuses "0x10". Empty text and numbers too large for an int
    // fail through `ok`, and `value` is written only once the range has been checked too.
    const int n = text.toInt(&ok, 10);
    if (!ok || n < lo || n > hi)
        return false;
    value = n;
    return true;
}

// One of two words for one of two values.
template <typename T> QString word(T value, T second, const char *firstWord, const char *secondWord)
{
    // Any value but `second` is written as the first word.
    return QLatin1String(value == second ? secondWord : firstWord);
}

template <typename T>
QString setWord(
    T &value, const QString &text, T first, const char *firstWord, T second, const char *secondWord)
{
    // The match is exact, case included: "Hard" is refused where "hard" is wanted, and `value`
    // stays as it was.
    if (text == QLatin1String(firstWord))
        value = first;
    else if (text == QLatin1String(secondWord))
        value = second;
    else
        return QStringLiteral("%1 or %2").arg(QLatin1String(firstWord), QLatin1String(secondWord));
    return QString();
}

QString number(int value)
{
    return QString::number(value);
}

QString pixels(int lo, int hi)
{
    return QStringLiteral("a whole number of pixels from %1 to %2").arg(lo).arg(hi);
}

QString plain(int lo, int hi)
{
    return QStringLiteral("a whole number from %1 to %2").arg(lo).arg(hi);
}

// The table: every setting, in the order the form lists them.
const Row Rows[] = {
    { "keyer", "keyer", false,
        [](const Settings &s) { return word(s.keyer.kind, Keyer::Kind::Soft, "rule", "soft"); },
        [](Settings &s, const QString &t) {
            // The words must be the ones the getter above writes, or a form written by form()
            // could not be read back.
            return setWord(s.keyer.kind, t, Keyer::Kind::Rule, "rule", Keyer::Kind::Soft, "soft");
        } },
    { "edges", "edges", true,
        [](const Settings &s) { return word(s.keyer.edges.mode, Edges::Mode::Clean, "hard", "clean"); },
        [](Settings &s, const QString &t) {
            return setWord(s.keyer.edges.mode, t, Edges::Mode::Hard, "hard", Edges::Mode::Clean, "clean");
        } },
    { "choke", nullptr, false, [](const Settings &s) { return number(s.keyer.edges.choke); },
        [](Settings &s, const QString &t) {
            // wholeNumber() has stored the value by the time it returns true, so the empty string
            // only reports that. The range stands here and at the end of the row, and the two must
            // agree: keptSpelling() brings a kept number into the row's range, and this check then
            // decides on it.
            return wholeNumber(t, 0, Edges::MaxChoke, s.keyer.edges.choke) ? QString()
                                                                           : pixels(0, Edges::MaxChoke);
        },
        0, Edges::MaxChoke },
    { "spill-width", nullptr, false, [](const Settings &s) { return number(s.keyer.edges.spillWidth); },
        [](Settings &s, const QString &t) {
            return wholeNumber(t, 0, Edges::MaxSpillWidth, s.keyer.edges.spillWidth)
                ? QString()
                : pixels(0, Edges::MaxSpillWidth);
        },
        0, Edges::MaxSpillWidth },
    { "tolerance", "softTolerance", false, [](const Settings &s) { return number(s.keyer.soft.tolerance); },
        [](Settings &s, const QString &t) {
            return wholeNumber(t, 0, Soft::MaxSetting, s.keyer.soft.tolerance) ? QString()
                                                                               : plain(0, Soft::MaxSetting);
        },
        0, Soft::MaxSetting },
    { "softness", "softSoftness", false, [](const Settings &s) { return number(s.keyer.soft.softness); },
        [](Settings &s, const QString &t) {
            return wholeNumber(t, 0, Soft::MaxSetting, s.keyer.soft.softness) ? QString()
                                                                              : plain(0, Soft::MaxSetting);
        },
        0, Soft::MaxSetting },
    { "despill", "softDespill", false, [](const Settings &s) { return number(s.keyer.soft.despill); },
        [](Settings &s, const QString &t) {
            return wholeNumber(t, 0, Soft::MaxSetting, s.keyer.soft.despill) ? QString()
                                                                             : plain(0, Soft::MaxSetting);
        },
        0, Soft::MaxSetting },
    { "fit", "background", true,
        [](const Settings &s) { return word(s.fit, Fit::Mode::Fill, "stretch", "fill"); },
        [](Settings &s, const QString &t) {
            return setWord(s.fit, t, Fit::Mode::Stretch, "stretch", Fit::Mode::Fill, "fill");
        } },
    { "quality", "jpegQuality", false, [](const Settings &s) { return number(s.quality); },
        [](Settings &s, const QString &t) {
            // The default of -1 lies outside this range, so it cannot be given as text; it is
            // expressed by leaving the setting out.
            return wholeNumber(t, 1, 100, s.quality) ? QString() : plain(1, 100);
        },
        1, 100 },
    { "canvas", "canvas", false, [](const Settings &s) { return Compose::canvasText(s.canvas); },
        [](Settings &s, const QString &t) {
            QString wants;
            // The parser gets `wants` to fill in, but that is passed on only when there is no
            // canvas, since any text returned would count as a refusal.
            const std::optional<Compose::Canvas> canvas = Compose::parseCanvas(t, &wants);
            if (canvas)
                s.canvas = *canvas;
            return canvas ? QString() : wants;
        } },
    { "place", nullptr, false, [](const Settings &s) { return Compose::placementText(s.placement); },
        [](Settings &s, const QString &t) {
            QString wants;
            const std::optional<Compose::Placement> placement = Compose::parsePlacement(t, &wants);
            if (placement)
                s.placement = *placement;
            return placement ? QString() : wants;
        } },
    { "overlay", nullptr, false, [](const Settings &s) { return s.overlay; },
        [](Settings &s, const QString &t) {
            // Empty is the default and means no overlay, so it is expressed by leaving the line
            // out. The path is stored as given, without looking for a file there.
            if (t.isEmpty())
                return QStringLiteral("a picture's path");
            s.overlay = t;
            return QString();
        } },
    { "plate", nullptr, false, [](const Settings &s) { return s.plate; },
        [](Settings &s, const QString &t) {
            if (t.isEmpty())
                return QStringLiteral("a picture's path");
            s.plate = t;
            return QString();
        } },
};

// The whole name must match, case included; null for an unknown one, which callers have to check.
const Row *rowNamed(const QString &name)
{
    for (const Row &row : Rows)
        if (name == QLatin1String(row.name))
            return &row;
    return nullptr;
}

bool atDefault(const Row &row, const Settings &settings)
{
    // Values are compared as the text they are written as, so a new row needs no comparison of its
    // own, and two values written alike count as equal.
    static const Settings defaults;
    return row.get(settings) == row.get(defaults);
}

// Words earlier versions of the window kept for what is now a number.
QString keptSpelling(const Row &row, QString text)
{
    if (qstrcmp(row.name, "quality") == 0 && text == QLatin1String("high"))
        return QStringLiteral("95");
    // Rows that give no range have both ends at zero and are passed over. For the quality, "150"
    // becomes "100" and "0" becomes "1"; text that is no number goes on unchanged for the row's
    // `set` to judge.
    if (row.hi > row.lo) {
        bool ok = false;
        const int n = text.toInt(&ok);
        if (ok)
            return QString::number(std::clamp(n, row.lo, row.hi));
    }
    return text;
}

} // namespace

QStringList Settings::form() const
{
    QStringList lines;
    for (const Row &row : Rows)
        if (!atDefault(row, *this))
            lines << QLatin1String(row.name) + QLatin1Char('=') + row.get(*this);
    return lines;
}

QString Settings::set(const QString &name, const QString &value)
{
    const Row *row = rowNamed(name);
    if (!row)
        return QStringLiteral("one of the settings");
    // The row works on a copy that replaces the settings only on success, so even a parser that
    // writes before it fails changes nothing.
    Settings changed = *this;
    QString wants = row->set(changed, value);
    if (wants.isEmpty())
        *this = changed;
    return wants;
}

Settings Settings::fromForm(const QStringList &form, QString *error)
{
    // Settings the form does not mention stay at their defaults, and of a name given twice the
    // later accepted value holds.
    Settings settings;
    for (const QString &line : form) {
        // Only the first equals sign divides the line, so a path may hold more of them:
        // "overlay=/a=b.png" gives the value "/a=b.png".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString wants
            = eq < 0 ? QStringLiteral("name=value") : settings.set(line.left(eq), line.mid(eq + 1));
        // A refused line is passed over and the rest still read. Only an `error` that is empty is
        // filled, so the first refusal stays, and a caller has to hand in an empty string to hear
        // of one.
        if (!wants.isEmpty()) {
            if (error && error->isEmpty())
                *error = QStringLiteral("\"%1\" is not a setting: it wants %2").arg(line, wants);
        }
    }
    return settings;
}

QString Settings::nameOfOption(const QString &option)
{
    if (!option.startsWith(QLatin1String("--")))
        return QString();
    // All that follows the dashes is taken as the name, so "--edges" is found but "--edges=hard"
    // is not.
    const Row *row = rowNamed(option.mid(2));
    return row ? QLatin1String(row->name) : QString();
}

Settings Settings::read(const QSettings &saved)
{
    Settings settings;
    // A key missing from the file reads as empty text, which the word and number rows refuse,
    // leaving the default; the refusal itself is not reported.
    for (const Row &row : Rows)
        if (row.kept)
            settings.set(
                QLatin1String(row.name), keptSpelling(row, saved.value(QLatin1String(row.kept)).toString()));
    return settings;
}

void Settings::write(QSettings &saved) const
{
    for (const Row &row : Rows) {
        if (!row.kept)
            continue;
        // A setting back at its default has its key removed, not just left unwritten: the old
        // value would otherwise stay in the file and return with the next read().
        if (row.keptAtDefault || !atDefault(row, *this))
            saved.setValue(QLatin1String(row.kept), row.get(*this));
        else
            saved.remove(QLatin1String(row.kept));
    }
}
