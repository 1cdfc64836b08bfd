#include "platform/result.h"

#include <QTest>

#include <cerrno>

#include <stdexcept>

using namespace Qt::StringLiterals;

class tst_Result : public QObject {
    Q_OBJECT
private slots:
    void valueOfAFailureIsACallersFault();
    void commonSystemErrorsInTheOperatorsWords_data();
    void commonSystemErrorsInTheOperatorsWords();
};

void tst_Result::valueOfAFailureIsACallersFault()
{
    const Result<QString> done(u"text"_s);
    QCOMPARE(done.value(), u"text"_s);
    const Result<QString> failed = Result<QString>::failure(u"理由"_s);
    QVERIFY(!failed);
    QCOMPARE(failed.reason(), u"理由"_s);
    // Never a read of nothing: the caller learns of its fault, with the reason it overlooked.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, (void)failed.value());
}

QTEST_GUILESS_MAIN(tst_Result)
void tst_Result::commonSystemErrorsInTheOperatorsWords_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("EACCES") << EACCES << u"アクセスが許可されていません"_s;
    QTest::newRow("EPERM") << EPERM << u"アクセスが許可されていません"_s;
    QTest::newRow("ENOENT") << ENOENT << u"ファイルまたはフォルダがありません"_s;
    QTest::newRow("ENOSPC") << ENOSPC << u"ディスクに空きがありません"_s;
    QTest::newRow("EROFS") << EROFS << u"読み取り専用のファイルシステムです"_s;
    QTest::newRow("EXDEV") << EXDEV << u"別のファイルシステムへは名前を変えるだけでは移せません"_s;
    QTest::newRow("EBUSY") << EBUSY << u"使用中です"_s;
}

void tst_Result::commonSystemErrorsInTheOperatorsWords()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    // Whatever the locale: the test runs in C, where the C library's words are English.
    QCOMPARE(systemErrorText(error), text);
    QVERIFY(!systemErrorText(EIO).isEmpty()); // the rest as the C library words them
}

#include "tst_result.moc"
