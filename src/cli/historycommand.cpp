/*
 * Prints the run history of the program folder, oldest rule of thumb aside, in the order the
 * history store hands the entries over, either as tab-separated lines or as one JSON array. It
 * checks its own options before opening anything. It then opens the session and the history file
 * inside the session's folder, and streams each entry through a callback straight to standard
 * output. The JSON array is built piece by piece in that stream, so no entry is held after it is
 * written.
 */
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"
#include "engine/history.h"
#include "platform/filesystem.h"

#include <QJsonDocument>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace Fenlowctl {

// Printed as the entries are read: a history of a million entries takes no more memory than one.
Result<int> HistoryCommand::execute(Session &session, const Invocation &invocation)
{
    if (const Result<> ready = expectArguments(invocation, 1); !ready) {
        return couldNotRun(ready.reason());
    }
    if (const Result<> opened = session.open(); !opened) {
        return couldNotRun(opened.reason());
    }
    const Options &options = invocation.options;
    QDateTime from;
    if (!options.since.isEmpty()) {
        // The text must match exactly, to the minute and with a literal T, and anything else gives
        // an invalid QDateTime and a refusal.
        from = QDateTime::fromString(options.since, u"yyyy-MM-ddTHH:mm"_s);
        if (!from.isValid()) {
            return couldNotRun(u"--since は YYYY-MM-DDTHH:MM の形で指定してください: %1"_s.arg(options.since));
        }
    }
    bool limitOk = true;
    // -1 marks that no --limit was given. A given value must parse and be 0 or more, so "-3" or
    // "ten" are refused.
    const int limit = options.limit.isEmpty() ? -1 : options.limit.toInt(&limitOk);
    if (!limitOk || (!options.limit.isEmpty() && limit < 0)) {
        return couldNotRun(u"--limit には 0 以上の件数を指定してください: %1"_s.arg(options.limit));
    }
    History store(joinPath(session.path(), History::FileName));
    if (const Result<> opened = store.open(); !opened) {
        return couldNotRun(opened.reason());
    }
    QTextStream &out = invocation.out;
    bool first = true;
    const Result<> read = store.forEachEntry(
        from, options.file, limit,
        [&](const HistoryEntry &entry) {
            if (options.json) {
                // The first entry opens the array and each later one starts with a comma, so two
                // entries give "[\n{…},\n{…}" and the close at the end completes it.
                out << (first ? "[\n" : ",\n")
                    << QJsonDocument(Output::historyJson(entry)).toJson(QJsonDocument::Compact);
            } else {
                out << Output::historyLine(entry) << '\n';
            }
            first = false;
            // The callback tells the store whether the stream can still be written.
            return out.status() == QTextStream::Ok;
        },
        options.failed);
    if (!read) {
        return couldNotRun(read.reason());
    }
    if (options.json) {
        // After a successful read with no entries, first is still true and "[]" is printed, so a
        // JSON reader still gets an array.
        out << (first ? "[]\n" : "\n]\n");
    }
    return Done;
}

} // namespace Fenlowctl
