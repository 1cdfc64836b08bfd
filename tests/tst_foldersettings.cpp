/*
 * Tests how the folder and tuning keys in the [Center] section of a configuration file are read
 * and saved, using a file inside a temporary directory. Each read test writes raw CRLF bytes and
 * calls GetInitInfo, with either a real IniProfileFile or a FakeProfileFile that injects failures,
 * then compares the FolderSettings fields. Save tests call SaveInitInfo and compare the file's
 * bytes. Several read tests then save new folders through the same profile and check that the
 * other keys' lines survive. All tests share m_dir, so each one removes or rewrites the file
 * first.
 */
#include "config/foldersettings.h"
#include "platform/cp932.h"
#include "support/fakes.h"
#include "support/testfolders.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// These are the values the read tests expect in the search and work folders when the file or the
// key is absent.
const QString kSearchDefault = u"C:\\Program File\\ZEZERU\\xxxxxx.attach"_s;
const QString kWorkDefault = u"C:\\remove"_s;

} // namespace

class tst_FolderSettings : public QObject {
    Q_OBJECT
private slots:
    void readsBothFolders_data();
    void readsBothFolders();
    void missingFileIsNotCreated();
    void readsTheNumberKeys_data();
    void readsTheNumberKeys();
    void readsTheRetryKeys_data();
    void readsTheRetryKeys();
    void failedReadKeepsWhatWasNotRead();
    void saveWritesBothKeys();
    void saveThenReadRoundTrip_data();
    void saveThenReadRoundTrip();
    void saveRefusesFoldersOutsideTheCodePage();
    void saveReportsAFailedWrite();

private:
    // There is one directory for the whole test object, so a file written by one test is still
    // present in the next unless it is removed or overwritten.
    QTemporaryDir m_dir;
    // This is the path the code under test computes, so the tests touch the same file that
    // GetInitInfo and SaveInitInfo use.
    QString iniPath() const { return configurationFilePath(m_dir.path()); }
};

void tst_FolderSettings::readsBothFolders_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("work");

    QTest::newRow("no file") << QByteArray() << kSearchDefault << kWorkDefault;
    QTest::newRow("both keys") << QByteArray("[Center]\r\nserch=/in\r\nremove=/work\r\n") << "/in"
                               << "/work";
    // An empty value is read as an empty string and is not replaced by the default; only a missing
    // key falls back.
    QTest::newRow("empty search key, default work") << QByteArray("[Center]\r\nserch=\r\n") << "" << kWorkDefault;
    QTest::newRow("other sections only") << QByteArray("[Other]\r\nserch=/in\r\n") << kSearchDefault << kWorkDefault;
    // Section and key names match regardless of case.
    QTest::newRow("capitals") << QByteArray("[CENTER]\r\nSERCH=/in\r\nREMOVE=/work\r\n") << "/in"
                              << "/work";
    // Blanks around the value are dropped and one surrounding pair of double or single quotes is
    // removed, but blanks inside the quotes are kept.
    QTest::newRow("blanks and quotes") << QByteArray("[Center]\r\nserch = \"  /in box  \" \r\nremove='/w'\r\n")
                                       << "/in box"
                                       << "/w";
    QTest::newRow("tabs inside quotes stay")
        << QByteArray("[Center]\r\nserch=\"\t/in\t\"\r\n") << "\t/in\t" << kWorkDefault;
    // Values longer than 127 characters are cut, so 130 'a's read back as 127.
    QTest::newRow("130 characters cut to 127")
        << QByteArray("[Center]\r\nserch=" + QByteArray(130, 'a') + "\r\n") << QString(127, u'a') << kWorkDefault;
    // The second key is read in full after a long first one, which shows that the cut applies to
    // each value on its own.
    QTest::newRow("long first value, short second")
        << QByteArray("[Center]\r\nserch=" + QByteArray(100, 'a') + "\r\nremove=b\r\n") << QString(100, u'a') << "b";
    // The file holds code page 932 bytes produced by Cp932::encode, and reading must decode them
    // back to the same kanji and half-width katakana text.
    QTest::newRow("Japanese folders") << QByteArray("[Center]\r\nserch=" + Cp932::encode(u"/受信"_s).value()
                                                    + "\r\nremove=" + Cp932::encode(u"/ｼｭｳﾘ"_s).value() + "\r\n")
                                      << u"/受信"_s << u"/ｼｭｳﾘ"_s;
}

