/*
 * Starts fenlowctl. It names the application and gives its version, then installs the
 * translations. It builds the real services and passes them, with the decoded command line, to
 * Fenlowctl::run, whose result becomes the exit status.
 */
#include "cli/fenlowctl.h"
#include "platform/clock.h"
#include "platform/filenames.h"
#include "platform/inotifywatcher.h"
#include "platform/posixfilesystem.h"
#include "platform/posixprocesslauncher.h"
#include "platform/processsignals.h"
#include "platform/profilefile.h"
#include "platform/programfolder.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// fenlowctl's composition root: the real services, handed to the commands.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fenlowctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FENLOW_VERSION));
    Fenlowctl::loadTranslations(app);
    QTextStream out(stdout);
    QTextStream err(stderr);

    IniProfileFile profile;
    PosixFileSystem files;
    SystemClock clock;
    ProcessSignals processSignals;
    // Some services are objects living in main (profile, files, clock, processSignals); the others
    // are factories. The factories make the program folder, the launcher and the watcher only when
    // a command asks for them. The launcher is built for the program folder it is given and keeps
    // its journal there.
    Fenlowctl::Services services{[](const QString &given) { return std::make_unique<ApplicationProgramFolder>(given); },
                                 profile,
                                 files,
                                 [](const QString &programFolder) {
                                     return std::make_unique<PosixProcessLauncher>(
                                         programFolder, PosixProcessLauncher::journalIn(programFolder));
                                 },
                                 clock,
                                 processSignals,
                                 [] { return std::make_unique<InotifyWatcher>(); }};

    // Arguments as bytes, as file names are: a name that is not UTF-8 (--file with a code page 932
    // name) keeps its bytes.
    QStringList arguments;
    // argv[0] is kept, because the parser in run takes the first argument as the program's name.
    for (int i = 0; i < argc; ++i) {
        arguments.append(FileNames::decode(argv[i]));
    }
    // The status is 0 for done, 1 for done with failures, and 2 when the command could not run.
    return Fenlowctl::run(arguments, services, out, err);
}
