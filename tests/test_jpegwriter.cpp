// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG encoded in bands on several threads against one encoder's file (libjpeg-turbo's
// whole-picture call): the same pixels for every sampling and shape, the same header with the
// restart interval added, a restart marker between bands, the same bytes whatever the number
// of threads, and a device's failure told. And both writers, JPEG and PNG, in a vellumo-key
// that the system gives fewer threads than it asks for.

#include "core/codecs/jpegcodec.h"
#include "core/codecs/jpegwriter.h"
#include "testutils.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QTest>

#include <turbojpeg.h>

#include <memory>

Q_DECLARE_METATYPE(JpegWriter::Sampling)

namespace {

using JpegWriter::Sampling;

int tjSampling(Sampling sampling)
{
    switch (sampling) {
    case Sampling::Yuv420:
        return TJSAMP_420;
    case Sampling::Yuv422:
        return TJSAMP_422;
    case Sampling::Yuv444:
        return TJSAMP_444;
    case Sampling::Grey:
        break;
    }
    return TJSAMP_GRAY;
}

struct TjFree {
    void operator()(void *handle) const { tjDestroy(handle); }
};

// One encoder's file: TurboJPEG's whole-picture call, with the accurate DCT.
QByteArray oneEncoder(const QImage &image, Sampling sampling, int quality)
{
    const std::unique_ptr<void, TjFree> handle(tjInitCompress());
    unsigned char *out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
            TJPF_BGRX, &out, &size, tjSampling(sampling), quality, TJFLAG_ACCURATEDCT)
        != 0)
        return QByteArray();
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    tjFree(out);
    return bytes;
}

QByteArray decodedPixels(const QByteArray &jpeg, QSize size)
{
    const std::unique_ptr<void, TjFree> handle(tjInitDecompress());
    QByteArray pixels(qsizetype(size.width()) * size.height() * 4, '\0');
    if (tjDecompress2(handle.get(), reinterpret_cast<const unsigned char *>(jpeg.constData()),
            static_cast<unsigned long>(jpeg.size()), reinterpret_cast<unsigned char *>(pixels.data()),
            size.width(), 0, size.height(), TJPF_BGRX, 0)
        != 0)
        return QByteArray();
    return pixels;
}

// Where the tables begin: after the start of image and the markers before them.
qsizetype tablesAt(const QByteArray &jpeg)
{
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at + 1]) >= 0xE0 && uchar(jpeg[at + 1]) <= 0xFE)
        at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
    return at;
}

// The segments from the tables to the end of the scan's header, and where the data begins.
QByteArray headerOf(const QByteArray &jpeg, qsizetype *dataAt)
{
    qsizetype at = tablesAt(jpeg);
    while (at + 4 <= jpeg.size()) {
        const int marker = uchar(jpeg[at + 1]);
        at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
        if (marker == 0xDA)
            break;
    }
    *dataAt = at;
    return jpeg.left(at);
}

// The restart markers in the data, in order (their numbers, 0 to 7).
QList<int> restarts(const QByteArray &jpeg, qsizetype from)
{
    QList<int> found;
    for (qsizetype at = from; at + 1 < jpeg.size(); ++at)
        if (uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) >= 0xD0 && uchar(jpeg[at + 1]) <= 0xD7)
            found << uchar(jpeg[at + 1]) - 0xD0;
    return found;
}

QByteArray banded(const QImage &image, const QByteArray &head, Sampling sampling, int quality, int threads)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    JpegWriter::Writer writer(&buffer, head, image.size(), quality, sampling, threads);
    if (!writer.write(image.constBits(), image.bytesPerLine(), image.height()) || !writer.finish())
        return QByteArray();
    return bytes;
}

// A pids cgroup of its own (version 1 or 2) that holds at most `tasks` threads: a process
// started through run() cannot have more. Invalid where the machine has none to make (not
// root, no pids controller).
class TaskLimit
{
public:
    explicit TaskLimit(int tasks)
    {
        for (const QString &root :
            { QStringLiteral("/sys/fs/cgroup/pids"), QStringLiteral("/sys/fs/cgroup") }) {
            if (root.endsWith(QLatin1String("cgroup"))) {
                QFile controllers(root + QStringLiteral("/cgroup.controllers"));
                if (!controllers.open(QIODevice::ReadOnly) || !controllers.readAll().contains("pids"))
                    continue;
            }
            const QString path
                = root + QStringLiteral("/vellumo-test-%1").arg(QCoreApplication::applicationPid());
            if (!QDir().mkdir(path))
                continue;
            QFile max(path + QStringLiteral("/pids.max"));
            if (max.open(QIODevice::WriteOnly) && max.write(QByteArray::number(tasks)) > 0 && max.flush()) {
                m_path = path;
                return;
            }
            QDir().rmdir(path);
        }
    }
    ~TaskLimit()
    {
        if (!m_path.isEmpty())
            QDir().rmdir(m_path);
    }
    bool isValid() const { return !m_path.isEmpty(); }

