/*
 * Starts the windowed Fenlow. A request only for help or the version is answered under a plain
 * QCoreApplication, so no display is needed. Otherwise it builds FenlowApplication, resolves the
 * program folder from --folder, and creates each platform service as a local of main, bundled into
 * Platform. Module1 then runs the startup. The event loop is entered only when its Main succeeds.
 * The message boxes are set on the application before the loop, so exceptions caught in notify
 * appear in a dialog.
 */
#include "app/fenlowapplication.h"
#include "engine/ruleimport.h"
#include "engine/rulestore.h"
#include "platform/clock.h"
#include "platform/inotifywatcher.h"
#include "platform/platform.h"
#include "platform/posixfilesystem.h"
#include "platform/posixprocesslauncher.h"
#include "platform/profilefile.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include "startup/module1.h"
#include "ui/desktopbrowser.h"
#include "ui/desktopnotifications.h"
#include "ui/frmmain.h"
#include "ui/widgetmessageboxes.h"
#include "ui/windowlist.h"

#include <QCommandLineParser>

#include <cstring>

namespace {

// Whether the command line asks only for the help or the version, which need no display.
bool asksOnlyForText(int argc, char *argv[])
{
    // Starts at 1 to skip the program name. Only whole-argument matches count, so combined short
    // options such as "-hv" do not.
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "--help", "--help-all", "-?", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return true;
            }
        }
    }
    return false;
}

// The program folder the command line names; the help and the version are printed here and
// end the process.
QString programFolderArgument(const QCoreApplication &app)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(FENLOW_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Fenlow: moves the files that match its rules and starts their programs."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption folder(
        QStringLiteral("folder"),
        QStringLiteral("The program folder (Fenlow.ini, AttFile.mdb, the history); by default the "
                       "executable's folder when it holds them, else ~/.local/share/Fenlow."),
        QStringLiteral("DIR"));
    parser.addOption(folder);
    // process prints the help or the version and ends the process. It also ends it, with an error
    // message, on an unknown option.
    parser.process(app);
    // Empty when --folder was not given.
    return parser.value(folder);
}

} // namespace

int main(int argc, char *argv[])
{
    // Checked before any QApplication exists, so printing the help or the version does not open a
    // display.
    if (asksOnlyForText(argc, argv)) {
        const QCoreApplication app(argc, argv);
        (void)programFolderArgument(app);
        return 0;
    }
    FenlowApplication app(argc, argv);
    ApplicationProgramFolder programFolder(programFolderArgument(app));
    IniProfileFile profile;
    PosixFileSystem files;
    PosixProcessLauncher launcher(programFolder.path(), PosixProcessLauncher::journalIn(programFolder.path()));
    SystemClock clock;
    WidgetMessageBoxes messages;
    app.setMessageBoxes(&messages);
    DesktopBrowser browser;
    UserSettingsStore settings;
    DesktopNotifications notifications;
    InotifyWatcher watcher;
    Platform platform{programFolder, profile, files,    launcher,      clock,
                      messages,      browser, settings, notifications, watcher};
    WindowList windows;

    // The window factory captures module by reference and reads folderSettings only when it makes
    // the window, so the window gets the settings Module1 holds at that time. The importer passes
    // the rules path twice, plus that path with ".jet" appended. For example, "/x/AttFile.mdb"
    // also gives "/x/AttFile.mdb.jet".
    Module1 module(
        {programFolder, profile, messages,
         [&] { return std::make_unique<frmMain>(platform, windows, module.folderSettings()); }, &RuleStore::createEmpty,
         [](const QString &rules) { return RuleImport::convert(rules, rules, rules + QStringLiteral(".jet")); }});
    // Startup failed, so the program exits with 1 without entering the event loop.
    if (!module.Main()) {
        return 1;
    }
    return app.exec();
}
