/*
 * Table-driven checks of CommandLine::split. Words are split with shell-like single quotes, double
 * quotes and backslash escapes, with no expansion of variables, globs or operators. Malformed or
 * empty lines must be refused with exact texts. A second test quotes each word with
 * CommandLine::quote, joins them with spaces and requires split to return the same list.
 */
#include "platform/commandline.h"
#include "platform/filenames.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void quotedWordsComeBack_data();
    void quotedWordsComeBack();
};

void tst_CommandLine::split_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("words"); // none: the line is refused
    QTest::addColumn<QString>("refusal"); // in the operator's words, never the library's English
    QTest::newRow("plain words") << u"/opt/tools/import --quiet"_s << QStringList{u"/opt/tools/import"_s, u"--quiet"_s}
                                 << QString();
    QTest::newRow("single quotes, as anyone writes sh -c")
        << u"sh -c 'echo ok > /tmp/q; exit 5'"_s << QStringList{u"sh"_s, u"-c"_s, u"echo ok > /tmp/q; exit 5"_s}
        << QString();
    QTest::newRow("a double-quoted path with spaces, as before")
        << u"\"/opt/my tools/import\" a"_s << QStringList{u"/opt/my tools/import"_s, u"a"_s} << QString();
    QTest::newRow("backslashes quote the next character")
        << u"prog a\\ b \\'c"_s << QStringList{u"prog"_s, u"a b"_s, u"'c"_s} << QString();
    QTest::newRow("no expansion: variables, globs and operators stay as they are")
        << u"prog $HOME *.txt a|b $(date)"_s << QStringList{u"prog"_s, u"$HOME"_s, u"*.txt"_s, u"a|b"_s, u"$(date)"_s}
        << QString();
    QTest::newRow("Japanese words") << u"変換 \"データ 1.csv\""_s << QStringList{u"変換"_s, u"データ 1.csv"_s}
                                    << QString();
    // Both the line and the expected word come through FileNames::decode, so the row holds
    // whatever decode makes of those bytes.
    QTest::newRow("a word in code page 932 bytes")
        << FileNames::decode("prog \x83\x66\x81\x5B") << QStringList{u"prog"_s, FileNames::decode("\x83\x66\x81\x5B")}
        << QString();
    // The refusal quotes the text from the unclosed quote onward, ending in an ellipsis.
    QTest::newRow("unterminated single quote")
        << u"sh -c 'echo ok"_s << QStringList{} << u"コマンドラインの引用符 ' が閉じていません ('echo ok…)"_s;
    QTest::newRow("unterminated double quote, an escaped quote inside")
        << u"prog \"a \\\" b"_s << QStringList{} << u"コマンドラインの引用符 \" が閉じていません (\"a \\\" b…)"_s;
    // The first pair '"' closes normally, so the refusal names only the later 'x.
    QTest::newRow("a double quote inside single quotes does not open")
        << u"prog '\"' 'x"_s << QStringList{} << u"コマンドラインの引用符 ' が閉じていません ('x…)"_s;
    QTest::newRow("a backslash at the end")
        << u"prog a\\"_s << QStringList{} << u"コマンドラインが \\ で終わっています (\\ のあとに文字が要ります)"_s;
    QTest::newRow("empty") << u""_s << QStringList{} << u"コマンドラインが空です"_s;
    QTest::newRow("blanks only") << u"  \t "_s << QStringList{} << u"コマンドラインが空です"_s;
}

void tst_CommandLine::split()
{
    QFETCH(QString, commandLine);
    QFETCH(QStringList, words);
    QFETCH(QString, refusal);
    const Result<QStringList> split = CommandLine::split(commandLine);
    // An empty words column marks a refusal row, so no row can expect a successful split into zero
    // words.
    if (words.isEmpty()) {
        QVERIFY(!split);
        QCOMPARE(split.reason(), refusal);
    } else {
        // On an unexpected refusal, the reason is printed as the failure message.
        QVERIFY2(split, qPrintable(split.reason()));
        QCOMPARE(split.value(), words);
    }
}

void tst_CommandLine::quotedWordsComeBack_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::newRow("quotes and blanks") << QStringList{u"it's"_s, u"a \"b\""_s, u"c\\d"_s, u" "_s};
    // An empty word must survive as a word of its own and must not vanish between the blanks.
    QTest::newRow("an empty word") << QStringList{u"prog"_s, u""_s};
    QTest::newRow("bytes that are not UTF-8") << QStringList{FileNames::decode("caf\xE9"), u"x"_s};
}

void tst_CommandLine::quotedWordsComeBack()
{
    QFETCH(QStringList, words);
    QStringList quoted;
    for (const QString &word : words) {
        quoted.append(CommandLine::quote(word));
    }
    // Quoting must be the inverse of splitting: whatever characters a word holds, quoting it and
    // splitting the joined line gives the same word back.
    QCOMPARE(CommandLine::split(quoted.join(u' ')).value(), words);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
