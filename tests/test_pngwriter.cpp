// SPDX-License-Identifier: GPL-3.0-or-later
// PNG deflated in pieces on several threads, read by every reader at hand as the picture Qt's
// writer gives: Qt's reader, libpng's (which checks every chunk's CRC and the stream's Adler-32),
// Python's zlib and pngcheck; with Qt's chunks around the pixels, the same bytes whatever the
// number of threads, the publisher taking it, and a device's failure told.

#include "core/codecs/pngwriter.h"
#include "core/output/publish.h"
#include "testutils.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <png.h>

#include <atomic>
#include <memory>

namespace {

QByteArray ours(const QImage &image, int threads)
{
    return PngWriter::encode(image, threads);
}

using TestUtils::qtPng;

QImage qtRead(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

struct Chunk {
    QByteArray type;
    QByteArray data;
};

QList<Chunk> chunksOf(const QByteArray &png)
{
    QList<Chunk> chunks;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        chunks.append({ png.mid(at + 4, 4), png.mid(at + 8, length) });
        at += 12 + length;
    }
    return chunks;
}

// Every chunk but the pixels', in order.
QList<QByteArray> frameOf(const QByteArray &png)
{
    QList<QByteArray> frame;
    for (const Chunk &chunk : chunksOf(png))
        if (chunk.type != "IDAT")
            frame << chunk.type + chunk.data;
    return frame;
}

// The zlib stream the IDAT chunks hold between them.
QByteArray pixelStream(const QByteArray &png)
{
    QByteArray stream;
    for (const Chunk &chunk : chunksOf(png))
        if (chunk.type == "IDAT")
            stream += chunk.data;
    return stream;
}

// libpng's own reading, as RGBA; empty with its message on failure.
QByteArray libpngRgba(const QByteArray &png, QSize size, QString *message)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.constData(), size_t(png.size()))) {
        *message = QString::fromLatin1(image.message);
        return QByteArray();
    }
    image.format = PNG_FORMAT_RGBA;
    QByteArray pixels(qsizetype(PNG_IMAGE_SIZE(image)), '\0');
    if (int(image.width) != size.width() || int(image.height) != size.height()
        || !png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        *message = QString::fromLatin1(image.message);
        png_image_free(&image);
        return QByteArray();
    }
    return pixels;
}

QByteArray rgbaOf(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray pixels;
    for (int y = 0; y < rgba.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(rgba.constScanLine(y)), qsizetype(rgba.width()) * 4);
    return pixels;
}

} // namespace

