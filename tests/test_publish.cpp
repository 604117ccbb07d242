// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing a picture (core/output/publish): the writer its name's ending picks, and a save that
// replaces the older file whole or leaves it as it was, saying why.
#include "core/output/publish.h"
#include "testutils.h"

#include <QImageReader>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using TestUtils::Sandbox;

class TestPublish : public QObject
{
    Q_OBJECT

private slots:
    void formatFollowsSuffix_data();
    void formatFollowsSuffix();
    void saveReplacesAtomicallyAndReportsFailure();
};

void TestPublish::formatFollowsSuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("upper-case JPG") << "IMG_0001.JPG" << QByteArray("jpg");
    QTest::newRow("jpeg") << "scene.jpeg" << QByteArray("jpeg");
    QTest::newRow("PNG") << "portrait.PNG" << QByteArray("png");
    QTest::newRow("tif") << "scan.TIF" << QByteArray("tif");
    QTest::newRow("bmp") << "a.bmp" << QByteArray("bmp");
    QTest::newRow("no suffix") << "photo" << QByteArray();
    QTest::newRow("no writer") << "movie.gif2" << QByteArray();
}

void TestPublish::formatFollowsSuffix()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QString reason;
    QCOMPARE(Publish::formatFor(name, &reason), format);
    QCOMPARE(reason.isEmpty(), !format.isEmpty());
}

void TestPublish::saveReplacesAtomicallyAndReportsFailure()
{
    Sandbox box;
    const QImage first = TestUtils::backdropPhoto(QSize(40, 30));
    const QImage second = TestUtils::quarters(QSize(40, 30));
    const QString target = box.path(QStringLiteral("photo.png"));

    QCOMPARE(Publish::save(first, target), QString());
    QCOMPARE(Publish::save(second, target), QString());
    QCOMPARE(QImage(target).convertToFormat(QImage::Format_RGB32), second);
    QCOMPARE(QDir(box.path()).entryList(QDir::Files), QStringList { QStringLiteral("photo.png") });

    // Written as the suffix says, whatever its case.
    const QString jpeg = box.path(QStringLiteral("scene.JPEG"));
    QCOMPARE(Publish::save(first, jpeg), QString());
    QImageReader reader(jpeg);
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), QByteArray("jpeg"));

    // Told not to replace, the older file stays and the save says why.
    const QByteArray kept = TestUtils::fileBytes(target);
    Publish::SaveOptions keep;
    keep.replace = false;
    QCOMPARE(Publish::save(first, target, keep), QStringLiteral("it already exists"));
    QVERIFY(TestUtils::fileBytes(target) == kept);
    // A replaced picture keeps who may read it.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    QCOMPARE(Publish::save(first, target), QString());
    struct stat st {
    };
    QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0640));

    QVERIFY(!Publish::save(first, box.path(QStringLiteral("nosuffix"))).isEmpty());
    QVERIFY(!QFile::exists(box.path(QStringLiteral("nosuffix"))));
    QVERIFY(!Publish::save(first, box.path(QStringLiteral("gone/photo.png"))).isEmpty());

    if (::geteuid() != 0) {
        // A read-only folder: the earlier picture stays whole.
        QVERIFY(QFile::setPermissions(box.path(), QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(!Publish::save(first, target).isEmpty());
        QFile::setPermissions(box.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QImage(target).convertToFormat(QImage::Format_RGB32), first);
    }
}

QTEST_GUILESS_MAIN(TestPublish)
#include "test_publish.moc"
