/*
 * Checks WildcardPattern, which matches a file name against a pattern of * and ? under one of two
 * dialects, Home and Posix. Each case runs on a QString and through matchesUtf8 on its UTF-8
 * bytes, so the two paths must agree. The matches cases hold under both dialects, and
 * dialectsDiffer lists where the dialects part. bytesThatAreNotUtf8 feeds raw bytes and checks
 * that FileNames::decode and encode carry them through a QString and back unchanged.
 */
#include "platform/filenames.h"
#include "platform/wildcard.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_Wildcard : public QObject {
    Q_OBJECT
private slots:
    void matches_data();
    void matches();
    void dialectsDiffer_data();
    void dialectsDiffer();
    void bytesThatAreNotUtf8_data();
    void bytesThatAreNotUtf8();
};

void tst_Wildcard::matches_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");

    // Matching ignores case and must cover the whole name.
    QTest::newRow("extension, other case") << "*.txt"
                                           << "Report.TXT" << true;
    QTest::newRow("extension must end the name") << "*.txt"
                                                 << "a.txt.bak" << false;
    QTest::newRow("question mark is one character") << "a?c"
                                                    << "abc" << true;
    QTest::newRow("question mark is not zero characters") << "a?c"
                                                          << "ac" << false;
    QTest::newRow("question mark is not two characters") << "a?c"
                                                         << "abbc" << false;
    QTest::newRow("star alone") << "*"
                                << "anything" << true;
    QTest::newRow("star dot star without a dot") << "*.*"
                                                 << "README" << true;
    QTest::newRow("stars in the middle") << "a*b*c"
                                         << "aXXbYYc" << true;
    QTest::newRow("stars need their letters") << "a*b*c"
                                              << "aXXbYY" << false;
    // Against aab, the star first takes nothing: a matches, then b meets the second a and fails.
    // So the star must take one character, after which ab matches.
    QTest::newRow("star needs backtracking") << "*ab"
                                             << "aab" << true;
    QTest::newRow("exact name") << "order.csv"
                                << "ORDER.CSV" << true;
    QTest::newRow("exact name, longer") << "order.csv"
                                        << "order.csv2" << false;
    // Case folding reaches beyond ASCII, covering full-width letters and characters outside the
    // BMP, yet é is not folded to e.
    QTest::newRow("Japanese name") << u"受注*.csv"_s << u"受注0001.CSV"_s << true;
    QTest::newRow("half-width katakana") << u"ﾃｽﾄ?.txt"_s << u"ﾃｽﾄ1.txt"_s << true;
    QTest::newRow("full-width letters fold") << u"ＡＢ*"_s << u"ａｂc"_s << true;
    QTest::newRow("non-ASCII pattern, ASCII name") << u"é*"_s << "e.txt" << false;
    // ? counts code points: the emoji is two UTF-16 units in the QString, yet it is one character.
    QTest::newRow("a character outside the BMP is one character") << "?.txt" << u"😀.txt"_s << true;
    QTest::newRow("outside the BMP, case folded") << u"𐐀*"_s << u"𐐨x"_s << true;
    // A pattern with a folder part never matches a bare name, even where its last part would.
    QTest::newRow("folder part matches nothing") << "in/*.txt"
                                                 << "a.txt" << false;
    QTest::newRow("folder part, even with star dot star") << "in/*.*"
                                                          << "a.txt" << false;
}

void tst_Wildcard::matches()
{
    // The same under both rules.
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    for (const auto dialect : {WildcardPattern::Dialect::Home, WildcardPattern::Dialect::Posix}) {
        const WildcardPattern wildcard(pattern, dialect);
        QCOMPARE(wildcard.matches(name), expected);
        QCOMPARE(wildcard.matchesUtf8(name.toUtf8()), expected);
    }
}