class TestPngWriter : public QObject
{
    Q_OBJECT

private slots:
    void readAsQtsPicture_data()
    {
        QTest::addColumn<QImage>("image");
        QImage tagged = TestUtils::texture(QSize(900, 400), true);
        tagged.setText(QStringLiteral("Description"), QStringLiteral("green room, take 3"));
        tagged.setText(QStringLiteral("Author"), QStringLiteral("Ünal"));
        tagged.setDotsPerMeterX(11811);
        tagged.setDotsPerMeterY(5906);
        tagged.setColorSpace(QColorSpace::AdobeRgb);
        // Rows 2100 wide make pieces of a few dozen rows: the wide ones join several.
        QTest::newRow("RGB, odd size") << TestUtils::texture(QSize(333, 257));
        QTest::newRow("RGBA, odd size") << TestUtils::texture(QSize(333, 257), true);
        QTest::newRow("RGB, many pieces") << TestUtils::texture(QSize(2100, 300));
        QTest::newRow("RGBA, many pieces") << TestUtils::texture(QSize(2100, 300), true);
        QTest::newRow("one row") << TestUtils::texture(QSize(3000, 1));
        QTest::newRow("one column") << TestUtils::texture(QSize(1, 700), true);
        QTest::newRow("one pixel") << TestUtils::texture(QSize(1, 1));
        QTest::newRow("texts, resolution and colour space") << tagged;
    }
    void readAsQtsPicture()
    {
        QFETCH(QImage, image);
        const QByteArray png = ours(image, 4);
        QVERIFY(!png.isEmpty());
        QVERIFY2(png == ours(image, 1), "the bytes depend on the number of threads");
        // Given a few rows at a time, each lot a buffer of its own that is let go once deflated.
        for (const int rows : { 1, 7, 128 }) {
            QByteArray given;
            QBuffer buffer(&given);
            buffer.open(QIODevice::WriteOnly);
            auto held = std::make_shared<std::atomic<int>>(0); // let go of on the writer's threads
            PngWriter::Writer writer(&buffer, image.copy(0, 0, 1, 1), image.size(), 4);
            for (int y = 0; y < image.height(); y += rows) {
                const int count = std::min(rows, image.height() - y);
                const qsizetype stride = image.width() * 4;
                auto *copy = new QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)),
                    image.bytesPerLine() * (count - 1) + stride);
                ++*held;
                const std::shared_ptr<void> keep(copy, [held](void *bytes) {
                    delete static_cast<QByteArray *>(bytes);
                    --*held;
                });
                QVERIFY(writer.write(
                    reinterpret_cast<const uchar *>(copy->constData()), image.bytesPerLine(), count, keep));
            }
            QVERIFY2(writer.finish(), qPrintable(writer.error()));
            QCOMPARE(held->load(), 0);
            QVERIFY2(given == png, qPrintable(QStringLiteral("%1 rows at a time").arg(rows)));
        }
        const QByteArray qt = qtPng(image);

        // Qt's reader: Qt's own picture, with its metadata.
        const QImage read = qtRead(png), expected = qtRead(qt);
        QVERIFY(!read.isNull());
        QCOMPARE(read.format(), expected.format());
        QCOMPARE(TestUtils::firstDifference(read, expected), QString());
        QCOMPARE(read.textKeys(), expected.textKeys());
        for (const QString &key : expected.textKeys())
            QCOMPARE(read.text(key), expected.text(key));
        QCOMPARE(read.dotsPerMeterX(), expected.dotsPerMeterX());
        QCOMPARE(read.colorSpace(), expected.colorSpace());
        // Qt's chunks around the pixels, byte for byte.
        QCOMPARE(frameOf(png), frameOf(qt));

        // libpng checks each chunk's CRC and, through zlib, the stream's Adler-32.
        QString message;
        const QByteArray rgba = libpngRgba(png, image.size(), &message);
        QVERIFY2(!rgba.isEmpty(), qPrintable(message));
        QVERIFY(rgba == rgbaOf(expected));

        TestUtils::Sandbox box;
        const QString file = box.path(QStringLiteral("out.png"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(png);
        }
        const int channels = image.hasAlphaChannel() ? 4 : 3;
        const qint64 inflated = qint64(image.height()) * (1 + qint64(image.width()) * channels);
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) {
            qInfo("python3 is not installed: Python's zlib is not asked");
        } else {
            QFile stream(box.path(QStringLiteral("stream.z")));
            QVERIFY(stream.open(QIODevice::WriteOnly));
            stream.write(pixelStream(png));
            stream.close();
            QProcess python;
            python.start(QStringLiteral("python3"),
                { QStringLiteral("-c"),
                    QStringLiteral(
                        "import sys, zlib; print(len(zlib.decompress(open(sys.argv[1], 'rb').read())))"),
                    stream.fileName() });
            QVERIFY(python.waitForFinished(30000));
            QCOMPARE(python.readAllStandardError(), QByteArray());
            QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray::number(inflated));
        }
        if (QStandardPaths::findExecutable(QStringLiteral("pngcheck")).isEmpty()) {
            qInfo("pngcheck is not installed (make deps installs it)");
        } else {
            QProcess check;
            check.start(QStringLiteral("pngcheck"), { file });
            QVERIFY(check.waitForFinished(30000));
            QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
        }
    }

    // What the publisher writes: this PNG for 32-bit pictures, Qt's own for the rest.
    void publishedThroughIt()
    {
        TestUtils::Sandbox box;
        const QImage cutout = TestUtils::texture(QSize(700, 300), true);
        QCOMPARE(Publish::save(cutout, box.path(QStringLiteral("cutout.PNG"))), QString());
        QVERIFY(TestUtils::fileBytes(box.path(QStringLiteral("cutout.PNG"))) == ours(cutout, 1));
        const QImage grey = TestUtils::texture(QSize(40, 30)).convertToFormat(QImage::Format_Grayscale8);
        bool handled = true;
        QString reason;
        QBuffer none;
        none.open(QIODevice::WriteOnly);
        QVERIFY(!PngWriter::write(grey, &none, 1, &handled, &reason));
        QVERIFY(!handled);
        QVERIFY(none.data().isEmpty());
        QCOMPARE(Publish::save(grey, box.path(QStringLiteral("grey.png"))), QString());
        QVERIFY(TestUtils::fileBytes(box.path(QStringLiteral("grey.png"))) == qtPng(grey));
    }

    // A device that fills up midway fails the picture with its own reason, wherever it stops.
    void deviceFailureIsTold()
    {
        const QImage image = TestUtils::texture(QSize(2100, 300), true);
        const QByteArray whole = ours(image, 4);
        for (const qint64 limit : { qint64(0), qint64(40), whole.size() / 2, whole.size() - 1 }) {
            TestUtils::ShortDevice device(limit);
            bool handled = false;
            QString reason;
            QVERIFY(!PngWriter::write(image, &device, 4, &handled, &reason));
            QVERIFY(handled);
            QCOMPARE(reason, QStringLiteral("No space left on device"));
        }
    }
};

QTEST_GUILESS_MAIN(TestPngWriter)
#include "test_pngwriter.moc"
