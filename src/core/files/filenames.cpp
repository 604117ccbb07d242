// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/filenames.h"

#include <QDir>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileNames {
namespace {

// Maps a byte that is not UTF-8 to a lone low surrogate, U+DC80 to U+DCFF: 0xe9 becomes U+DCE9,
// and encode() subtracts the base to get 0xe9 back. Valid UTF-8 never decodes to a lone surrogate,
// since sequenceAt() refuses encoded ones, so the two cannot be confused in what decode() returns.
constexpr char16_t EscapeBase = 0xdc00; // + a byte from 0x80 to 0xff

bool isContinuation(uchar c)
{
    return (c & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at `at` (the Unicode standard's table 3-7), or
// 0 when the byte there does not start one.
int sequenceAt(const uchar *at, qsizetype left, char32_t *code)
{
    const uchar c = at[0];
    if (c < 0x80) {
        *code = c;
        return 1;
    }
    int size = 0;
    uchar low = 0x80, high = 0xbf; // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        size = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        size = 3;
        if (c == 0xe0)
            low = 0xa0; // no overlong forms
        else if (c == 0xed)
            high = 0x9f; // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        size = 4;
        if (c == 0xf0)
            low = 0x90;
        else if (c == 0xf4)
            high = 0x8f; // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first, so at[1] is not read past the end. A sequence cut short by the
    // end of the name gives 0 as well, and decode() escapes its bytes.
    if (left < size || at[1] < low || at[1] > high)
        return 0;
    for (int i = 2; i < size; ++i)
        if (!isContinuation(at[i]))
            return 0;
    // The mask keeps the lead byte's payload: 0x1f for two bytes, 0x0f for three, 0x07 for four.
    // For 0xc3 0xa9 the value starts as 3, then becomes (3 << 6) | 0x29 = 0xe9.
    char32_t value = c & (0x7f >> size);
    for (int i = 1; i < size; ++i)
        value = (value << 6) | (at[i] & 0x3f);
    *code = value;
    return size;
}

bool isEscape(char16_t c)
{
    return c >= EscapeBase + 0x80 && c <= EscapeBase + 0xff;
}

} // namespace

QString decode(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    const auto *at = reinterpret_cast<const uchar *>(bytes.constData());
    qsizetype left = bytes.size();
    while (left > 0) {
        char32_t code = 0;
        const int size = sequenceAt(at, left, &code);
        if (size == 0) {
            // Only this one byte is consumed, so the bytes after it get their own chance to start
            // a sequence: in "caf\xe9.jpg" the 0xe9 wants a continuation byte, finds the dot, and
            // is escaped alone, while ".jpg" decodes as usual.
            name += QChar(char16_t(EscapeBase + at[0]));
            ++at;
            --left;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            name += QChar(QChar::highSurrogate(code));
            name += QChar(QChar::lowSurrogate(code));
        } else {
            name += QChar(char16_t(code));
        }
        at += size;
        left -= size;
    }
    return name;
}

QByteArray encode(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype start = 0; // of the run of ordinary characters not yet encoded
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        // A unit in the escape range that follows a high surrogate is the second half of a real
        // character: U+1F4F7 is D83D DCF7. Taken for an escape, it would split the pair and write
        // a stray 0xf7.
        if (!isEscape(c) || (i > 0 && QChar::isHighSurrogate(name.at(i - 1).unicode())))
            continue;
        // The ordinary run before the escape is written first to keep the bytes in order; it goes
        // to toUtf8() whole, so surrogate pairs within it stay together.
        bytes += QStringView(name).mid(start, i - start).toUtf8();
        bytes += char(c - EscapeBase);
        start = i + 1;
    }
    bytes += QStringView(name).mid(start).toUtf8();
    return bytes;
}

QString printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // The same test as in encode(), so exactly the units that stand for raw bytes are spelled
        // out.
        if (isEscape(c) && !(i > 0 && QChar::isHighSurrogate(text.at(i - 1).unicode())))
            shown += QStringLiteral("\\x%1").arg(uint(c - EscapeBase), 2, 16, QLatin1Char('0'));
        else
            shown += QChar(c);
    }
    return shown;
}

QString shownName(const QString &name)
{
    QString shown;
    // Escaped bytes are plain ASCII text after printable(), so the loop below leaves them alone
    // and adds only control characters: a newline becomes \x0a. A backslash already in the name is
    // not doubled, so the result is for reading, not for turning back into a name.
    const QString text = printable(name);
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString absolute(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    // With a null buffer getcwd() allocates the result itself, hence the free() below, which
    // accepts null too. Qt's own answer is used only when getcwd() fails.
    char *cwd = ::getcwd(nullptr, 0);
    const QString folder = cwd ? decode(QByteArray(cwd)) : QDir::currentPath();
    std::free(cwd);
    return QDir::cleanPath(path.isEmpty() ? folder : folder + QLatin1Char('/') + path);
}

QString folderOf(const QString &path)
{
    const QString full = absolute(path);
    const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
    // For "/a.jpg" the last slash is at 0, and left(0) would give an empty string instead of the
    // root.
    return slash <= 0 ? QStringLiteral("/") : full.left(slash);
}

QString canonical(const QString &path)
{
    char *resolved = ::realpath(encode(path).constData(), nullptr);
    if (!resolved)
        return QString();
    QString name = decode(QByteArray(resolved));
    std::free(resolved);
    return name;
}

bool exists(const QString &path)
{
    struct stat st {
    };
    return !path.isEmpty() && ::stat(encode(path).constData(), &st) == 0;
}

bool isFolder(const QString &path)
{
    struct stat st {
    };
    return !path.isEmpty() && ::stat(encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QStringList list(const QString &path, bool *ok)
{
    QStringList names;
    const int fd = ::open(encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (ok)
        *ok = dir != nullptr;
    if (!dir) {
        // Once fdopendir() succeeds the stream owns the descriptor and closedir() closes it; only
        // when it fails is the descriptor still ours to close.
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool folder = entry->d_type == DT_DIR;
        // A link's entry says nothing about its target, and some file systems report no type at
        // all, so these two ask fstatat(), which follows links here. A dangling link fails that
        // call, counts as no folder and is listed.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {
            };
            folder = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!folder)
            names << decode(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace FileNames