void tst_Wildcard::dialectsDiffer_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("home");
    QTest::addColumn<bool>("posix");
    // "?" before a dot or at the end matches nothing, and the rest of its run with it.
    QTest::newRow("run of ? before a dot, fewer characters") << "ABC?????.DAT"
                                                             << "abc12.dat" << true << false;
    QTest::newRow("run of ? before a dot, none") << "ABC?????.DAT"
                                                 << "ABC.DAT" << true << false;
    QTest::newRow("run of ? before a dot, too many") << "ABC?????.DAT"
                                                     << "ABC123456.DAT" << false << false;
    QTest::newRow("run of ? at the end, fewer") << "data??"
                                                << "data1" << true << false;
    QTest::newRow("run of ? at the end, exactly") << "data??"
                                                  << "data12" << true << true;
    QTest::newRow("? does not take a dot") << "a?b"
                                           << "a.b" << false << true;
    QTest::newRow("? never skips before a letter") << "a??c"
                                                   << "abc" << false << false;
    // A "." before "*", "?" or the end matches a dot or the end of the name.
    QTest::newRow("dot star, no extension") << "README.*"
                                            << "README" << true << false;
    QTest::newRow("trailing dot, no extension") << "*."
                                                << "noext" << true << false;
    // The trailing dot of *. must meet the end of the name or a dot with nothing after it, so a
    // name with an extension fails in both dialects.
    QTest::newRow("trailing dot, an extension") << "*."
                                                << "a.txt" << false << false;
    QTest::newRow("dot ?, no extension") << "*.?"
                                         << "noext" << true << false;
    QTest::newRow("dot ?, a short extension") << "*.??"
                                              << "x.gz" << true << true;
    QTest::newRow("dot ?, a long extension") << "*.??"
                                             << "x.htm" << false << false;
    // A "*" before a "." never takes the name's last dot.
    QTest::newRow("several dots, the last extension") << "*.gz"
                                                      << "a.tar.gz" << true << true;
    // a.tar.gz fails *.tar under Posix too, since the name must end with .tar.
    QTest::newRow("several dots, an earlier extension") << "*.tar"
                                                        << "a.tar.gz" << false << false;
    QTest::newRow("star dot in the middle") << "*.tar.*"
                                            << "a.b.tar.gz" << true << true;
    // A star may match nothing, so .txt alone fits *.txt.
    QTest::newRow("a name that is only an extension") << "*.txt"
                                                      << ".txt" << true << true;
    QTest::newRow("no short names") << "*.htm"
                                    << "x.html" << false << false;
    QTest::newRow("five ? take five characters without a dot only") << "?????"
                                                                    << "a.b.c" << false << true;
    QTest::newRow("five ? take fewer") << "?????"
                                       << "abc" << true << false;
}

void tst_Wildcard::dialectsDiffer()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, home);
    QFETCH(bool, posix);
    const WildcardPattern homeRules(pattern, WildcardPattern::Dialect::Home);
    const WildcardPattern posixRules(pattern, WildcardPattern::Dialect::Posix);
    QCOMPARE(homeRules.matches(name), home);
    QCOMPARE(homeRules.matchesUtf8(name.toUtf8()), home);
    // Home is also checked on the upper-cased name.
    QCOMPARE(homeRules.matches(name.toUpper()), home);
    QCOMPARE(posixRules.matches(name), posix);
    QCOMPARE(posixRules.matchesUtf8(name.toUtf8()), posix);
}

void tst_Wildcard::bytesThatAreNotUtf8_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("expected");
    // A byte that is not part of valid UTF-8 counts as one character, and it is not the letter
    // Latin-1 gives it, so é.txt does not match.
    QTest::newRow("Latin-1 byte, question mark") << "?.txt" << QByteArray("\xE9.txt") << true;
    QTest::newRow("Latin-1 byte, star") << "*.txt" << QByteArray("caf\xE9.txt") << true;
    QTest::newRow("Latin-1 byte is not the letter it means") << u"é.txt"_s << QByteArray("\xE9.txt") << false;
    QTest::newRow("code page 932 name: two bytes, two characters") << "??.csv" << QByteArray("\x8E\xF3.csv") << true;
    QTest::newRow("code page 932 name: not one") << "?.csv" << QByteArray("\x8E\xF3.csv") << false;
    // An unfinished multi-byte sequence is not one character, so a? fails.
    QTest::newRow("a cut-off UTF-8 sequence") << "a?" << QByteArray("a\xE3\x81") << false;
    // ? also takes a control character such as a newline.
    QTest::newRow("a newline is a character") << "a?b" << QByteArray("a\nb") << true;
    // Found by fuzzing: the second half of this character lies in the escape range.
    QTest::newRow("a zero-width no-break space after bytes that are not UTF-8")
        << "????" << QByteArray("\xA2\xBB\xA1\xEF\xBB\xBF") << true;
    // A valid four-byte character must stay one character even though part of its UTF-16 form
    // falls in the range decode uses for stray bytes.
    QTest::newRow("a character whose low surrogate looks escaped") << "?" << QByteArray("\xF0\x9F\xB3\x98") << true;
}

void tst_Wildcard::bytesThatAreNotUtf8()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, name);
    QFETCH(bool, expected);
    const WildcardPattern wildcard(pattern);
    // Matching the bytes and matching the decoded QString must agree, and encode must give back
    // the very same bytes, so no name changes on the way through a QString.
    QCOMPARE(wildcard.matchesUtf8(name), expected);
    QCOMPARE(wildcard.matches(FileNames::decode(name)), expected);
    QCOMPARE(FileNames::encode(FileNames::decode(name)), name);
}

QTEST_GUILESS_MAIN(tst_Wildcard)
#include "tst_wildcard.moc"
