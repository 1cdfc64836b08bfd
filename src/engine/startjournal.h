#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class History;
class QSqlQuery;

// A start that the journal holds: its file moved, or about to be, and its program's end not yet
// recorded. owner is the Fenlow process that took it on ("HOST~TOKEN").
struct JournalStart {
    qint64 id = 0;
    QByteArray owner;
    QString pattern;
    QString command;
    QString file;
    QString searchFolder;
    QString workFolder;
    bool told = false; // its move is in the history
};

// The journal of starts: table starts of the history file. Before a rule's files move, their
// starts are written (one transaction); those that did not move are dropped again; the history
// closes each start as it writes its end; a later process takes on what an ended one left.
class StartJournal {
public:
    // Over history's file, once it is open.
    explicit StartJournal(History &history)
        : m_history(history)
    {
    }

    // inWorkFolder: the files are there already (a start made again), so there is no move to tell.
    Result<QList<qint64>> reserveStarts(const QByteArray &owner, const QString &pattern, const QString &command,
                                        const QStringList &files, const QString &searchFolder,
                                        const QString &workFolder, const QDateTime &time, bool inWorkFolder = false);
    Result<> dropStarts(const QList<qint64> &ids);
    // The starts of owners that ended, taken on by owner: the ids of those it got.
    Result<QList<qint64>> adoptStarts(const QByteArray &owner, const QList<JournalStart> &starts);
    // Every open start; or those into workFolder, when given.
    Result<QList<JournalStart>> openStarts(const QString &workFolder = {}) const;

private:
    // Runs statement for each of rows, with bind's values, in one transaction; the ids kept
    // answers for each row after it ran.
    Result<QList<qint64>>
    eachInOneTransaction(const QString &statement, qsizetype rows,
                         const std::function<void(QSqlQuery &, qsizetype)> &bind,
                         const std::function<std::optional<qint64>(const QSqlQuery &, qsizetype)> &kept);

    History &m_history;
};
