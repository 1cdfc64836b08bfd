/*
 * The command-line front end of Fenlow. run parses every option with QCommandLineParser and
 * answers help and version itself. It packs the rest into an Invocation and finds the command
 * whose name matches the first positional argument. A Session over the services and --folder is
 * opened only once a command matches. A command's failure prints its reason and gives exit status
 * CouldNotRun. The help is built from a static table of English lines and translated through the
 * catalogues loadTranslations installs, so loadTranslations must run first for the help to appear
 * translated.
 */
#include "cli/fenlowctl.h"

#include "cli/command.h"
#include "cli/commands.h"
#include "cli/session.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTextStream>
#include <QTranslator>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace Fenlowctl {

namespace {

// The help, grouped, one line for each command; English at the source, translated by the
// catalogue fenlowctl_<language>.qm for the operator's locale.
struct HelpLine {
    // Printed exactly as written, never translated.
    const char *syntax;
    // A translation key in the context "Fenlowctl".
    const char *description;
};
struct HelpGroup {
    const char *title;
    std::vector<HelpLine> lines;
};

const std::vector<HelpGroup> &helpGroups()
{
    // QT_TRANSLATE_NOOP only marks the strings for extraction; they stay English here, and
    // helpText translates them as it prints. The table is built once, on the first call.
    static const std::vector<HelpGroup> groups{
        {QT_TRANSLATE_NOOP("Fenlowctl", "Processing:"),
         {{"status", QT_TRANSLATE_NOOP("Fenlowctl", "the two folders and the rules in pass order")},
          {"pass [--dry-run] [--wait]",
           QT_TRANSLATE_NOOP("Fenlowctl", "one pass now (--dry-run: only lists; --wait: until every program ends)")},
          {"run",
           QT_TRANSLATE_NOOP("Fenlowctl",
                             "a pass each minute until SIGTERM or SIGINT; SIGHUP reads Fenlow.ini again")}}},
        {QT_TRANSLATE_NOOP("Fenlowctl", "Rules and folders:"),
         {{"rules list", QT_TRANSLATE_NOOP("Fenlowctl", "the rules, numbered in pass order")},
          {"rules add PATTERN COMMAND", QT_TRANSLATE_NOOP("Fenlowctl", "adds a rule")},
          {"rules delete N", QT_TRANSLATE_NOOP("Fenlowctl", "the rule numbered N by rules list")},
          {"set-folders SEARCH WORK",
           QT_TRANSLATE_NOOP("Fenlowctl", "registers the search and work folders in Fenlow.ini")},
          {"import-rules FILE",
           QT_TRANSLATE_NOOP("Fenlowctl", "the rules of a legacy Jet AttFile.mdb (--replace, --code-page NAME)")}}},
        {QT_TRANSLATE_NOOP("Fenlowctl", "History:"),
         {{"history", QT_TRANSLATE_NOOP("Fenlowctl", "what happened to each file, newest first, each entry numbered")},
          {"  --since YYYY-MM-DDTHH:MM", QT_TRANSLATE_NOOP("Fenlowctl", "entries from this local time on")},
          {"  --file TEXT", QT_TRANSLATE_NOOP("Fenlowctl", "entries whose file name holds TEXT")},
          {"  --limit N", QT_TRANSLATE_NOOP("Fenlowctl", "the newest N entries")},
          {"  --failed", QT_TRANSLATE_NOOP("Fenlowctl", "only failures and programs that ended badly")},
          {"retry ID... | --failed",
           QT_TRANSLATE_NOOP("Fenlowctl", "starts a failed program again for its file in the work folder")}}},
        {QT_TRANSLATE_NOOP("Fenlowctl", "Options:"),
         {{"--folder DIR",
           QT_TRANSLATE_NOOP("Fenlowctl",
                             "the program folder; by default the executable's when it holds "
                             "Fenlow.ini, else ~/.local/share/Fenlow, made at its first use")},
          {"--json", QT_TRANSLATE_NOOP("Fenlowctl", "prints JSON (status, pass, history)")},
          {"-h, --help", QT_TRANSLATE_NOOP("Fenlowctl", "shows this help")},
          {"-v, --version", QT_TRANSLATE_NOOP("Fenlowctl", "shows the version")}}},
        {QT_TRANSLATE_NOOP("Fenlowctl", "Exit status:"),
         {{"0", QT_TRANSLATE_NOOP("Fenlowctl", "done")},
          {"1",
           QT_TRANSLATE_NOOP("Fenlowctl",
                             "done, with failures (a file not moved, a program not started or ended badly)")},
          {"2",
           QT_TRANSLATE_NOOP("Fenlowctl", "could not run (wrong arguments, a program folder that cannot be used)")}}},
    };
    return groups;
}

QString helpText()
{
    // Uses the same context, "Fenlowctl", that the marks were made under; with any other context
    // the lookup would find nothing.
    const auto tr = [](const char *text) { return QCoreApplication::translate("Fenlowctl", text); };
    // One width across all groups keeps every description in one column. The widest syntax is "
    // --since YYYY-MM-DDTHH:MM" at 26 bytes, so "status" is padded with 20 spaces. strlen counts
    // bytes, which equals characters here because the syntaxes are ASCII.
    qsizetype width = 0;
    for (const HelpGroup &group : helpGroups()) {
        for (const HelpLine &line : group.lines) {
            width = std::max(width, qsizetype(std::strlen(line.syntax)));
        }
    }
    QString text = tr("Usage: fenlowctl [--folder DIR] COMMAND [ARGUMENTS]") + u'\n';
    for (const HelpGroup &group : helpGroups()) {
        text += u'\n' + tr(group.title) + u'\n';
        for (const HelpLine &line : group.lines) {
            // Each line is two spaces, the syntax padded to width, two spaces and the translated
            // description. leftJustified pads without truncating.
            text += u"  "_s + QString::fromLatin1(line.syntax).leftJustified(width) + u"  "_s + tr(line.description)
                + u'\n';
        }
    }
    return text;
}

} // namespace

