// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/outputnames.h"

#include "core/files/fileidentity.h"
#include "core/files/formats.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString compositeName(const QString &photoName)
{
    if (!Formats::publishedAsJpeg(photoName))
        return photoName;
    return photoName.left(photoName.lastIndexOf(QLatin1Char('.'))) + QLatin1String(".jpg");
}

} // namespace

OutputNames::OutputNames(Kind kind, const QStringList &backgrounds)
    : m_kind(kind)
    , m_backgrounds(backgrounds)
{
}

QStringList OutputNames::namesFor(const QString &photoName) const
{
    QString why;
    return namesFor(photoName, NameFields(), &why);
}

QStringList OutputNames::namesFor(const QString &photoName, const NameFields &given, QString *why) const
{
    const QFileInfo photo(photoName);
    if (!m_format.isEmpty() || m_template) {
        // The rules' names, in the format asked for, fill the template's {ext}.
        QString own = OutputNames(m_kind).namesFor(photoName).first();
        if (!m_format.isEmpty())
            own = photo.completeBaseName() + QLatin1Char('.') + m_format;
        const QString ext = QFileInfo(own).suffix();
        if (m_template) {
            NameFields fields = given;
            fields.stem = photo.completeBaseName();
            fields.ext = ext;
            QStringList names;
            for (qsizetype i = 0; i < std::max<qsizetype>(1, m_backgrounds.size()); ++i) {
                fields.bg = m_kind == Kind::Composite ? backgroundPart(m_backgrounds.value(i)) : QString();
                const QString name = m_template->expand(fields, why);
                if (name.isEmpty())
                    return {};
                names << name;
            }
            return names;
        }
        QStringList names;
        for (const QString &name : OutputNames(m_kind, m_backgrounds).namesFor(own))
            names << (given.dir.isEmpty() ? name : given.dir + QLatin1Char('/') + name);
        return names;
    }
    if (!given.dir.isEmpty()) {
        QStringList names;
        for (const QString &name : namesFor(photoName))
            names << given.dir + QLatin1Char('/') + name;
        return names;
    }
    switch (m_kind) {
    case Kind::Cutout:
        return { Formats::keepsAlpha(photoName) ? photoName
                                                : photo.completeBaseName() + QLatin1String(".png") };
    case Kind::CutoutBesideComposites:
        return { photo.completeBaseName() + QLatin1String("-cutout.png") };
    case Kind::Composite:
        break;
    }
    if (m_backgrounds.size() <= 1)
        return { compositeName(photoName) };
    const QString suffix = photo.suffix().isEmpty() ? QString() : QLatin1Char('.') + photo.suffix();
    QStringList names;
    for (const QString &background : m_backgrounds)
        names << photo.completeBaseName() + QLatin1Char('-') + backgroundPart(background) + suffix;
    return names;
}

QString OutputNames::backgroundPart(const QString &background)
{
    return QFileInfo(background).completeBaseName();
}

QString OutputNames::pathIn(const QString &folder, const QString &photoPath) const
{
    const QFileInfo photo(photoPath);
    const QDir dir(folder);
    QString target = dir.filePath(namesFor(photo.fileName()).first());
    if (m_kind != Kind::Composite || !isSameFile(target, photoPath))
        return target;
    const QString suffix = photo.suffix();
    QString name = photo.completeBaseName() + QLatin1String("-keyed");
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return dir.filePath(name);
}

QString OutputNames::claim(const QString &name)
{
    return name.toLower();
}

OutputNames::Holder OutputNames::holderOf(const QString &name) const
{
    return m_given.value(claim(name));
}

OutputNames::Holder OutputNames::give(const QString &name, const QString &photo)
{
    const QString key = claim(name);
    const auto it = m_given.constFind(key);
    if (it != m_given.constEnd())
        return *it;
    m_given.insert(key, Holder { photo, name });
    return Holder();
}
