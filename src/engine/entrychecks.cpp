/*
 * Works out warnings for the operator about a folder pair or a rule, without changing anything.
 * Each check returns an empty string or list when there is nothing to say. folderWarnings keeps
 * going after a problem so that every problem is listed, and ruleWarning returns at most one
 * message for each rule.
 */
#include "engine/entrychecks.h"

#include "platform/commandline.h"
#include "platform/filesystem.h"
#include "platform/processlauncher.h"

using namespace Qt::StringLiterals;

namespace EntryChecks {

QStringList folderWarnings(FileSystem &files, const QString &searchFolder, const QString &workFolder)
{
    QStringList warnings;
    // An empty folder is reported without asking the file system about it.
    if (searchFolder.isEmpty()) {
        warnings.append(u"検索フォルダが空です"_s);
    } else if (const Result<> search = files.checkFolder(searchFolder, true); !search) {
        warnings.append(u"検索フォルダ %1 を読めません: %2"_s.arg(searchFolder, search.reason()));
    }
    if (workFolder.isEmpty()) {
        warnings.append(u"作業フォルダが空です"_s);
    } else if (const Result<> work = files.checkFolder(workFolder, false); !work) {
        warnings.append(u"作業フォルダ %1 を使えません: %2"_s.arg(workFolder, work.reason()));
    } else if (const Result<> writable = files.checkWritable(workFolder); !writable) {
        warnings.append(u"作業フォルダ %1 に書き込めません: %2"_s.arg(workFolder, writable.reason()));
    }
    if (files.isSameFolder(searchFolder, workFolder)) {
        warnings.append(u"検索フォルダと作業フォルダが同じフォルダです"_s);
    }
    return warnings;
}

QString registeredAnyway(const QStringList &warnings)
{
    // The first warning follows the opening bullet, and each later one goes on its own line with
    // its own bullet.
    return u"登録しましたが、次の点を確かめてください。\n・%1"_s.arg(warnings.join(u"\n・"_s));
}

QString commandLineRefusal(const QString &commandLine)
{
    const Result<QStringList> split = CommandLine::split(commandLine);
    return split ? QString() : split.reason();
}

QString programWarning(ProcessLauncher &launcher, const QString &commandLine)
{
    const Result<> startable = launcher.canStart(commandLine);
    return startable ? QString() : startable.reason();
}

QString ruleWarning(ProcessLauncher &launcher, const QString &pattern, const QString &commandLine)
{
    // A rule with a blank pattern gets no warning at all, even when its command is also blank.
    if (pattern.trimmed().isEmpty()) {
        return {};
    }
    if (commandLine.trimmed().isEmpty()) {
        return u"規則 %1 にプログラムがありません。このままではこの規則のファイルは処理されません。"_s.arg(pattern);
    }
    // A command line that cannot be split is reported first, and the launcher is asked only about
    // lines that split.
    QString problem = commandLineRefusal(commandLine);
    if (problem.isEmpty()) {
        problem = programWarning(launcher, commandLine);
    }
    return problem.isEmpty() ? QString() : u"規則 %1: %2"_s.arg(pattern, problem);
}

} // namespace EntryChecks
