// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/output/publish.h"
#include "core/output/recipe.h"

#include <QByteArray>
#include <QString>

#include <future>
#include <memory>
#include <optional>

/// The metadata an output file keeps of its photo (Exif, IPTC, XMP) and the recipe it records,
/// read and written with exiv2 on the file's bytes, never by decoding the picture.
namespace FileMetadata {

/// What a photo's file carries that its outputs keep, read once from its bytes. Empty when the
/// photo carries nothing, or nothing exiv2 can read.
class Carried
{
public:
    static Carried of(const QByteArray &photoBytes);
    bool isEmpty() const { return !d; }

    struct Data;
    const Data *data() const { return d.get(); }

private:
    std::shared_ptr<const Data> d;
};

/// Whether files of `format` (a writer's name: "jpeg", "png", "tif", ...) hold metadata here:
/// JPEG, PNG, TIFF and WebP.
bool holdsMetadata(const QByteArray &format);

/// Writes `carried` and `recipe` into `bytes`, an encoded picture of `format`: the photo's Exif
/// with its orientation set to 1 (the picture is upright) and without its thumbnail, sizes or
/// colour profile (the file's own hold), its IPTC where the format holds it, its XMP with the
/// recipe added. A format that holds none is left as it is. The reason when it cannot be done.
QString insert(
    QByteArray &bytes, const QByteArray &format, const Carried &carried, const Recipe::Record &recipe);

/// What an output takes in beside its picture: its photo's metadata and its recipe.
struct Inserted {
    Carried carried;
    Recipe::Record recipe;
};

/// The passage an encoded picture of `format` goes through into `file` to have `inserted` put
/// in it, byte for byte as insert() would. A JPEG holds its metadata before its first scan and
/// a PNG before its first pixel data, so only that head is held, and what follows it only while
/// `inserted` is still being made (it may be, on another thread): the rest goes straight on.
/// Other formats are held whole until the end; a format that holds no metadata passes as it is.
std::unique_ptr<Publish::Passage> inserting(
    QIODevice *file, const QByteArray &format, std::shared_future<Inserted> inserted);

struct Found {
    std::optional<Recipe::Record> recipe; ///< none when the file records none
    QString problem; ///< why the file could not be read; empty when it was
};

/// The recipe the file at `path` records, read from its metadata alone. A link, a folder or
/// anything but a regular file is not opened.
Found recipeOf(const QString &path);

} // namespace FileMetadata
