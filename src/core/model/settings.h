// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/base/fit.h"
#include "core/compose/compose.h"
#include "core/key/keyer.h"

#include <QString>
#include <QStringList>

class QSettings;

/// Everything that shapes the finished picture beyond the photos and the key colour: what the
/// window keeps between runs and vellumo-key takes on its command line, in one key=value form.
/// Each setting defaults to the straightforward composite (the rule with hard edges, the
/// background stretched, the photo's own size). A new setting is a member here, with a default
/// that leaves the picture as it is, and one row in the name table (settings.cpp), which gives its
/// name in the form (and so its option, "--" and the name), the name the window keeps it under if
/// it keeps it, and how its value is written and read.
struct Settings {
    Keyer keyer;
    Fit::Mode fit = Fit::Mode::Stretch;
    int quality = -1; ///< for JPEG and WebP saves; -1 is the writer's default
    Compose::Canvas canvas; ///< the photo's own size unless set
    Compose::Placement placement; ///< covering the canvas unless set
    QString overlay; ///< the picture laid over the finished one, by its path; empty for none
    /// A frame of the empty backdrop the soft keyer keys against, by its path; empty for none
    QString plate;

    /// Whether the finished picture is more than the keyed photo: another size, or the photo
    /// placed on the canvas.
    bool onCanvas() const { return !canvas.isPhotoSize() || !placement.covers(); }

    /// The form: "name=value" for each setting that is not at its default, in the table's order
    /// (so equal settings give equal forms); empty at the defaults.
    QStringList form() const;
    /// Sets the setting `name` (its name in the form) from `value`. Empty when it is set; else
    /// what the setting wants ("hard or clean"), and nothing is changed.
    QString set(const QString &name, const QString &value);
    /// The settings a form gives; `error` says the first line that is not a setting or its value.
    static Settings fromForm(const QStringList &form, QString *error = nullptr);

    /// The name in the form of the setting that the command-line option `option` ("--edges")
    /// gives, or an empty string when it gives none.
    static QString nameOfOption(const QString &option);

    /// The settings the window keeps, from its settings file: a value that is none of its
    /// setting's leaves that setting at its default, and a number beyond its range is taken to the
    /// nearer end.
    static Settings read(const QSettings &saved);
    /// Writes the settings the window keeps. The ones the window always kept (the edges and the
    /// background's fit) are written at their defaults too; the others only where they differ, so
    /// a user who never chose them keeps the file as it was.
    void write(QSettings &saved) const;

    bool operator==(const Settings &o) const { return form() == o.form(); }
    bool operator!=(const Settings &o) const { return !(*this == o); }
};
