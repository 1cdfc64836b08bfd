/*
 * Tests the rule table editor, frmDBTable, opened from the main window's Command1 through the
 * fixture. Each opened window holds its own copy of the stored rules, shown in a grid with a
 * trailing new-row line and a data control whose caption follows the current record. Editor wraps
 * one opened window and reads its cells and caption, while tableRules reads the stored rules
 * sorted by pattern, so grid and table can be compared after each change. Keys go to whatever
 * widget has the focus, as on a keyboard, so most cases activate the editor first. Cases cover
 * layout, adding, editing, deleting, refreshing, closing, resizing, error messages and a later
 * pass using a saved rule.
 */
#include "engine/rulestore.h"
#include "support/mainwindowfixture.h"
#include "support/testfolders.h"
#include "ui/datacontrol.h"
#include "ui/frmdbtable.h"
#include "ui/twips.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// Types as a keyboard does: every key goes to whatever has the focus at that moment.
void type(const QString &text)
{
    for (QChar c : text) {
        // Only Latin-1 characters can be typed this way, and every string the cases type is plain
        // ASCII.
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

// An editor opened from the main window of a fixture, as the operator opens it.
struct Editor {
    explicit Editor(MainWindowFixture &f)
    {
        QTest::mouseClick(f.button("Command1"), Qt::LeftButton);
        // The newest entry in the fixture's window list is taken as the editor just opened; the
        // cast yields null if it is some other type.
        window = qobject_cast<frmDBTable *>(f.windows.at(f.windows.count() - 1));
        grid = window->findChild<QTableView *>(u"grdDataGrid"_s);
    }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1String(name)); }
    void click(const char *name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    QStringList column(int column) const
    {
        QStringList cells;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            cells.append(grid->model()->index(row, column).data().toString());
        }
        return cells;
    }
    // The grid's rule rows as (pattern, program), without the new-row line.
    QList<QStringList> rules() const
    {
        QList<QStringList> rows;
        // Stopping one short of rowCount skips the new-row line; on an empty table that line is
        // the only row, so the list is empty.
        for (int row = 0; row + 1 < grid->model()->rowCount(); ++row) {
            rows.append(
                {grid->model()->index(row, 0).data().toString(), grid->model()->index(row, 1).data().toString()});
        }
        return rows;
    }
    QString caption() const { return window->dataControl()->Caption(); }
    int currentRow() const { return grid->currentIndex().row(); }
    void activate() const
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // A QPointer, so an editor that deletes itself on close reads as null, which layoutAndOpening
    // allows for.
    QPointer<frmDBTable> window;
    QTableView *grid = nullptr;
};

// The table's rules as (pattern, program) in FileName order, as an editor opened now shows them.
QList<QStringList> tableRules(const MainWindowFixture &f)
{
    QList<QStringList> rules;
    for (const auto &rule : f.storedRules()) {
        rules.append({rule.first.toString(), rule.second.toString()});
    }
    // Lists compare element by element, so rules are ordered by pattern and, for equal patterns,
    // by program.
    std::sort(rules.begin(), rules.end());
    return rules;
}

// Stored out of order (b, a, c), so a grid showing a, b, c proves the editor sorts when it opens.
const Rules kThreeRules{{text("b*"), text("prog-b")}, {text("a*"), text("prog-a")}, {text("c*"), text("prog-c")}};

} // namespace

class tst_frmDBTable : public QObject {
    Q_OBJECT
private slots:
    void layoutAndOpening();
    void eachEditorHasItsOwnCopy();
    void captionFollowsTheCursor();
    void addOnATableWithRules();
    void addOnAnEmptyTable();
    void savedRuleIsJudged_data();
    void savedRuleIsJudged();
    void editIsWrittenWhenTheRowIsLeft();
    void deleteRule_data();
    void deleteRule();
    void deleteOnAnEmptyTable();
    void deleteKeepsTheGridEqualToTheTable_data();
    void deleteKeepsTheGridEqualToTheTable();
    void deleteARuleJustAdded();
    void navigationWritesAnOpenEditToItsOwnRow();
    void updateReportsAWriteThatLost();
    void refreshAndCloseWriteAnOpenEdit();
    void enterOnAFocusedButtonClicksIt_data();
    void enterOnAFocusedButtonClicksIt();
    void resizeRule_data();
    void resizeRule();
    void recordCaptionShowsWholeAtEverySize_data();
    void recordCaptionShowsWholeAtEverySize();
    void dataErrorAtOpening();
    void refreshFailureShowsTheDescriptionAlone();
    void ruleSavedInAnEditorIsUsedAtTheNextPass();
};