void tst_FolderSettings::readsBothFolders()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, search);
    QFETCH(QString, work);
    // Removing the file first keeps the "no file" row independent of whatever earlier rows wrote
    // to the shared directory.
    QFile::remove(iniPath());
    if (!content.isEmpty()) {
        TestFolders::writeFile(iniPath(), content);
    }
    FolderSettings settings;
    IniProfileFile profile;
    QVERIFY(GetInitInfo(settings, profile, m_dir.path()).ok());
    QCOMPARE(settings.SearchFolder, search);
    QCOMPARE(settings.WorkFolder, work);
}

void tst_FolderSettings::readsTheNumberKeys_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<int>>("values"); // settle, maxprograms, programtimeout, posix wildcards
    // With no key, the defaults are 2 settle seconds, 32 programs, no timeout and the non-POSIX
    // wildcard dialect.
    QTest::newRow("no key") << QByteArray("[Center]\r\nserch=/in\r\n") << QList<int>{2, 32, 0, 0};
    QTest::newRow("five seconds") << QByteArray("[Center]\r\nsettle=5\r\n") << QList<int>{5, 32, 0, 0};
    QTest::newRow("turned off") << QByteArray("[Center]\r\nsettle = 0\r\n") << QList<int>{0, 32, 0, 0};
    // Text and negative numbers fall back to the default rather than keeping the bad value.
    QTest::newRow("not a number") << QByteArray("[Center]\r\nsettle=soon\r\n") << QList<int>{2, 32, 0, 0};
    QTest::newRow("negative") << QByteArray("[Center]\r\nsettle=-3\r\n") << QList<int>{2, 32, 0, 0};
    QTest::newRow("in another section") << QByteArray("[Other]\r\nsettle=9\r\n") << QList<int>{2, 32, 0, 0};
    QTest::newRow("four programs at once, ten minutes each")
        << QByteArray("[Center]\r\nmaxprograms=4\r\nprogramtimeout=600\r\n") << QList<int>{2, 4, 600, 0};
    // Zero is accepted for maxprograms, unlike a negative number.
    QTest::newRow("no limit on programs") << QByteArray("[Center]\r\nmaxprograms=0\r\n") << QList<int>{2, 0, 0, 0};
    QTest::newRow("limits that are not numbers")
        << QByteArray("[Center]\r\nmaxprograms=many\r\nprogramtimeout=-5\r\n") << QList<int>{2, 32, 0, 0};
    QTest::newRow("a Unix glob's wildcards")
        << QByteArray("[Center]\r\nwildcards=posix\r\n") << QList<int>{2, 32, 0, 1};
    // The dialect name is matched after trimming and ignoring case, and any other name gives the
    // non-POSIX dialect.
    QTest::newRow("wildcards in capitals")
        << QByteArray("[Center]\r\nwildcards = POSIX \r\n") << QList<int>{2, 32, 0, 1};
    QTest::newRow("wildcards of no known kind")
        << QByteArray("[Center]\r\nwildcards=unix\r\n") << QList<int>{2, 32, 0, 0};
}

