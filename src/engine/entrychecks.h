#pragma once

#include <QString>
#include <QStringList>

class FileSystem;
class ProcessLauncher;

// What can be told of the folders and rules when they are typed, instead of at the next pass.
// Every text is in the operator's words; an empty one means nothing is amiss.
namespace EntryChecks {

// The search folder must be a folder that can be read, the work folder one that can be
// written, and the two must differ.
[[nodiscard]] QStringList folderWarnings(FileSystem &files, const QString &searchFolder, const QString &workFolder);
// What was typed was registered, but warnings hold.
[[nodiscard]] QString registeredAnyway(const QStringList &warnings);

// A command line that is empty or does not split into words can never start: a refusal.
[[nodiscard]] QString commandLineRefusal(const QString &commandLine);
// A command line whose program is not found, or cannot be run, may start once it is installed.
[[nodiscard]] QString programWarning(ProcessLauncher &launcher, const QString &commandLine);

// Everything wrong with a rule as written: no program, a command line that cannot start, a
// program not found. Rules without a pattern are not yet rules and are not judged.
[[nodiscard]] QString ruleWarning(ProcessLauncher &launcher, const QString &pattern, const QString &commandLine);

} // namespace EntryChecks
