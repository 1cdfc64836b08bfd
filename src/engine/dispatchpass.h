#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "engine/passreport.h"
#include "engine/rules.h"
#include "platform/processlauncher.h"
#include "platform/wildcard.h"

class Clock;
class FileSystem;
class ProgramStarts;

// What a pass works with besides the rules.
struct PassSetup {
    QString searchFolder;
    QString workFolder;
    FileSystem &files;
    ProcessLauncher &launcher;
    const Clock &clock; // the wall clock, read when a folder is listed
    int settleSeconds = 2; // a file modified this close to the listing waits (0: no such wait)
    bool dryRun = false; // list what would move and start, and change nothing
    // Journals, queues and follows each start; without it programs start at once, unfollowed.
    ProgramStarts *starts = nullptr;
    // Asked to stop: the pass ends before its next file, the rest left for a later pass.
    std::function<bool()> stopping;
    WildcardPattern::Dialect wildcards = WildcardPattern::Dialect::Home; // how patterns match names
};

// One dispatch pass: for each rule in order, every plain file of the search folder that
// matches its pattern is moved into the work folder and the rule's program launched once for it.
// The first rule whose pattern matches a file owns it: when that rule cannot move the file or
// cannot start its program, the file stays for a later pass and no later rule takes it.
// A failure never ends the pass: the file or rule is passed over and reported. A file still being written waits for a
// later pass, owned all the same. Before the rules, what a process that ended left half done is put back.
[[nodiscard]] PassReport runDispatchPass(const RuleList &rules, const PassSetup &setup);
