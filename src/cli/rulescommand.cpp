/*
 * Lists, adds or deletes rules in the program folder's rule store, which is opened through the
 * session before any action is chosen. Each action accepts only its exact argument count, and
 * anything else gets the usage text. A change that succeeds prints that rules are taken at the
 * next pass. A change that fails prints its reason and ends with failures.
 */
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "engine/entrychecks.h"
#include "engine/rulestore.h"
#include "platform/processlauncher.h"

#include <QTextStream>

using namespace Qt::StringLiterals;

namespace Fenlowctl {

Result<int> RulesCommand::execute(Session &session, const Invocation &invocation)
{
    if (const Result<> opened = session.open(); !opened) {
        return couldNotRun(opened.reason());
    }
    const QStringList &args = invocation.arguments;
    // A missing action becomes an empty string, which no branch accepts, so it reaches the usage
    // text.
    const QString action = args.value(1);
    const Result<RuleStore *> store = session.rules();
    if (!store) {
        return couldNotRun(store.reason());
    }
    RuleStore &rules = *store.value();
    // Exact counts: "rules list x" falls through to the usage text.
    if (action == u"list"_s && args.size() == 2) {
        Output::printRules(rules, invocation.out);
        return Done;
    }
    // A failed store step ends with failures. A successful one tells that the change waits for the
    // next pass.
    const auto done = [&invocation](const Result<> &result) {
        if (!result) {
            invocation.err << result.reason() << '\n';
            return int(DoneWithFailures);
        }
        invocation.out << rulesTakenAtTheNextPass() << '\n';
        return int(Done);
    };
    if (action == u"add"_s && args.size() == 4) {
        // A command line that can never start is refused; a program not found yet is told.
        if (const QString refusal = EntryChecks::commandLineRefusal(args[3]); !refusal.isEmpty()) {
            return couldNotRun(refusal);
        }
        const std::unique_ptr<ProcessLauncher> launcher = session.services().launcher(session.path());
        if (const QString warning = EntryChecks::programWarning(*launcher, args[3]); !warning.isEmpty()) {
            invocation.err << u"警告: "_s << warning << '\n';
        }
        Result<> added = rules.AddNew();
        // Each step runs only if the ones before it succeeded, so the first failure is the one
        // kept. UpdateBatch then commits only a fully filled row.
        for (const auto &[column, text] : {std::pair{RuleStore::FileName, args[2]}, {RuleStore::BatFile, args[3]}}) {
            added = added ? rules.setValue(column, text) : added;
        }
        return done(added ? rules.UpdateBatch() : added);
    }
    if (action == u"delete"_s && args.size() == 3) {
        bool ok = false;
        const int number = args[2].toInt(&ok);
        // N is the 1-based number from rules list. With 3 rules, "delete 3" moves to row 2, and
        // "0" or "4" are refused.
        if (!ok || number < 1 || number > rules.RecordCount()) {
            return couldNotRun(
                u"規則 %1 はありません (rules list の番号は 1 から %2 まで)"_s.arg(args[2]).arg(rules.RecordCount()));
        }
        const Result<> moved = rules.moveTo(number - 1);
        // Delete runs only when the move reached the row.
        return done(moved ? rules.Delete() : moved);
    }
    return couldNotRun(u"使い方: fenlowctl rules list | add PATTERN COMMAND | delete N"_s);
}

} // namespace Fenlowctl