void loadTranslations(QCoreApplication &application)
{
    const QLocale locale;
    // Parented to the application so it lives as long as the application does. A catalogue that
    // fails to load is simply not installed. qtbase translates Qt's own texts, such as the
    // parser's error messages.
    auto *qt = new QTranslator(&application);
    if (qt->load(locale, u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt);
    }
    auto *own = new QTranslator(&application);
    // Loads fenlowctl_<language>.qm from the resources, trying the locale's UI languages in order
    // (for example ja_JP, then ja). It is installed after qtbase, so it is searched first.
    if (own->load(locale, u"fenlowctl"_s, u"_"_s, u":/i18n"_s)) {
        QCoreApplication::installTranslator(own);
    }
}

// Fresh objects on each call; run looks names up in this order.
std::vector<std::unique_ptr<Command>> allCommands()
{
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(std::make_unique<StatusCommand>());
    commands.push_back(std::make_unique<PassCommand>());
    commands.push_back(std::make_unique<RunCommand>());
    commands.push_back(std::make_unique<RulesCommand>());
    commands.push_back(std::make_unique<SetFoldersCommand>());
    commands.push_back(std::make_unique<HistoryCommand>());
    commands.push_back(std::make_unique<RetryCommand>());
    commands.push_back(std::make_unique<ImportRulesCommand>());
    return commands;
}

QString rulesTakenAtTheNextPass()
{
    return u"実行中の Fenlow (窓とサービス) は次の処理からこの規則を使います。"_s;
}

QString foldersTakenAtNextStartOrReload()
{
    return u"実行中の Fenlow の窓は次の起動で、サービス (fenlowctl run) は次の再読み込み "
           u"(systemctl --user reload fenlow) でこの変更を使います。"_s;
}

Result<> expectArguments(const Invocation &invocation, qsizetype count)
{
    // The count includes the command name. For example, "rules delete 3" gives three arguments, so
    // count is 3. value(0) gives an empty name when there are no arguments.
    if (invocation.arguments.size() != count) {
        return Result<>::failure(
            u"%1 の引数が違います。fenlowctl --help を見てください。"_s.arg(invocation.arguments.value(0)));
    }
    return Result<>::success();
}

