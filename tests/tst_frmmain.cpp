/*
 * Drives the main window through MainWindowFixture and checks its layout, menus, keyboard
 * handling, the one-second timer that blinks a marker and runs a pass at each new minute, the
 * status panels, the history window, notifications, unloading and saved placement. Each test
 * builds its own fixture. Many tests follow the same order: drop files into the search folder,
 * click Command2 to switch processing on, then run a pass with passAtTheNextMinute or tickAt. They
 * then check the folders with entries() and read what the window asked of the fixture's launcher,
 * messages, notifications, browser and settings members.
 */
#include "engine/history.h"
#include "engine/searchfolderwatch.h"
#include "support/mainwindowfixture.h"
#include "support/testfolders.h"
#include "ui/datacontrol.h"
#include "ui/frmmain.h"
#include "ui/statuspanels.h"
#include "ui/twips.h"
#include "ui/windowlist.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

using TestFolders::entries;

namespace {

// Records the order in which windows receive their close event.
class CloseRecorder : public QObject {
public:
    // Labels in close-event order, each read from the watched object's "label" property; an object
    // without that property adds an empty string.
    QStringList closed;

protected:
    // Returning false passes every event, the close included, on to the watched window, so
    // recording never stops a close.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            closed.append(watched->property("label").toString());
        }
        return false;
    }
};

} // namespace

// Each private slot is one test case; a slot ending in _data supplies the rows that the test of
// the same name reads with QFETCH.
class tst_frmMain : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void stateAtLoad();
    void menus();
    void tabOrder();
    void enterOnAFocusedButtonClicksIt_data();
    void enterOnAFocusedButtonClicksIt();
    void switchOnAndOff();
    void markerBlinksBySecond();
    void passAtTheMinuteMovesFiles();
    void typedRuleReachesTheNextPassAndTheTable();
    void navigationStopsAtTheEnds();
    void refusedRuleWriteDuringAPassDoesNotBlock();
    void passFailuresReportedWithoutStopping();
    void repeatedProblemsRaiseTheReportOnce();
    void statusPanelTellsTheLastPass();
    void statusLineCountsTheQueueOnceAndNeverWidensTheWindow();
    void missingFolderReportedOnceUntilTheFoldersChange();
    void historyWindowListsEveryFileNewestFirst();
    void historyThatCannotBeWrittenIsToldOnce();
    void failedProgramIsShownWithItsCodeAndOutput();
    void failureUnseenRaisesANotification();
    void watchIsShownAndPassesAtOnce();
    void failedProgramIsStartedAgainFromTheHistory();
    void missingDatabaseReportedAtLoad();
    void unloadClosesOtherWindowsNewestFirst();
    void unloadOfAWindowNeverShown();
    void manualAsksTheBrowser();
    void firstStartShowsEveryControl();
    void placementRestoredAtLoad_data();
    void placementRestoredAtLoad();
    void placementSavedAtUnload_data();
    void placementSavedAtUnload();
    void manualFailureIsReported();
};

// Each row names a widget, gives its expected text and gives its geometry in twips, the unit Twips
// converts to screen pixels.
void tst_frmMain::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");

    // Label3 and Label4 show the folder paths, so their captions are empty here; stateAtLoad
    // compares their text with the fixture's folders instead.
    QTest::newRow("Label3") << "Label3"
                            << "" << QRect(1680, 360, 5055, 375);
    QTest::newRow("Label1") << "Label1" << u"検索フォルダ"_s << QRect(360, 480, 1095, 255);
    QTest::newRow("Label4") << "Label4"
                            << "" << QRect(1680, 840, 5055, 375);
    QTest::newRow("Label2") << "Label2" << u"作業フォルダ"_s << QRect(360, 960, 1215, 255);
    QTest::newRow("Command3") << "Command3" << u"環境設定"_s << QRect(5400, 1440, 1335, 495);
    QTest::newRow("Command1") << "Command1" << u"テーブル一覧"_s << QRect(5400, 2040, 1335, 495);
    QTest::newRow("Command2") << "Command2" << u"処理開始"_s << QRect(5400, 2640, 1335, 495);
    QTest::newRow("Label5") << "Label5" << u"処理中"_s << QRect(4080, 2760, 1095, 375);
    QTest::newRow("lblLabels(0)") << "lblLabels(0)" << u"検索ファイル"_s << QRect(240, 3480, 1575, 255);
    QTest::newRow("lblLabels(1)") << "lblLabels(1)" << u"プログラムまたはバッチファイル"_s
                                  << QRect(2520, 3480, 2535, 255);
    // The text boxes show the fixture's default rule at load, pattern in the first box and program
    // in the second.
    QTest::newRow("txtFields(0)") << "txtFields(0)"
                                  << "*.csv" << QRect(120, 3720, 2175, 285);
    QTest::newRow("txtFields(1)") << "txtFields(1)"
                                  << "prog-csv" << QRect(2280, 3720, 4455, 285);
    QTest::newRow("datPrimaryRS") << "datPrimaryRS"
                                  << "" << QRect(120, 4080, 1200, 360);
}

// Builds a fresh window for each row and compares the widget's pixel geometry with the row's twips
// rectangle, converted by Twips::rect, so the expectation follows the screen's resolution.
void tst_frmMain::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    MainWindowFixture f;
    QWidget *widget = f.find<QWidget>(name);
    QCOMPARE(widget->geometry(), Twips::rect(twips.x(), twips.y(), twips.width(), twips.height()));
    // A label is checked only when the row has a caption; a label with an empty caption fails both
    // later casts and is left unchecked, while a button or line edit is compared even against an
    // empty string.
    if (auto *label = qobject_cast<QLabel *>(widget); label && !caption.isEmpty()) {
        QCOMPARE(label->text(), caption);
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), caption);
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->text(), caption);
    }
}

