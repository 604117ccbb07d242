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
    const QFileInfo photo(photoName);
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
