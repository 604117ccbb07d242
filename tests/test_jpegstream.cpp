// SPDX-License-Identifier: GPL-3.0-or-later
// The streamed path against the whole-picture one: decoding a JPEG whole, keying it and encoding
// it as JPEG or PNG must give the very bytes that keying it band by band gives, for every layout
// of JPEG and every edge the streamed path takes; what it does not take it leaves alone.
#include "core/base/fit.h"
#include "core/codecs/jpegcodec.h"
#include "core/codecs/photo.h"
#include "core/key/edges.h"
#include "core/key/keying.h"
#include "core/model/jpegstream.h"
#include "core/output/publish.h"
#include "testutils.h"

#include <QBuffer>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTest>

#include <jpeglib.h>

#include <limits>
#include <vector>

namespace {

// A green backdrop lit unevenly with a subject of skin, hair-like stripes and fine texture, so
// the keying, the chroma subsampling and the DCT all have work to do in every band.
QImage scene(QSize size)
{
    // The pixels depend on the size alone, so a test can build the same scene again and get the
    // same JPEG.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Runs from -20 at the left edge to just under 20 at the right. At width 333, x = 332
            // gives 39 - 20 = 19. The top left pixel of the backdrop is therefore (30, 160, 50).
            const int shade = (x * 40) / std::max(1, size.width()) - 20;
            QRgb p = qRgb(40 + shade / 2, 180 + shade, 60 + shade / 2);
            // The subject is a disc round the middle with a third of the height as its radius. A
            // picture one row high has radius 0 and so no subject, while in a tall narrow one the
            // disc spans the full width of the middle rows.
            const int dx = x - size.width() / 2, dy = y - size.height() / 2;
            if (dx * dx + dy * dy < (size.height() / 3) * (size.height() / 3))
                p = ((x / 3 + y) % 7 == 0) ? qRgb(60, 40, 30) : qRgb(210, 160, 130 + (x ^ y) % 20);
            line[x] = p;
        }
    }
    return image;
}

// The defaults describe a baseline 4:2:0 colour JPEG without restart markers or Exif, so a test
// passes {} for that and sets only the members its row is about.
struct Layout {
    int hSample = 2, vSample = 2; ///< the luma's sampling factors: 2, 2 is 4:2:0
    bool grey = false;
    bool progressive = false;
    int restart = 0; ///< MCUs between restart markers
    QByteArray app1; ///< an Exif segment's payload
};