// Checks the window as built and again after Show: title, icon, folder labels, idle processing
// controls, data control caption and status bar.
void tst_frmMain::stateAtLoad()
{
    MainWindowFixture f;
    QCOMPARE(f.window->windowTitle(), u"Fenlow"_s);
    QVERIFY(!f.window->windowIcon().isNull());
    QCOMPARE(f.find<QLabel>(u"Label3"_s)->text(), f.search);
    QCOMPARE(f.find<QLabel>(u"Label4"_s)->text(), f.work);
    QVERIFY(f.button("Command2")->isEnabled());
    // Command2 starts enabled but is not the default button; enterOnAFocusedButtonClicksIt relies
    // on Return in a text box clicking nothing.
    QVERIFY(!f.button("Command2")->isDefault());
    // The processing marker stays hidden and Timer1 idle until Command2 is clicked; the marker's
    // bold font is set from load.
    QVERIFY(f.find<QLabel>(u"Label5"_s)->isHidden());
    QVERIFY(f.find<QLabel>(u"Label5"_s)->font().bold());
    QVERIFY(!f.find<QTimer>(u"Timer1"_s)->isActive());
    // The data control's caption is a single space, not an empty string.
    QCOMPARE(f.window->dataControl()->Caption(), u" "_s);
    QVERIFY(!f.find<QLineEdit>(u"txtFields(0)"_s)->isReadOnly());

    f.window->Show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    // Showing the window must not reveal the marker either.
    QVERIFY(f.find<QLabel>(u"Label5"_s)->isHidden());
    auto *status = f.find<QStatusBar>(u"sbStatusBar"_s);
    // The status bar spans the window's full width and sits flush with its bottom edge.
    QCOMPARE(status->width(), f.window->width());
    QCOMPARE(status->geometry().bottom(), f.window->rect().bottom());
    QCOMPARE(f.find<QLabel>(u"Panel1"_s)->text(), u"ｽﾃｰﾀｽ"_s);
    // The time panel is at least 1440 twips, one inch, wide.
    QVERIFY(f.find<QLabel>(u"Panel3"_s)->width() >= Twips::toPixels(1440));
    // Date and time are the program's clock, read again at the bar's tick: midnight passes.
    f.clock.set(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
    // showNow is called one second before midnight and again at the following midnight; the panels
    // must show the second reading, so neither date nor time may be kept from the first call.
    f.find<StatusPanels>(u"sbStatusBar"_s)->showNow();
    f.clock.set(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0)));
    f.find<StatusPanels>(u"sbStatusBar"_s)->showNow();
    // Date and time use the system locale's short format, so the expected text is built the same
    // way rather than written out.
    QCOMPARE(f.find<QLabel>(u"Panel2"_s)->text(), QLocale::system().toString(QDate(2027, 1, 1), QLocale::ShortFormat));
    QCOMPARE(f.find<QLabel>(u"Panel3"_s)->text(), QLocale::system().toString(QTime(0, 0), QLocale::ShortFormat));
    // The central widget also spans the window's full width.
    QCOMPARE(f.window->centralWidget()->width(), f.window->width());
}

// The menu bar holds exactly three menus, in this order, each checked by object name and by
// caption with its mnemonic.
void tst_frmMain::menus()
{
    MainWindowFixture f;
    const QList<QPair<QString, QString>> expected{
        {u"mnuFile"_s, u"ﾌｧｲﾙ(&F)"_s},
        {u"mnuData"_s, u"ﾃﾞｰﾀ(&D)"_s},
        {u"mnuHelp"_s, u"ﾍﾙﾌﾟ(&H)"_s},
    };
    const QList<QAction *> menuActions = f.window->menuBar()->actions();
    QCOMPARE(menuActions.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(menuActions[i]->menu()->objectName(), expected[i].first);
        QCOMPARE(menuActions[i]->text(), expected[i].second);
    }
    QCOMPARE(f.find<QAction>(u"mnuFileExit"_s)->text(), u"終了(&X)"_s);
    QCOMPARE(f.find<QAction>(u"mnuDatafrmDBTable"_s)->text(), u"frmDBTable"_s);
    QCOMPARE(f.find<QAction>(u"mnuDataHistory"_s)->text(), u"処理履歴(&L)"_s);
    // The data menu holds exactly two actions: the table editor and the history.
    QCOMPARE(f.find<QMenu>(u"mnuData"_s)->actions().size(), 2);
    QCOMPARE(f.find<QAction>(u"mnyHelpDetel"_s)->text(), u"ﾏﾆｭｱﾙ"_s);

    f.window->Show();
    // Triggering the exit action on a shown window hides it.
    f.find<QAction>(u"mnuFileExit"_s)->trigger();
    QVERIFY(!f.window->isVisible());
}

// Starts on Command1 and presses Tab five times; the six recorded names must return to Command1
// after Command3, so the cycle has exactly five focusable controls.
void tst_frmMain::tabOrder()
{
    MainWindowFixture f;
    f.window->Show();
    // QApplication::focusWidget is null until the window is active, so the test waits for
    // activation rather than only exposure.
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.button("Command1")->setFocus();
    QStringList order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(order, (QStringList{"Command1", "Command2", "txtFields(0)", "txtFields(1)", "Command3", "Command1"}));
}

// Row names are the button captions; the single column holds the object name.
void tst_frmMain::enterOnAFocusedButtonClicksIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("テーブル一覧") << "Command1";
    QTest::newRow("処理開始") << "Command2";
    QTest::newRow("環境設定") << "Command3";
}

// Return on a focused push button must click it exactly once; Return in the pattern box must click
// nothing and leave its text as it was.
void tst_frmMain::enterOnAFocusedButtonClicksIt()
{
    QFETCH(QString, name);
    MainWindowFixture f;
    auto *button = f.find<QPushButton>(name);
    QSignalSpy clicked(button, &QPushButton::clicked);
    // "環境設定" opens its dialog modal: close it once it is open.
    QTimer::singleShot(0, [&f] {
        if (auto *dialog = f.window->findChild<QWidget *>(u"frmCTL"_s)) {
            dialog->close();
        }
    });
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    // Exactly one click from the first Return, whichever button is under test.
    QCOMPARE(clicked.size(), 1);

    // Enter in a text box still does nothing.
    auto *pattern = f.find<QLineEdit>(u"txtFields(0)"_s);
    const QString before = pattern->text();
    pattern->setFocus();
    QTest::keyClick(pattern, Qt::Key_Return);
    // Still one: the spy on the button must see no click from Return in the line edit.
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(pattern->text(), before);
}

