/*
 * Imports a rule file into the program folder's rule database and reports how many rules it now
 * holds. The file's path is fixed as absolute first, and the session is opened for importing after
 * that. An existing database is kept unless --replace is given. On a replace, RuleImport moves the
 * old database aside to a ".bak" path and hands that path back.
 */
#include "cli/commands.h"
#include "cli/session.h"
#include "engine/ruleimport.h"
#include "engine/rulestore.h"
#include "platform/filesystem.h"

#include <QFileInfo>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace Fenlowctl {

Result<int> ImportRulesCommand::execute(Session &session, const Invocation &invocation)
{
    if (const Result<> ready = expectArguments(invocation, 2); !ready) {
        return couldNotRun(ready.reason());
    }
    // Named from where the command was given, before the program folder becomes the current one.
    const QString file = QFileInfo(invocation.arguments[1]).absoluteFilePath();
    if (const Result<> opened = session.open(/*importing=*/true); !opened) {
        return couldNotRun(opened.reason());
    }
    const QString target = joinPath(session.path(), RuleStore::databaseName);
    // The check comes before conversion, so an existing database without --replace is never
    // touched.
    if (QFileInfo::exists(target) && !invocation.options.replace) {
        return couldNotRun(
            u"規則のデータベース %1 がすでにあります。置き換えるときは --replace を付けてください。"_s.arg(target));
    }
    const Result<QString> converted
        = RuleImport::convert(file, target, target + u".bak"_s, invocation.options.codePage);
    // A conversion that fails counts as a finished command with a failure, not as one that could
    // not run.
    if (!converted) {
        invocation.err << converted.reason() << '\n';
        return DoneWithFailures;
    }
    // The count printed is read back from the database just written, not from the source file.
    const Result<RuleStore *> rules = session.rules();
    if (!rules) {
        return couldNotRun(rules.reason());
    }
    QTextStream &out = invocation.out;
    out << u"%1 の規則 %2 件を %3 に取り込みました。"_s.arg(file).arg(rules.value()->RecordCount()).arg(target);
    // An empty path means no earlier rules were kept aside.
    if (!converted.value().isEmpty()) {
        out << u" それまでの規則は %1 に残しました。"_s.arg(converted.value());
    }
    out << '\n';
    return Done;
}

} // namespace Fenlowctl
