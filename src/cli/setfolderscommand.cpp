#include "cli/commands.h"
#include "cli/session.h"
#include "config/foldersettings.h"
#include "engine/entrychecks.h"

#include <QTextStream>

using namespace Qt::StringLiterals;

namespace Fenlowctl {

Result<int> SetFoldersCommand::execute(Session &session, const Invocation &invocation)
{
    if (const Result<> opened = session.open(); !opened) {
        return couldNotRun(opened.reason());
    }
    const QStringList &args = invocation.arguments;
    if (args.size() != 3) {
        return couldNotRun(u"使い方: fenlowctl set-folders SEARCH WORK"_s);
    }
    // What "登録" does: the record, then the configuration file, neither key unless both can be.
    const FolderSettings folders{args[1], args[2], session.settings().settleSeconds};
    if (const Result<> saved = SaveInitInfo(folders, session.services().profile, session.path()); !saved) {
        invocation.err << configurationWriteFailedMessage(configurationFilePath(session.path()), saved.reason())
                       << '\n';
        return DoneWithFailures;
    }
    session.settings() = folders;
    // Registered all the same: a folder may be mounted or made later.
    for (const QString &warning : EntryChecks::folderWarnings(session.services().files, args[1], args[2])) {
        invocation.err << u"警告: "_s << warning << '\n';
    }
    invocation.out << foldersTakenAtNextStartOrReload() << '\n';
    return Done;
}

} // namespace Fenlowctl