// Command2 toggles processing: its caption flips, Timer1 starts at a 1000 ms interval or stops,
// and LastTickSecond reads -1 until a tick records a second.
void tst_frmMain::switchOnAndOff()
{
    MainWindowFixture f;
    auto *timer = f.find<QTimer>(u"Timer1"_s);
    auto *marker = f.find<QLabel>(u"Label5"_s);

    f.click("Command2");
    QCOMPARE(f.button("Command2")->text(), u"処理停止"_s);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    QCOMPARE(f.window->LastTickSecond(), qint16(-1));
    QVERIFY(marker->isHidden()); // switching on shows nothing until the first tick

    // Second 20 is even, so the marker becomes visible (see markerBlinksBySecond).
    f.tickAt(20);
    QVERIFY(!marker->isHidden());
    // Switching off hides the marker at once, whatever second it was on.
    f.click("Command2");
    QCOMPARE(f.button("Command2")->text(), u"処理開始"_s);
    QVERIFY(!timer->isActive());
    QVERIFY(marker->isHidden());

    // A tick that still arrives after switching off records the second and re-arms the
    // timer, and touches neither the marker nor the folders.
    f.drop({u"a.txt"_s});
    // Ticks at 58 and then 2 would cross into a new minute; with processing off this still
    // launches nothing, and LastTickSecond takes the later value 2.
    f.tickAt(58);
    f.tickAt(2);
    QVERIFY(marker->isHidden());
    QCOMPARE(f.window->LastTickSecond(), qint16(2));
    QVERIFY(timer->isActive());
    QVERIFY(f.launcher.launched.isEmpty());

    // Switching on again clears the second recorded while processing was off.
    f.click("Command2");
    QCOMPARE(f.window->LastTickSecond(), qint16(-1));
}

// The marker is hidden on odd seconds and shown on even ones: ticks at 10, 11, 12, 13 and 0 give
// shown, hidden, shown, hidden, shown.
void tst_frmMain::markerBlinksBySecond()
{
    MainWindowFixture f;
    auto *marker = f.find<QLabel>(u"Label5"_s);
    f.click("Command2");
    for (int second : {10, 11, 12, 13, 0}) {
        f.tickAt(second);
        QCOMPARE(marker->isHidden(), second % 2 == 1);
    }
}

// Three files, two matching the fixture's rules; ticks at 57, 58 and 59 stay within one minute and
// move nothing, and the tick at second 0 starts the pass.
void tst_frmMain::passAtTheMinuteMovesFiles()
{
    MainWindowFixture f;
    f.drop({u"a.txt"_s, u"b.csv"_s, u"c.bin"_s});
    f.click("Command2");
    f.tickAt(57);
    f.tickAt(58);
    f.tickAt(59);
    QCOMPARE(entries(f.work), QStringList{});
    f.tickAt(0);
    QCOMPARE(entries(f.work), (QStringList{u"a.txt"_s, u"b.csv"_s}));
    // c.bin matches no rule and stays in the search folder.
    QCOMPARE(entries(f.search), QStringList{u"c.bin"_s});
    QStringList launched = f.launcher.launched;
    // Launch order is sorted away so the comparison does not depend on it; each matched file
    // starts its rule's program once.
    launched.sort();
    QCOMPARE(launched, (QStringList{u"prog-csv"_s, u"prog-text"_s}));
    // The pass leaves the cursor, and so the text boxes, on the last rule.
    QCOMPARE(f.find<QLineEdit>(u"txtFields(0)"_s)->text(), u"*.txt"_s);
    // The pass's tick is recorded as second 0, and a clean pass makes no report.
    QCOMPARE(f.window->LastTickSecond(), qint16(0));
    QVERIFY(f.messages.reports.isEmpty());
}

// Text typed into the program box, without leaving the row, must be stored before the next pass
// reads the rules: the pass launches prog-new, and the stored rule at index 1 holds it.
void tst_frmMain::typedRuleReachesTheNextPassAndTheTable()
{
    MainWindowFixture f;
    f.drop({u"a.csv"_s});
    auto *program = f.find<QLineEdit>(u"txtFields(1)"_s);
    QCOMPARE(program->text(), u"prog-csv"_s);
    program->selectAll();
    QTest::keyClicks(program, u"prog-new"_s);

    f.click("Command2");
    f.passAtTheNextMinute();
    QCOMPARE(f.launcher.launched, QStringList{u"prog-new"_s});
    const auto rules = f.storedRules();
    QCOMPARE(rules[1].second.toString(), u"prog-new"_s);
}

// With three rules a/1, b/2 and c/3, the navigation buttons move the shown row and stop at either
// end rather than wrapping.
void tst_frmMain::navigationStopsAtTheEnds()
{
    MainWindowFixture f({{text("a"), text("1")}, {text("b"), text("2")}, {text("c"), text("3")}});
    auto *pattern = f.find<QLineEdit>(u"txtFields(0)"_s);
    const auto press = [&](const char *name) {
        QTest::mouseClick(f.find<QToolButton>(QLatin1String(name)), Qt::LeftButton);
        return pattern->text();
    };
    // Previous on the first row stays on a.
    QCOMPARE(press("btnPrevious"), u"a"_s);
    QCOMPARE(press("btnNext"), u"b"_s);
    QCOMPARE(press("btnLast"), u"c"_s);
    // Next on the last row stays on c.
    QCOMPARE(press("btnNext"), u"c"_s);
    QCOMPARE(press("btnFirst"), u"a"_s);

    // A value typed in and passed by with the next button is stored.
    auto *program = f.find<QLineEdit>(u"txtFields(1)"_s);
    program->selectAll();
    QTest::keyClicks(program, u"/opt/new"_s);
    press("btnNext");
    QCOMPARE(f.storedRules()[0].second.toString(), u"/opt/new"_s);
    // A successful write on leaving the row shows no message.
    QVERIFY(f.messages.shown.isEmpty());

    // A write the table refuses on leaving the row is the control's own box, also while
    // something else listens to its Error notification.
    QSignalSpy errors(f.window->dataControl(), &DataControl::Error);
    program->selectAll();
    QTest::keyClicks(program, u"/opt/newer"_s);
    // Deleting every row behind the window's back makes the write on leaving the row fail.
    TestFolders::execute(f.database, u"delete from FileList"_s);
    press("btnNext");
    // Exactly one Error signal, and the one message shown is that signal's first argument, so a
    // listener on Error does not stop the control from showing it.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(f.messages.shown, QStringList{errors[0][0].toString()});
}

