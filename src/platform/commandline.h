#pragma once

#include "platform/result.h"

#include <QString>
#include <QStringList>

// A rule's command line as a Linux operator writes it: split into words by POSIX shell rules,
// without any expansion (no variables, no globbing, no command substitution, no operators).
// Single quotes, double quotes and backslashes quote as in sh; a word starting with # begins a
// comment. Words are bytes as file names are (FileNames): a name in any encoding goes through.
namespace CommandLine {

// The words; a failure with the reason when the line is empty or does not parse (an
// unterminated quote).
[[nodiscard]] Result<QStringList> split(const QString &commandLine);
// word quoted for sh, so that split gives it back as one word.
[[nodiscard]] QString quote(const QString &word);

} // namespace CommandLine