void tst_frmDBTable::layoutAndOpening()
{
    MainWindowFixture f(kThreeRules);
    f.window->Show();
    Editor editor(f);
    QVERIFY(editor.window->isVisible());
    QCOMPARE(editor.window->windowTitle(), u"FileList"_s);
    QVERIFY(!editor.window->windowIcon().isNull());
    QVERIFY(!editor.window->parentWidget());
    QCOMPARE(editor.window->geometry(), Twips::rect(1110, 345, 7485, 4890));

    QCOMPARE(editor.grid->model()->headerData(0, Qt::Horizontal).toString(), u"検索ファイル名"_s);
    QCOMPARE(editor.grid->model()->headerData(1, Qt::Horizontal).toString(), u"処理バッチファイルまたはプログラム"_s);
    QCOMPARE(editor.grid->columnWidth(0), Twips::toPixels(2009.76));
    QCOMPARE(editor.grid->columnWidth(1), Twips::toPixels(5009.95));
    QCOMPARE(editor.grid->geometry(), Twips::rect(0, 0, 7485, 4200));
    // At least as wide as laid out, and wider where its caption needs it.
    const QRect control = editor.window->dataControl()->geometry();
    QCOMPARE(control.topLeft(), Twips::rect(0, 4200, 1200, 360).topLeft());
    QCOMPARE(control.height(), Twips::toPixels(360));
    QVERIFY(control.width() >= Twips::toPixels(1200));
    QCOMPARE(editor.window->findChild<QWidget *>(u"picButtons"_s)->geometry(), Twips::rect(0, 4590, 7485, 300));
    // Three rules then the empty new-row line, whose vertical header reads "*".
    QCOMPARE(editor.column(0), (QStringList{"a*", "b*", "c*", ""}));
    QCOMPARE(editor.grid->model()->headerData(3, Qt::Vertical).toString(), u"*"_s);

    const QList<std::tuple<const char *, QString, int>> buttons{{"cmdAdd", u"追加(&A)"_s, 1320},
                                                                {"cmdUpdate", u"更新(&U)"_s, 2520},
                                                                {"cmdDelete", u"削除(&D)"_s, 3720},
                                                                {"cmdRefresh", u"再表示(&R)"_s, 4920},
                                                                {"cmdClose", u"閉じる(&C)"_s, 6120}};
    for (const auto &[name, caption, left] : buttons) {
        QCOMPARE(editor.button(name)->text(), caption);
        QCOMPARE(editor.button(name)->geometry(), Twips::rect(left, 0, 1095, 300));
    }

    // Tab order: grid, then the buttons left to right.
    editor.activate();
    // From the grid, six Tabs visit the five buttons left to right and return to the grid; the
    // data control's buttons never take the focus.
    editor.grid->setFocus();
    QStringList order;
    for (int i = 0; i < 6; ++i) {
        press(Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(order, (QStringList{"cmdAdd", "cmdUpdate", "cmdDelete", "cmdRefresh", "cmdClose", "grdDataGrid"}));

    // The access key closes it (a button pressed by its key shows itself pressed for a moment
    // first), and the screen-wide pointer is reset.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    press(Qt::Key_C, Qt::AltModifier);
    // Waits because a button pressed by its access key shows itself pressed before it clicks, and
    // the window may be deleted by then.
    QTRY_VERIFY(!editor.window || !editor.window->isVisible());
    QVERIFY(!QApplication::overrideCursor());
}

void tst_frmDBTable::eachEditorHasItsOwnCopy()
{
    MainWindowFixture f(kThreeRules);
    Editor first(f);
    Editor second(f);
    Editor third(f);
    // A third editor opens at the same place as the first, not offset from it.
    QCOMPARE(third.window->geometry(), first.window->geometry());

    first.grid->setCurrentIndex(first.grid->model()->index(1, 0));
    first.click("cmdDelete");
    // The delete reaches the table at once but no other editor; the second shows it only after a
    // refresh, and the third never does.
    QCOMPARE(f.storedPatterns(), (QStringList{"a*", "c*"}));
    QCOMPARE(first.column(0), (QStringList{"a*", "c*", ""}));
    QCOMPARE(second.column(0), (QStringList{"a*", "b*", "c*", ""}));
    second.click("cmdRefresh");
    QCOMPARE(second.column(0), (QStringList{"a*", "c*", ""}));
    QCOMPARE(third.column(0), (QStringList{"a*", "b*", "c*", ""}));
}

void tst_frmDBTable::captionFollowsTheCursor()
{
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    QCOMPARE(editor.caption(), u"Record: 1"_s);
    // Record numbers count from 1, so grid row 2 shows Record: 3.
    editor.grid->setCurrentIndex(editor.grid->model()->index(2, 1));
    QCOMPARE(editor.caption(), u"Record: 3"_s);
    QTest::mouseClick(editor.window->dataControl()->findChild<QToolButton *>(u"btnPrevious"_s), Qt::LeftButton);
    QCOMPARE(editor.caption(), u"Record: 2"_s);
    QCOMPARE(editor.currentRow(), 1);
    editor.grid->setCurrentIndex(editor.grid->model()->index(3, 0)); // the new-row line
    QCOMPARE(editor.caption(), u"Record: -3"_s);
}

void tst_frmDBTable::addOnATableWithRules()
{
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    editor.activate();
    editor.click("cmdAdd");
    // The caption is read before the queued Down key runs, so it still names the last rule (row 2,
    // Record: 3); after the key the current row is 3, the new-row line.
    QCOMPARE(editor.caption(), u"Record: 3"_s);
    QCOMPARE(QApplication::focusWidget(), editor.grid);
    QCoreApplication::processEvents(); // the queued Down key
    QCOMPARE(editor.currentRow(), 3);

    type(u"0*"_s);
    press(Qt::Key_Tab);
    type(u"prog-0"_s);
    press(Qt::Key_Return);
    QCOMPARE(editor.column(0), (QStringList{"a*", "b*", "c*", "0*", ""}));
    // The typed rule sits in the grid only; pressing Up leaves its row and writes it.
    QCOMPARE(f.storedPatterns(), (QStringList{"a*", "b*", "c*"})); // not written before the row is left
    press(Qt::Key_Up);
    QCOMPARE(f.storedPatterns(), (QStringList{"0*", "a*", "b*", "c*"}));
    const Rules rules = f.storedRules();
    // The new rule is the last stored row, as storedRules returns it.
    QCOMPARE(rules.last().second.toString(), u"prog-0"_s);
    // Below the others until shown again, then in its place.
    editor.click("cmdRefresh");
    QCOMPARE(editor.column(0), (QStringList{"0*", "a*", "b*", "c*", ""}));
    QCOMPARE(editor.caption(), u"Record: 1"_s);
    QVERIFY(f.messages.shown.isEmpty());
}

void tst_frmDBTable::savedRuleIsJudged_data()
{
    QTest::addColumn<QString>("program"); // typed
    // An empty warning means no message may be shown at all.
    QTest::addColumn<QString>("warning"); // none: nothing to tell
    QTest::newRow("a program") << u"prog-0"_s << QString();
    QTest::newRow("no program")
        << QString() << u"規則 0* にプログラムがありません。このままではこの規則のファイルは処理されません。"_s;
    QTest::newRow("an open quote") << u"sh -c 'exit"_s
                                   << u"規則 0*: コマンドラインの引用符 ' が閉じていません ('exit…)"_s;
    QTest::newRow("a program not found") << u"missing-prog"_s << u"規則 0*: プログラム missing-prog が見つかりません"_s;
}

void tst_frmDBTable::savedRuleIsJudged()
{
    QFETCH(QString, program);
    QFETCH(QString, warning);
    MainWindowFixture f(kThreeRules);
    // The fake launcher reports this problem for missing-prog, giving the not-found case its
    // message.
    f.launcher.problems.insert(u"missing-prog"_s, u"プログラム missing-prog が見つかりません"_s);
    Editor editor(f);
    editor.activate();
    editor.click("cmdAdd");
    QCoreApplication::processEvents(); // the queued Down key
    type(u"0*"_s);
    press(Qt::Key_Tab);
    type(program);
    press(Qt::Key_Return);
    // The typed row is saved even though its row is never left; the judgement follows the save at
    // once.
    editor.click("cmdClose"); // saves the row, as 閉じる does
    // Saved as typed, and told at once.
    QCOMPARE(f.storedPatterns(), (QStringList{"0*", "a*", "b*", "c*"}));
    QCOMPARE(f.messages.shown, warning.isEmpty() ? QStringList{} : QStringList{warning});
}

void tst_frmDBTable::addOnAnEmptyTable()
{
    MainWindowFixture f(Rules{});
    Editor editor(f);
    editor.activate();
    editor.click("cmdAdd");
    // One message, the store's own description without the "Data error" prefix, and Add changes
    // nothing more.
    QCOMPARE(f.messages.shown.size(), 1);
    QVERIFY(!f.messages.shown[0].startsWith(QLatin1String("Data error")));
    editor.grid->setFocus();
    editor.grid->setCurrentIndex(editor.grid->model()->index(0, 0));
    type(u"*.csv"_s);
    press(Qt::Key_Tab);
    type(u"import"_s);
    press(Qt::Key_Return);
    // Typing into the new-row line and pressing Update stores the rule without a further message.
    editor.click("cmdUpdate");
    QCOMPARE(f.storedPatterns(), QStringList{u"*.csv"_s});
    QCOMPARE(f.messages.shown.size(), 1);
}

void tst_frmDBTable::editIsWrittenWhenTheRowIsLeft()
{
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    // A second editor shows that the write does not reach other open editors.
    Editor other(f);
    editor.activate();
    editor.grid->setFocus();
    editor.grid->setCurrentIndex(editor.grid->model()->index(1, 1));
    // F2 opens the cell editor and End moves to its end, so "-2" is appended; Return commits to
    // the grid only.
    press(Qt::Key_F2);
    press(Qt::Key_End);
    type(u"-2"_s);
    press(Qt::Key_Return);
    // Stored rule 0 is b*, the table's first row as stored, and it still holds the old program.
    QCOMPARE(f.storedRules()[0].second.toString(), u"prog-b"_s);
    // Leaving the row with Down is what writes the edit to the table.
    press(Qt::Key_Down);
    QCOMPARE(f.storedRules()[0].second.toString(), u"prog-b-2"_s);
    QCOMPARE(other.column(1)[1], u"prog-b"_s);
}

void tst_frmDBTable::deleteRule_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<int>("messages");
    // Deleting row 1 moves c* up into row 1, giving Record: 2; deleting row 2 moves the cursor
    // back to row 1, b*, also Record: 2.
    QTest::newRow("in the middle: the next rule is current") << 1 << QStringList{"a*", "c*"} << "Record: 2" << 1 << 0;
    QTest::newRow("the last: the new last rule is current") << 2 << QStringList{"a*", "b*"} << "Record: 2" << 1 << 0;
}

void tst_frmDBTable::deleteRule()
{
    QFETCH(int, row);
    QFETCH(QStringList, left);
    QFETCH(QString, caption);
    QFETCH(int, currentRow);
    QFETCH(int, messages);
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    editor.grid->setCurrentIndex(editor.grid->model()->index(row, 0));
    editor.click("cmdDelete");
    QCOMPARE(f.storedPatterns(), left);
    QCOMPARE(editor.caption(), caption);
    QCOMPARE(editor.currentRow(), currentRow);
    QCOMPARE(f.messages.shown.size(), messages);
}

void tst_frmDBTable::deleteOnAnEmptyTable()
{
    MainWindowFixture f({{text("only"), text("prog")}});
    Editor editor(f);
    // The only rule: deleted, and the editor simply shows the new-row line, with no message.
    editor.click("cmdDelete");
    QVERIFY(f.storedPatterns().isEmpty());
    QVERIFY(f.messages.shown.isEmpty());
    QCOMPARE(editor.column(0), QStringList{QString()});
    // And once more on the empty table: the store's description, nothing changes.
    editor.click("cmdDelete");
    QCOMPARE(f.messages.shown.size(), 1);
    QVERIFY(!f.messages.shown[0].startsWith(QLatin1String("Data error")));
}

void tst_frmDBTable::deleteKeepsTheGridEqualToTheTable_data()
{
    QTest::addColumn<Rules>("rules");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("cellBeingEdited");
    QTest::addColumn<int>("currentAfter"); // the grid's row; the new-row line when the table is empty
    // Each position is tried plain and again with a cell editor open holding typed text.
    for (bool editing : {false, true}) {
        const char *how = editing ? ", a cell being edited" : "";
        QTest::addRow("first%s", how) << kThreeRules << 0 << editing << 0;
        QTest::addRow("middle%s", how) << kThreeRules << 1 << editing << 1;
        // Deleting the last of three rows leaves row 1 current; deleting the only rule leaves row
        // 0, the new-row line.
        QTest::addRow("last%s", how) << kThreeRules << 2 << editing << 1;
        QTest::addRow("only%s", how) << Rules{{text("only"), text("prog")}} << 0 << editing << 0;
    }
}

void tst_frmDBTable::deleteKeepsTheGridEqualToTheTable()
{
    QFETCH(Rules, rules);
    QFETCH(int, row);
    QFETCH(bool, cellBeingEdited);
    QFETCH(int, currentAfter);
    MainWindowFixture f(rules);
    Editor editor(f);
    editor.activate();
    editor.grid->setFocus();
    editor.grid->setCurrentIndex(editor.grid->model()->index(row, 1));
    if (cellBeingEdited) {
        press(Qt::Key_F2);
        // The open edit must not be written back onto the deleted rule or onto the row that
        // becomes current.
        type(u"-typed"_s);
    }

    editor.click("cmdDelete");
    QCOMPARE(editor.rules(), tableRules(f));
    QCOMPARE(editor.rules().size(), rules.size() - 1);
    QCOMPARE(editor.currentRow(), currentAfter);
    // Whatever is current now can be deleted in its turn, until the table is empty.
    while (!tableRules(f).isEmpty()) {
        editor.click("cmdDelete");
        QCOMPARE(editor.rules(), tableRules(f));
    }
    QCOMPARE(editor.currentRow(), 0); // the new-row line
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'\n')));

    // Closing the editor and then the main window must raise no message and leave no top-level
    // window visible.
    editor.window->close();
    f.window->close();
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'\n')));
    // Nothing is left open that would keep the program from ending.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
    }
}

