/*
 * Drives the folder settings dialog through the main window fixture the way an operator would.
 * Each case presses the main window's Command3 and acts on the dialog from a zero-delay timer that
 * fires once the modal dialog is running. It then checks the fixture's folders, the main window's
 * labels, the Fenlow.ini file in the fixture's directory and the messages the fixture recorded.
 * Helpers retype a line edit by clearing it and committing text through an input method event, and
 * press the dialog's Command1. The cases cover layout and tab order, opening, registering, closing
 * unregistered, keys that must not act, a pass during the dialog, and a refused write.
 */
#include "platform/cp932.h"
#include "support/mainwindowfixture.h"
#include "support/testfolders.h"
#include "ui/frmctl.h"
#include "ui/twips.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

using TestFolders::entries;
using TestFolders::readFile;

namespace {

// Presses "環境設定" and, once the modal dialog is open, runs act on it; the dialog is closed
// afterwards if act left it open, so a failing case never hangs.
void withDialog(MainWindowFixture &f, const std::function<void(QWidget *)> &act)
{
    // Set only when the timer found the dialog, so a dialog that never opened fails the check
    // after the click instead of passing silently.
    bool ran = false;
    // The click below returns only once the modal dialog has finished, so the action must be
    // queued first; it then runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        // A QPointer turns null if the dialog is destroyed while act runs, so the visibility check
        // after act never touches a freed widget.
        QPointer<QWidget> dialog = f.window->findChild<QWidget *>(u"frmCTL"_s);
        if (dialog) {
            ran = true;
            act(dialog);
        }
        if (dialog && dialog->isVisible()) {
            dialog->close();
        }
    });
    QTest::mouseClick(f.button("Command3"), Qt::LeftButton);
    // Runs pending deleteLater calls, so a dialog that deletes itself on close is really gone
    // before the check that no frmCTL child remains.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(ran);
    // Each opening must leave no dialog behind, or a later findChild in the next opening could
    // pick up a stale one.
    QVERIFY(!f.window->findChild<QWidget *>(u"frmCTL"_s));
}

QLineEdit *box(QWidget *dialog, const char *name)
{
    return dialog->findChild<QLineEdit *>(QLatin1String(name));
}

void retype(QWidget *dialog, const char *name, const QString &text)
{
    QLineEdit *edit = box(dialog, name);
    // Selecting all and pressing Delete empties the edit through ordinary editing events, so the
    // commit below leaves exactly text in it.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Japanese text arrives from the input method as a committed string.
    QInputMethodEvent typed;
    typed.setCommitString(text);
    QApplication::sendEvent(edit, &typed);
}

void pressRegister(QWidget *dialog)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>(u"Command1"_s), Qt::LeftButton);
}

QString label(MainWindowFixture &f, const char *name)
{
    return f.find<QLabel>(QLatin1String(name))->text();
}

} // namespace

class tst_frmCTL : public QObject {
    Q_OBJECT
private slots:
    void layoutAndFocus();
    void openingShowsTheRecord();
    void registerWritesRecordFileAndDisplay();
    void closingChangesNothing();
    void enterAndEscapeDoNothing();
    void passWhileOpenUsesTheOldFolders();
    void refusedWriteIsReported_data();
    void refusedWriteIsReported();
};

