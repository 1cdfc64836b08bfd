#pragma once

#include "engine/history.h"

#include <QWidget>

#include <functional>

class Clock;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

// The history of every file, newest first, read-only: time, file, rule, outcome and the entry's
// number, with a box that filters by file name, and below, what the selected entry's program
// said (or why it failed), to read and copy. The main window asks it to read again after each
// pass.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    // Starts again the programs of the failed ends numbered ids.
    using Retry = std::function<void(const QList<qint64> &ids)>;

    HistoryWindow(QString historyPath, const Clock &clock, Retry retry = {});

    // Reads the history again, as the filter box says.
    void refresh();
    // The entries of one file, its newest selected with what its program said.
    void showEntriesOf(const QString &file);

private:
    void showOutputOfCurrent();
    // The numbers of the selected entries that are failed ends.
    [[nodiscard]] QList<qint64> selectedFailedEnds() const;
    void retrySelected();

    const Clock &m_clock;
    // Opened (and trimmed) once, at the first read that finds it; each refresh only reads.
    History m_history;
    bool m_opened = false;
    QLineEdit *m_filter = nullptr;
    QCheckBox *m_failuresOnly = nullptr;
    QTableView *m_view = nullptr;
    QStandardItemModel *m_model = nullptr;
    QPlainTextEdit *m_output = nullptr;
    QPushButton *m_retryButton = nullptr;
    QAction *m_retryAction = nullptr;
    Retry m_retry;
};
