// SPDX-License-Identifier: GPL-3.0-or-later
// "Save Image": what is written, where, and what the desktop is asked to show.

#include "windowfixture.h"

#include <QImageReader>

#include <unistd.h>

class TestPublish : public QObject
{
    Q_OBJECT

private slots:
    void emptyListOpensAddDialog();
    void publishesShownPictureAndShowsIt();
    void publishingTwiceReplaces();
    void formatFollowsSuffix_data();
    void formatFollowsSuffix();
    void sourceInOutputFolderIsKept();
    void failedSaveSaysSoAndOpensNothing();
    void oddNamesReachOpenerUnchanged();
    void selectionAfterPublishing();
    void returnKeyPublishes();
};

namespace {
QImage readBack(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

QByteArray formatOf(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.format();
}
} // namespace

void TestPublish::emptyListOpensAddDialog()
{
    WindowFixture fx;
    fx.open();
    fx.clickRow(fx.foregrounds(), 1);
    fx.button("RemoveForeground")->click();
    fx.clickRow(fx.foregrounds(), 0);
    fx.button("RemoveForeground")->click();
    QCOMPARE(fx.foregrounds()->count(), 0);

    fx.nextPick = {fx.box.write(QStringLiteral("p/new.png"), TestUtils::quarters(QSize(20, 20)))};
    fx.button("Run")->click();
    QCOMPARE(fx.pickerCalls.size(), 1);
    QCOMPARE(fx.foregrounds()->count(), 1);
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList());
    QCOMPARE(fx.opened, QStringList());
}

void TestPublish::publishesShownPictureAndShowsIt()
{
    WindowFixture fx;
    // A PNG-named copy so the published file is lossless and can be compared bit for bit.
    const QString source = fx.box.write(QStringLiteral("shoot/portrait.png"), fx.green);
    Dialog &d = fx.open();
    fx.nextPick = {source};
    fx.button("AddForegGround")->click();

    fx.button("Run")->click();
    const QString target = fx.outputDir + QStringLiteral("/portrait.png");
    QCOMPARE(readBack(target), fx.green);
    QCOMPARE(fx.opened, (QStringList{fx.outputDir, target}));

    fx.press(fx.viewPointOver(QPoint(20, 20)));
    const QImage keyed = fx.composite();
    QVERIFY(keyed != fx.green);
    fx.opened.clear();
    fx.button("Run")->click();
    QCOMPARE(readBack(target), keyed);
    QCOMPARE(fx.opened, (QStringList{fx.outputDir, target}));
    // Behind the preview the photo is unkeyed again; the preview still shows the keyed one.
    QCOMPARE(d.foreground(), fx.green);
    QCOMPARE(fx.composite(), keyed);
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList{QStringLiteral("portrait.png")});
}

void TestPublish::publishingTwiceReplaces()
{
    WindowFixture fx;
    fx.open();
    fx.button("Run")->click();
    const QString target = fx.outputDir + QStringLiteral("/1green.JPG");
    const QByteArray first = TestUtils::fileBytes(target);
    QVERIFY(!first.isEmpty());
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    fx.button("Run")->click();
    QVERIFY(TestUtils::fileBytes(target) != first);
    QCOMPARE(formatOf(target), QByteArray("jpeg"));
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList{QStringLiteral("1green.JPG")});
}

void TestPublish::formatFollowsSuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("portrait.PNG") << "portrait.PNG" << QByteArray("png");
    QTest::newRow("scene.jpeg") << "scene.jpeg" << QByteArray("jpeg");
    QTest::newRow("scan.TIF") << "scan.TIF" << QByteArray("tiff");
    QTest::newRow("old.bmp") << "old.bmp" << QByteArray("bmp");
}

void TestPublish::formatFollowsSuffix()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    WindowFixture fx;
    // The source is a PNG whatever its name says; the published file follows the name.
    const QString source = fx.box.write(QStringLiteral("shoot/") + name, fx.green, "PNG");
    fx.open();
    fx.nextPick = {source};
    fx.button("AddForegGround")->click();
    fx.button("Run")->click();
    QCOMPARE(formatOf(fx.outputDir + QLatin1Char('/') + name), format);
}

