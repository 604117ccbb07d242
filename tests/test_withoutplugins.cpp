// SPDX-License-Identifier: GPL-3.0-or-later
// A system without Qt's image plugins (qt6-image-formats-plugins or Qt's own JPEG and GIF
// plugins left out): photos in those formats are refused with the plugin named, at the header
// and at the decode alike, and outputs in them are refused before any work. The formats Qt
// reads itself, and the JPEG header this program writes with libjpeg, still work. A program of
// its own, since Qt finds its plugins once, at the first image read or written.

#include "core/codecs/jpegcodec.h"
#include "core/codecs/photo.h"
#include "core/output/publish.h"
#include "testutils.h"

#include <QCoreApplication>
#include <QTest>

class TestWithoutPlugins : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void photoNeedingAPluginIsRefused_data();
    void photoNeedingAPluginIsRefused();
    void outputNeedingAPluginIsRefused();

private:
    TestUtils::Sandbox m_box;
    QTemporaryDir m_nowhere;
};

void TestWithoutPlugins::initTestCase()
{
    QVERIFY(m_nowhere.isValid());
    QCoreApplication::setLibraryPaths({ m_nowhere.path() });
}

void TestWithoutPlugins::photoNeedingAPluginIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    const QImage photo = TestUtils::backdropPhoto(QSize(40, 30));
    // Written without Qt's writer: the header is this program's own.
    const QByteArray jpeg = JpegCodec::encode(photo, 90);
    QVERIFY(!jpeg.isEmpty());
    m_box.writeBytes(QStringLiteral("photo.jpg"), jpeg);
    // One pixel, its colour table and its picture, by hand.
    m_box.writeBytes(QStringLiteral("photo.gif"),
        QByteArray::fromHex("4749463839610100010080000000000000ffffff2c00000000010001000002024401003b"));
    m_box.write(QStringLiteral("photo.png"), photo); // Qt's own PNG writer

    QTest::newRow("JPEG") << "photo.jpg"
                          << "it is a JPEG image, and the Qt plugin that reads those is not installed";
    QTest::newRow("GIF") << "photo.gif"
                         << "it is a GIF image, and the Qt plugin that reads those is not installed";
    QTest::newRow("PNG, read by Qt itself") << "photo.png" << QString();
}

void TestWithoutPlugins::photoNeedingAPluginIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QString path = m_box.path(name);
    const Photo::Loaded loaded = Photo::load(path);
    QCOMPARE(loaded.reason, reason);
    QCOMPARE(loaded.ok(), reason.isEmpty());
    // The batch's way in: the head is judged before the file is read whole.
    const Photo::Checked checked = Photo::check(path);
    QCOMPARE(checked.refusal.reason, reason);
    if (checked.ok())
        QCOMPARE(Photo::decode(checked).image, loaded.image);
    // And from memory, without the file checks.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(Photo::loadFromData(file.readAll()).reason, reason);
}

void TestWithoutPlugins::outputNeedingAPluginIsRefused()
{
    QString reason;
    QVERIFY(Publish::formatFor(QStringLiteral("out.jpg"), &reason).isEmpty());
    QCOMPARE(reason, QStringLiteral("there is no image writer for .jpg files"));
    QVERIFY(Publish::formatFor(QStringLiteral("out.JPEG"), &reason).isEmpty());
    QCOMPARE(reason, QStringLiteral("there is no image writer for .jpeg files"));
    QCOMPARE(Publish::formatFor(QStringLiteral("out.png"), &reason), QByteArray("png"));
}

QTEST_GUILESS_MAIN(TestWithoutPlugins)
#include "test_withoutplugins.moc"