// The same refused write, met by a pass instead of by navigation: it must go to the non-blocking
// report list, never to a shown message.
void tst_frmMain::refusedRuleWriteDuringAPassDoesNotBlock()
{
    MainWindowFixture f;
    auto *program = f.find<QLineEdit>(u"txtFields(1)"_s);
    program->selectAll();
    QTest::keyClicks(program, u"prog-typed"_s);
    // Another window deletes the rule the operator is editing.
    TestFolders::execute(f.database, u"delete from FileList"_s);
    f.drop({u"a.csv"_s});
    f.click("Command2");
    f.passAtTheNextMinute();
    QVERIFY(f.messages.shown.isEmpty()); // a tick never waits on the operator
    // One report, and it names the failed rule write.
    QCOMPARE(f.messages.reports.size(), 1);
    QVERIFY(f.messages.reports[0].contains(u"規則の変更を書き込めません"_s));
    // The pass takes the rules as the table has them: the deleted rule starts nothing.
    QVERIFY(f.launcher.launched.isEmpty());
}

// One program cannot be started: the failure becomes a report, not a modal message, and processing
// stays on with Timer1 running.
void tst_frmMain::passFailuresReportedWithoutStopping()
{
    MainWindowFixture f;
    f.launcher.problems.insert(u"prog-text"_s, u"プログラム prog-text が見つかりません"_s);
    f.drop({u"a.txt"_s, u"b.csv"_s});
    f.click("Command2");
    f.passAtTheNextMinute();
    QCOMPARE(f.messages.reports.size(), 1);
    QVERIFY(f.messages.reports[0].contains(u"prog-text が見つかりません"_s));
    QVERIFY(f.messages.shown.isEmpty());
    // a.txt, whose program failed to start, is left in the search folder, while b.csv has been
    // moved.
    QCOMPARE(entries(f.search), QStringList{u"a.txt"_s});
    QCOMPARE(f.button("Command2")->text(), u"処理停止"_s);
    QVERIFY(f.find<QTimer>(u"Timer1"_s)->isActive());
}

// A failure repeated at each pass is reported once; after two passes reports holds one entry and
// quietUpdates holds exactly the same text.
void tst_frmMain::repeatedProblemsRaiseTheReportOnce()
{
    MainWindowFixture f;
    f.launcher.problems.insert(u"prog-text"_s, u"not found"_s);
    f.drop({u"a.txt"_s});
    f.click("Command2");
    const auto minute = [&f] { f.passAtTheNextMinute(); };
    minute();
    minute();
    QCOMPARE(f.messages.reports.size(), 1);
    QCOMPARE(f.messages.quietUpdates, f.messages.reports);

    // Identical folders: reported at the first pass that meets them, then no more.
    f.setFolders(f.search, f.search);
    minute();
    minute();
    // The identical-folder problem adds a second report on its first pass only.
    QCOMPARE(f.messages.reports.size(), 2);
    QVERIFY(f.messages.reports[1].contains(u"同じフォルダ"_s));
    // quietUpdates stays at one entry while reports reaches two.
    QCOMPARE(f.messages.quietUpdates.size(), 1);
    QVERIFY(f.messages.shown.isEmpty());
}

// Panel1 keeps its placeholder text until the first pass, then sums up that pass: moved, started,
// waiting, problems and still-running programs.
void tst_frmMain::statusPanelTellsTheLastPass()
{
    MainWindowFixture f;
    auto *panel = f.find<QLabel>(u"Panel1"_s);
    QCOMPARE(panel->text(), u"ｽﾃｰﾀｽ"_s);
    // prog-csv fails, so c.csv counts as the problem; a.txt moves and starts; b.txt waits, giving
    // one each of moved, started, waiting, problem and running.
    f.launcher.problems.insert(u"prog-csv"_s, u"not found"_s);
    f.drop({u"a.txt"_s, u"b.txt"_s, u"c.csv"_s});
    // b.txt was written at the minute the pass runs: it waits.
    QFile written(f.search + u"/b.txt"_s);
    QVERIFY(written.open(QIODevice::ReadWrite));
    // The pass runs at 10:15 on the fixture's clock, as the expected panel text shows; a file
    // modified within that minute is left to wait.
    QVERIFY(written.setFileTime(QDateTime(f.clock.now().date(), QTime(10, 15, 0)), QFileDevice::FileModificationTime));
    written.close();
    f.click("Command2");
    QCOMPARE(panel->text(), u"ｽﾃｰﾀｽ"_s); // until the first pass
    f.passAtTheNextMinute();
    QCOMPARE(panel->text(), u"10:15 移動 1 件・起動 1 回・待機 1 件・問題 1 件　実行中 1 件"_s);
    // Each tooltip line is an action word and a file name; sorting makes the comparison
    // independent of their order.
    QStringList files = panel->toolTip().split(u'\n'); // in the folder's own order
    files.sort();
    QCOMPARE(files, (QStringList{u"待機 b.txt"_s, u"移動 a.txt"_s}));
    // Switching off appends a stopped mark to the same summary rather than clearing it; switching
    // on again removes the mark.
    f.click("Command2");
    QCOMPARE(panel->text(), u"10:15 移動 1 件・起動 1 回・待機 1 件・問題 1 件　実行中 1 件　停止中"_s);
    f.click("Command2");
    QCOMPARE(panel->text(), u"10:15 移動 1 件・起動 1 回・待機 1 件・問題 1 件　実行中 1 件"_s);
    // Once the last program has ended, the line says so, with the time.
    f.launcher.endAll();
    f.followPrograms();
    // The running count is replaced by an all-ended notice stamped with the clock's time, here the
    // same 10:15.
    QCOMPARE(panel->text(),
             u"10:15 移動 1 件・起動 1 回・待機 1 件・問題 1 件　すべてのプログラムが終了しました (10:15)"_s);
}

