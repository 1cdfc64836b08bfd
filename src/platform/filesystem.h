#pragma once

#include "platform/result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class WildcardPattern;

// What a move that did not fail did.
enum class MoveOutcome {
    Moved, // complete in the destination, gone from the source
    Replaced, // moved, and a file of the same name that was in the destination folder is gone
    SourceGone, // nothing to move: the source was no longer there
    Waiting, // left for a later pass: still being written, or written just now
};

// What a file in the work folder is: device and inode, with its size and modification time, so
// that a namesake that was there before, or came after, is never taken for it.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // since the epoch
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// Told what a file is about to be in the work folder, just before the rename that puts it
// there; a failure (the note could not be kept) abandons the move, the file left where it was.
using PlacingNote = std::function<Result<>(const FileStamp &)>;

// When a file counts as still being written: its modification time lies within seconds of
// listedAt, the wall clock when the folder was listed, on either side. 0 seconds turns it off.
struct SettleRule {
    QDateTime listedAt;
    int seconds = 0;
};

// The search and work folders of one pass, each opened once: every listing, move and recovery
// is made relative to what was opened, so a folder renamed or replaced by a link during the
// pass changes nothing. Everything found in the search folder is an untrusted producer's.
class PassFolders {
public:
    virtual ~PassFolders() = default;
    // Names of the plain files of the search folder that match the wildcard pattern: regular
    // files only, never links, folders, FIFOs, devices or hidden files.
    [[nodiscard]] virtual QStringList listPlainFiles(const WildcardPattern &pattern) = 0;
    // Moves the file of this name into the work folder, replacing a file of the same name there.
    // What moves is the file that was checked, never a link or anything else put in its place;
    // the destination is never left half-written. A failed move leaves the file in the search
    // folder. A file that another process holds open for writing, or that the settle rule finds
    // just written, waits. Of several processes moving one file, one moves it.
    // placing, when given, is told what the file will be before it is put in its place.
    virtual Result<MoveOutcome> moveFile(const QString &name, const SettleRule &settle, const PlacingNote &placing = {})
        = 0;
    // Puts back what a process that has ended left half done in the two folders: a claimed file
    // gets its name back, a half-written copy is removed. The problems met, each a sentence for
    // the operator.
    [[nodiscard]] virtual QStringList recoverAbandoned(const SettleRule &now) = 0;
    // What the operator should know of these folders, each told once by this process: a work
    // folder that others can redirect, a folder where no lease can be had.
    [[nodiscard]] virtual QStringList cautions() = 0;
};

// The files of the search and work folders.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Names of the plain files in folder that match the wildcard pattern, as a pass lists them.
    // A folder that cannot be read lists nothing.
    [[nodiscard]] virtual QStringList listPlainFiles(const QString &folder, const WildcardPattern &pattern) = 0;
    // Whether folder exists and is a folder, and, for listing, can be read.
    virtual Result<> checkFolder(const QString &folder, bool forListing) = 0;
    // Whether this user can make and rename files in folder.
    virtual Result<> checkWritable(const QString &folder) = 0;
    // Whether both texts name one existing folder.
    [[nodiscard]] virtual bool isSameFolder(const QString &a, const QString &b) = 0;
    // Opens both folders for one pass. Fails, with the reason, when either cannot be opened or
    // both are one folder.
    virtual Result<std::shared_ptr<PassFolders>> openFolders(const QString &searchFolder, const QString &workFolder)
        = 0;
    // What the plain file name in folder is now; none when it is not there or not a plain file.
    [[nodiscard]] virtual std::optional<FileStamp> stampOf(const QString &folder, const QString &name) = 0;
    // Moves the plain file name of folder into another folder on the same file system, under the
    // name as (its own name when empty) or, where that is taken, "name (2).ext", "name (3).ext"
    // and so on: a file already there is never replaced. What moves is the file that was checked,
    // never a link put in its place. The name it got there, or why it stays where it was.
    virtual Result<QString> setAside(const QString &folder, const QString &name, const QString &into,
                                     const QString &as = {})
        = 0;
};

// folder, the platform separator and name, joined as they stand: nothing trimmed or normalised.
[[nodiscard]] QString joinPath(const QString &folder, const QString &name);