void tst_frmCTL::layoutAndFocus()
{
    MainWindowFixture f;
    // The focus and tab-order checks below need the main window shown and active.
    f.window->Show();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    withDialog(f, [&](QWidget *dialog) {
        QCOMPARE(dialog->windowTitle(), u"Form1"_s);
        // Expected sizes and positions are given in twips and converted to pixels by the Twips
        // helpers before comparing.
        QCOMPARE(dialog->size(), Twips::size(6345, 2685));
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->parentWidget(), f.window.get());
        // The edits' empty captions are never compared; only labels and push buttons have their
        // text checked in the loop.
        const QList<std::tuple<const char *, QRect, QString>> controls{
            {"Label1", QRect(240, 720, 1095, 255), u"検索フォルダ"_s},
            {"Label2", QRect(240, 1200, 1095, 375), u"作業フォルダ"_s},
            {"Text1", QRect(1440, 600, 4575, 375), {}},
            {"Text2", QRect(1440, 1080, 4575, 375), {}},
            {"Command1", QRect(5280, 2040, 735, 375), u"登録"_s},
        };
        for (const auto &[name, twips, caption] : controls) {
            QWidget *control = dialog->findChild<QWidget *>(QLatin1String(name));
            QVERIFY2(control, name);
            QCOMPARE(control->geometry(), Twips::rect(twips.x(), twips.y(), twips.width(), twips.height()));
            if (auto *labelWidget = qobject_cast<QLabel *>(control)) {
                QCOMPARE(labelWidget->text(), caption);
            } else if (auto *button = qobject_cast<QPushButton *>(control)) {
                QCOMPARE(button->text(), caption);
                // A push button that is not default keeps Return in an edit from pressing 登録,
                // which enterAndEscapeDoNothing relies on.
                QVERIFY(!button->isDefault());
            }
        }
        // Waits because the focus may reach Text1 only after the dialog's show events have been
        // processed.
        QTRY_COMPARE(QApplication::focusWidget(), box(dialog, "Text1"));
        QStringList order;
        // Three Tabs from Text1 must give Text2, Command1 and then Text1 again: the labels take no
        // focus and the order wraps round.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(order, (QStringList{"Text2", "Command1", "Text1"}));
    });
}

void tst_frmCTL::openingShowsTheRecord()
{
    MainWindowFixture f;
    // Set before opening, because the dialog fills its edits from the folders when it opens.
    f.folders = {u"C:\\Program File\\ZEZERU\\xxxxxx.attach"_s, u"C:\\remove"_s};
    withDialog(f, [&](QWidget *dialog) {
        QCOMPARE(box(dialog, "Text1")->text(), u"C:\\Program File\\ZEZERU\\xxxxxx.attach"_s);
        QCOMPARE(box(dialog, "Text2")->text(), u"C:\\remove"_s);
    });
}

void tst_frmCTL::registerWritesRecordFileAndDisplay()
{
    MainWindowFixture f;
    const QString ini = f.dir.filePath(u"Fenlow.ini"_s);
    // The folder is never created, which is why the message below reports it cannot be read.
    const QString newSearch = f.dir.filePath(u"受信 箱"_s);
    withDialog(f, [&](QWidget *dialog) {
        retype(dialog, "Text1", newSearch);
        retype(dialog, "Text2", QString()); // an empty folder is taken as typed
        pressRegister(dialog);
        QVERIFY(!dialog->isVisible());
    });
    QCOMPARE(f.folders.SearchFolder, newSearch);
    QCOMPARE(f.folders.WorkFolder, QString());
    QCOMPARE(label(f, "Label3"), newSearch);
    QCOMPARE(label(f, "Label4"), QString());
    // Byte-exact: CRLF line ends and the value encoded in code page 932, with the empty work
    // folder written as an empty value.
    QCOMPARE(readFile(ini), "[Center]\r\nserch=" + Cp932::encode(newSearch).value() + "\r\nremove=\r\n");
    // Registered all the same, and told at once what the next pass would meet.
    QCOMPARE(f.messages.shown,
             QStringList{u"登録しましたが、次の点を確かめてください。\n・検索フォルダ %1 を読めません: "
                         u"フォルダがありません\n・作業フォルダが空です"_s.arg(newSearch)});

    // Registering again without a change writes the same file.
    withDialog(f, [&](QWidget *dialog) { pressRegister(dialog); });
    // Identical bytes show that registering unchanged folders writes the same file again.
    QCOMPARE(readFile(ini), "[Center]\r\nserch=" + Cp932::encode(newSearch).value() + "\r\nremove=\r\n");
}

void tst_frmCTL::closingChangesNothing()
{
    MainWindowFixture f;
    withDialog(f, [&](QWidget *dialog) {
        retype(dialog, "Text1", u"/elsewhere"_s);
        // Closed without pressing 登録, so the typed folder must be discarded.
        dialog->close();
    });
    QCOMPARE(f.folders.SearchFolder, f.search);
    QCOMPARE(label(f, "Label3"), f.search);
    QVERIFY(!QFile::exists(f.dir.filePath(u"Fenlow.ini"_s)));
    // Reopening shows the stored folder, not the text typed before the close.
    withDialog(f, [&](QWidget *dialog) { QCOMPARE(box(dialog, "Text1")->text(), f.search); });
}