// With maxPrograms at 1, all forty matching files are moved but only one program starts; the other
// 39 wait to be started.
void tst_frmMain::statusLineCountsTheQueueOnceAndNeverWidensTheWindow()
{
    MainWindowFixture f;
    f.folders.maxPrograms = 1;
    QStringList many;
    for (int i = 0; i < 40; ++i) {
        many.append(u"file%1.txt"_s.arg(i));
    }
    f.drop(many);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const int width = f.window->width();
    f.click("Command2");
    f.passAtTheNextMinute();
    auto *panel = f.find<QLabel>(u"Panel1"_s);
    // The queue once, as it stands now; the text cut to the panel, the window as wide as it was.
    const QString whole = panel->toolTip().section(u'\n', 0, 0);
    QCOMPARE(whole, u"10:15 移動 40 件・起動 1 回　実行中 1 件　起動待ち 39 件"_s);
    // The waiting count appears exactly once, not repeated per queued file.
    QCOMPARE(whole.count(u"起動待ち"_s), 1);
    // A long status text must not widen the window.
    QCOMPARE(f.window->width(), width);
    QVERIFY2(panel->text() == whole || panel->text().endsWith(u"…"_s), qPrintable(panel->text()));
}

// A missing search folder is reported on the first pass only; a second pass with the same folders
// adds nothing.
void tst_frmMain::missingFolderReportedOnceUntilTheFoldersChange()
{
    MainWindowFixture f;
    f.setFolders(f.dir.filePath(u"gone"_s), f.work);
    f.click("Command2");
    f.passAtTheNextMinute();
    f.passAtTheNextMinute();
    QCOMPARE(f.messages.reports.size(), 1);
    QVERIFY(f.messages.reports[0].contains(f.dir.filePath(u"gone"_s)));
    // Other folders, missing too: told again; then the same ones: not.
    f.setFolders(f.search, f.dir.filePath(u"also-gone"_s));
    f.passAtTheNextMinute();
    f.passAtTheNextMinute();
    QCOMPARE(f.messages.reports.size(), 2);
    QVERIFY(f.messages.reports[1].contains(f.dir.filePath(u"also-gone"_s)));
    QVERIFY(f.messages.quietUpdates.isEmpty());
}

// The history window opened from the menu is the last entry in the fixture's window list; column 2
// holds the file, column 3 the rule and column 4 begins with the action.
void tst_frmMain::historyWindowListsEveryFileNewestFirst()
{
    MainWindowFixture f;
    f.drop({u"a.txt"_s});
    f.click("Command2");
    f.passAtTheNextMinute();
    f.find<QAction>(u"mnuDataHistory"_s)->trigger();
    auto *history = qobject_cast<QWidget *>(f.windows.at(f.windows.count() - 1));
    QCOMPARE(history->objectName(), u"HistoryWindow"_s);
    QCOMPARE(history->windowTitle(), u"処理履歴"_s);
    auto *view = history->findChild<QTableView *>(u"historyView"_s);
    // Each row reduced to file name and the first word of the outcome column, newest row first.
    const auto rows = [view] {
        QStringList shown;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            shown.append(view->model()->index(row, 2).data().toString() + u' '
                         + view->model()->index(row, 4).data().toString().section(u' ', 0, 0));
        }
        return shown;
    };
    QCOMPARE(rows(), (QStringList{u"a.txt 起動"_s, u"a.txt 移動"_s}));
    QCOMPARE(view->model()->index(0, 3).data().toString(), u"*.txt"_s);

    // Refreshed after each pass; the box filters by file name.
    f.drop({u"b.csv"_s});
    f.passAtTheNextMinute();
    QCOMPARE(rows(), (QStringList{u"b.csv 起動"_s, u"b.csv 移動"_s, u"a.txt 起動"_s, u"a.txt 移動"_s}));
    auto *filter = history->findChild<QLineEdit *>(u"fileFilter"_s);
    // Typing A.T filters the rows down to a.txt, so the filter matches without regard to case.
    QTest::keyClicks(filter, u"A.T"_s);
    QCOMPARE(rows(), (QStringList{u"a.txt 起動"_s, u"a.txt 移動"_s}));

    // A second a.txt takes the first one's place in the work folder once the first one's
    // program has ended: the history says so.
    f.launcher.end(0, 0);
    f.followPrograms();
    // After the first program ends, the newest row is its end entry.
    QCOMPARE(rows().first(), u"a.txt 終了"_s);
    f.drop({u"a.txt"_s});
    f.passAtTheNextMinute();
    // The top three rows, newest first: the new start, the overwrite of the earlier copy, then the
    // earlier end.
    QCOMPARE(rows().mid(0, 3), (QStringList{u"a.txt 起動"_s, u"a.txt 上書き"_s, u"a.txt 終了"_s}));
    // The overwrite is also counted on the status panel, and it raises no message and no report.
    QVERIFY(f.find<QLabel>(u"Panel1"_s)->text().contains(u"上書き 1 件"_s));
    QVERIFY(f.messages.shown.isEmpty() && f.messages.reports.isEmpty());
}

// Two programs end, one with code 3 and some output, one with code 0: the panel counts one
// failure, and one report names the rule, the code and the first output line.
void tst_frmMain::failedProgramIsShownWithItsCodeAndOutput()
{
    MainWindowFixture f;
    f.drop({u"a.txt"_s, u"b.txt"_s});
    f.click("Command2");
    f.passAtTheNextMinute();
    auto *panel = f.find<QLabel>(u"Panel1"_s);
    QVERIFY(!panel->text().contains(u"失敗"_s));

    // Within the second: the count on the status panel, and the report naming rule, file, code
    // and the first line of what the program said.
    f.launcher.end(0, 3, "cannot open the printer\nat line 2\n");
    f.launcher.end(0, 0, "printed\n");
    f.followPrograms();
    QVERIFY2(panel->text().endsWith(u"失敗 1 件"_s), qPrintable(panel->text()));
    QCOMPARE(f.messages.reports.size(), 1);
    const QString report = f.messages.reports.first();
    for (const QString &part : {u"*.txt"_s, u"失敗 3"_s, u"cannot open the printer"_s}) {
        QVERIFY2(report.contains(part), qPrintable(report));
    }

    // The history window: each start's outcome, the output as the tool tip, and failures only.
    f.find<QAction>(u"mnuDataHistory"_s)->trigger();
    auto *history = qobject_cast<QWidget *>(f.windows.at(f.windows.count() - 1));
    auto *view = history->findChild<QTableView *>(u"historyView"_s);
    // First two words of column 4: the outcome and its code.
    const auto outcomes = [view] {
        QStringList shown;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            shown.append(view->model()->index(row, 4).data().toString().section(u' ', 0, 1));
        }
        return shown;
    };
    // Both ends, with code 0 and with code 3, are listed before filtering.
    QCOMPARE(outcomes().filter(u"0"_s).size() + outcomes().filter(u"3"_s).size(), 2);
    auto *failuresOnly = history->findChild<QCheckBox *>(u"failuresOnly"_s);
    QTest::mouseClick(failuresOnly, Qt::LeftButton);
    // The failures-only box leaves just the code-3 end.
    QCOMPARE(outcomes(), QStringList{u"失敗 3"_s});
    // The tooltip carries the output without its trailing newline, whereas the pane keeps it.
    QCOMPARE(view->model()->index(0, 4).data(Qt::ToolTipRole).toString(), u"cannot open the printer\nat line 2"_s);
    // The selected entry's output in a pane of its own, to read and copy.
    auto *pane = history->findChild<QPlainTextEdit *>(u"outputPane"_s);
    // The pane stays empty until a row is selected.
    QVERIFY(pane->toPlainText().isEmpty());
    view->setCurrentIndex(view->model()->index(0, 2));
    QCOMPARE(pane->toPlainText(), u"cannot open the printer\nat line 2\n"_s);
    // The pane uses the style hint of the system's fixed-width font.
    QCOMPARE(pane->font().styleHint(), QFontDatabase::systemFont(QFontDatabase::FixedFont).styleHint());
    pane->setFocus();
    // Ctrl+A then Ctrl+C copies the whole output to the clipboard unchanged.
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"cannot open the printer\nat line 2\n"_s);
    QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), u"番号"_s);
    // Column 0 holds a positive entry number.
    QVERIFY(view->model()->index(0, 0).data().toLongLong() > 0);
    QTest::mouseClick(failuresOnly, Qt::LeftButton);
    QCOMPARE(view->model()->rowCount(), 6); // moved, started and ended, twice
}