void tst_frmDBTable::deleteARuleJustAdded()
{
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    editor.activate();
    editor.grid->setFocus();
    // Row 3 is the new-row line after three rules.
    editor.grid->setCurrentIndex(editor.grid->model()->index(3, 0)); // the new-row line
    type(u"d*"_s);
    press(Qt::Key_Tab);
    type(u"prog-d"_s);
    press(Qt::Key_Return);
    // Return commits the typed cells but the row is not left, so nothing is stored yet.
    QCOMPARE(editor.currentRow(), 3); // still on the new rule, not written yet

    // Deleting the unsaved rule leaves the table unchanged and moves the cursor to row 2, c*; the
    // next delete removes c* from the table.
    editor.click("cmdDelete");
    QCOMPARE(editor.rules(), tableRules(f));
    QCOMPARE(editor.currentRow(), 2);
    editor.click("cmdDelete");
    QCOMPARE(editor.rules(), tableRules(f));
    editor.window->close();
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'\n')));
}

void tst_frmDBTable::navigationWritesAnOpenEditToItsOwnRow()
{
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    editor.activate();
    editor.grid->setFocus();
    editor.grid->setCurrentIndex(editor.grid->model()->index(0, 1));
    press(Qt::Key_F2);
    press(Qt::Key_End);
    type(u"-2"_s);
    // The data control's buttons take no focus: the cell is still being edited when the cursor moves.
    QTest::mouseClick(editor.window->dataControl()->findChild<QToolButton *>(u"btnNext"_s), Qt::LeftButton);
    QCOMPARE(editor.caption(), u"Record: 2"_s);
    QCOMPARE(editor.currentRow(), 1);
    // The edit went to row 0, a*, where it was typed, not to row 1, where the cursor now stands.
    QCOMPARE(tableRules(f)[0], (QStringList{"a*", "prog-a-2"}));
    QCOMPARE(editor.rules(), tableRules(f));
    editor.window->close();
    // Closing with no edit open leaves b* as stored.
    QCOMPARE(tableRules(f)[1], (QStringList{"b*", "prog-b"}));
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'\n')));
}

