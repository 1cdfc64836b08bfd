#include "cli/fenlowctl.h"

#include "cli/command.h"
#include "cli/commands.h"
#include "cli/session.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace Fenlowctl {

namespace {

const QString kUsage = uR"(Commands:
  status                     the two folders and the rules in pass order
  pass [--dry-run] [--wait]  one pass now; --dry-run lists what would move and changes nothing;
                             --wait waits for every program the pass started to end
  run                        a pass at each new minute until SIGTERM or SIGINT
  rules list                 the rules, numbered in pass order
  rules add PATTERN COMMAND  a new rule
  rules delete N             the rule that "rules list" numbers N
  set-folders SEARCH WORK    registers the search and work folder in Fenlow.ini
  history                    what happened to each file, newest first, each entry numbered
                             (--since YYYY-MM-DDTHH:MM, --file TEXT, --limit N, --failed)
  retry ID... | --failed     starts again the program of each failed end numbered ID in the
                             history (--failed: of every one not yet started again), for its
                             file still in the work folder, with the rule's command line now
  import-rules FILE          the rules of a legacy Jet AttFile.mdb into this program folder's
                             (--replace an existing table, kept as AttFile.mdb.bak;
                             --code-page for Jet 3 text, CP932 unless given)
status, pass and history print JSON with --json.)"_s;

} // namespace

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
    if (invocation.arguments.size() != count) {
        return Result<>::failure(
            u"%1 の引数が違います。fenlowctl --help を見てください。"_s.arg(invocation.arguments.value(0)));
    }
    return Result<>::success();
}

int run(const QStringList &arguments, Services &services, QTextStream &out, QTextStream &err)
{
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
    QCommandLineOption minute(u"minute-seconds"_s, u"run: the length of a minute, for trying it out."_s, u"SECONDS"_s,
                              u"60"_s);
    minute.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions(
        {help, version, folder, json, dryRun, wait, since, file, limit, failed, replace, codePage, minute});
    parser.addPositionalArgument(u"command"_s, kUsage, u"COMMAND [ARGUMENTS]"_s);

    if (!parser.parse(arguments)) {
        err << parser.errorText() << '\n';
        return CouldNotRun;
    }
    if (parser.isSet(help)) {
        out << parser.helpText();
        return Done;
    }
    if (parser.isSet(version)) {
        out << "fenlowctl " << QCoreApplication::applicationVersion() << '\n';
        return Done;
    }
    const Invocation invocation{parser.positionalArguments(),
                                {parser.isSet(json), parser.isSet(dryRun), parser.isSet(wait), parser.isSet(replace),
                                 parser.isSet(failed), parser.value(since), parser.value(file), parser.value(limit),
                                 parser.value(codePage), parser.value(minute)},
                                out,
                                err};
    const QString name = invocation.arguments.value(0);
    for (const std::unique_ptr<Command> &command : allCommands()) {
        if (command->name() == name) {
            Session session(services, parser.value(folder));
            const Result<int> ran = command->execute(session, invocation);
            if (!ran) {
                err << ran.reason() << '\n';
                return CouldNotRun;
            }
            return ran.value();
        }
    }
    err << (name.isEmpty() ? u"コマンドがありません。fenlowctl --help を見てください。"_s
                           : u"コマンド %1 はありません。fenlowctl --help を見てください。"_s.arg(name))
        << '\n';
    return CouldNotRun;
}

} // namespace Fenlowctl