    /// Runs vellumo-key with `args` in the group; its exit code, -1 when it did not end in time.
    int run(const QStringList &args, QByteArray *err) const
    {
        QProcess p;
        p.start(QStringLiteral("sh"),
            QStringList { QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\" && exec \"$@\""),
                m_path + QStringLiteral("/cgroup.procs"), QStringLiteral(VELLUMO_KEY_BINARY) }
                + args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QString m_path;
};

} // namespace

class TestJpegWriter : public QObject
{
    Q_OBJECT

private slots:
    void samePixelsAsOneEncoder_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<Sampling>("sampling");
        const QList<QPair<const char *, Sampling>> samplings { { "4:2:0", Sampling::Yuv420 },
            { "4:2:2", Sampling::Yuv422 }, { "4:4:4", Sampling::Yuv444 }, { "grey", Sampling::Grey } };
        for (const auto &[name, sampling] : samplings) {
            // Not a whole number of blocks; eleven bands, so the markers' numbers wrap; one row;
            // one column; bands that end where the picture does; rows wide enough for short bands.
            for (const auto &[shape, size] : QList<QPair<const char *, QSize>> {
                     { "odd size", QSize(333, 257) }, { "tall", QSize(97, 1400) },
                     { "one row", QSize(700, 1) }, { "one column", QSize(1, 300) },
                     { "whole bands", QSize(48, 256) }, { "wide", QSize(4500, 130) } })
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(name, shape))) << size << sampling;
        }
    }
    void samePixelsAsOneEncoder()
    {
        QFETCH(QSize, size);
        QFETCH(Sampling, sampling);
        const QImage image = TestUtils::texture(size);
        const QByteArray serial = oneEncoder(image, sampling, 90);
        QVERIFY(!serial.isEmpty());
        const QByteArray head = serial.left(tablesAt(serial));
        const QByteArray ours = banded(image, head, sampling, 90, 4);
        QVERIFY(!ours.isEmpty());
        QVERIFY2(ours == banded(image, head, sampling, 90, 1), "the bytes depend on the number of threads");

        const QByteArray expected = decodedPixels(serial, size);
        QVERIFY(!expected.isEmpty());
        QVERIFY2(decodedPixels(ours, size) == expected, "the bands decode to other pixels");

        const int rows = JpegWriter::bandRows(size.width(), sampling);
        const int bands = (size.height() + rows - 1) / rows;
        if (bands == 1) {
            QVERIFY2(ours == serial, "a picture of one band is not one encoder's file");
            return;
        }
        // The same header but for the restart interval, one marker between each two bands.
        qsizetype ourData = 0, serialData = 0;
        QByteArray header = headerOf(ours, &ourData);
        const qsizetype interval = header.indexOf(QByteArray("\xFF\xDD\x00\x04", 4));
        QVERIFY(interval > 0);
        header.remove(interval, 6);
        QVERIFY(header == headerOf(serial, &serialData));
        QList<int> expectedMarkers;
        for (int i = 0; i + 1 < bands; ++i)
            expectedMarkers << i % 8;
        QCOMPARE(restarts(ours, ourData), expectedMarkers);
        QVERIFY(ours.endsWith("\xFF\xD9"));
    }

    // What the publisher writes: Qt's header, and Qt's pixels however many bands.
    void qtsPixelsInBands()
    {
        QImage image = TestUtils::texture(QSize(1203, 700));
        image.setText(QStringLiteral("Description"), QStringLiteral("green room, take 3"));
        image.setDotsPerMeterX(11811);
        image.setDotsPerMeterY(11811);
        image.setColorSpace(QColorSpace::AdobeRgb);
        QByteArray qt;
        {
            QBuffer buffer(&qt);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setQuality(90);
            QVERIFY(writer.write(image));
        }
        const QByteArray ours = JpegCodec::encode(image, 90, 3);
        QVERIFY(!ours.isEmpty());
        QVERIFY(ours.left(tablesAt(ours)) == qt.left(tablesAt(qt)));
        QVERIFY(restarts(ours, tablesAt(ours)).size() > 1);
        const QImage decoded = JpegCodec::decode(ours, 1 << 30);
        QCOMPARE(TestUtils::firstDifference(decoded, JpegCodec::decode(qt, 1 << 30)), QString());
        QCOMPARE(decoded.colorSpace(), image.colorSpace());
        QCOMPARE(decoded.text(QStringLiteral("Description")), image.text(QStringLiteral("Description")));
        QVERIFY(ours == JpegCodec::encode(image, 90, 1));
    }

    void fewerThreadsThanAsked();

    // A device that fills up midway fails the picture with its own reason, wherever it stops.
    void deviceFailureIsTold()
    {
        const QImage image = TestUtils::texture(QSize(900, 1200));
        const QByteArray whole = JpegCodec::encode(image, 90, 4);
        QVERIFY(!whole.isEmpty());
        for (const qint64 limit : { qint64(0), qint64(100), whole.size() / 2, whole.size() - 1 }) {
            TestUtils::ShortDevice device(limit);
            bool handled = false;
            QString reason;
            QVERIFY(!JpegCodec::write(image, 90, &device, 4, &handled, &reason));
            QVERIFY(handled);
            QCOMPARE(reason, QStringLiteral("No space left on device"));
        }
        TestUtils::ShortDevice roomy(whole.size());
        bool handled = false;
        QString reason;
        QVERIFY(JpegCodec::write(image, 90, &roomy, 4, &handled, &reason));
    }

    // A picture taller than a JPEG frame can say is refused, never written with its height cut.
    void tooTallIsRefused()
    {
        const QImage tall = TestUtils::texture(QSize(2, 70000));
        QVERIFY(JpegCodec::encode(tall, 90, 4).isEmpty()); // left to Qt's writer, which refuses it
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        JpegWriter::Writer writer(&buffer, QByteArray("\xFF\xD8", 2), tall.size(), 90, Sampling::Yuv420, 4);
        QVERIFY(!writer.write(tall.constBits(), tall.bytesPerLine(), tall.height()));
        QCOMPARE(writer.failure(), JpegWriter::Failure::Library);
        QVERIFY(buffer.data().isEmpty());
    }
};

