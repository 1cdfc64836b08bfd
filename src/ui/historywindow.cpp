/*
 * Builds a read-only history browser: a filter row (file-name text, failures-only box, retry
 * button) above a vertical splitter holding a five-column table and a fixed-width output pane.
 * refresh empties the model, asks the History for the entries matching the filter, and rebuilds
 * one row per entry; each row's outcome item keeps the entry's full text and a failed-end flag in
 * custom roles. Moving the current row puts that full text in the pane. The retry button and
 * context action are enabled only while a retry callback exists and a selected row is a failed
 * end, and they pass the selected entry numbers to that callback, oldest first.
 */
#include "ui/historywindow.h"

#include "platform/clock.h"
#include "platform/filenames.h"
#include "ui/fonts.h"
#include "ui/pictures.h"
#include "ui/twips.h"

#include <QAction>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The newest entries a window lists; older ones are a filter away.
constexpr int kListed = 10000;
// Where a row keeps the whole of what its entry has to say, for the output pane, and whether it
// is a failed end that can be started again.
constexpr int kOutputRole = Qt::UserRole + 1;
constexpr int kFailedEndRole = Qt::UserRole + 2;

// What the program said (its first 1 KiB and last 3 KiB, as kept), or why the entry failed.
QString fullText(const HistoryEntry &entry)
{
    // Only an Ended entry carries program output, decoded from its kept bytes as UTF-8; every
    // other kind gives its reason text, which may be empty.
    if (entry.kind == Outcome::Ended) {
        return QString::fromUtf8(entry.end.output);
    }
    return entry.reason;
}

// Text of the result column. A Started row adds the command and process id, then a retry note when
// retryOf is positive and an "attempt/attempts" count when attempt is positive, so attempt 2 of 3
// appends "2/3".
QString outcome(const HistoryEntry &entry)
{
    switch (entry.kind) {
    case Outcome::Started:
        return u"%1 %2 (%3)"_s.arg(outcomeWord(entry.kind), entry.command).arg(entry.processId)
            + (entry.retryOf > 0 ? u" 再実行 #%1"_s.arg(entry.retryOf) : QString())
            + (entry.attempt > 0 ? u" 再試行 %1/%2"_s.arg(entry.attempt).arg(entry.attempts) : QString());
    case Outcome::Failed:
    // These three kinds show their word followed by their reason.
    case Outcome::Resolved:
    case Outcome::SetAside:
        return outcomeWord(entry.kind) + u": "_s + entry.reason;
    case Outcome::Ended:
        return describeEnd(entry.end);
    case Outcome::Queued:
    case Outcome::Moved:
    case Outcome::Replaced:
    case Outcome::Waiting:
    case Outcome::WouldMove:
        // The kinds that break here show only their word, returned after the switch.
        break;
    }
    return outcomeWord(entry.kind);
}

} // namespace

HistoryWindow::HistoryWindow(QString historyPath, const Clock &clock, Retry retry)
    : m_clock(clock)
    , m_history(std::move(historyPath))
    , m_retry(std::move(retry))
{
    setObjectName(u"HistoryWindow"_s);
    setWindowTitle(u"処理履歴"_s);
    setWindowIcon(fenlowIcon());
    // Closing the window destroys it, together with its model, its History and its retry callback.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(japaneseFont(9));
    resize(Twips::size(10500, 5400));

    auto *layout = new QVBoxLayout(this);
    auto *filterLabel = new QLabel(u"ファイル名(&F):"_s, this);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(u"fileFilter"_s);
    m_filter->setClearButtonEnabled(true);
    filterLabel->setBuddy(m_filter);
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(m_filter, 1);
    m_failuresOnly = new QCheckBox(u"失敗のみ(&O)"_s, this);
    m_failuresOnly->setObjectName(u"failuresOnly"_s);
    filterRow->addWidget(m_failuresOnly);
    layout->addLayout(filterRow);

    // Column 0 holds the entry number, which selectedFailedEnds reads back. Column 2 holds the
    // printable file name, which showEntriesOf matches. Column 4 holds the outcome item with both
    // custom roles.
    m_model = new QStandardItemModel(0, 5, this);
    m_model->setHorizontalHeaderLabels({u"番号"_s, u"時刻"_s, u"ファイル"_s, u"規則"_s, u"結果"_s});
    m_view = new QTableView(this);
    m_view->setObjectName(u"historyView"_s);
    m_view->setModel(m_model);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Extended selection lets several failed ends be retried in one call.
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The selected failed ends' programs started again, from the button or the context menu.
    m_retryAction = new QAction(u"再実行(&R)"_s, this);
    m_retryAction->setObjectName(u"retryAction"_s);
    // Right-clicking the table shows its own actions, which here is only the retry action.
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_view->addAction(m_retryAction);
    m_retryButton = new QPushButton(u"再実行(&R)"_s, this);
    m_retryButton->setObjectName(u"cmdRetry"_s);
    m_retryButton->setToolTip(u"選んだ失敗のプログラムを、作業フォルダのファイルでもう一度起動します"_s);
    filterRow->addWidget(m_retryButton);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);

    // Read and copied as it is: selectable by mouse and keyboard, in a font of fixed width.
    m_output = new QPlainTextEdit(this);
    m_output->setObjectName(u"outputPane"_s);
    m_output->setReadOnly(true);
    m_output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A fixed-width font and no wrapping keep the columns of a program's output aligned.
    m_output->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_output->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto *outputBox = new QWidget(this);
    auto *outputLayout = new QVBoxLayout(outputBox);
    outputLayout->setContentsMargins(0, 0, 0, 0);
    auto *outputLabel = new QLabel(u"出力(&P):"_s, outputBox);
    outputLabel->setBuddy(m_output);
    outputLayout->addWidget(outputLabel);
    outputLayout->addWidget(m_output, 1);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_view);
    splitter->addWidget(outputBox);
    // The table gets three parts of the spare height for each one part the output pane gets.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    setTabOrder(m_filter, m_failuresOnly);
    setTabOrder(m_failuresOnly, m_view);
    setTabOrder(m_view, m_output);

    // Every keystroke in the filter, and every toggle of the box, reads the history again from
    // scratch.
    connect(m_filter, &QLineEdit::textChanged, this, &HistoryWindow::refresh);
    connect(m_failuresOnly, &QCheckBox::toggled, this, &HistoryWindow::refresh);
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &HistoryWindow::showOutputOfCurrent);
    // Recomputed on selection changes, and also when rows are removed or the model is reset,
    // because refresh removes every row before it reads again.
    const auto enableRetry = [this] {
        const bool any = m_retry && !selectedFailedEnds().isEmpty();
        m_retryButton->setEnabled(any);
        m_retryAction->setEnabled(any);
    };
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, enableRetry);
    connect(m_model, &QStandardItemModel::modelReset, this, enableRetry);
    connect(m_model, &QStandardItemModel::rowsRemoved, this, enableRetry);
    connect(m_retryButton, &QPushButton::clicked, this, &HistoryWindow::retrySelected);
    connect(m_retryAction, &QAction::triggered, this, &HistoryWindow::retrySelected);
    // The first read fills the table before the retry state is set and before the columns are
    // sized to what was read.
    refresh();
    enableRetry();
    m_view->resizeColumnsToContents();
}

