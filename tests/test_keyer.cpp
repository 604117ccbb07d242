// SPDX-License-Identifier: GPL-3.0-or-later
// The one choice of keyer: keying, the cutout, the subject laid on a canvas and the matte each
// come from the keyer the settings name, with its settings, and from no other.
#include "core/base/fit.h"
#include "core/key/cutout.h"
#include "core/key/keyer.h"
#include "testutils.h"

#include <QTest>

class TestKeyer : public QObject
{
    Q_OBJECT

private slots:
    void eachPictureComesFromTheKeyerChosen_data();
    void eachPictureComesFromTheKeyerChosen();
};

void TestKeyer::eachPictureComesFromTheKeyerChosen_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("edges");
    QTest::newRow("the rule, hard edges") << int(Keyer::Kind::Rule) << int(Edges::Mode::Hard);
    QTest::newRow("the rule, clean edges") << int(Keyer::Kind::Rule) << int(Edges::Mode::Clean);
    QTest::newRow("the soft keyer") << int(Keyer::Kind::Soft) << int(Edges::Mode::Hard);
}

void TestKeyer::eachPictureComesFromTheKeyerChosen()
{
    QFETCH(int, kind);
    QFETCH(int, edges);

    Keyer keyer;
    keyer.kind = Keyer::Kind(kind);
    keyer.edges.mode = Edges::Mode(edges);
    keyer.edges.spillWidth = 3;
    keyer.soft.tolerance = 70;
    const QImage photo = TestUtils::backdropPhoto(QSize(64, 48));
    const QImage background = Fit::stretchBackground(TestUtils::quarters(QSize(40, 40)), photo.size());
    const QRgb key = photo.pixel(3, 3);

    QImage keyed, expected;
    QVERIFY(keyer.key(photo, background, key, keyed));
    if (keyer.isSoft())
        QVERIFY(Soft::key(photo, background, key, expected, keyer.soft));
    else
        QVERIFY(Edges::key(photo, background, key, expected, keyer.edges));
    QCOMPARE(TestUtils::firstDifference(keyed, expected), QString());

    const QImage cutout = keyer.cutout(photo, key);
    QCOMPARE(cutout,
        keyer.isSoft() ? Soft::cutout(photo, key, keyer.soft) : Cutout::rule(photo, key, keyer.edges));
    QCOMPARE(keyer.subject(photo, key),
        keyer.isSoft() ? cutout : Cutout::rulePremultiplied(photo, key, keyer.edges));

    // The matte is grey as masks are drawn, the cutout's alpha: white on the subject, black where
    // the cutout is clear.
    const QImage matte = keyer.matte(photo, key);
    QCOMPARE(matte.format(), QImage::Format_Grayscale8);
    if (keyer.isSoft()) {
        QImage share = Soft::matte(photo, key, keyer.soft);
        share.invertPixels();
        QCOMPARE(matte, share);
    }
    for (const QPoint at : { QPoint(3, 3), QPoint(32, 24), QPoint(20, 14), QPoint(63, 0) })
        QCOMPARE(int(matte.constScanLine(at.y())[at.x()]), qAlpha(cutout.pixel(at)));
    QCOMPARE(qGray(matte.pixel(3, 3)), 0);
    QCOMPARE(qGray(matte.pixel(32, 24)), 255);
}

QTEST_GUILESS_MAIN(TestKeyer)
#include "test_keyer.moc"