void TestPublish::sourceInOutputFolderIsKept()
{
    WindowFixture fx;
    const QString source = fx.box.write(QStringLiteral("Documents/Vellumo/mine.png"), fx.green);
    const QByteArray original = TestUtils::fileBytes(source);
    fx.open();
    fx.nextPick = {source};
    fx.button("AddForegGround")->click();
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    const QImage keyed = fx.composite();
    fx.button("Run")->click();

    QCOMPARE(TestUtils::fileBytes(source), original);
    const QString beside = fx.outputDir + QStringLiteral("/mine-keyed.png");
    QCOMPARE(readBack(beside), keyed);
    QCOMPARE(fx.opened, (QStringList{fx.outputDir, beside}));
}

void TestPublish::failedSaveSaysSoAndOpensNothing()
{
    WindowFixture fx;
    Dialog &d = fx.open();

    // No writer for the name: told, nothing written, nothing opened.
    const QString odd = fx.box.write(QStringLiteral("shoot/photo"), fx.green);
    fx.nextPick = {odd};
    fx.button("AddForegGround")->click();
    fx.button("Run")->click();
    QVERIFY2(d.message().contains(QStringLiteral("photo")), qPrintable(d.message()));
    QCOMPARE(fx.opened, QStringList());
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList());

    // The output folder removed since start-up.
    fx.clickRow(fx.foregrounds(), 0);
    QVERIFY(QDir(fx.outputDir).removeRecursively());
    fx.button("Run")->click();
    QVERIFY2(d.message().contains(QStringLiteral("1green.JPG")), qPrintable(d.message()));
    QCOMPARE(fx.opened, QStringList());

    // A read-only output folder (permissions do not bind root).
    if (::geteuid() != 0) {
        QDir().mkpath(fx.outputDir);
        QFile::setPermissions(fx.outputDir, QFile::ReadOwner | QFile::ExeOwner);
        fx.button("Run")->click();
        QVERIFY(!d.message().isEmpty());
        QCOMPARE(fx.opened, QStringList());
        QFile::setPermissions(fx.outputDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList());
    }
}

void TestPublish::oddNamesReachOpenerUnchanged()
{
    WindowFixture fx;
    const QString name = QStringLiteral("-my \"best\" 'shot'\nfinal.png");
    const QString source = fx.box.write(QStringLiteral("shoot/") + name, fx.green);
    fx.open();
    fx.nextPick = {source};
    fx.button("AddForegGround")->click();
    fx.button("Run")->click();
    const QString target = fx.outputDir + QLatin1Char('/') + name;
    QCOMPARE(fx.opened, (QStringList{fx.outputDir, target}));
    QCOMPARE(readBack(target), fx.green);
}

void TestPublish::selectionAfterPublishing()
{
    WindowFixture fx;
    fx.open();
    fx.clickRow(fx.foregrounds(), 1);
    fx.foregrounds()->item(0)->setSelected(true);
    fx.button("Run")->click();
    QCOMPARE(fx.foregrounds()->currentRow(), 0);
    QCOMPARE(fx.foregrounds()->selectedItems(), QList<QListWidgetItem *>{fx.foregrounds()->item(0)});
    // The current photo stays the one just published.
    QCOMPARE(MyGlobal::CurSelection, fx.appDir + QStringLiteral("/blue1.JPG"));
    QVERIFY(QFile::exists(fx.outputDir + QStringLiteral("/blue1.JPG")));
}

void TestPublish::returnKeyPublishes()
{
    WindowFixture fx;
    fx.open();
    QTest::keyClick(fx.dialog.get(), Qt::Key_Return);
    QVERIFY(QFile::exists(fx.outputDir + QStringLiteral("/1green.JPG")));
    QCOMPARE(fx.opened.size(), 2);
}

QTEST_MAIN(TestPublish)
#include "test_publish.moc"