int run(const QStringList &arguments, Services &services, QTextStream &out, QTextStream &err)
{
    // Help and version are declared by hand and parse is used instead of process. That way they
    // print to out and return a status instead of ending the process.
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Fenlow without a window."_s);
    const QCommandLineOption help({u"h"_s, u"help"_s}, u"Shows this help."_s);
    const QCommandLineOption version({u"v"_s, u"version"_s}, u"Shows the version."_s);
    const QCommandLineOption folder(
        u"folder"_s,
        u"The program folder (Fenlow.ini, AttFile.mdb, the history), which must exist; by default the "
        u"executable's folder when it holds them, else ~/.local/share/Fenlow, made at its first use."_s,
        u"DIR"_s);
    const QCommandLineOption json(u"json"_s, u"Prints JSON."_s);
    const QCommandLineOption dryRun(u"dry-run"_s, u"pass: lists what would move and changes nothing."_s);
    const QCommandLineOption wait(u"wait"_s, u"pass: waits for every program the pass started to end."_s);
    const QCommandLineOption since(u"since"_s, u"history: entries from this local time on."_s, u"YYYY-MM-DDTHH:MM"_s);
    const QCommandLineOption file(u"file"_s, u"history: entries whose file name holds this text."_s, u"TEXT"_s);
    const QCommandLineOption limit(u"limit"_s, u"history: at most N entries, the newest."_s, u"N"_s);
    const QCommandLineOption failed(
        u"failed"_s, u"history: only the failures and the programs that ended badly; retry: every one of them."_s);
    const QCommandLineOption replace(u"replace"_s,
                                     u"import-rules: replaces an existing rule table (kept as AttFile.mdb.bak)."_s);
    const QCommandLineOption codePage(u"code-page"_s, u"import-rules: the code page of Jet 3 text."_s, u"NAME"_s,
                                      u"CP932"_s);
    // Not const because it needs setFlags. When the option is absent, value() returns "60";
    // codePage likewise returns "CP932".
    QCommandLineOption minute(u"minute-seconds"_s, u"run: the length of a minute, for trying it out."_s, u"SECONDS"_s,
                              u"60"_s);
    minute.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions(
        {help, version, folder, json, dryRun, wait, since, file, limit, failed, replace, codePage, minute});

    // An unknown option or a missing value stops here, before any program folder is touched.
    if (!parser.parse(arguments)) {
        err << parser.errorText() << '\n';
        return CouldNotRun;
    }
    // Help is checked first, so help together with version, or with a command, prints only the
    // help.
    if (parser.isSet(help)) {
        out << helpText();
        return Done;
    }
    if (parser.isSet(version)) {
        out << "fenlowctl " << QCoreApplication::applicationVersion() << '\n';
        return Done;
    }
    // The values are given in the field order of Options. The positional arguments exclude the
    // program name, so the command name comes first, and options may appear anywhere around them.
    const Invocation invocation{parser.positionalArguments(),
                                {parser.isSet(json), parser.isSet(dryRun), parser.isSet(wait), parser.isSet(replace),
                                 parser.isSet(failed), parser.value(since), parser.value(file), parser.value(limit),
                                 parser.value(codePage), parser.value(minute)},
                                out,
                                err};
    // Empty when no command was given, which leads to the no-command message below.
    const QString name = invocation.arguments.value(0);
    for (const std::unique_ptr<Command> &command : allCommands()) {
        if (command->name() == name) {
            // The Session is built only for a known command, so an unknown name never opens the
            // program folder. The folder value is empty when --folder is absent.
            Session session(services, parser.value(folder));
            const Result<int> ran = command->execute(session, invocation);
            // The command could not run: its reason goes to err and the exit is 2. Otherwise its
            // own status (0 or 1) is returned.
            if (!ran) {
                err << ran.reason() << '\n';
                return CouldNotRun;
            }
            return ran.value();
        }
    }
    // Distinguishes a missing command from an unknown one.
    err << (name.isEmpty() ? u"コマンドがありません。fenlowctl --help を見てください。"_s
                           : u"コマンド %1 はありません。fenlowctl --help を見てください。"_s.arg(name))
        << '\n';
    return CouldNotRun;
}

} // namespace Fenlowctl