void tst_frmCTL::enterAndEscapeDoNothing()
{
    MainWindowFixture f;
    withDialog(f, [&](QWidget *dialog) {
        retype(dialog, "Text1", u"/typed"_s);
        // Return and keypad Enter in either edit, and Escape, must neither register nor close the
        // dialog.
        QTest::keyClick(box(dialog, "Text1"), Qt::Key_Return);
        QTest::keyClick(box(dialog, "Text2"), Qt::Key_Enter);
        QTest::keyClick(box(dialog, "Text1"), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        dialog->close();
    });
    QCOMPARE(f.folders.SearchFolder, f.search);
    QVERIFY(!QFile::exists(f.dir.filePath(u"Fenlow.ini"_s)));

    // Enter on the focused "登録" presses it: the typed folders are registered.
    withDialog(f, [&](QWidget *dialog) {
        retype(dialog, "Text1", u"/typed"_s);
        auto *command1 = dialog->findChild<QPushButton *>(u"Command1"_s);
        // With the focus on the button, Return clicks it even though it is not the default button.
        command1->setFocus();
        QTest::keyClick(command1, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
    });
    QCOMPARE(f.folders.SearchFolder, u"/typed"_s);
}

void tst_frmCTL::passWhileOpenUsesTheOldFolders()
{
    MainWindowFixture f;
    const QString otherWork = f.dir.filePath(u"other"_s);
    // The new work folder exists, so only registration decides whether a pass moves files into it.
    QDir().mkpath(otherWork);
    f.drop({u"a.txt"_s});
    f.click("Command2");
    f.tickAt(59);
    withDialog(f, [&](QWidget *dialog) {
        retype(dialog, "Text2", otherWork);
        f.tickAt(0); // the timer keeps ticking while the dialog is open
        // The pass that ran while the dialog was open moved a.txt into the old work folder; the
        // retyped folder is not used until registered.
        QCOMPARE(entries(f.work), QStringList{u"a.txt"_s});
        QCOMPARE(entries(otherWork), QStringList{});
        pressRegister(dialog);
    });
    f.drop({u"b.txt"_s});
    f.passAtTheNextMinute();
    // After registering, the next pass moves b.txt into the newly registered work folder.
    QCOMPARE(entries(otherWork), QStringList{u"b.txt"_s});
}

void tst_frmCTL::refusedWriteIsReported_data()
{
    // cause chooses how the write of Fenlow.ini is made to fail.
    QTest::addColumn<QString>("cause");
    QTest::newRow("configuration file cannot be written") << "unwritable";
    QTest::newRow("folder outside code page 932") << "code page";
}

void tst_frmCTL::refusedWriteIsReported()
{
    QFETCH(QString, cause);
    MainWindowFixture f;
    const QString ini = f.dir.filePath(u"Fenlow.ini"_s);
    QString newSearch = f.dir.filePath(u"new"_s);
    if (cause == "unwritable") {
        QDir().mkpath(ini); // a folder where the file should be: no write can replace it
    } else {
        // An emoji lies outside code page 932, so the search folder cannot be encoded for the
        // file.
        newSearch += u"😀"_s;
    }
    QVERIFY(QDir().mkpath(newSearch)); // a folder Fenlow can use: the one problem is the file
    withDialog(f, [&](QWidget *dialog) {
        retype(dialog, "Text1", newSearch);
        pressRegister(dialog);
    });
    // The new folders apply for the rest of the run, and the operator is told the file lags.
    QCOMPARE(f.folders.SearchFolder, newSearch);
    QCOMPARE(label(f, "Label3"), newSearch);
    // Exactly one message, naming the file, and no regular file appears at its path.
    QCOMPARE(f.messages.shown.size(), 1);
    QVERIFY(f.messages.shown[0].contains(ini));
    QVERIFY(!QFileInfo(ini).isFile());
}

QTEST_MAIN(tst_frmCTL)
#include "tst_frmctl.moc"