void tst_FolderSettings::readsTheRetryKeys_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("failed");
    // The defaults are no retries, a 30-second delay and an empty failed folder.
    QTest::newRow("off by default") << QByteArray("[Center]\r\nserch=/in\r\n") << 0 << 30 << QString();
    QTest::newRow("three tries, ten seconds first")
        << QByteArray("[Center]\r\nretries=3\r\nretrydelay=10\r\n") << 3 << 10 << QString();
    QTest::newRow("at once") << QByteArray("[Center]\r\nretries=1\r\nretrydelay=0\r\n") << 1 << 0 << QString();
    QTest::newRow("not numbers") << QByteArray("[Center]\r\nretries=often\r\nretrydelay=-1\r\n") << 0 << 30
                                 << QString();
    QTest::newRow("a folder for failed files")
        << QByteArray("[Center]\r\nfailed= /srv/failed \r\n") << 0 << 30 << u"/srv/failed"_s;
    QTest::newRow("a metrics file, and no failed folder")
        << QByteArray("[Center]\r\nmetrics= /var/lib/node/fenlow.prom \r\n") << 0 << 30 << QString();
    QTest::newRow("the watch on") << QByteArray("[Center]\r\nwatch=1\r\n") << 0 << 30 << QString();
    QTest::newRow("the watch off") << QByteArray("[Center]\r\nwatch=0\r\n") << 0 << 30 << QString();
    QTest::newRow("the watch, not a number") << QByteArray("[Center]\r\nwatch=yes\r\n") << 0 << 30 << QString();
}

void tst_FolderSettings::readsTheRetryKeys()
{
    QFETCH(QByteArray, content);
    QFETCH(int, retries);
    QFETCH(int, delay);
    QFETCH(QString, failed);
    TestFolders::writeFile(iniPath(), content);
    FolderSettings settings;
    IniProfileFile profile;
    QVERIFY(GetInitInfo(settings, profile, m_dir.path()).ok());
    QCOMPARE(settings.retries, retries);
    QCOMPARE(settings.retryDelaySeconds, delay);
    QCOMPARE(settings.failedFolder, failed);
    // Only the metrics row sets metricsFile, and its value is trimmed the same way as the folders.
    QCOMPARE(settings.metricsFile,
             content.contains("metrics=") ? u"/var/lib/node/fenlow.prom"_s : QString()); // off by default
    QCOMPARE(settings.watch, content.contains("watch=1")); // off by default
    // Registering folders leaves them as they were.
    QVERIFY(SaveInitInfo({u"/a"_s, u"/b"_s}, profile, m_dir.path()).ok());
    // This drops the section header line and the serch line, which the save replaces, so the
    // remaining key lines must appear byte for byte in the rewritten file; for example,
    // "[Center]\r\nretries=3\r\nretrydelay=10\r\n" leaves "retries=3\r\nretrydelay=10\r\n".
    const QByteArray keys = content.mid(content.indexOf("\r\n") + 2).replace("serch=/in\r\n", "");
    QVERIFY(TestFolders::readFile(iniPath()).contains(keys));
}

void tst_FolderSettings::readsTheNumberKeys()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<int>, values);
    TestFolders::writeFile(iniPath(), content);
    FolderSettings settings;
    // The fields are preset to 77 and the POSIX dialect so the comparison proves that GetInitInfo
    // sets each field, resetting it to the default when the key is missing or invalid instead of
    // leaving the old value.
    settings.settleSeconds = 77;
    settings.maxPrograms = 77;
    settings.programTimeoutSeconds = 77;
    settings.wildcards = WildcardPattern::Dialect::Posix;
    IniProfileFile profile;
    QVERIFY(GetInitInfo(settings, profile, m_dir.path()).ok());
    QCOMPARE((QList<int>{settings.settleSeconds, settings.maxPrograms, settings.programTimeoutSeconds,
                         settings.wildcards == WildcardPattern::Dialect::Posix ? 1 : 0}),
             values);
    // Registering folders leaves the keys as they were.
    QVERIFY(SaveInitInfo({u"/a"_s, u"/b"_s}, profile, m_dir.path()).ok());
    // firstKey is the start of the line after the section header; when indexOf finds no line break
    // it returns -1, firstKey becomes 1, and the guard skips the check.
    if (const qsizetype firstKey = content.indexOf("\r\n", content.indexOf(']')) + 2; firstKey > 1) {
        const QByteArray keys = content.mid(firstKey).replace("serch=/in\r\n", "");
        QVERIFY(TestFolders::readFile(iniPath()).contains(keys));
    }
}

void tst_FolderSettings::missingFileIsNotCreated()
{
    QFile::remove(iniPath());
    FolderSettings settings;
    IniProfileFile profile;
    QVERIFY(GetInitInfo(settings, profile, m_dir.path()).ok());
    // Reading a missing file succeeds with defaults and does not create the file.
    QVERIFY(!QFile::exists(iniPath()));
}