// Failures raise a desktop notification only while another window is active; moves and starts
// never do.
void tst_frmMain::failureUnseenRaisesANotification()
{
    MainWindowFixture f;
    f.window->show();
    // The operator works in another window.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    f.drop({u"a.txt"_s, u"b.txt"_s});
    f.click("Command2");
    f.passAtTheNextMinute();
    QVERIFY(f.notifications.raised.isEmpty()); // moves and starts are no news

    // Two failures at one look: one notification naming rule, file and code.
    f.launcher.end(0, 3, "cannot open the printer\n");
    // The second failure at the same look is counted in the one notification rather than raising
    // another.
    f.launcher.end(0, 4);
    f.followPrograms();
    QCOMPARE(f.notifications.raised.size(), 1);
    const FakeNotifications::Raised &raised = f.notifications.raised.first();
    QCOMPARE(raised.summary, u"Fenlow: プログラムが失敗しました"_s);
    // Either file may fail first, so both names are accepted.
    const QString file = raised.key; // the first to fail
    QVERIFY(file == u"a.txt"_s || file == u"b.txt"_s);
    for (const QString &part : {u"*.txt"_s, file, u"失敗 3"_s, u"ほか 1 件"_s}) {
        QVERIFY2(raised.body.contains(part), qPrintable(raised.body));
    }

    // Activated: the window comes up, with the history on that file's newest entry.
    f.window->showMinimized();
    f.notifications.activate(0);
    QVERIFY(f.window->isVisible() && !f.window->isMinimized());
    auto *history = qobject_cast<QWidget *>(f.windows.at(f.windows.count() - 1));
    QCOMPARE(history->objectName(), u"HistoryWindow"_s);
    auto *view = history->findChild<QTableView *>(u"historyView"_s);
    // Activation selects that file's newest history row and fills the output pane from it.
    QCOMPARE(view->model()->index(view->currentIndex().row(), 2).data().toString(), file);
    QCOMPARE(history->findChild<QPlainTextEdit *>(u"outputPane"_s)->toPlainText(), u"cannot open the printer\n"_s);

    // Seen in the window itself: no notification.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.drop({u"c.txt"_s});
    f.passAtTheNextMinute();
    f.launcher.end(0, 5);
    f.followPrograms();
    QVERIFY(f.messages.reports.last().contains(u"c.txt"_s)); // told in the window
    // Still one notification: the c.txt failure is reported in the window only.
    QCOMPARE(f.notifications.raised.size(), 1);
}

// With watch set, switching on watches the search folder and the panel starts with the watching
// mark; an arrival is passed when its burst ends.
void tst_frmMain::watchIsShownAndPassesAtOnce()
{
    MainWindowFixture f;
    f.folders.watch = true;
    auto *panel = f.find<QLabel>(u"Panel1"_s);
    f.click("Command2");
    QCOMPARE(f.watcher.watched, f.search);
    QVERIFY2(panel->text().startsWith(u"監視中"_s), qPrintable(panel->text()));
    // A file arrives: passed as soon as its burst ends, not at the minute.
    SearchFolderWatch &watch = *f.window->processing().searchFolderWatch();
    // A 60000 ms burst keeps the burst timer running while the test checks it.
    watch.setBurstMilliseconds(60000); // ended here, by hand
    f.drop({u"a.txt"_s});
    f.watcher.arrive({u"a.txt"_s});
    // QTRY_VERIFY spins the event loop until the arrival has started the burst timer.
    QTRY_VERIFY(watch.burstTimer().isActive());
    watch.burstEnded();
    QCOMPARE(TestFolders::entries(f.work), QStringList{u"a.txt"_s});
    QVERIFY(panel->text().startsWith(u"監視中　"_s) && panel->text().contains(u"移動 1 件"_s));
    // Another folder registered: watched from then on.
    const QString other = f.dir.filePath(u"other"_s);
    QVERIFY(QDir().mkpath(other));
    f.folders.SearchFolder = other;
    // Updating the shown search folder moves the watch to the new folder.
    f.window->setSearchFolderDisplay(other); // as 登録 leaves it
    QCOMPARE(f.watcher.watched, other);
    f.click("Command2");
    // Switching off stops watching and drops the watching mark from the panel.
    QVERIFY(f.watcher.watched.isEmpty());
    QVERIFY(!panel->text().contains(u"監視中"_s));
}

