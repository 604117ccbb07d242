// SPDX-License-Identifier: GPL-3.0-or-later
// MyGlobal's CurSelection, CurSelectionBk and xyClicked are the window's record of what is
// current: they tell what its composition holds and decide nothing.

#include "globals.h"
#include "windowfixture.h"

#include <QFileInfo>
#include <QTest>

class TestWindowRecord : public QObject
{
    Q_OBJECT

private slots:
    void recordTellsWhatTheCompositionHolds();
    void overwrittenRecordDecidesNothing();
};

namespace {
void compareRecord(const Dialog &d)
{
    QCOMPARE(MyGlobal::CurSelection, d.composition().foregroundPath());
    QCOMPARE(MyGlobal::CurSelectionBk, d.composition().backgroundPath());
    QCOMPARE(MyGlobal::xyClicked, d.composition().press());
}
} // namespace

void TestWindowRecord::recordTellsWhatTheCompositionHolds()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    compareRecord(d);
    QVERIFY(!d.composition().press());

    fx.press(fx.viewPointOver(QPoint(20, 20)));
    QVERIFY(d.composition().press());
    compareRecord(d);

    fx.clickRow(fx.backgrounds(), 1);
    QCOMPARE(d.composition().backgroundPath(), fx.appDir + QStringLiteral("/Bkg/b.png"));
    compareRecord(d);

    fx.clickRow(fx.foregrounds(), 1);
    QCOMPARE(d.composition().foregroundPath(), fx.appDir + QStringLiteral("/blue1.JPG"));
    QVERIFY(!d.composition().press());
    compareRecord(d);
}

void TestWindowRecord::overwrittenRecordDecidesNothing()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    const QImage keyedOnA = fx.composite();
    QVERIFY(keyedOnA != fx.green);

    // Someone writes over the record: no press, another foreground, no background.
    MyGlobal::xyClicked.reset();
    MyGlobal::CurSelection = fx.appDir + QStringLiteral("/blue1.JPG");
    MyGlobal::CurSelectionBk.clear();

    // The press the window holds is still repeated against the new background, on the photo
    // the window holds.
    fx.clickRow(fx.backgrounds(), 1);
    QCOMPARE(d.foreground().size(), fx.green.size());
    const QImage keyedOnB = fx.composite();
    QVERIFY(keyedOnB != fx.green);
    QVERIFY(keyedOnB != keyedOnA);

    // And Save writes the photo the window holds, under its name.
    fx.button("Run")->click();
    const QString written = fx.outputDir + QStringLiteral("/1green.JPG");
    QVERIFY2(fx.opened.contains(written), qPrintable(fx.opened.join(QLatin1Char(' '))));
    QVERIFY(QFileInfo::exists(written));
    QVERIFY(!QFileInfo::exists(fx.outputDir + QStringLiteral("/blue1.JPG")));
}

QTEST_MAIN(TestWindowRecord)
#include "test_windowrecord.moc"