void tst_FolderSettings::failedReadKeepsWhatWasNotRead()
{
    TestFolders::writeFile(iniPath(), "[Center]\r\nserch=/in\r\nremove=/work\r\n");
    FakeProfileFile profile;
    // The fake fails only when reading the remove key, and it reports this reason.
    profile.readFailures.insert(u"remove"_s, u"I/O error"_s);
    FolderSettings settings{u"old search"_s, u"old work"_s};
    const Result<> read = GetInitInfo(settings, profile, m_dir.path());
    QVERIFY(!read);
    QCOMPARE(read.reason(), u"I/O error"_s);
    // The key read before the failing one is stored, while the failed field keeps its earlier
    // value and the result carries the fake's reason.
    QCOMPARE(settings.SearchFolder, u"/in"_s);
    QCOMPARE(settings.WorkFolder, u"old work"_s);
}

void tst_FolderSettings::saveWritesBothKeys()
{
    // Comment lines, other keys and their order are kept; an existing key is rewritten in place
    // and a missing key is appended at the end of the section.
    TestFolders::writeFile(iniPath(), "; kept\r\n[Center]\r\nremove=/old\r\nother=1\r\n");
    IniProfileFile profile;
    // A null work folder is written as an empty value rather than removed.
    QVERIFY(SaveInitInfo({u"/受信"_s, QString()}, profile, m_dir.path()).ok());
    QCOMPARE(TestFolders::readFile(iniPath()),
             "; kept\r\n[Center]\r\nremove=\r\nother=1\r\nserch=" + Cp932::encode(u"/受信"_s).value() + "\r\n");
}

void tst_FolderSettings::saveThenReadRoundTrip_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"/data/in"_s << u"/data/in"_s;
    QTest::newRow("empty field stays empty") << QString() << QString();
    const QString longPath = u"/"_s + QString(140, u'p');
    // A 141-character path comes back as its first 127 characters.
    QTest::newRow("longer than the buffer") << longPath << longPath.left(127);
}

void tst_FolderSettings::saveThenReadRoundTrip()
{
    QFETCH(QString, search);
    QFETCH(QString, expected);
    QFile::remove(iniPath());
    IniProfileFile profile;
    QVERIFY(SaveInitInfo({search, u"/w"_s}, profile, m_dir.path()).ok());
    FolderSettings read;
    QVERIFY(GetInitInfo(read, profile, m_dir.path()).ok());
    QCOMPARE(read.SearchFolder, expected);
    QCOMPARE(read.WorkFolder, u"/w"_s);
}

void tst_FolderSettings::saveRefusesFoldersOutsideTheCodePage()
{
    const QByteArray before = "[Center]\r\nserch=/in\r\nremove=/work\r\n";
    TestFolders::writeFile(iniPath(), before);
    IniProfileFile profile;
    // The work folder cannot be written, so the search folder is not written either.
    const Result<> result = SaveInitInfo({u"/new"_s, u"/w¥"_s}, profile, m_dir.path());
    QVERIFY(!result.ok());
    // The reason names the folder that could not be encoded, and the file stays byte for byte as
    // it was.
    QVERIFY(result.reason().contains(u"/w¥"_s));
    QCOMPARE(TestFolders::readFile(iniPath()), before);
}

void tst_FolderSettings::saveReportsAFailedWrite()
{
    FakeProfileFile profile;
    // Every write through the fake fails with this reason, which SaveInitInfo returns unchanged.
    profile.writeFailure = u"Permission denied"_s;
    const Result<> result = SaveInitInfo({u"/a"_s, u"/b"_s}, profile, m_dir.path());
    QCOMPARE(result.reason(), u"Permission denied"_s);
    // The message for a failed write must name both the file path and the reason.
    const QString message = configurationWriteFailedMessage(iniPath(), result.reason());
    QVERIFY(message.contains(iniPath()));
    QVERIFY(message.contains(u"Permission denied"_s));
}

// QTEST_GUILESS_MAIN runs every slot without a GUI application, and the moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_FolderSettings)
#include "tst_foldersettings.moc"
