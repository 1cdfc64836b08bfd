#pragma once

#include "engine/history.h"

#include <QWidget>

class Clock;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QStandardItemModel;
class QTableView;

// The history of every file, newest first, read-only: time, file, rule, outcome and the entry's
// number, with a box that filters by file name, and below, what the selected entry's program
// said (or why it failed), to read and copy. The main window asks it to read again after each
// pass.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    HistoryWindow(QString historyPath, const Clock &clock);

    // Reads the history again, as the filter box says.
    void refresh();

private:
    void showOutputOfCurrent();

    const Clock &m_clock;
    // Opened (and trimmed) once, at the first read that finds it; each refresh only reads.
    History m_history;
    bool m_opened = false;
    QLineEdit *m_filter = nullptr;
    QCheckBox *m_failuresOnly = nullptr;
    QTableView *m_view = nullptr;
    QStandardItemModel *m_model = nullptr;
    QPlainTextEdit *m_output = nullptr;
};
