// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Photos as cameras and phones write them, made here: HEIC and AVIF through libheif's encoders,
// and DNG files whose TIFF tags are written out by hand, so every value in them is known.

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <libheif/heif.h>

#include <cmath>
#include <memory>

namespace CameraFixtures {

/// The sRGB encoding of a linear value in [0, 1], as 0..255.
inline int srgb(double linear)
{
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// ---- DNG ----------------------------------------------------------------------------------

constexpr int DngBlack = 512;
constexpr int DngWhite = 16383;

/// A little-endian TIFF directory under construction: entries in tag order, values that do not
/// fit an entry placed after it.
class TiffDirectory
{
public:
    enum Type { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SRational = 10 };

    void add(int tag, Type type, const QList<qint64> &values) { m_entries.append({ tag, type, values, {} }); }
    void ascii(int tag, const QByteArray &text)
    {
        QByteArray z = text + '\0';
        QList<qint64> bytes;
        for (char c : z)
            bytes << uchar(c);
        m_entries.append({ tag, Ascii, bytes, {} });
    }
    /// Rationals as numerator, denominator pairs.
    void rationals(int tag, Type type, const QList<qint64> &pairs)
    {
        m_entries.append({ tag, type, pairs, {} });
    }

    /// Writes the directory at the end of `out` (word aligned); entries whose tag is in
    /// `patchTags` get their first value replaced later through patch(). Returns its offset.
    qint64 writeTo(QByteArray &out, qint64 next = 0)
    {
        std::sort(
            m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
        if (out.size() % 2)
            out += '\0';
        const qint64 start = out.size();
        const qint64 dataStart = start + 2 + 12 * m_entries.size() + 4;
        QByteArray dir, data;
        put16(dir, int(m_entries.size()));
        for (const Entry &e : m_entries) {
            const int unit = e.type == Short ? 2 : (e.type == Long ? 4 : (e.type >= Rational ? 8 : 1));
            const int count = e.type >= Rational ? int(e.values.size() / 2) : int(e.values.size());
            QByteArray value;
            for (int i = 0; i < e.values.size(); ++i) {
                if (unit == 1)
                    value += char(e.values[i]);
                else if (unit == 2)
                    put16(value, int(e.values[i]));
                else
                    put32(value, quint32(e.values[i]));
            }
            put16(dir, e.tag);
            put16(dir, e.type);
            put32(dir, quint32(count));
            if (value.size() <= 4) {
                value.resize(4, '\0');
                dir += value;
            } else {
                if (data.size() % 2)
                    data += '\0';
                put32(dir, quint32(dataStart + data.size()));
                data += value;
            }
        }
        put32(dir, quint32(next));
        out += dir + data;
        return start;
    }

    static void put16(QByteArray &out, int v)
    {
        out += char(v & 0xff);
        out += char((v >> 8) & 0xff);
    }
    static void put32(QByteArray &out, quint32 v)
    {
        put16(out, int(v & 0xffff));
        put16(out, int(v >> 16));
    }

private:
    struct Entry {
        int tag;
        Type type;
        QList<qint64> values;
        QByteArray unused;
    };
    QList<Entry> m_entries;
};

struct Dng {
    /// The scene in linear light, 0..255 a channel; the sensor sees it through an RGGB mosaic.
    QImage scene;
    int orientation = 1; ///< the TIFF orientation tag
    /// A JPEG put in as the camera's preview, or none.
    QByteArray previewJpeg;
    QSize previewSize;
    /// Overrides the declared size (the data stays the scene's), for a lying header.
    QSize declared;
    /// Instead of the Bayer data: a lossy DNG (linear RGB in one JPEG tile) holding these bytes.
    QByteArray lossyJpeg;
    /// The colours listed in the CFA pattern: 4 for the 2 x 2 repeat; more make a bad file.
    int cfaEntries = 4;
    /// False leaves out the tags that name a camera (Make, Model, the DNG version).
    bool namesCamera = true;
    QByteArray make = "Vellumo";
    QByteArray model = "Test Camera";
};

/// A DNG of 16-bit uncompressed Bayer data whose camera space is linear sRGB (its colour matrix
/// is sRGB's), neutral white balance, black 512 and white 16383: developed, a linear value v
/// comes out as srgb(v / 255).
inline QByteArray dng(const Dng &fixture)
{
    const QImage scene = fixture.scene.convertToFormat(QImage::Format_RGB32);
    const int w = scene.width(), h = scene.height();
    const QSize declared = fixture.declared.isValid() ? fixture.declared : scene.size();
    QByteArray raw = fixture.lossyJpeg;
    raw.reserve(qsizetype(w) * h * 2);
    for (int y = 0; y < h && fixture.lossyJpeg.isEmpty(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(scene.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = line[x];
            const int site = (y % 2) * 2 + (x % 2); // R G / G B
            const int v = site == 0 ? qRed(p) : (site == 3 ? qBlue(p) : qGreen(p));
            TiffDirectory::put16(raw, DngBlack + (v * (DngWhite - DngBlack) + 127) / 255);
        }
    }

    // sRGB's XYZ -> linear RGB matrix, as the camera's ColorMatrix1, in 1/10000ths.
    const QList<qint64> matrix { 32405, 10000, -15371, 10000, -4985, 10000, -9693, 10000, 18760, 10000, 416,
        10000, 556, 10000, -2040, 10000, 10572, 10000 };
    const auto rawTags = [&](TiffDirectory &d, qint64 stripOffset) {
        if (!fixture.lossyJpeg.isEmpty()) {
            d.add(254, TiffDirectory::Long, { 0 });
            d.add(256, TiffDirectory::Long, { declared.width() });
            d.add(257, TiffDirectory::Long, { declared.height() });
            d.add(258, TiffDirectory::Short, { 8, 8, 8 });
            d.add(259, TiffDirectory::Short, { 34892 });
            d.add(262, TiffDirectory::Short, { 34892 });
            d.add(277, TiffDirectory::Short, { 3 });
            d.add(284, TiffDirectory::Short, { 1 });
            d.add(322, TiffDirectory::Long, { declared.width() });
            d.add(323, TiffDirectory::Long, { declared.height() });
            d.add(324, TiffDirectory::Long, { stripOffset });
            d.add(325, TiffDirectory::Long, { raw.size() });
            d.add(50717, TiffDirectory::Long, { 255 });
            return;
        }
        d.add(254, TiffDirectory::Long, { 0 });
        d.add(256, TiffDirectory::Long, { declared.width() });
        d.add(257, TiffDirectory::Long, { declared.height() });
        d.add(258, TiffDirectory::Short, { 16 });
        d.add(259, TiffDirectory::Short, { 1 });
        d.add(262, TiffDirectory::Short, { 32803 });
        d.add(273, TiffDirectory::Long, { stripOffset });
        d.add(277, TiffDirectory::Short, { 1 });
        d.add(278, TiffDirectory::Long, { declared.height() });
        d.add(279, TiffDirectory::Long, { qint64(w) * h * 2 });
        d.add(284, TiffDirectory::Short, { 1 });
        d.add(33421, TiffDirectory::Short, { 2, 2 });
        QList<qint64> pattern;
        for (int i = 0; i < fixture.cfaEntries; ++i)
            pattern << QList<qint64> { 0, 1, 1, 2 }[i % 4];
        d.add(33422, TiffDirectory::Byte, pattern);
        d.add(50714, TiffDirectory::Long, { DngBlack });
        d.add(50717, TiffDirectory::Long, { DngWhite });
    };
    const auto cameraTags = [&](TiffDirectory &d) {
        d.add(274, TiffDirectory::Short, { fixture.orientation });
        if (!fixture.namesCamera)
            return;
        d.ascii(271, fixture.make);
        d.ascii(272, fixture.model);
        d.add(50706, TiffDirectory::Byte, { 1, 4, 0, 0 });
        d.add(50707, TiffDirectory::Byte, { 1, 1, 0, 0 });
        d.ascii(50708, fixture.make + ' ' + fixture.model);
        d.rationals(50721, TiffDirectory::SRational, matrix);
        d.rationals(50728, TiffDirectory::Rational, { 1, 1, 1, 1, 1, 1 });
        d.add(50778, TiffDirectory::Short, { 21 }); // D65
    };

    // As cameras lay it out: the directories first, then the preview and the raw data. Each
    // layout is built twice, the first time only to learn where the data will start.
    const auto build = [&](qint64 previewOffset, qint64 stripOffset, qint64 *dataStart) {
        QByteArray out("II*\0\x08\0\0\0", 8);
        if (fixture.previewJpeg.isEmpty()) {
            TiffDirectory ifd0;
            rawTags(ifd0, stripOffset);
            cameraTags(ifd0);
            ifd0.writeTo(out);
        } else {
            // The preview's directory first, the raw data's in a sub-directory after it; the
            // sub-directory's place is known once the first is written, which its size is not
            // affected by.
            const auto first = [&](qint64 subAt) {
                TiffDirectory ifd0;
                ifd0.add(254, TiffDirectory::Long, { 1 });
                ifd0.add(256, TiffDirectory::Long, { fixture.previewSize.width() });
                ifd0.add(257, TiffDirectory::Long, { fixture.previewSize.height() });
                ifd0.add(258, TiffDirectory::Short, { 8, 8, 8 });
                ifd0.add(259, TiffDirectory::Short, { 7 });
                ifd0.add(262, TiffDirectory::Short, { 6 });
                ifd0.add(273, TiffDirectory::Long, { previewOffset });
                ifd0.add(277, TiffDirectory::Short, { 3 });
                ifd0.add(278, TiffDirectory::Long, { fixture.previewSize.height() });
                ifd0.add(279, TiffDirectory::Long, { fixture.previewJpeg.size() });
                ifd0.add(330, TiffDirectory::Long, { subAt });
                cameraTags(ifd0);
                return ifd0;
            };
            QByteArray probe = out;
            first(0).writeTo(probe);
            const qint64 subAt = probe.size() + probe.size() % 2;
            first(subAt).writeTo(out);
            TiffDirectory sub;
            rawTags(sub, stripOffset);
            sub.writeTo(out);
        }
        if (out.size() % 2)
            out += '\0';
        *dataStart = out.size();
        return out;
    };
    qint64 dataStart = 0;
    build(0, 0, &dataStart);
    const qint64 previewOffset = dataStart;
    qint64 stripOffset = dataStart + fixture.previewJpeg.size();
    stripOffset += stripOffset % 2;
    QByteArray out = build(previewOffset, stripOffset, &dataStart);
    out += fixture.previewJpeg;
    if (out.size() % 2)
        out += '\0';
    out += raw;
    return out;
}

// ---- HEIF and AVIF ------------------------------------------------------------------------

struct Heif {
    QImage image;
    heif_compression_format compression = heif_compression_HEVC;
    heif_orientation orientation = heif_orientation_normal;
    QByteArray icc; ///< an ICC profile to embed, or none
    int thumbnail = 0; ///< the bounding size of a thumbnail to add, or none
    int quality = 90;
};

inline heif_error writeToArray(heif_context *, const void *data, size_t size, void *userdata)
{
    static_cast<QByteArray *>(userdata)->append(static_cast<const char *>(data), qsizetype(size));
    return { heif_error_Ok, heif_suberror_Unspecified, "ok" };
}

/// `fixture.image` encoded by libheif; an empty array when the encoder is missing or fails.
inline QByteArray heif(const Heif &fixture)
{
    const QImage rgb = fixture.image.convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), fixture.compression, &encoder).code
        != heif_error_Ok)
        return QByteArray();
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder *)> ownedEncoder(encoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder, fixture.quality);
    heif_encoder_set_logging_level(encoder, 0);
    heif_image *image = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
            .code
        != heif_error_Ok)
        return QByteArray();
    const std::unique_ptr<heif_image, void (*)(const heif_image *)> ownedImage(image, heif_image_release);
    heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    if (!fixture.icc.isEmpty())
        heif_image_set_raw_color_profile(image, "prof", fixture.icc.constData(), size_t(fixture.icc.size()));
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options *)> options(
        heif_encoding_options_alloc(), heif_encoding_options_free);
    options->image_orientation = fixture.orientation;
    heif_image_handle *handle = nullptr;
    if (heif_context_encode_image(context.get(), image, encoder, options.get(), &handle).code
        != heif_error_Ok)
        return QByteArray();
    if (fixture.thumbnail > 0)
        heif_context_encode_thumbnail(
            context.get(), image, handle, encoder, options.get(), fixture.thumbnail, nullptr);
    heif_image_handle_release(handle);
    QByteArray out;
    heif_writer writer { 1, writeToArray };
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok)
        return QByteArray();
    return out;
}