void tst_frmDBTable::updateReportsAWriteThatLost()
{
    MainWindowFixture f(kThreeRules);
    Editor mine(f);
    Editor theirs(f);
    theirs.grid->setCurrentIndex(theirs.grid->model()->index(0, 0));
    // The other editor removes a*, row 0, from the table; this editor still shows it.
    theirs.click("cmdDelete");

    // setData changes only this editor's grid; Update then tries to write a row that is no longer
    // stored and reports the store's description.
    mine.grid->model()->setData(mine.grid->model()->index(0, 1), u"prog-a2"_s);
    mine.click("cmdUpdate");
    QCOMPARE(f.messages.shown.size(), 1);
    QVERIFY(!f.messages.shown[0].startsWith(QLatin1String("Data error")));
    // Leaving the row tries once more, and the refusal comes as a data error.
    mine.grid->setCurrentIndex(mine.grid->model()->index(0, 1));
    mine.grid->model()->setData(mine.grid->model()->index(0, 1), u"prog-a3"_s);
    // Moving the cursor off the edited row writes it again, and this refusal arrives as "Data
    // error event hit err:" followed by a description.
    mine.grid->setCurrentIndex(mine.grid->model()->index(1, 1));
    QCOMPARE(f.messages.shown.size(), 2);
    QVERIFY(f.messages.shown[1].startsWith(QLatin1String("Data error event hit err:")));
    QVERIFY(f.messages.shown[1].size() > u"Data error event hit err:"_s.size());
    // Neither attempt brings a* back into the table.
    QCOMPARE(f.storedPatterns(), (QStringList{"b*", "c*"}));
}

