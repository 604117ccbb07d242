// SPDX-License-Identifier: GPL-3.0-or-later
// What needs no LibRaw; the rest is the RAW module's (rawmodule.cpp, see codecmodules.h).
#include "core/codecs/rawcodec.h"

#include "core/base/seams.h"
#include "core/base/stopping.h"
#include "core/codecs/codecmodules.h"
#include "core/codecs/rawscreen.h"

#include <cstring>

namespace RawCodec {
namespace {

Codec::Decoded unavailable(const QString &reason)
{
    return Codec::failed(Codec::Decoded::Status::Unavailable, reason);
}

CodecModules::HelperWait helperWait()
{
    const Seams::HelperDeadline deadline = Seams::helperDeadline();
    return { deadline.baseMs, deadline.perMegapixelMs, Stopping::notifier() };
}

} // namespace

bool sniff(const QByteArray &head)
{
    const auto starts = [&head](const char *magic, int size, int at = 0) {
        return head.size() >= at + size && std::memcmp(head.constData() + at, magic, size_t(size)) == 0;
    };
    // The magic numbers hold NULs; they are compared over their given sizes.
    // NOLINTBEGIN(bugprone-string-literal-with-embedded-nul)
    return starts("IIRO", 4) || starts("IIRS", 4) || starts("MMOR", 4) // Olympus ORF
        || starts("IIU\0", 4) // Panasonic RW2
        || starts("FUJIFILM", 8) // Fujifilm RAF
        || (starts("II*\0", 4) && starts("CR", 2, 8)) // Canon CR2
        || starts("ftypcrx ", 8, 4); // Canon CR3
    // NOLINTEND(bugprone-string-literal-with-embedded-nul)
}

bool namesCamera(QIODevice &file)
{
    return screen(file).camera;
}

qint64 memoryNeeded(const Header &header)
{
    // The raw data (2 bytes a sensor pixel), LibRaw's working picture (four 16-bit channels), its
    // 8-bit RGB result and our 32-bit copy of that.
    const qint64 pixels = qint64(header.size.width()) * header.size.height();
    return header.sensorPixels * 2 + pixels * (8 + 3 + 4);
}

bool available()
{
    return CodecModules::raw() != nullptr;
}

bool isRaw(const QByteArray &bytes)
{
    const CodecModules::Raw *module = CodecModules::raw();
    return module && module->isRaw(bytes, helperWait());
}

Header header(const QByteArray &bytes)
{
    const CodecModules::Raw *module = CodecModules::raw();
    return module ? module->headerOfBytes(bytes, helperWait()) : Header();
}

Header header(QIODevice &file)
{
    const CodecModules::Raw *module = CodecModules::raw();
    return module ? module->headerOfFile(file, helperWait()) : Header();
}

Codec::Decoded develop(const QByteArray &bytes, qint64 maxPixels)
{
    QString reason;
    const CodecModules::Raw *module = CodecModules::raw(&reason);
    return module ? module->develop(bytes, maxPixels, helperWait()) : unavailable(reason);
}

Codec::Decoded preview(const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize)
{
    QString reason;
    const CodecModules::Raw *module = CodecModules::raw(&reason);
    return module ? module->previewOfBytes(bytes, atLeast, maxPixels, fullSize, helperWait())
                  : unavailable(reason);
}

Codec::Decoded preview(QIODevice &file, QSize atLeast, qint64 maxPixels, QSize *fullSize)
{
    QString reason;
    const CodecModules::Raw *module = CodecModules::raw(&reason);
    return module ? module->previewOfFile(file, atLeast, maxPixels, fullSize, helperWait())
                  : unavailable(reason);
}

} // namespace RawCodec