// ---- A HEIC laid out as phones write it: a grid of tiles ------------------------------------

namespace Detail {

inline void be16(QByteArray &out, quint32 v)
{
    out += char((v >> 8) & 0xff);
    out += char(v & 0xff);
}
inline void be32(QByteArray &out, quint32 v)
{
    be16(out, v >> 16);
    be16(out, v & 0xffff);
}
inline QByteArray box(const char *type, const QByteArray &payload)
{
    QByteArray out;
    be32(out, quint32(payload.size() + 8));
    return out + QByteArray(type, 4) + payload;
}
inline QByteArray fullBox(const char *type, int version, quint32 flags, const QByteArray &payload)
{
    QByteArray head;
    be32(head, quint32(version) << 24 | flags);
    return box(type, head + payload);
}
// The payload of the first box of `type` found in `file`, searched as bytes (the files searched
// are libheif's own, with one picture in them).
inline QByteArray payloadOf(const QByteArray &file, const char *type)
{
    const qsizetype at = file.indexOf(QByteArray(type, 4));
    if (at < 4)
        return QByteArray();
    const quint32 size = qFromBigEndian<quint32>(file.constData() + at - 4);
    return file.mid(at + 4, qsizetype(size) - 8);
}

} // namespace Detail

/// `image` as a HEIC of `tile` × `tile` HEVC tiles under a 'grid' item, as phones write their
/// photos (libheif here cannot write grids itself: each tile is encoded by libheif on its own and
/// the file around them is put together here). Edge tiles are padded; the grid crops them.
inline QByteArray heifGrid(const QImage &image, int tile = 512, int quality = 90)
{
    using namespace Detail;
    const int columns = (image.width() + tile - 1) / tile;
    const int rows = (image.height() + tile - 1) / tile;
    QList<QByteArray> configs, datas;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            Heif fixture;
            // Padded by repeating the last row and column, as an encoder pads.
            QImage piece = image.copy(c * tile, r * tile, tile, tile);
            const int w = std::min(tile, image.width() - c * tile),
                      h = std::min(tile, image.height() - r * tile);
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x)
                    if (x >= w || y >= h)
                        piece.setPixel(
                            x, y, image.pixel(c * tile + std::min(x, w - 1), r * tile + std::min(y, h - 1)));
            fixture.image = piece;
            fixture.quality = quality;
            const QByteArray single = heif(fixture);
            configs << payloadOf(single, "hvcC");
            datas << payloadOf(single, "mdat");
            if (configs.last().isEmpty() || datas.last().isEmpty())
                return QByteArray();
        }
    const int tiles = rows * columns;
    const quint32 gridId = 1;
    const auto tileId = [](int i) { return quint32(i + 2); };

    QByteArray gridData;
    gridData += char(0); // version
    gridData += char(0); // 16-bit output sizes
    gridData += char(rows - 1);
    gridData += char(columns - 1);
    be16(gridData, quint32(image.width()));
    be16(gridData, quint32(image.height()));

    QByteArray ftyp("heic", 4);
    be32(ftyp, 0);
    ftyp += QByteArray("mif1heic", 8);
    const QByteArray ftypBox = box("ftyp", ftyp);

    QByteArray hdlr;
    be32(hdlr, 0);
    hdlr += QByteArray("pict", 4);
    hdlr += QByteArray(12, '\0');
    hdlr += '\0';
    QByteArray pitm;
    be16(pitm, gridId);
    QByteArray iinf;
    be16(iinf, quint32(tiles + 1));
    const auto infe = [](quint32 id, const char *type, quint32 flags) {
        QByteArray e;
        be16(e, id);
        be16(e, 0);
        e += QByteArray(type, 4);
        e += '\0';
        return fullBox("infe", 2, flags, e);
    };
    iinf += infe(gridId, "grid", 0);
    for (int i = 0; i < tiles; ++i)
        iinf += infe(tileId(i), "hvc1", 1); // hidden: only the grid is a picture to show
    QByteArray dimg;
    be16(dimg, gridId);
    be16(dimg, quint32(tiles));
    for (int i = 0; i < tiles; ++i)
        be16(dimg, tileId(i));
    const QByteArray iref = fullBox("iref", 0, 0, box("dimg", dimg));
    // Properties: 1 = the grid's size, 2 = a tile's size, then each tile's decoder setup.
    QByteArray ispeGrid, ispeTile;
    be32(ispeGrid, quint32(image.width()));
    be32(ispeGrid, quint32(image.height()));
    be32(ispeTile, quint32(tile));
    be32(ispeTile, quint32(tile));
    QByteArray ipco = fullBox("ispe", 0, 0, ispeGrid) + fullBox("ispe", 0, 0, ispeTile);
    for (const QByteArray &config : configs)
        ipco += box("hvcC", config);
    QByteArray ipma;
    be32(ipma, quint32(tiles + 1));
    be16(ipma, gridId);
    ipma += char(1);
    be16(ipma, 1); // 16-bit indices (flags 1): property 1, not essential
    for (int i = 0; i < tiles; ++i) {
        be16(ipma, tileId(i));
        ipma += char(2);
        be16(ipma, 0x8000 | quint32(3 + i)); // its hvcC, essential
        be16(ipma, 2);
    }
    const QByteArray iprp = box("iprp", box("ipco", ipco) + fullBox("ipma", 0, 1, ipma));

    // The item locations point into the media data after the meta box, whose size they do not
    // change: built once to learn the offset, then for real.
    const auto meta = [&](quint32 dataStart) {
        QByteArray iloc;
        iloc += char(0x44); // 4-byte offsets and lengths
        iloc += char(0x00); // no base offset
        be16(iloc, quint32(tiles + 1));
        quint32 at = dataStart;
        const auto extent = [&](quint32 id, quint32 length) {
            be16(iloc, id);
            be16(iloc, 0);
            be16(iloc, 1);
            be32(iloc, at);
            be32(iloc, length);
            at += length;
        };
        extent(gridId, quint32(gridData.size()));
        for (int i = 0; i < tiles; ++i)
            extent(tileId(i), quint32(datas[i].size()));
        return fullBox("meta", 0, 0,
            fullBox("hdlr", 0, 0, hdlr) + fullBox("pitm", 0, 0, pitm) + fullBox("iloc", 0, 0, iloc)
                + fullBox("iinf", 0, 0, iinf) + iref + iprp);
    };
    const quint32 dataStart = quint32(ftypBox.size() + meta(0).size() + 8);
    QByteArray mdat = gridData;
    for (const QByteArray &data : datas)
        mdat += data;
    return ftypBox + meta(dataStart) + box("mdat", mdat);
}

} // namespace CameraFixtures