// Asked for 8 threads where the system gives fewer, the writers encode on those they get, or on
// the one writing, and write the bytes they write on 8; where so few are left that the photo
// cannot be keyed, it fails with a reason, and never hangs.
void TestJpegWriter::fewerThreadsThanAsked()
{
    TestUtils::Sandbox box;
    const QString photo
        = box.write(QStringLiteral("photo.jpg"), TestUtils::backdropPhoto(QSize(2000, 1500)), "JPEG");
    const QString background
        = box.write(QStringLiteral("background.jpg"), TestUtils::quarters(QSize(2000, 1500)), "JPEG");
    for (const QString &name : { QStringLiteral("out.jpg"), QStringLiteral("out.png") }) {
        const QStringList args { QStringLiteral("--jobs"), QStringLiteral("8"),
            QStringLiteral("--background"), background, QStringLiteral("--at"), QStringLiteral("5,5"),
            QStringLiteral("--force"), QStringLiteral("--quiet"), photo, QStringLiteral("-o") };
        QCOMPARE(
            QProcess::execute(QStringLiteral(VELLUMO_KEY_BINARY), args + QStringList { box.path(name) }), 0);
        const QByteArray expected = TestUtils::fileBytes(box.path(name));
        QVERIFY(!expected.isEmpty());
        for (const int tasks : { 8, 3 }) {
            const TaskLimit limit(tasks);
            if (!limit.isValid())
                QSKIP("no pids cgroup can be made here (it needs root and the pids controller)");
            const QString out = box.path(QStringLiteral("limited-") + name);
            QFile::remove(out);
            QByteArray err;
            const int code = limit.run(args + QStringList { out }, &err);
            QVERIFY2(code >= 0, qPrintable(QStringLiteral("hung or crashed with %1 tasks").arg(tasks)));
            if (code == 0) {
                QVERIFY2(TestUtils::fileBytes(out) == expected, qPrintable(name));
            } else {
                QVERIFY2(tasks < 8, err.constData());
                QVERIFY(err.startsWith("cannot key ") || err.startsWith("vellumo-key: cannot start"));
                QVERIFY(!QFile::exists(out));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestJpegWriter)
#include "test_jpegwriter.moc"
