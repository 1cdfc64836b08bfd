#pragma once

#include <QStringList>

#include <functional>
#include <memory>

class Clock;
class FileSystem;
class ProcessLauncher;
class ProfileFile;
class ProgramFolder;
class QTextStream;
class ProcessSignals;

// Fenlow without a window: each command parses its arguments, asks the program and pass sessions
// as the window does, and prints. Exit status: 0 done with no failure, 1 done with failures (each
// on standard error), 2 the command could not run.
class FolderWatcher;
class QCoreApplication;

namespace Fenlowctl {

enum Status { Done = 0, DoneWithFailures = 1, CouldNotRun = 2 };

// The operating system's services, built by fenlowctl's main; tests hand in fakes.
struct Services {
    // The program folder for --folder (empty: the default choice).
    std::function<std::unique_ptr<ProgramFolder>(const QString &given)> programFolder;
    ProfileFile &profile;
    FileSystem &files;
    // Programs started with the program folder as their working directory.
    std::function<std::unique_ptr<ProcessLauncher>(const QString &programFolder)> launcher;
    const Clock &clock;
    ProcessSignals &processSignals;
    // The search folder's watch, for run with "watch=1"; none: the minute's pass only.
    std::function<std::unique_ptr<FolderWatcher>()> watcher{};
};

// The help, and Qt's own texts, in the language of the operator's locale, where there is a
// catalogue for it.
void loadTranslations(QCoreApplication &application);

// arguments as the process got them, the program's name first.
[[nodiscard]] int run(const QStringList &arguments, Services &services, QTextStream &out, QTextStream &err);

} // namespace Fenlowctl
