#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// Fenlow's figures for monitoring: counters for each rule's pattern, kept in the history file
// so that they survive restarts (and the history's trimming), and how things stand now.
struct Figures {
    struct RuleCounts {
        QString pattern;
        qint64 filesMoved = 0;
        qint64 programsStarted = 0;
        qint64 programsFailed = 0; // ended badly, or could not start
    };
    QList<RuleCounts> rules; // by pattern
    int programsRunning = 0;
    int programsQueued = 0;
    QDateTime lastPass; // invalid: no pass yet
    int problems = 0; // of the last pass: of folders, rules, files; a program's end is counted above
};
