// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/files/nametemplate.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

/// Every name an output takes, and which names two outputs may not share. A run (a batch, a
/// watch, the window) names its outputs through one OutputNames: namesFor() is the one rule from
/// a photo's name to its outputs' names, where a template of names would come in.
///
/// The rules: a composite takes its photo's own name, except that HEIC, HEIF, AVIF and camera
/// RAW, which cannot be written, are written as JPEG under their stem (IMG_0042.HEIC gives
/// IMG_0042.jpg); on several backgrounds each takes STEM-BGSTEM with the photo's ending. A cutout
/// takes STEM.png, or the photo's own name where its ending keeps transparency; in a folder that
/// takes the composites of the same photos too (the window's output folder) it is
/// STEM-cutout.png, so it never takes the name of a composite there (a PNG photo's, or that of
/// another photo of the stem).
class OutputNames
{
public:
    enum class Kind {
        Composite,
        Cutout, ///< in a folder of cutouts only
        CutoutBesideComposites, ///< in a folder that takes composites too
    };

    /// The names of a run writing `kind`, on the backgrounds at `backgrounds` (a composite on
    /// several of them gives one output for each).
    explicit OutputNames(Kind kind = Kind::Composite, const QStringList &backgrounds = {});

    /// The file names of the outputs of the photo named `photoName`, one for each background.
    QStringList namesFor(const QString &photoName) const;
    /// The names, inside the output folder, of the outputs of the photo named `photoName` found
    /// in the subfolder `fields.dir` (mirrored), as `--name` gives them when a template is set
    /// (with `fields`' {n} and columns); empty with `why` set when one would leave the folder.
    QStringList namesFor(const QString &photoName, const NameFields &fields, QString *why) const;

    /// Every output in the format of `suffix` ("png"), whatever the photo's; empty: by the photo.
    void setFormat(const QString &suffix) { m_format = suffix; }
    /// Names by `names` (--name) instead of the rules above.
    void setTemplate(const NameTemplate &names) { m_template = names; }
    bool hasTemplate() const { return bool(m_template); }

    /// What a background adds to its outputs' names on several backgrounds: its stem.
    static QString backgroundPart(const QString &background);

    /// The window's Save and Save Cutout: where the output of the photo at `photoPath` goes in
    /// `folder`. A composite whose name there would be the photo itself (the photo lies in the
    /// output folder) takes "-keyed" before its ending, so a photograph is never written over.
    QString pathIn(const QString &folder, const QString &photoPath) const;

    /// What two outputs of one run must not share: the name in any letter case, as camera cards
    /// and the desktops' disks do not tell IMG_0042.JPG from img_0042.jpg.
    static QString claim(const QString &name);

    /// Who holds a name given out in this run: the photo (as the run names it) and the name in
    /// the letter case it was given.
    struct Holder {
        QString photo;
        QString name;
        bool isNull() const { return photo.isNull(); }
    };
    /// Who was given `name`, in any letter case, or a null Holder.
    Holder holderOf(const QString &name) const;
    /// Gives `name` to `photo`, unless another already holds it: then that one, and nothing
    /// changes.
    Holder give(const QString &name, const QString &photo);

private:
    Kind m_kind;
    QStringList m_backgrounds;
    QString m_format;
    std::optional<NameTemplate> m_template;
    QHash<QString, Holder> m_given; ///< by claim()
};
