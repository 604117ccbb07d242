// SPDX-License-Identifier: GPL-3.0-or-later
// What the image libraries say while a photo is read or written: kept for the caller on the
// thread that asked, passed on from every other thread, and libtiff's own lines among them.

#include "core/files/messages.h"
#include "testutils.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>

#include <mutex>
#include <thread>

namespace {

// What reached the handler installed before the first LibraryMessages.
std::mutex g_passedMutex;
QStringList g_passed;
QtMessageHandler g_qtestHandler = nullptr;

void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        const std::lock_guard<std::mutex> lock(g_passedMutex);
        g_passed << message;
    }
    if (g_qtestHandler)
        g_qtestHandler(type, context, message);
}

QStringList passed()
{
    const std::lock_guard<std::mutex> lock(g_passedMutex);
    return g_passed;
}

QByteArray tiffBytes(const QImage &image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.write(image);
    return buffer.data();
}

} // namespace

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void keepsThisThreadsMessages();
    void passesOtherThreadsMessages();
    void innerScopeKeepsItsOwn();
    void mentionsMemory_data();
    void mentionsMemory();
    void tiffLinesAreKeptToo();
};

void TestMessages::initTestCase()
{
    // Before any LibraryMessages exists, so it takes this handler as the one to pass on to.
    g_qtestHandler = qInstallMessageHandler(record);
}

void TestMessages::init()
{
    const std::lock_guard<std::mutex> lock(g_passedMutex);
    g_passed.clear();
}

void TestMessages::keepsThisThreadsMessages()
{
    {
        LibraryMessages messages;
        qWarning("libpng error: Could not write");
        qDebug("libjpeg: %d extraneous bytes", 3);
        QCOMPARE(messages.lines(),
            (QStringList { QStringLiteral("libpng error: Could not write"),
                QStringLiteral("libjpeg: 3 extraneous bytes") }));
        QVERIFY(passed().isEmpty());
    }
    // Once it is gone, messages go where they went before.
    qWarning("after");
    QCOMPARE(passed(), QStringList { QStringLiteral("after") });
}

void TestMessages::passesOtherThreadsMessages()
{
    LibraryMessages messages;
    std::thread other([] { qWarning("from another thread"); });
    other.join();
    QVERIFY(messages.lines().isEmpty());
    QCOMPARE(passed(), QStringList { QStringLiteral("from another thread") });

    // Another thread's own LibraryMessages keeps its lines apart from this one's.
    QStringList kept;
    std::thread decoder([&kept] {
        LibraryMessages inThread;
        qWarning("decoder line");
        kept = inThread.lines();
    });
    decoder.join();
    QCOMPARE(kept, QStringList { QStringLiteral("decoder line") });
    QVERIFY(messages.lines().isEmpty());
}

void TestMessages::innerScopeKeepsItsOwn()
{
    LibraryMessages outer;
    qWarning("one");
    {
        LibraryMessages inner;
        qWarning("two");
        QCOMPARE(inner.lines(), QStringList { QStringLiteral("two") });
    }
    qWarning("three");
    QCOMPARE(outer.lines(), (QStringList { QStringLiteral("one"), QStringLiteral("three") }));
    QVERIFY(passed().isEmpty());
}

void TestMessages::mentionsMemory_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("memory");
    QTest::newRow("libjpeg") << QStringList { "Insufficient memory (case 4)" } << true;
    QTest::newRow("Qt's allocation limit, after another line") << QStringList { "Corrupt JPEG data",
        "QImageIOHandler: Rejecting image as it exceeds the current allocation "
        "limit of 256 megabytes; out of MEMORY" } << true;
    QTest::newRow("damaged, not memory")
        << QStringList { "Corrupt JPEG data: premature end of data segment" } << false;
    QTest::newRow("nothing said") << QStringList {} << false;
}

void TestMessages::mentionsMemory()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, memory);
    LibraryMessages messages;
    for (const QString &line : lines)
        qWarning("%s", qPrintable(line));
    QCOMPARE(messages.mentionMemory(), memory);
}

// libtiff prints to standard error unless its handlers are set; routed, a damaged TIFF's lines
// come to the caller like any other library's.
void TestMessages::tiffLinesAreKeptToo()
{
    const QByteArray whole = tiffBytes(TestUtils::quarters(QSize(64, 48)));
    QVERIFY(!whole.isEmpty());
    // Reading a whole one loads the plugin and with it libtiff, which routeTiff() looks for.
    QVERIFY(!QImage::fromData(whole, "tiff").isNull());
    LibraryMessages::routeTiff();

    const QByteArray cut = whole.left(whole.size() / 2);
    LibraryMessages messages;
    QImage image;
    image.loadFromData(cut, "tiff");
    // libtiff names the function that failed ("TIFFReadDirectory: ...").
    bool fromTiff = false;
    for (const QString &line : messages.lines())
        fromTiff = fromTiff || line.startsWith(QLatin1String("TIFF"));
    QVERIFY2(fromTiff, qPrintable(messages.lines().join(QLatin1Char('|'))));
    QVERIFY(passed().isEmpty());
}

QTEST_GUILESS_MAIN(TestMessages)
#include "test_messages.moc"
