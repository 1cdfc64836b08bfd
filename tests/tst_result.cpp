#include "platform/result.h"

#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

class tst_Result : public QObject {
    Q_OBJECT
private slots:
    void valueOfAFailureIsACallersFault();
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
#include "tst_result.moc"
