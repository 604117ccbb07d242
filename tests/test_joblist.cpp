// SPDX-License-Identifier: GPL-3.0-or-later
// Job lists as labs write them (a file of names, NUL-separated names, a CSV from a spreadsheet),
// every fault named by its line, and a list split between tasks.

#include "joblist.h"

#include <QTest>

#include <set>

using Cli::JobList;

// Feeds job lists as bytes to a fresh JobList and checks the public photos, columns and errors it
// ends up with, then checks the arithmetic that splits a list between tasks. A slot ending in
// _data fills the rows that the slot of the same name fetches, so column names and types must
// agree between the two. The folder passed in is what relative names are resolved against, and the
// list's name comes back as the prefix of the error texts. The slots share no state and touch no
// files, so they can run alone or in any order.
class TestJobList : public QObject
{
    Q_OBJECT

private slots:
    void fileLists_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("nul");
        QTest::addColumn<QStringList>("photos");
        QTest::addColumn<QList<int>>("lines");
        QTest::newRow("lines") << QByteArray("a.jpg\nclass/b.jpg\n\n/abs/c.jpg") << false
                               << QStringList { "/lists/a.jpg", "/lists/class/b.jpg", "/abs/c.jpg" }
                               << QList<int> { 1, 2, 4 };
        QTest::newRow("crlf") << QByteArray("a.jpg\r\nb c.jpg\r\n") << false
                              << QStringList { "/lists/a.jpg", "/lists/b c.jpg" } << QList<int> { 1, 2 };
        // The length 14 is needed because a literal with NULs would otherwise end at the first
        // one. "Line" here means the entry's number, and the closing NUL starts no third entry.
        QTest::newRow("nul, a newline in a name")
            << QByteArray("a\nb.jpg\0c.jpg\0", 14) << true
            << QStringList { "/lists/a\nb.jpg", "/lists/c.jpg" } << QList<int> { 1, 2 };
        // A lone 0xe9 is not valid UTF-8. It is expected as the lone surrogate 0xdc00 + 0xe9 =
        // 0xdce9, so the byte is still there to be recovered.
        QTest::newRow("not utf-8") << QByteArray("caf\xe9.jpg\n") << false
                                   << QStringList { QStringLiteral("/lists/caf") + QChar(0xdce9) + ".jpg" }
                                   << QList<int> { 1 };
    }

    void fileLists()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, nul);
        QFETCH(QStringList, photos);
        QFETCH(QList<int>, lines);
        JobList list;
        list.addFiles(bytes, nul, QStringLiteral("list.txt"), QStringLiteral("/lists"));
        QVERIFY(list.errors.isEmpty());
        QStringList got;
        QList<int> gotLines;
        for (const Cli::ListedPhoto &p : list.photos) {
            got << p.photo;
            gotLines << p.line;
            // The root is the list's folder even for a photo given by an absolute path.
            QCOMPARE(p.root, QStringLiteral("/lists"));
        }
        QCOMPARE(got, photos);
        QCOMPARE(gotLines, lines);
    }

    // A spreadsheet's CSV: any letter case in the header, quotes, commas and line breaks in
    // fields, extra columns carried in order, per-row keys and backgrounds.
    void csvRows()
    {
        JobList list;
        // The byte order mark in front must not become part of the first column's name, or no
        // photo column would be found.
        list.addCsv(QByteArray("\xEF\xBB\xBFPhoto,Pupil ID,background,at,key,output,Class\r\n"
                               "p1.jpg,A-1,,,,,4B\r\n"
                               "\"sub dir/p2.jpg\",\"Smith, \"\"Jo\"\"\",/bg/beach.jpg,auto,,,4B\r\n"
                               "\r\n"
                               "p3.jpg,\"two\nlines\",beach.jpg,\"12,34\",,out/p3.png,\r\n"
                               "p4.jpg,B,,,#3cb043,,\n"),
            QStringLiteral("jobs.csv"), QStringLiteral("/lists"));
        QCOMPARE(list.errors, QStringList());
        // Only columns the parser has no use for itself are kept here, and a photo's values match
        // them by index.
        QCOMPARE(list.columns, (QStringList { "Pupil ID", "Class" }));
        // Checked before the indexing below: a failed QCOMPARE leaves the slot, so photos[3] is
        // not reached on a shorter list.
        QCOMPARE(list.photos.size(), size_t(4));
        const Cli::ListedPhoto &p1 = list.photos[0], &p2 = list.photos[1], &p3 = list.photos[2],
                               &p4 = list.photos[3];
        QCOMPARE(p1.photo, QStringLiteral("/lists/p1.jpg"));
        QCOMPARE(p1.values, (QStringList { "A-1", "4B" }));
        // Empty cells leave the options unset, not at a point 0,0 or a black key.
        QVERIFY(!p1.at && !p1.key && !p1.autoKey && p1.background.isEmpty());
        QCOMPARE(p2.photo, QStringLiteral("/lists/sub dir/p2.jpg"));
        QCOMPARE(p2.values.first(), QStringLiteral("Smith, \"Jo\""));
        QCOMPARE(p2.background, QStringLiteral("/bg/beach.jpg"));
        QVERIFY(p2.autoKey);
        QCOMPARE(p2.line, 3);
        QCOMPARE(p3.line, 5); // the blank line 4 is no row; its quoted break makes line 6 part of it
        QCOMPARE(p3.background, QStringLiteral("/lists/beach.jpg"));
        QCOMPARE(p3.at, std::optional<QPoint>(QPoint(12, 34)));
        // Unlike the photo and the background, the output is kept as written, without the list's
        // folder.
        QCOMPARE(p3.output, QStringLiteral("out/p3.png"));
        QCOMPARE(p4.line, 7);
        QCOMPARE(p4.key, std::optional<QRgb>(qRgb(0x3c, 0xb0, 0x43)));
    }

    void csvFaultsNameTheirLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("errors");
        // A header without a photo column gives one error, and the row under it adds none.
        QTest::newRow("no photo column")
            << QByteArray("file,bg\na.jpg,b.jpg\n") << QStringList { "jobs.csv:1: there is no photo column" };
        QTest::newRow("empty") << QByteArray("")
                               << QStringList { "jobs.csv:1: there is no header row (photo,background,...)" };
        // Names are compared without regard to case, and the message quotes the second spelling.
        QTest::newRow("column twice")
            << QByteArray("photo,Photo\n") << QStringList { "jobs.csv:1: the column Photo is there twice" };
        QTest::newRow("bad rows, each named")
            << QByteArray(
                   "photo,at,key\na.jpg,1;2,\nb.jpg,,green\nc.jpg\n,,\nd.jpg,1,2,3\ne.jpg,\"3,4\",00ff00\n")
            << QStringList { "jobs.csv:2: at wants X,Y or auto, not \"1;2\"",
                   "jobs.csv:3: key wants a colour as RRGGBB, not \"green\"",
                   "jobs.csv:4: 1 fields where the header has 3", "jobs.csv:5: the photo is empty",
                   "jobs.csv:6: 4 fields where the header has 3", "jobs.csv:7: give at or key, not both" };
        // The line named is 3, where the quote opens, not the last one, where the input runs out.
        QTest::newRow("quote never closed") << QByteArray("photo\na.jpg\n\"b.jpg\nc.jpg\n")
                                            << QStringList { "jobs.csv:3: a quoted field is never closed" };
    }

    void csvFaultsNameTheirLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, errors);
        JobList list;
        list.addCsv(bytes, QStringLiteral("jobs.csv"), QStringLiteral("/lists"));
        QCOMPARE(list.errors, errors);
    }

    // N tasks given the same list and N key every photo once, in parts as even as can be; a part
    // never changes with the number of photos after it.
    void shardsCoverTheListOnce()
    {
        // 7 photos in 8 parts leave a part empty, 200 divides evenly by 8, and 1001 leaves a
        // remainder for both 3 and 8.
        for (const size_t count : { size_t(0), size_t(1), size_t(7), size_t(200), size_t(1001) }) {
            for (const int parts : { 1, 3, 8 }) {
                // A multiset keeps duplicates, so a photo given to two parts shows up as a count
                // of 2.
                std::multiset<size_t> seen;
                size_t smallest = count, largest = 0;
                for (int k = 0; k < parts; ++k) {
                    const std::vector<size_t> part = Cli::shardOf(count, k, parts);
                    // Separate tasks each work out their own part, so the same arguments must give
                    // the same answer.
                    QCOMPARE(Cli::shardOf(count, k, parts), part);
                    seen.insert(part.begin(), part.end());
                    smallest = std::min(smallest, part.size());
                    largest = std::max(largest, part.size());
                    const std::vector<size_t> longer = Cli::shardOf(count + 5, k, parts);
                    QVERIFY(std::equal(part.begin(), part.end(), longer.begin()));
                }
                // With the total equal to count and each index from 0 to count - 1 seen once, no
                // index out of range can be hidden among them.
                QCOMPARE(seen.size(), count);
                for (size_t i = 0; i < count; ++i)
                    QCOMPARE(seen.count(i), size_t(1));
                // For 1001 photos in 8 parts, the sizes may be only 125 and 126.
                QVERIFY(largest - smallest <= 1 || count == 0);
            }
        }
    }

    void shardArgument_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("first") << "0/8" << true;
        QTest::newRow("last") << "7/8" << true;
        QTest::newRow("one of one") << "0/1" << true;
        // Parts are numbered from 0, so the last of 8 is 7.
        QTest::newRow("past the end") << "8/8" << false;
        QTest::newRow("negative") << "-1/8" << false;
        QTest::newRow("no parts") << "0/0" << false;
        QTest::newRow("not numbers") << "a/b" << false;
        QTest::newRow("no slash") << "3" << false;
    }

    void shardArgument()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QCOMPARE(bool(Cli::parseShard(text)), ok);
    }
};

QTEST_GUILESS_MAIN(TestJobList)
#include "test_joblist.moc"
