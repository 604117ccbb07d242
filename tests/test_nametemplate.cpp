// SPDX-License-Identifier: GPL-3.0-or-later
// --name templates: what each field gives, and names that would leave the output folder.

#include "core/files/nametemplate.h"

#include <QTest>

// Checks both stages of a name template: parse() turns the text into a template against the list's
// column names, and expand() fills it from a NameFields. What is wrong in the text itself is
// refused by parse(), while a name that turns out bad only through its values is refused by
// expand(). Qt Test runs each test once for every row of its _data function.
class TestNameTemplate : public QObject
{
    Q_OBJECT

private slots:
    void expands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem");
        QTest::newRow("stem and ext") << "{stem}.{ext}"
                                      << "P0001.jpg" << QString();
        // Without {ext} in the template the photo's suffix is added at the end.
        QTest::newRow("suffix added") << "{col:pupil}-{stem}"
                                      << "A-17-P0001.jpg" << QString();
        QTest::newRow("folders") << "{dir}/{bg}/{n}"
                                 << "class4/beach/12.jpg" << QString();
        QTest::newRow("column by any case") << "{col:PUPIL}_{stem}.{ext}"
                                            << "A-17_P0001.jpg" << QString();
        // Doubled braces stand for one: {{ gives {, {stem} gives P0001, }} gives }, and then .jpg
        // is added.
        QTest::newRow("braces") << "{{{stem}}}"
                                << "{P0001}.jpg" << QString();
        // The empty column leaves .//P0001.jpg, which is cleaned to P0001.jpg.
        QTest::newRow("empty dir, cleaned") << "./{col:none}/{stem}"
                                            << "P0001.jpg" << QString();
        QTest::newRow("up and out") << "../{stem}" << QString()
                                    << "../P0001.jpg goes up out of the output folder";
        // The text looks harmless; the value ../.. is what leads out, so the check has to be made
        // on the expanded name.
        QTest::newRow("column goes up")
            << "{col:up}/{stem}" << QString() << "../../P0001.jpg goes up out of the output folder";
        QTest::newRow("absolute") << "/tmp/{stem}" << QString()
                                  << "/tmp/P0001.jpg is an absolute path, outside the output folder";
        QTest::newRow("a folder") << "{stem}/{ext}/" << QString() << "\"P0001/jpg/\" names no file";
        // An empty value leaves nothing but the added suffix.
        QTest::newRow("only a suffix") << "{col:none}" << QString() << ".jpg has no name before its suffix";
    }

    void expands()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, problem);
        // Goes by position with f.values below: pupil is A-17, none is empty, up is ../.. .
        const QStringList columns { "pupil", "none", "up" };
        QString why;
        const std::optional<NameTemplate> t = NameTemplate::parse(text, columns, &why);
        // Rows that expect a problem must parse as well, as theirs comes from expand().
        QVERIFY2(t, qPrintable(why));
        NameFields f;
        f.stem = QStringLiteral("P0001");
        f.ext = QStringLiteral("jpg");
        f.bg = QStringLiteral("beach");
        f.dir = QStringLiteral("class4");
        f.n = 12;
        f.values = QStringList { "A-17", "", "../.." };
        QString expandProblem;
        // A refused name comes back empty, with the reason in expandProblem; a good one leaves the
        // reason empty.
        QCOMPARE(t->expand(f, &expandProblem), name);
        QCOMPARE(expandProblem, problem);
    }

    void refusedTemplates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("unknown field")
            << "{name}"
            << "{name} is not a field: use {stem}, {ext}, {bg}, {dir}, {n} or {col:NAME}";
        QTest::newRow("unclosed") << "{stem"
                                  << "a { that is never closed (write {{ for a brace)";
        QTest::newRow("lone close") << "stem}"
                                    << "a } with no { before it (write }} for a brace)";
        QTest::newRow("no such column") << "{col:class}"
                                        << "{col:class}: the list has no column class (it has pupil)";
        QTest::newRow("empty") << ""
                               << "the template is empty";
    }

    // Each refusal must give its exact message, as that is what the user gets to read.
    void refusedTemplates()
    {
        QFETCH(QString, text);
        QFETCH(QString, why);
        QString got;
        QVERIFY(!NameTemplate::parse(text, { "pupil" }, &got));
        QCOMPARE(got, why);
        QString withoutList;
        // The same field is valid when the list has a pupil column. With no columns at all the
        // message asks for a list instead of naming a missing column.
        QVERIFY(!NameTemplate::parse(QStringLiteral("{col:pupil}"), {}, &withoutList));
        QCOMPARE(withoutList, QStringLiteral("{col:pupil} needs a list with that column (--jobs-from)"));
    }
};

QTEST_GUILESS_MAIN(TestNameTemplate)
#include "test_nametemplate.moc"