void tst_frmDBTable::refreshAndCloseWriteAnOpenEdit()
{
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    editor.activate();
    editor.grid->setFocus();
    editor.grid->setCurrentIndex(editor.grid->model()->index(2, 0));
    press(Qt::Key_F2);
    press(Qt::Key_End);
    type(u"x"_s);
    // Alt+R refreshes with the cell still open; the edit is written first, and QTRY waits out the
    // button's pressed moment.
    press(Qt::Key_R, Qt::AltModifier);
    QTRY_COMPARE(f.storedPatterns(), (QStringList{"a*", "b*", "c*x"}));
    QCOMPARE(editor.column(0), (QStringList{"a*", "b*", "c*x", ""}));

    editor.grid->setFocus();
    editor.grid->setCurrentIndex(editor.grid->model()->index(0, 0));
    press(Qt::Key_F2);
    press(Qt::Key_End);
    type(u"y"_s);
    // Closing from the window writes the open edit too, with no message.
    editor.window->close(); // the close box: the focus never leaves the open cell
    QCOMPARE(f.storedPatterns(), (QStringList{"a*y", "b*", "c*x"}));
    QVERIFY(f.messages.shown.isEmpty());
}

void tst_frmDBTable::enterOnAFocusedButtonClicksIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    for (const char *name : {"cmdAdd", "cmdUpdate", "cmdDelete", "cmdRefresh", "cmdClose"}) {
        // Both Return and keypad Enter are tried on each of the five buttons.
        QTest::addRow("%s, Return", name) << QString::fromLatin1(name) << int(Qt::Key_Return);
        QTest::addRow("%s, keypad Enter", name) << QString::fromLatin1(name) << int(Qt::Key_Enter);
    }
}