// A JPEG as libjpeg writes it with `layout`, at quality 88.
QByteArray encoded(const QImage &image, const Layout &layout)
{
    jpeg_compress_struct c {};
    jpeg_error_mgr errors {};
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // through it. The standard one ends the process on a fatal error, so a layout libjpeg rejects
    // stops the test program.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and replaces it as it grows, so out and size hold the final
    // values only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(image.width());
    c.image_height = JDIMENSION(image.height());
    // A QRgb lies in memory as blue, green, red and a spare byte on a little-endian machine, so
    // Format_RGB32 rows can go to libjpeg-turbo unconverted.
    c.in_color_space = JCS_EXT_BGRX;
    c.input_components = 4;
    // Reads in_color_space and resets the other parameters, so it comes after the input's
    // description and before each setting below.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 88, TRUE);
    if (layout.grey)
        jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    // Set after the colour space, because jpeg_set_colorspace writes the sampling factors anew.
    // Only component 0 is changed; the chroma components keep 1, 1, so 2, 2 halves the chroma both
    // ways. A grey JPEG gets the same factors on its only component.
    c.comp_info[0].h_samp_factor = layout.hSample;
    c.comp_info[0].v_samp_factor = layout.vSample;
    // Builds the scan script from the components as they are now, so the colour space must already
    // be final.
    if (layout.progressive)
        jpeg_simple_progression(&c);
    c.restart_interval = JDIMENSION(layout.restart);
    // Extra markers may be written only between this call and the first scanline, which is why the
    // Exif segment follows at once.
    jpeg_start_compress(&c, TRUE);
    if (!layout.app1.isEmpty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(layout.app1.constData()),
            unsigned(layout.app1.size()));
    while (c.next_scanline < c.image_height) {
        // libjpeg's row type is not const though the encoder only reads from it, and constScanLine
        // avoids copying the image.
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The buffer outlives the compressor but is the caller's to free, so the bytes are copied out
    // first.
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    free(out);
    return bytes;
}

// An Exif segment that says only the orientation.
QByteArray exifOrientation(int orientation)
{
    // The lengths are spelled out here and below because the pieces contain NULs, at which a plain
    // literal would be cut.
    QByteArray e("Exif\0\0", 6);
    e += QByteArray("II*\0\x08\0\0\0", 8); // little-endian TIFF, first directory at 8
    e += QByteArray("\x01\0", 2); // one entry
    e += QByteArray("\x12\x01\x03\0\x01\0\0\0", 8); // Orientation, SHORT, one value
    // The value field is four bytes wide and a SHORT sits at its start, low byte first, so the
    // orientation is followed by three zero bytes.
    e += char(orientation);
    e += QByteArray("\0\0\0", 3);
    e += QByteArray("\0\0\0\0", 4); // no next directory
    return e;
}

// Uses Qt's writer because encoded() puts in no resolution, text or ICC profile. Setting these on
// the copy leaves the caller's image as it was.
QByteArray qtWritten(const QImage &image)
{
    QImage tagged = image;
    tagged.setDotsPerMeterX(11811);
    tagged.setDotsPerMeterY(11811);
    tagged.setText(QStringLiteral("Description"), QStringLiteral("green room, take 3"));
    tagged.setColorSpace(QColorSpace::AdobeRgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(91);
    writer.write(tagged);
    return bytes;
}

// The whole-picture path and the streamed one both get their fitted background here, so a
// difference in the output bytes cannot come from the fitting. The source's 301 × 199 has other
// proportions than the photos, which makes the fit mode matter.
QImage backgroundFor(QSize size, const QColorSpace &space, Fit::Mode mode)
{
    return Fit::backgroundFor(TestUtils::quarters(QSize(301, 199)), size, space, mode);
}

// Decoded whole, keyed whole, encoded whole: what the batch writes today; on `background` when
// it is given, else on the quarters fitted to the photo.
QByteArray whole(const QByteArray &jpeg, QRgb key, const Edges::Settings &edges, Fit::Mode fit, int quality,
    const QImage &background = QImage(), JpegStream::Output output = JpegStream::Output::Jpeg)
{
    // The cap of 1 << 30 pixels is far above any picture built here, so it refuses none of them.
    const QImage photo = JpegCodec::decode(jpeg, 1 << 30);
    QImage keyed;
    if (photo.isNull()
        || !Edges::key(photo,
            background.isNull() ? backgroundFor(photo.size(), photo.colorSpace(), fit) : background, key,
            keyed, edges))
        return QByteArray();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Publish::encode returns its error as text, empty when it went well. A failure of decoding,
    // keying or encoding gives an empty array, which a caller must tell from a real result before
    // it compares.
    if (!Publish::encode(keyed, output == JpegStream::Output::Png ? "png" : "jpeg", quality, &buffer)
             .isEmpty())
        return QByteArray();
    return bytes;
}

// Runs the streamed path with its usual lead, no separately decoded background and 4 threads. The
// background is made in the callback, once the photo's size and colour space are known.
JpegStream::Result streamed(const QByteArray &jpeg, const JpegStream::Key &key, const Edges::Settings &edges,
    Fit::Mode fit, int quality, QByteArray *bytes, JpegStream::Output output = JpegStream::Output::Jpeg)
{
    QBuffer buffer(bytes);
    buffer.open(QIODevice::WriteOnly);
    return JpegStream::key(
        jpeg, [fit](QSize size, const QColorSpace &space) { return backgroundFor(size, space, fit); }, key,
        edges, quality, &buffer, 1 << 30, JpegStream::AheadRows, nullptr, 4, output);
}

} // namespace

// Lets a Key be a test data column, as refusesBeforeWriting_data needs. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(JpegStream::Key)

class TestJpegStream : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsTheWholePicture_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        const QImage odd = scene(QSize(333, 257));
        // Each layout departs from the default in one respect, so a failing row points at its
        // feature.
        Layout l422, l444, grey, progressive, restarts, upright;
        l422.vSample = 1;
        l444.hSample = l444.vSample = 1;
        grey.grey = true;
        progressive.progressive = true;
        restarts.restart = 3;
        // Orientation 1 means already upright, so the photo is still streamed; leavesAlone covers
        // 2 to 8.
        upright.app1 = exifOrientation(1);
        // With 16 × 16 blocks of 4:2:0, 333 leaves 13 columns over and 257 leaves a single row, so
        // the encoder has to pad both edges.
        QTest::newRow("4:2:0, not a whole number of blocks") << encoded(odd, {});
        QTest::newRow("4:2:2") << encoded(odd, l422);
        QTest::newRow("4:4:4") << encoded(odd, l444);
        QTest::newRow("grey") << encoded(odd, grey);
        QTest::newRow("progressive") << encoded(odd, progressive);
        QTest::newRow("restart markers") << encoded(odd, restarts);
        QTest::newRow("Exif, upright") << encoded(odd, upright);
        QTest::newRow("metadata and an ICC profile") << qtWritten(odd);
        QTest::newRow("taller than many bands") << encoded(scene(QSize(97, 1031)), {});
        QTest::newRow("one row") << encoded(scene(QSize(64, 1)), {});
        QTest::newRow("one column") << encoded(scene(QSize(1, 300)), {});
    }
    void sameBytesAsTheWholePicture()
    {
        QFETCH(QByteArray, jpeg);
        QVERIFY(!jpeg.isEmpty());
        const QImage photo = JpegCodec::decode(jpeg, 1 << 30);
        QVERIFY(!photo.isNull());
        QVERIFY(JpegStream::takes(jpeg, 1 << 30));
        Edges::Settings clean, choked;
        clean.mode = choked.mode = Edges::Mode::Clean;
        choked.choke = Edges::MaxChoke;
        choked.spillWidth = Edges::MaxSpillWidth;
        // A key at low is not known until the last row has been decoded, though the first row's
        // output already depends on it.
        const QPoint corner(0, 0), low(photo.width() / 2, photo.height() - 1);
        struct Case {
            const char *name;
            Edges::Settings edges;
            Fit::Mode fit;
            int quality;
            std::optional<QPoint> at;
        };
        for (const Case &c : { Case { "hard", {}, Fit::Mode::Stretch, -1, corner },
                 Case { "hard, key from the last row", {}, Fit::Mode::Stretch, 90, low },
                 Case { "clean", clean, Fit::Mode::Fill, 95, corner },
                 Case { "clean, widest", choked, Fit::Mode::Stretch, 75, std::nullopt } }) {
            // Read from the whole decode, so the comparison with r.key below also checks that the
            // streamed decode found the same pixel. Without a point the backdrop's own green is
            // given as a colour.
            const QRgb key = c.at ? photo.pixel(*c.at) : qRgb(40, 180, 60);
            // Holds either the point or the colour, not both.
            JpegStream::Key how;
            if (c.at)
                how.at = c.at;
            else
                how.colour = key;
            for (const JpegStream::Output output : { JpegStream::Output::Jpeg, JpegStream::Output::Png }) {
                const QString name = QString::fromLatin1(c.name)
                    + (output == JpegStream::Output::Png ? QStringLiteral(", PNG") : QString());
                QByteArray bytes;
                const JpegStream::Result r = streamed(jpeg, how, c.edges, c.fit, c.quality, &bytes, output);
                // The expected refusal is worked out with the tool's own classification of the
                // colour, so no row has to say which of its cases are refused.
                if (Keying::classify(key) == Keying::KeyClass::Neither) {
                    // A grey photo's own pixel keys nothing; the tool refuses it.
                    QVERIFY2(r.status == JpegStream::Result::Neither, qPrintable(name));
                    QVERIFY(bytes.isEmpty());
                    continue;
                }
                QVERIFY2(r.status == JpegStream::Result::Written, qPrintable(name));
                QCOMPARE(r.key, key);
                const QByteArray expected = whole(jpeg, key, c.edges, c.fit, c.quality, QImage(), output);
                // Without this check, two empty results would pass as equal.
                QVERIFY(!expected.isEmpty());
                QVERIFY2(bytes == expected, qPrintable(name));
            }
        }
    }

    // A photo decoded in parts at once, on decoders of their own, and its background likewise,
    // gives the bytes of one decoder, for every layout; a part that fails fails the photo.
    void partsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        // 1500 rows, so that there is a good number of bands to share out between the threads.
        const QImage tall = scene(QSize(61, 1500));
        Layout l422, l444, grey, progressive, restarts;
        l422.vSample = 1;
        l444.hSample = l444.vSample = 1;
        grey.grey = true;
        progressive.progressive = true;
        restarts.restart = 5;
        QTest::newRow("4:2:0") << encoded(tall, {});
        QTest::newRow("4:2:2") << encoded(tall, l422);
        QTest::newRow("4:4:4") << encoded(tall, l444);
        QTest::newRow("grey") << encoded(tall, grey);
        QTest::newRow("progressive") << encoded(tall, progressive);
        QTest::newRow("restart markers") << encoded(tall, restarts);
        // One row more than 16 full bands, so the last band has a single row and no neighbour
        // below it.
        QTest::newRow("a last band of one row")
            << encoded(scene(QSize(33, 16 * JpegStream::BandRows + 1)), {});
    }
    void partsAtOnce()
    {
        QFETCH(QByteArray, jpeg);
        const QImage photo = JpegCodec::decode(jpeg, 1 << 30);
        QVERIFY(!photo.isNull());
        Layout l444;
        l444.hSample = l444.vSample = 1;
        const QByteArray backdrop = encoded(TestUtils::quarters(photo.size()), l444);
        // The expected bytes are keyed on the backdrop as decoded, not on the quarters it was made
        // from, because JPEG does not give back the exact pixels.
        const QImage decodedBackdrop = JpegCodec::decode(backdrop, 1 << 30);
        Edges::Settings clean;
        clean.mode = Edges::Mode::Clean;
        const QRgb key = qRgb(40, 180, 60);
        // The background comes from the bands in rows, so the callback has no picture to give.
        const auto none = [](QSize, const QColorSpace &) { return QImage(); };
        // As the lead allowed, it puts no limit on how far the photo may be decoded ahead of the
        // background.
        const int all = std::numeric_limits<int>::max();
        // The key given, and taken from the last row, which every band above waits for.
        const QPoint low(0, photo.height() - 1);
        const QRgb lowKey = photo.pixel(low);
        for (const Edges::Settings &edges : { Edges::Settings {}, clean }) {
            for (const JpegStream::Key &how : { JpegStream::Key { key, {} }, JpegStream::Key { {}, low } }) {
                const QRgb used = how.colour ? *how.colour : lowKey;
                // In the grey row, the pixel taken from the photo has equal channels and is no
                // key, while the given green still is one.
                const bool keys = Keying::classify(used) != Keying::KeyClass::Neither;
                for (const JpegStream::Output output :
                    { JpegStream::Output::Jpeg, JpegStream::Output::Png }) {
                    // Worked out once for all the thread counts, since their number must not
                    // change a byte.
                    const QByteArray expected = keys
                        ? whole(jpeg, used, edges, Fit::Mode::Stretch, 90, decodedBackdrop, output)
                        : QByteArray();
                    for (const int threads : { 1, 6, 16 }) {
                        // Each run gets a background decode of its own, started with the same
                        // edges and thread count as the keying that takes its bands.
                        const auto rows = JpegStream::BandDecode::start(backdrop, 1 << 30, edges, threads);
                        QByteArray bytes;
                        QBuffer buffer(&bytes);
                        buffer.open(QIODevice::WriteOnly);
                        const JpegStream::Result r = JpegStream::key(
                            jpeg, none, how, edges, 90, &buffer, 1 << 30, all, rows, threads, output);
                        // Called whatever the result: when the key is refused, the bands are not
                        // used up, and the decode must not be left waiting for a taker.
                        rows->abandon();
                        if (!keys) {
                            // A grey photo's own pixel keys nothing.
                            QCOMPARE(r.status, JpegStream::Result::Neither);
                            QVERIFY(bytes.isEmpty());
                            continue;
                        }
                        QCOMPARE(r.status, JpegStream::Result::Written);
                        QVERIFY2(bytes == expected,
                            qPrintable(QStringLiteral("%1 threads%2")
                                           .arg(threads)
                                           .arg(output == JpegStream::Output::Png ? ", PNG" : "")));
                    }
                }
            }
        }
        // Cut short within the last part, and damaged within the second.
        QByteArray damaged = jpeg;
        // A 0xff byte in the entropy-coded data announces a marker, so 64 in a row break the data
        // off early while the file keeps its length.
        for (qsizetype i = damaged.size() * 3 / 10; i < damaged.size() * 3 / 10 + 64; ++i)
            damaged[i] = char(0xff);
        for (const QByteArray &bad : { jpeg.left(jpeg.size() * 9 / 10), damaged }) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            const JpegStream::Result r = JpegStream::key(
                bad, [&](QSize, const QColorSpace &) { return decodedBackdrop; }, { key, {} }, {}, 90,
                &buffer, 1 << 30, all, nullptr, 16);
            QCOMPARE(r.status, JpegStream::Result::Unreadable);
            // The failure may be reported as missing data or with a text of its own, and either
            // will do, but one of them must be there.
            QVERIFY(r.incomplete || !r.reason.isEmpty());
        }
    }

    // A photo decoded whole in parts at once is the whole decode's picture, pixels and metadata,
    // for every layout; one a single decoder would decode all of, or a part fails, is left to
    // the whole decode.
    void wholeInParts_data() { partsAtOnce_data(); }
    void wholeInParts()
    {
        QFETCH(QByteArray, jpeg);
        const QImage photo = JpegCodec::decode(jpeg, 1 << 30);
        QVERIFY(!photo.isNull());
        // Depends on the row's name in partsAtOnce_data, so the two must be renamed together.
        const bool progressive = QByteArray(QTest::currentDataTag()) == "progressive";
        // With one thread there is nothing to share out, and the null image sends the caller to
        // the whole decode.
        QVERIFY(JpegStream::decodeWhole(jpeg, 1 << 30, 1).isNull());
        for (const int threads : { 6, 16 }) {
            const QImage parts = JpegStream::decodeWhole(jpeg, 1 << 30, threads);
            if (progressive) {
                // Each scan of a progressive JPEG adds to the picture as a whole, so a decoder
                // could not leave out the rows before its part. More threads do not change the
                // answer.
                QVERIFY(parts.isNull());
                continue;
            }
            QCOMPARE(parts.format(), photo.format());
            // Comparing two QImages looks at their size, format and pixels but not at their
            // metadata, so the colour space is compared separately.
            QCOMPARE(parts, photo);
            QCOMPARE(parts.colorSpace(), photo.colorSpace());
        }
        QByteArray damaged = jpeg;
        for (qsizetype i = damaged.size() * 3 / 10; i < damaged.size() * 3 / 10 + 64; ++i)
            damaged[i] = char(0xff);
        for (const QByteArray &bad : { jpeg.left(jpeg.size() * 9 / 10), damaged })
            QVERIFY(JpegStream::decodeWhole(bad, 1 << 30, 16).isNull());
        // Its metadata as the whole decode gives it.
        const QByteArray tagged = qtWritten(scene(QSize(61, 1500)));
        // qtWritten supplies what the fixtures above lack: a resolution, a description and an ICC
        // profile.
        const QImage whole = JpegCodec::decode(tagged, 1 << 30),
                     parts = JpegStream::decodeWhole(tagged, 1 << 30, 16);
        QCOMPARE(parts, whole);
        QCOMPARE(parts.colorSpace(), whole.colorSpace());
        QCOMPARE(parts.dotsPerMeterX(), whole.dotsPerMeterX());
        // Without a key, text() returns all the texts with their keys, so a lost or added one
        // shows.
        QCOMPARE(parts.text(), whole.text());
    }

    // A background decoded band by band beside the photo gives the bytes keying on it whole
    // gives, however far the photo may decode ahead of it.
    void backgroundInBands_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("not a whole number of blocks") << QSize(333, 257);
        QTest::newRow("taller than many bands") << QSize(97, 1031);
        QTest::newRow("one row") << QSize(64, 1);
        // Ends exactly at a band's edge, so there is no shorter last band to close the picture.
        QTest::newRow("exactly two bands") << QSize(40, 2 * JpegStream::BandRows);
    }
    void backgroundInBands()
    {
        QFETCH(QSize, size);
        const QByteArray jpeg = encoded(scene(size), {});
        Layout l444;
        l444.hSample = l444.vSample = 1;
        const QByteArray backdrop = encoded(TestUtils::quarters(size), l444);
        const QImage decodedBackdrop = JpegCodec::decode(backdrop, 1 << 30);
        QVERIFY(!decodedBackdrop.isNull());
        Edges::Settings clean;
        clean.mode = Edges::Mode::Clean;
        clean.choke = Edges::MaxChoke;
        clean.spillWidth = Edges::MaxSpillWidth;
        const QRgb key = qRgb(40, 180, 60);
        for (const Edges::Settings &edges : { Edges::Settings {}, clean }) {
            const QByteArray expected = whole(jpeg, key, edges, Fit::Mode::Stretch, 90, decodedBackdrop);
            QVERIFY(!expected.isEmpty());
            // Runs from a lead of one row through the usual one to no limit. The lead may change
            // when rows are decoded, not what is written.
            for (const int ahead : { 1, JpegStream::AheadRows, std::numeric_limits<int>::max() }) {
                const auto rows = JpegStream::BandDecode::start(backdrop, 1 << 30, edges);
                QVERIFY(rows);
                // The size is known as soon as the decode has started, before a band has been
                // taken. It has to equal the photo's here, because the backdrop is used without
                // fitting.
                QCOMPARE(rows->size(), size);
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                const JpegStream::Result r = JpegStream::key(
                    jpeg, [](QSize, const QColorSpace &) { return QImage(); }, { key, {} }, edges, 90,
                    &buffer, 1 << 30, ahead, rows);
                QCOMPARE(r.status, JpegStream::Result::Written);
                QVERIFY2(bytes == expected, qPrintable(QStringLiteral("ahead %1").arg(ahead)));
                QString reason;
                // Starts as true so that the check below proves finish() cleared it.
                bool incomplete = false, abandoned = true;
                QVERIFY(rows->finish(&reason, &incomplete, &abandoned));
                QVERIFY(!abandoned);
            }
        }
    }

    // The background's bands end with the photo: a photo that stops short gives them up and
    // nothing waits for them; a background that cannot be read stops the photo with its reason.
    void backgroundInBandsEndsEitherWay()
    {
        const QSize size(200, 700);
        const QByteArray jpeg = encoded(scene(size), {});
        const QByteArray backdrop = encoded(TestUtils::quarters(size), {});
        const JpegStream::Key key { qRgb(40, 180, 60), {} };
        const auto none = [](QSize, const QColorSpace &) { return QImage(); };
        {
            // The photo is cut to a third while its background is whole, so the background still
            // has bands that nobody will take.
            const auto rows = JpegStream::BandDecode::start(backdrop, 1 << 30, {});
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            const JpegStream::Result r = JpegStream::key(
                jpeg.left(jpeg.size() / 3), none, key, {}, 90, &buffer, 1 << 30, JpegStream::AheadRows, rows);
            QCOMPARE(r.status, JpegStream::Result::Unreadable);
            QVERIFY(r.incomplete);
            rows->abandon();
            QString reason;
            bool incomplete = false, abandoned = false;
            // Giving up is not a failure: finish() still returns true, and abandoned is what tells
            // this ending from a complete decode.
            QVERIFY(rows->finish(&reason, &incomplete, &abandoned));
            QVERIFY(abandoned);
        }
        {
            // The structure is whole, the entropy-coded data after the first bands is not.
            QByteArray damaged = backdrop;
            // The last two bytes are spared, so the file still closes with its end marker.
            for (qsizetype i = damaged.size() / 2; i < damaged.size() - 2; ++i)
                damaged[i] = char(0xff);
            const auto rows = JpegStream::BandDecode::start(damaged, 1 << 30, {});
            QVERIFY(rows);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            const JpegStream::Result r
                = JpegStream::key(jpeg, none, key, {}, 90, &buffer, 1 << 30, JpegStream::AheadRows, rows);
            QCOMPARE(r.status, JpegStream::Result::Unreadable);
            // The photo is good here, so the reason has to name the background, or the user would
            // go looking at the wrong file.
            QCOMPARE(r.reason, QStringLiteral("the background could not be read"));
            rows->abandon();
            QString reason;
            bool incomplete = false, abandoned = false;
            const bool read = rows->finish(&reason, &incomplete, &abandoned);
            // Both endings are accepted: the decode was given up, or it failed and says why.
            QVERIFY(read ? abandoned : !reason.isEmpty());
        }
        {
            // Nobody takes the bands at all: dropping the decode does not hang.
            const auto rows = JpegStream::BandDecode::start(backdrop, 1 << 30, {});
            QVERIFY(rows);
        }
    }

    // libjpeg short of its memory (JPEGMEM here, as an address-space limit gives it at random)
    // is named as memory by every decode of a JPEG, never as damage: the file is good.
    void libjpegShortOfMemoryIsNotDamage()
    {
        const QSize size(200, 700);
        Layout progressive;
        progressive.progressive = true; // libjpeg keeps the whole picture's coefficients
        // Encoded before the limit is set below, because libjpeg's encoder reads JPEGMEM too and
        // would have to hold the same coefficients.
        const QByteArray jpeg = encoded(scene(size), progressive);
        const JpegStream::Key key { qRgb(40, 180, 60), {} };
        // Returns a picture made in memory, so the photo is the only JPEG this run has to decode.
        const auto background = [](QSize photo, const QColorSpace &) { return TestUtils::quarters(photo); };
        // Shows that the file decodes without the limit, so the failures below can come only from
        // memory.
        QVERIFY(!JpegCodec::decode(jpeg, 1 << 30).isNull());

        qputenv("JPEGMEM", "1"); // a thousand bytes
        // A failed check returns from the slot at once, and without the guard the limit would stay
        // set for the tests that follow.
        const auto unset = qScopeGuard([] { qunsetenv("JPEGMEM"); });
        JpegCodec::Refusal refusal = JpegCodec::Refusal::None;
        QVERIFY(JpegCodec::decode(jpeg, 1 << 30, &refusal).isNull());
        QCOMPARE(refusal, JpegCodec::Refusal::NoMemory);
        QVERIFY(JpegCodec::warningsOf(jpeg).noMemory);

        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const JpegStream::Result r = JpegStream::key(
            jpeg, background, key, {}, 90, &buffer, 1 << 30, JpegStream::AheadRows, nullptr);
        QCOMPARE(r.status, JpegStream::Result::Unreadable);
        QCOMPARE(r.reason, JpegStream::NoMemory);
        // If incomplete were set, a good file would be reported as cut short.
        QVERIFY(!r.incomplete);

        const auto rows = JpegStream::BandDecode::start(jpeg, 1 << 30, {});
        // Starting still works under the limit; the shortage appears when the first band is asked
        // for.
        QVERIFY(rows);
        int from = 0, to = 0;
        QVERIFY(!rows->next(&from, &to));
        QString reason;
        // Both flags start as true, the opposite of what is expected, so finish() must really
        // write them.
        bool incomplete = true, abandoned = true;
        QVERIFY(!rows->finish(&reason, &incomplete, &abandoned));
        QCOMPARE(reason, JpegStream::NoMemory);
        QVERIFY(!incomplete && !abandoned);

        // Qt's reader, which makes the thumbnails, meets the same.
        const Photo::Loaded thumbnail = Photo::thumbnailFromData(jpeg, QSize(50, 175));
        QCOMPARE(thumbnail.reason, Photo::noMemoryFor().reason);
    }

    // What needs the whole picture stays with the whole-picture path, untouched.
    void leavesAlone_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        const QImage odd = scene(QSize(120, 80));
        // These orientations turn or mirror the picture. With 3, a half turn, the first upright
        // row is the last stored one, so the output cannot be made from the top down as the rows
        // arrive.
        for (int orientation = 2; orientation <= 8; ++orientation) {
            Layout turned;
            turned.app1 = exifOrientation(orientation);
            QTest::addRow("Exif orientation %d", orientation) << encoded(odd, turned);
        }
        QTest::newRow("not a JPEG") << QByteArray("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("empty") << QByteArray();
    }
    void leavesAlone()
    {
        QFETCH(QByteArray, jpeg);
        QVERIFY(!JpegStream::takes(jpeg, 1 << 30));
        QByteArray bytes;
        const JpegStream::Result r
            = streamed(jpeg, { qRgb(40, 180, 60), {} }, {}, Fit::Mode::Stretch, -1, &bytes);
        // NotTaken is not an error. With nothing written to the device, the caller can still hand
        // the same photo to the whole-picture path.
        QCOMPARE(r.status, JpegStream::Result::NotTaken);
        QVERIFY(bytes.isEmpty());
    }

    void refusesBeforeWriting_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<JpegStream::Key>("key");
        // Passed as an int, since Key is the only type of JpegStream registered for test data
        // here.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("incomplete");
        const QByteArray jpeg = encoded(scene(QSize(200, 300)), {});
        // The photo is 200 pixels wide, so its columns run from 0 to 199 and 200 is the first one
        // outside.
        QTest::newRow("key outside") << jpeg << JpegStream::Key { {}, QPoint(200, 0) }
                                     << int(JpegStream::Result::Outside) << false;
        // The subject's skin at the middle: neither green nor blue.
        QTest::newRow("key on the subject")
            << jpeg << JpegStream::Key { {}, QPoint(100, 150) } << int(JpegStream::Result::Neither) << false;
        QTest::newRow("cut short") << jpeg.left(jpeg.size() / 2) << JpegStream::Key { qRgb(40, 180, 60), {} }
                                   << int(JpegStream::Result::Unreadable) << true;
        QByteArray damaged = jpeg;
        for (qsizetype i = damaged.size() / 3; i < damaged.size() / 3 + 40; ++i)
            damaged[i] = char(0xff);
        // The end marker makes the file look finished, yet half the rows have no data, so it must
        // still count as incomplete.
        QTest::newRow("cut short with an end marker")
            << jpeg.left(jpeg.size() / 2) + QByteArray("\xff\xd9", 2)
            << JpegStream::Key { qRgb(40, 180, 60), {} } << int(JpegStream::Result::Unreadable) << true;
    }
    void refusesBeforeWriting()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(JpegStream::Key, key);
        QFETCH(int, status);
        QFETCH(bool, incomplete);
        QByteArray bytes;
        const JpegStream::Result r = streamed(jpeg, key, {}, Fit::Mode::Stretch, -1, &bytes);
        QCOMPARE(int(r.status), status);
        QCOMPARE(r.incomplete, incomplete);
        // An unreadable photo may be found out only midway, after some output has been written. A
        // refused key must leave the device empty.
        if (status != int(JpegStream::Result::Unreadable))
            QVERIFY(bytes.isEmpty());
    }

    // A device that refuses bytes midway ends the run with its reason, no hang.
    void writeFailureIsReported()
    {
        // Large enough for the output to pass the device's 20000 bytes; a smaller photo would
        // simply be written.
        const QByteArray jpeg = encoded(scene(QSize(640, 2000)), {});
        struct Full : QBuffer {
            qint64 writeData(const char *data, qint64 len) override
            {
                // Refuses a block as a whole: with 18000 bytes held, 4096 more would make 22096,
                // so nothing of it is stored. The error text is set before the -1, so it is there
                // when the writer asks for the reason.
                if (size() + len > 20000) {
                    setErrorString(QStringLiteral("No space left on device"));
                    return -1;
                }
                return QBuffer::writeData(data, len);
            }
        } device;
        device.open(QIODevice::WriteOnly);
        const JpegStream::Result r = JpegStream::key(
            jpeg,
            [](QSize size, const QColorSpace &space) {
                return backgroundFor(size, space, Fit::Mode::Stretch);
            },
            { qRgb(40, 180, 60), {} }, {}, 90, &device, 1 << 30);
        QCOMPARE(r.status, JpegStream::Result::WriteFailed);
        // The device's own text has to come through unchanged, since it tells the user what went
        // wrong.
        QCOMPARE(r.reason, QStringLiteral("No space left on device"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestJpegStream)
#include "test_jpegstream.moc"