QList<qint64> HistoryWindow::selectedFailedEnds() const
{
    QList<qint64> ids;
    // selectedRows(4) yields one index per fully selected row, in the column that carries
    // kFailedEndRole.
    for (const QModelIndex &row : m_view->selectionModel()->selectedRows(4)) {
        if (row.data(kFailedEndRole).toBool()) {
            ids.append(m_model->index(row.row(), 0).data().toLongLong());
        }
    }
    // Selecting entry 42 and then entry 17 gives [17, 42] whatever the selection order.
    std::sort(ids.begin(), ids.end()); // oldest first
    return ids;
}

void HistoryWindow::retrySelected()
{
    const QList<qint64> ids = selectedFailedEnds();
    // Checked again because the action can be triggered while its enabled state is being
    // recomputed.
    if (m_retry && !ids.isEmpty()) {
        m_retry(ids); // the main window tells what came of it, and this window is read again
    }
}

void HistoryWindow::refresh()
{
    // Rows are cleared first, so a failed open or a failed read leaves an empty list.
    m_model->removeRows(0, m_model->rowCount());
    if (!m_opened) {
        // m_opened stays false while open fails, so every refresh tries to open again until one
        // succeeds.
        m_opened = m_history.open().ok();
    }
    const Result<QList<HistoryEntry>> entries = m_opened
        ? m_history.entries({}, m_filter->text(), kListed, m_failuresOnly->isChecked())
        : Result<QList<HistoryEntry>>::failure({});
    if (!entries) {
        return; // no history yet, or none that can be read: an empty list
    }
    for (const HistoryEntry &entry : entries.value()) {
        auto *result = new QStandardItem(outcome(entry));
        // Only Ended entries get the output tool tip, and only their failed ends are painted red.
        if (entry.kind == Outcome::Ended) {
            // What the program said: the last of its output, as the tool tip.
            result->setToolTip(QString::fromUtf8(entry.end.output).trimmed());
            if (entry.end.failed()) {
                result->setForeground(QColor(Qt::red));
            }
        }
        result->setData(fullText(entry), kOutputRole);
        // True only for an Ended entry whose end failed; no other kind can be retried.
        result->setData(entry.kind == Outcome::Ended && entry.end.failed(), kFailedEndRole);
        auto *number = new QStandardItem(QString::number(entry.id));
        number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QList<QStandardItem *> row{number, new QStandardItem(entry.time.toString(u"yyyy-MM-dd HH:mm:ss"_s)),
                                   new QStandardItem(FileNames::printable(entry.file)),
                                   new QStandardItem(entry.pattern), result};
        m_model->appendRow(row);
    }
    // No row is current after the rebuild until one is chosen, so this normally clears the pane.
    showOutputOfCurrent();
}

void HistoryWindow::showEntriesOf(const QString &file)
{
    // setText fires textChanged, and with it refresh, only when the text differs; the explicit
    // refresh covers a filter that already held this name.
    m_filter->setText(file);
    refresh();
    // The filter takes names that hold the text; the entry is the newest of this very name.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->item(row, 2)->text() == FileNames::printable(file)) {
            // Making the row current fires currentRowChanged, which fills the output pane.
            m_view->setCurrentIndex(m_model->index(row, 0));
            return;
        }
    }
}

void HistoryWindow::showOutputOfCurrent()
{
    const QModelIndex current = m_view->currentIndex();
    // The text always comes from column 4 of the current row, whichever column holds the current
    // index.
    m_output->setPlainText(current.isValid() ? m_model->index(current.row(), 4).data(kOutputRole).toString()
                                             : QString());
}
