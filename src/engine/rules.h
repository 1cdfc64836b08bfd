#pragma once

#include "platform/result.h"

#include <QList>
#include <QString>

// One rule as a pass takes it: the file-name pattern and the program's command line.
struct Rule {
    QString pattern;
    QString command;
};
using RuleList = QList<Rule>;

// The rules of the rule database at databasePath as the next pass takes them: in pass order
// (ascending FileName), those with a Null or empty pattern left out. Read afresh for each pass,
// so a rule saved anywhere is used at the next one.
[[nodiscard]] Result<RuleList> readRules(const QString &databasePath);
