// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/outputnames.h"

#include "core/files/fileidentity.h"
#include "core/files/filenames.h"
#include "core/files/formats.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Turns a photo's name into the names its outputs take, and records which names a run has handed
// out. The three-argument namesFor() goes from the strongest setting down: a template, a fixed
// format, a mirrored subfolder, then the rules by kind. pathIn() puts the first such name in a
// folder, and windowCutoutIn() tries numbered variants of it against what is on disk. give() and
// holderOf() share m_given, which the naming functions neither read nor fill, so a name is
// reserved only through give().
QString compositeName(const QString &photoName)
{
    if (!Formats::publishedAsJpeg(photoName))
        return photoName;
    return photoName.left(photoName.lastIndexOf(QLatin1Char('.'))) + QLatin1String(".jpg");
}

// The text `key` of the PNG at `path`, read from its chunks before the picture's data (the
// window's cutouts write theirs there); empty when it has none.
QString pngText(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8))
        return QString();
    // A tEXt chunk holds its keyword, a NUL, then Latin-1 text. Matching the NUL too keeps a
    // longer keyword that merely begins with `key` from passing.
    const QByteArray wanted = key.toLatin1() + '\0';
    for (int chunks = 0; chunks < 64; ++chunks) {
        const QByteArray head = file.read(8);
        if (head.size() != 8 || head.mid(4, 4) == "IDAT")
            return QString();
        // Chunk lengths are big-endian: bytes 00 00 01 02 give 258. The uchar casts keep bytes
        // above 127 from being sign-extended.
        const quint32 length = quint32(uchar(head[0])) << 24 | quint32(uchar(head[1])) << 16
            | quint32(uchar(head[2])) << 8 | uchar(head[3]);
        // A length above 1 MiB ends the search, so a damaged header cannot ask for a huge read.
        if (length > (1u << 20))
            return QString();
        const QByteArray data = file.read(length);
        if (head.mid(4, 4) == "tEXt" && data.startsWith(wanted))
            return QString::fromLatin1(data.mid(wanted.size()));
        file.read(4); // the chunk's CRC
    }
    return QString();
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
    // The OutputNames built in this branch carry neither format nor template, so the nested
    // namesFor() calls fall through to the rules below instead of coming back here.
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
            // Runs once even without backgrounds; value(i) then yields an empty string, and so an
            // empty {bg}.
            for (qsizetype i = 0; i < std::max<qsizetype>(1, m_backgrounds.size()); ++i) {
                fields.bg = m_kind == Kind::Composite ? backgroundPart(m_backgrounds.value(i)) : QString();
                const QString name = m_template->expand(fields, why);
                // One refused name drops the whole list, so the caller never gets names for only
                // some backgrounds.
                if (name.isEmpty())
                    return {};
                names << name;
            }
            return names;
        }
        QStringList names;
        // `own` already has the asked-for ending: with format png and backgrounds beach.jpg and
        // city.jpg, IMG_1.HEIC becomes IMG_1.png, then IMG_1-beach.png and IMG_1-city.png.
        for (const QString &name : OutputNames(m_kind, m_backgrounds).namesFor(own))
            names << (given.dir.isEmpty() ? name : given.dir + QLatin1Char('/') + name);
        return names;
    }
    if (!given.dir.isEmpty()) {
        QStringList names;
        // The one-argument overload passes an empty dir, which ends the recursion.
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

QString OutputNames::windowCutoutIn(const QString &folder, const QString &photoPath, QString *taken)
{
    QString first = OutputNames(Kind::CutoutBesideComposites).pathIn(folder, photoPath);
    const QString ending = QStringLiteral("-cutout.png");
    const QString own = cutoutSource(photoPath);
    for (int n = 1; n < 1000; ++n) {
        // The number goes before the ending: IMG_1-cutout.png, then IMG_1-2-cutout.png,
        // IMG_1-3-cutout.png.
        QString target
            = n == 1 ? first : first.chopped(ending.size()) + QStringLiteral("-%1").arg(n) + ending;
        if (!FileNames::exists(target))
            return target;
        const QString cutFrom = pngText(target, CutoutSourceKey);
        if (cutFrom.isEmpty() || cutFrom == own)
            return target; // this photo's, or no cutout of ours: saved over as Save Image saves
        // Only the first name passed over is reported, and only if the caller hands in an empty
        // string.
        if (taken && taken->isEmpty())
            *taken = QFileInfo(target).fileName();
    }
    return first;
}

QString OutputNames::cutoutSource(const QString &photoPath)
{
    // Hashing the absolute path tells apart photos of the same file name in different folders; 16
    // hex digits keep 64 bits of the hash.
    const QByteArray path = FileNames::encode(FileNames::absolute(photoPath));
    return QFileInfo(photoPath).fileName() + QLatin1Char(' ')
        + QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16));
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
    // The holder comes back even when it is `photo` itself, so a caller must compare Holder::photo
    // before calling it a clash.
    if (it != m_given.constEnd())
        return *it;
    m_given.insert(key, Holder { photo, name });
    // A null Holder means the name was free and is now taken.
    return Holder();
}