// A directory sits at the history file's path, so the history cannot be written; the failure is
// reported once over two passes, and nothing moves until the directory is removed.
void tst_frmMain::historyThatCannotBeWrittenIsToldOnce()
{
    MainWindowFixture f;
    QVERIFY(QDir().mkdir(f.dir.filePath(History::FileName))); // a folder where the history should be
    f.drop({u"a.txt"_s});
    f.click("Command2");
    f.passAtTheNextMinute();
    // Without the journal no start can be recorded: nothing moves, and the operator is told.
    QCOMPARE(f.messages.reports.size(), 1);
    QVERIFY(f.messages.reports[0].contains(History::FileName));
    QCOMPARE(entries(f.search), QStringList{u"a.txt"_s});
    QVERIFY(entries(f.work).isEmpty());
    f.drop({u"b.txt"_s});
    f.passAtTheNextMinute();
    // Still one report after the second pass, and both files wait in the search folder.
    QCOMPARE(f.messages.reports.size(), 1);
    QCOMPARE(entries(f.search), (QStringList{u"a.txt"_s, u"b.txt"_s}));
    // Once it can be written again, the next pass moves and starts as usual.
    QVERIFY(QDir().rmdir(f.dir.filePath(History::FileName)));
    // With the directory gone, the next pass moves both waiting files.
    f.passAtTheNextMinute();
    QCOMPARE(entries(f.work), (QStringList{u"a.txt"_s, u"b.txt"_s}));
}

// The retry button and the view's single context action are enabled only on a failed end row;
// clicking retry launches the same program again.
void tst_frmMain::failedProgramIsStartedAgainFromTheHistory()
{
    MainWindowFixture f;
    f.drop({u"a.txt"_s});
    f.click("Command2");
    f.passAtTheNextMinute();
    f.launcher.end(0, 3, "printer offline\n");
    f.followPrograms();
    f.find<QAction>(u"mnuDataHistory"_s)->trigger();
    auto *history = qobject_cast<QWidget *>(f.windows.at(f.windows.count() - 1));
    auto *view = history->findChild<QTableView *>(u"historyView"_s);
    auto *retry = history->findChild<QPushButton *>(u"cmdRetry"_s);
    QCOMPARE(retry->text(), u"再実行(&R)"_s);
    QVERIFY(!retry->isEnabled()); // nothing selected
    // Only a failed end can be started again, from the button or the view's context menu.
    view->selectRow(1); // the start
    QVERIFY(!retry->isEnabled());
    view->selectRow(0); // its failed end
    QVERIFY(retry->isEnabled());
    const QList<QAction *> menu = view->actions();
    QCOMPARE(menu.size(), 1);
    QCOMPARE(menu.first()->text(), u"再実行(&R)"_s);
    // Read before the retry, because the new start takes row 0 and pushes the failed end down.
    const qint64 failedId = view->model()->index(0, 0).data().toLongLong();
    QTest::mouseClick(retry, Qt::LeftButton);
    // The original launch and the retry.
    QCOMPARE(f.launcher.launched, (QStringList{u"prog-text"_s, u"prog-text"_s}));
    // Read again: the new start names the end it repeats.
    QCOMPARE(view->model()->index(0, 4).data().toString().section(u' ', -2), u"再実行 #%1"_s.arg(failedId));
    QVERIFY(f.messages.shown.isEmpty());
}

// Without the database file, one message at load names AttFile.mdb; the window still shows, the
// pattern box is read-only, and passes move nothing.
void tst_frmMain::missingDatabaseReportedAtLoad()
{
    MainWindowFixture f({}, false);
    QCOMPARE(f.messages.shown.size(), 1);
    QVERIFY(f.messages.shown[0].contains(u"AttFile.mdb"_s));
    f.window->Show();
    QVERIFY(f.window->isVisible());
    QVERIFY(f.find<QLineEdit>(u"txtFields(0)"_s)->isReadOnly());
    f.drop({u"a.txt"_s});
    f.click("Command2");
    f.passAtTheNextMinute();
    f.passAtTheNextMinute();
    QCOMPARE(entries(f.search), QStringList{u"a.txt"_s});
    // Each pass reads the rules: that it cannot is told, once.
    QCOMPARE(f.messages.reports.size(), 1);
    QVERIFY(f.messages.reports[0].contains(u"AttFile.mdb"_s));
}

// Command1 and the table menu item each open a FileList editor; three editors plus the main window
// make four entries in f.windows.
void tst_frmMain::unloadClosesOtherWindowsNewestFirst()
{
    MainWindowFixture f;
    f.window->Show();
    CloseRecorder recorder;
    f.click("Command1");
    f.find<QAction>(u"mnuDatafrmDBTable"_s)->trigger();
    f.click("Command1");
    QCOMPARE(f.windows.count(), 4);
    for (int i = 1; i < 4; ++i) {
        QWidget *editor = f.windows.at(i);
        QCOMPARE(editor->windowTitle(), u"FileList"_s);
        QVERIFY(editor->isVisible());
        // Each editor gets a label from 1 to 3 in opening order, so the recorder shows the close
        // order.
        editor->setProperty("label", QString::number(i));
        editor->installEventFilter(&recorder);
    }
    f.window->Unload();
    // Unload closes them newest first, then hides the main window.
    QCOMPARE(recorder.closed, (QStringList{"3", "2", "1"}));
    QVERIFY(!f.window->isVisible());
    // The editors are deleted later; flushing deferred deletes leaves only the main window in the
    // list.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(f.windows.count(), 1);
}