void tst_frmDBTable::enterOnAFocusedButtonClicksIt()
{
    QFETCH(QString, name);
    QFETCH(int, key);
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    auto *button = editor.window->findChild<QPushButton *>(name);
    QSignalSpy clicked(button, &QPushButton::clicked);
    button->setFocus();
    // The key is kept as an int in the data table and cast back to Qt::Key here.
    QTest::keyClick(button, Qt::Key(key));
    QCOMPARE(clicked.size(), 1);
}

void tst_frmDBTable::resizeRule_data()
{
    QTest::addColumn<int>("innerHeight"); // twips
    QTest::addColumn<int>("gridHeight"); // twips, -1: unchanged
    // The grid gets the inner height less the 690 twips of strips below it: 4890 gives 4200, 7890
    // gives 7200 and 690 gives 0; at 600 it keeps its previous height.
    QTest::newRow("layout size") << 4890 << 4200;
    QTest::newRow("taller") << 7890 << 7200;
    QTest::newRow("just the strips") << 690 << 0;
    QTest::newRow("lower than the strips") << 600 << -1;
}

void tst_frmDBTable::resizeRule()
{
    QFETCH(int, innerHeight);
    QFETCH(int, gridHeight);
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    const int before = editor.grid->height();
    editor.window->resize(Twips::size(7485, innerHeight));
    QCOMPARE(editor.grid->height(), gridHeight < 0 ? before : Twips::toPixels(gridHeight));
    auto *bar = editor.window->findChild<QWidget *>(u"picButtons"_s);
    // At every height the button bar ends on the window's last pixel row.
    QCOMPARE(bar->geometry().bottom(), editor.window->height() - 1);
    if (gridHeight >= 0) {
        // The data control sits directly under the grid whenever the grid was resized.
        QCOMPARE(editor.window->dataControl()->y(), editor.grid->geometry().bottom() + 1);
    }
    QVERIFY(f.messages.shown.isEmpty());

    // Minimizing and restoring must not raise a message either.
    editor.window->showMinimized();
    editor.window->showNormal();
    QVERIFY(f.messages.shown.isEmpty());
}