// An editor opened on a window that was never shown must still be hidden and deleted by Unload;
// the QPointer becomes null once the editor is deleted.
void tst_frmMain::unloadOfAWindowNeverShown()
{
    MainWindowFixture f;
    f.find<QAction>(u"mnuDatafrmDBTable"_s)->trigger();
    QPointer<QWidget> editor = f.windows.at(1);
    f.window->Unload();
    QVERIFY(!editor->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(editor.isNull());
}

// While no Fenguide.htm exists in the program folder, the browser gets the installed path; once
// the page is written, each later trigger opens that copy.
void tst_frmMain::manualAsksTheBrowser()
{
    MainWindowFixture f;
    // The program folder's own copy when it has one, else the installed one.
    f.find<QAction>(u"mnyHelpDetel"_s)->trigger();
    const QString page = f.dir.path() + u"/Fenguide.htm"_s;
    TestFolders::writeFile(page, "<html></html>");
    f.find<QAction>(u"mnyHelpDetel"_s)->trigger();
    f.find<QAction>(u"mnyHelpDetel"_s)->trigger();
    // Three requests in order: the installed path once, then the local page twice, with no
    // message.
    QCOMPARE(f.browser.opened, (QStringList{f.programFolder.installedManualPath, page, page}));
    QVERIFY(f.messages.shown.isEmpty());
}

// A browser failure is shown as one message naming the manual page and the browser's error text.
void tst_frmMain::manualFailureIsReported()
{
    MainWindowFixture f;
    f.browser.failure = u"no browser"_s;
    f.find<QAction>(u"mnyHelpDetel"_s)->trigger();
    QCOMPARE(f.messages.shown.size(), 1);
    QVERIFY(f.messages.shown[0].contains(u"Fenguide.htm"_s));
    QVERIFY(f.messages.shown[0].contains(u"no browser"_s));
}

void tst_frmMain::firstStartShowsEveryControl()
{
    // The default placement is narrower than the layout; a first start in a new per-user
    // program folder widens it, so no button is cut off at the right.
    MainWindowFixture f;
    QWidget *area = f.find<QWidget>(u"clientArea"_s);
    // Called before Show, so the first shown geometry already holds every control.
    f.window->showEveryControl();
    f.window->Show();
    for (const char *name : {"Command1", "Command2", "Command3"}) {
        // Each button's right edge must lie inside the client area.
        QVERIFY2(f.button(name)->geometry().right() < area->width(), name);
    }
    QVERIFY(f.find<QLabel>(u"Label3"_s)->geometry().right() < area->width());
}

// Each row gives the stored settings as key=value strings and the expected frame in twips.
void tst_frmMain::placementRestoredAtLoad_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QRect>("twips");
    // A width of -1: none is stored, and the client area is the layout's 6930 twips wide, so
    // that no control is cut off.
    QTest::newRow("defaults") << QStringList{} << QRect(1000, 1000, -1, 6500);
    QTest::newRow("stored") << QStringList{"MainLeft=1500", "MainTop=450", "MainWidth=9000", "MainHeight=7500"}
                            << QRect(1500, 450, 9000, 7500);
    // Only the width is stored: left, top and height fall back to 1000, 1000 and 6500 twips.
    QTest::newRow("only the width") << QStringList{"MainWidth=8100"} << QRect(1000, 1000, 8100, 6500);
    // An unparsable top falls back to 1000 while the valid height is used; with no width stored,
    // the layout width applies.
    QTest::newRow("not a number") << QStringList{"MainTop=top", "MainHeight=4800"} << QRect(1000, 1000, -1, 4800);
    // A stored width narrower than the layout is kept as stored.
    QTest::newRow("a narrow width of the operator's")
        << QStringList{"MainWidth=5000", "MainHeight=4800"} << QRect(1000, 1000, 5000, 4800);
}

// Loads the window with the settings hash and compares the frame geometry, so stored values
// describe the window including its frame.
void tst_frmMain::placementRestoredAtLoad()
{
    QFETCH(QStringList, entries);
    QFETCH(QRect, twips);
    QHash<QString, QString> stored;
    for (const QString &entry : entries) {
        // section(u'=', 1) takes everything after the first '=', so a value that contains '='
        // stays whole.
        stored.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    }
    MainWindowFixture f({}, true, stored);
    f.window->Show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const QRect frame = f.window->frameGeometry();
    // Width -1: the client area must be 6930 twips wide, and the expected frame width is then
    // taken from the actual frame, so the size of the border does not matter.
    if (twips.width() < 0) {
        QCOMPARE(f.window->width(), Twips::toPixels(6930));
        twips.setWidth(Twips::fromPixels(frame.width()));
    }
    QCOMPARE(frame, Twips::rect(twips.x(), twips.y(), twips.width(), twips.height()));
    // The restored window opens in the normal state and writes no setting back at load.
    QCOMPARE(f.window->windowState(), Qt::WindowNoState);
    QVERIFY(f.settings.written.isEmpty());
}

// One row per window state at exit: normal, maximised and minimised.
void tst_frmMain::placementSavedAtUnload_data()
{
    QTest::addColumn<Qt::WindowState>("state");
    QTest::newRow("normal, moved and sized") << Qt::WindowNoState;
    QTest::newRow("maximised") << Qt::WindowMaximized;
    QTest::newRow("minimised: nothing written") << Qt::WindowMinimized;
}

// Moves and resizes the window, sets the state, exits from the menu, and checks the four keys
// written in order as twips of the frame at exit.
void tst_frmMain::placementSavedAtUnload()
{
    QFETCH(Qt::WindowState, state);
    MainWindowFixture f;
    f.window->Show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    // move positions the frame, so in the normal state the saved left and top come back as exactly
    // 2100 and 1200.
    f.window->move(Twips::toPixels(2100), Twips::toPixels(1200));
    f.window->resize(Twips::size(7200, 6000));
    f.window->setWindowState(state);
    // QTRY_COMPARE waits because the window system applies state changes asynchronously.
    QTRY_COMPARE(f.window->windowState(), state);
    const QRect outer = f.window->frameGeometry();
    f.find<QAction>(u"mnuFileExit"_s)->trigger();

    // A minimised window writes nothing, so the placement stored earlier is left as it was.
    if (state == Qt::WindowMinimized) {
        QVERIFY(f.settings.written.isEmpty());
        return;
    }
    QCOMPARE(f.settings.written, (QStringList{"MainLeft", "MainTop", "MainWidth", "MainHeight"}));
    QCOMPARE(f.settings.entries.value(u"MainLeft"_s), QString::number(Twips::fromPixels(outer.x())));
    QCOMPARE(f.settings.entries.value(u"MainTop"_s), QString::number(Twips::fromPixels(outer.y())));
    QCOMPARE(f.settings.entries.value(u"MainWidth"_s), QString::number(Twips::fromPixels(outer.width())));
    QCOMPARE(f.settings.entries.value(u"MainHeight"_s), QString::number(Twips::fromPixels(outer.height())));
    // Only in the normal state is the position exactly what move set; a maximised frame lies
    // wherever the window system put it.
    if (state == Qt::WindowNoState) {
        QCOMPARE(f.settings.entries.value(u"MainLeft"_s), u"2100"_s);
        QCOMPARE(f.settings.entries.value(u"MainTop"_s), u"1200"_s);
    }
}

// QTEST_MAIN creates the application object and runs every private slot, with each _data slot
// feeding its test.
QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