void tst_frmDBTable::recordCaptionShowsWholeAtEverySize_data()
{
    QTest::addColumn<int>("width"); // twips asked for
    QTest::newRow("layout width") << 7485;
    QTest::newRow("narrow") << 1500;
    QTest::newRow("narrower than the window can be") << 15;
}

void tst_frmDBTable::recordCaptionShowsWholeAtEverySize()
{
    QFETCH(int, width);
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    editor.window->show();
    editor.window->resize(Twips::size(width, 4890));
    auto *caption = editor.window->dataControl()->findChild<QLabel *>(u"caption"_s);
    for (int row : {0, 3}) { // a rule, then the new-row line ("Record: -3")
        editor.grid->setCurrentIndex(editor.grid->model()->index(row, 0));
        const QString text = editor.caption();
        // The caption label must be wide enough for the whole text, and the data control must stay
        // inside the window.
        QVERIFY2(caption->contentsRect().width() >= caption->fontMetrics().horizontalAdvance(text), qPrintable(text));
        QVERIFY(editor.window->dataControl()->geometry().right() < editor.window->width());
    }
}

void tst_frmDBTable::dataErrorAtOpening()
{
    MainWindowFixture f(kThreeRules);
    // With the database file removed before opening, the editor reports a data error naming
    // AttFile.mdb and shows only the new-row line.
    QFile::remove(f.database);
    Editor editor(f);
    QCOMPARE(f.messages.shown.size(), 1);
    QVERIFY(f.messages.shown[0].startsWith(QLatin1String("Data error event hit err:")));
    QVERIFY(f.messages.shown[0].contains(QLatin1String("AttFile.mdb")));
    QCOMPARE(editor.column(0), QStringList{QString()});
}

void tst_frmDBTable::refreshFailureShowsTheDescriptionAlone()
{
    MainWindowFixture f(kThreeRules);
    Editor editor(f);
    // Dropping the table after opening makes the refresh fail; the message is the description
    // alone, naming FileList, and the grid empties.
    TestFolders::execute(f.database, u"drop table FileList"_s);
    editor.click("cmdRefresh");
    QCOMPARE(f.messages.shown.size(), 1);
    QVERIFY2(!f.messages.shown[0].startsWith(QLatin1String("Data error")), qPrintable(f.messages.shown[0]));
    QVERIFY(f.messages.shown[0].contains(QLatin1String("FileList")));
    QCOMPARE(editor.column(0), QStringList{QString()});
}

void tst_frmDBTable::ruleSavedInAnEditorIsUsedAtTheNextPass()
{
    MainWindowFixture f({{text("*.txt"), text("prog-text")}});
    f.drop({u"a.csv"_s});
    Editor editor(f);
    // Row 1 is the new-row line after the single rule; filling both cells and pressing Update
    // stores the new rule.
    editor.grid->model()->setData(editor.grid->model()->index(1, 0), u"*.csv"_s);
    editor.grid->model()->setData(editor.grid->model()->index(1, 1), u"prog-csv"_s);
    editor.click("cmdUpdate");
    QCOMPARE(f.storedPatterns(), (QStringList{"*.csv", "*.txt"}));
    f.click("Command2");
    f.passAtTheNextMinute();
    // The pass launches only prog-csv, for a.csv, and empties the search folder.
    QCOMPARE(f.launcher.launched, QStringList{u"prog-csv"_s});
    QVERIFY(TestFolders::entries(f.search).isEmpty());
    // The main window shows the table as the pass took it, on its last rule.
    QCOMPARE(f.find<QLineEdit>(u"txtFields(0)"_s)->text(), u"*.txt"_s);
    QCOMPARE(f.window->dataControl()->Recordset().RecordCount(), 2);
}

QTEST_MAIN(tst_frmDBTable)
#include "tst_frmdbtable.moc"
