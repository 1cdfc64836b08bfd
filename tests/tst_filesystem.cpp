/*
 * Tests the POSIX file-system layer that lists, moves, copies, claims, recovers and sets aside
 * files between a search folder and a work folder, and the inotify folder watcher. Before each
 * test, init() makes fresh "in" and "work" folders under a temporary directory and a fresh
 * PosixFileSystem. Most tests drive one move through moveOne, which opens both folders the way a
 * pass does and calls moveFile on the result. RacingCalls replaces the kernel calls a
 * PosixFileSystem is built on, so a test can run a hook just before a rename or just after a copy,
 * refuse leases, push the clock forward or answer as a network file system would. FarFolder and
 * SmallFileSystem supply a second, a size-limited or a read-only file system, and a test that
 * needs one skips when none can be had.
 */
#include "platform/filecalls.h"
#include "platform/filenames.h"
#include "platform/inotifywatcher.h"
#include "platform/posixfilesystem.h"
#include "platform/wildcard.h"
#include "support/testfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using TestFolders::entries;
using TestFolders::readFile;
using TestFolders::writeFile;
namespace {

// What a move came to, failures included, so that a table can name it.
enum class Outcome { Moved, Replaced, SourceGone, Waiting, Failed };

// A failed Result maps to Failed, and each MoveOutcome maps to the Outcome of the same name, so
// one column can hold both successes and failures. The return after the switch covers a value
// outside the listed cases.
Outcome outcomeOf(const Result<MoveOutcome> &result)
{
    if (!result) {
        return Outcome::Failed;
    }
    switch (result.value()) {
    case MoveOutcome::Moved:
        return Outcome::Moved;
    case MoveOutcome::Replaced:
        return Outcome::Replaced;
    case MoveOutcome::SourceGone:
        return Outcome::SourceGone;
    case MoveOutcome::Waiting:
        return Outcome::Waiting;
    }
    return Outcome::Failed;
}

// The folders of a move: a.txt in "in", to be moved to "work", and a file a link may point at.
struct MoveFolders {
    // These are full paths, not names: source is in/a.txt, destination is work/a.txt and work is
    // the work folder itself. An Arrange lambda can therefore create, replace or remove any of
    // them directly.
    QString source;
    QString destination;
    QString work;
    // Lies outside both folders. Tests read it afterwards to check that a link to it was never
    // followed or written through.
    QString linkTarget;
};
using Arrange = std::function<void(const MoveFolders &)>;

// Opens the two folders as a pass does and moves one file.
Result<MoveOutcome> moveOne(PosixFileSystem &files, const QString &search, const QString &work, const QString &name,
                            const SettleRule &settle = {})
{
    // When either folder cannot be opened, the failure's reason is passed on as a failed move, so
    // callers handle a single Result type.
    const Result<std::shared_ptr<PassFolders>> folders = files.openFolders(search, work);
    if (!folders) {
        return Result<MoveOutcome>::failure(folders.reason());
    }
    // The PassFolders object, and the folders it holds open, live only as long as this one move.
    return folders.value()->moveFile(name, settle);
}

// The kernel's calls, with a race made to happen at a chosen moment: an attacker's swap just
// before the next rename, another process at work just after a copy, or no lease to be had.
class RacingCalls final : public FileCalls {
public:
    // Runs once, on the first renameAt after it is set, and before that call's busy and EINVAL
    // checks. renameAt clears it before calling it, so it never runs twice.
    std::function<void()> beforeNextRename;
    // Runs once, right after the first copyData after it is set, whatever that copy returned.
    std::function<void()> afterNextCopy;
    // A nonzero value makes setLease fail with this errno, but only for read leases.
    int leaseError = 0; // as for a file Fenlow does not own, or a network file system
    // Applied only through secondsNow. File times on disk stay real.
    qint64 clockAhead = 0; // seconds the real clock is put forward
    unsigned long fileSystem = 0; // fstatfs's type, as another file system answers; 0: the real one
    bool renameGivesNewInodes = false; // as sshfs without use_ino may: names renamed to look new
    bool linkGivesNewInodes = false; // as sshfs does: a link's name looks like another file
    bool noReplaceRefused = false; // as sshfs: a rename that never replaces answers EINVAL
    bool openFilesBusy = false; // as SMB: a file that is open is neither renamed nor removed

    // While openFilesBusy is set, each descriptor opened through these calls is recorded, so
    // isOpen can tell later that a name still has one open. Descriptors opened before the flag was
    // set are not tracked.
    int openAt(int folder, const char *name, int flags, mode_t mode) override
    {
        const int fd = FileCalls::openAt(folder, name, flags, mode);
        if (fd >= 0 && openFilesBusy) {
            m_opened.append(fd);
        }
        return fd;
    }
    // Refuses with EBUSY while a tracked descriptor is still on the named file, as renameAt does
    // for its source.
    int unlinkAt(int folder, const char *name) override
    {
        if (isOpen(folder, name)) {
            errno = EBUSY;
            return -1;
        }
        return FileCalls::unlinkAt(folder, name);
    }

    // With clockAhead at 3600, every age measured through these calls comes out an hour longer,
    // while the files' own times stay unchanged.
    qint64 secondsNow() override { return FileCalls::secondsNow() + clockAhead; }
    // When fileSystem is set, that value is reported without asking the kernel. The file system
    // under test then sees the type the row chose.
    int fileSystemType(int folder, unsigned long *type) override
    {
        if (fileSystem != 0) {
            *type = fileSystem;
            return 0;
        }
        return FileCalls::fileSystemType(folder, type);
    }
    // Marks the new name before linking, so statAt later gives that name an inode number unlike
    // the one the file was opened with.
    int linkAt(int fromFolder, const char *from, int toFolder, const char *to) override
    {
        if (linkGivesNewInodes) {
            m_renamed.insert(QByteArray(to));
        }
        return FileCalls::linkAt(fromFolder, from, toFolder, to);
    }
    // Adds 1000000 to the inode number of any name in m_renamed. The same file then looks like
    // another one when it is stat'ed under a renamed or linked name.
    int statAt(int folder, const char *name, struct stat *info) override
    {
        const int result = FileCalls::statAt(folder, name, info);
        if (result == 0 && m_renamed.contains(QByteArray(name))) {
            info->st_ino += 1000000;
        }
        return result;
    }

    // The hook runs first, so anything it swaps in at the name is what the busy check, the
    // no-replace check and the real rename all see.
    int renameAt(int fromFolder, const char *from, int toFolder, const char *to, unsigned flags) override
    {
        if (beforeNextRename) {
            // exchange empties the member before the call, so the hook runs exactly once even if
            // it triggers another renameAt.
            std::exchange(beforeNextRename, nullptr)();
        }
        if (isOpen(fromFolder, from)) {
            errno = EBUSY;
            return -1;
        }
        // Only renames that ask for RENAME_NOREPLACE are refused. A rename that may replace still
        // reaches the kernel.
        if (noReplaceRefused && (flags & RENAME_NOREPLACE) != 0) {
            errno = EINVAL;
            return -1;
        }
        // The name is recorded before the real call, so it is marked even when that rename then
        // fails.
        if (renameGivesNewInodes) {
            m_renamed.insert(QByteArray(to));
        }
        return FileCalls::renameAt(fromFolder, from, toFolder, to, flags);
    }
    int copyData(int from, int to, off_t size) override
    {
        // The real copy runs first and the hook after it. A hook can therefore change the source
        // or the claim between the copy and whatever the caller does next.
        const int result = FileCalls::copyData(from, to, size);
        if (afterNextCopy) {
            std::exchange(afterNextCopy, nullptr)();
        }
        return result;
    }
    int setLease(int fd, int type) override
    {
        // Only F_RDLCK is refused. Unlocking (F_UNLCK) and other lease types still go to the
        // kernel.
        if (leaseError != 0 && type == F_RDLCK) {
            errno = leaseError;
            return -1;
        }
        return FileCalls::setLease(fd, type);
    }

private:
    // Whether a descriptor this opened, and still open, is on the file of that name.
    bool isOpen(int folder, const char *name)
    {
        // Returns false when the flag is off or the name cannot be stat'ed. AT_SYMLINK_NOFOLLOW
        // makes a link at the name be compared as itself, not as its target.
        struct stat named { };
        if (!openFilesBusy || ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        return std::any_of(m_opened.begin(), m_opened.end(), [&](int fd) {
            struct stat held { };
            // F_GETFD fails on a descriptor number that is no longer open, so closed descriptors
            // are skipped before their identity is compared.
            return ::fcntl(fd, F_GETFD) != -1 && ::fstat(fd, &held) == 0
                && FileIdentity::of(held) == FileIdentity::of(named);
        });
    }

    // Keys are bare names, not paths. A name marked in one folder also gets the inode offset in
    // any other folder.
    QSet<QByteArray> m_renamed;
    // Entries are never removed. Closed descriptors are filtered out when isOpen looks them up.
    QList<int> m_opened;
};

// A tmpfs of its own, mounted for one test: only root can, and only where mounting is allowed.
class SmallFileSystem {
public:
    // The mount point is created in any case. A non-root run, or a refused mount, leaves it as a
    // plain folder on the parent file system with m_mounted false.
    SmallFileSystem(const QString &path, const QString &options)
        : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted = ::geteuid() == 0
            && QProcess::execute(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, options, u"tmpfs"_s, path}) == 0;
    }
    // Unmounts only what this object mounted.
    ~SmallFileSystem()
    {
        if (m_mounted) {
            QProcess::execute(u"umount"_s, {m_path});
        }
    }
    [[nodiscard]] bool mounted() const { return m_mounted; }
    // Files written before the remount stay readable. Returns whether mount exited with 0.
    [[nodiscard]] bool remountReadOnly() const
    {
        return QProcess::execute(u"mount"_s, {u"-o"_s, u"remount,ro"_s, m_path}) == 0;
    }

private:
    QString m_path;
    bool m_mounted = false;
};

// A work folder on another file system than the search folder: a tmpfs of its own where root
// may mount one, else one under /dev/shm.
class FarFolder {
public:
    // Tries its own tmpfs first. Otherwise it uses a /dev/shm temporary folder, but only if that
    // lies on another device than near. If neither works, the path stays empty, which the tests
    // take as the sign to skip.
    FarFolder(const QString &mountPoint, const QString &near)
        : m_mount(mountPoint, u"size=64m"_s)
    {
        if (m_mount.mounted()) {
            m_path = mountPoint + u"/work"_s;
        } else if (m_shm.isValid() && device(m_shm.path()) != device(near)) {
            m_path = m_shm.filePath(u"work"_s);
        }
        if (!m_path.isEmpty()) {
            QDir().mkpath(m_path);
        }
    }
    [[nodiscard]] QString path() const { return m_path; }

private:
    // Returns 0 when stat fails, so two paths that both fail compare equal and /dev/shm is not
    // chosen.
    static dev_t device(const QString &path)
    {
        struct stat info { };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
    }
    SmallFileSystem m_mount;
    // Created even when the tmpfs mounted. QTemporaryDir replaces the XXXXXX with random
    // characters and removes the folder when destroyed.
    QTemporaryDir m_shm{u"/dev/shm/fenlow-test-XXXXXX"_s};
    QString m_path;
};

// Uses lstat, so a symbolic link is described itself. A failure ends the whole test run through
// qFatal.
struct stat statOf(const QString &path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        qFatal("cannot stat %s", qPrintable(path));
    }
    return info;
}

// A second link to the file, as a producer that keeps one has.
void hardLink(const QString &file, const QString &link)
{
    // Both names then share one inode with a link count of 2. This is what makes a move copy the
    // file instead of renaming it.
    if (::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()) != 0) {
        qFatal("cannot link %s", qPrintable(link));
    }
}

// Holds an owner's lock, as a running Fenlow instance does, until it goes out of scope.
class LiveOwner {
public:
    // Opens or creates the file and takes a write lock on the whole of it: l_start and l_len stay
    // zero. An OFD lock belongs to the open file description and lasts until that descriptor is
    // closed.
    explicit LiveOwner(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        struct flock whole { };
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // F_OFD_SETLK does not wait. A lock already held through another open file description
        // makes it fail at once, and the run ends.
        if (!m_fd.valid() || ::fcntl(m_fd.get(), F_OFD_SETLK, &whole) != 0) {
            qFatal("cannot lock %s", qPrintable(path));
        }
    }

private:
    Fd m_fd;
};

// An attacker's swaps at the file's name, between Fenlow's check and its rename.
enum class Swap { Link, Fifo };

} // namespace

// Registers these types with Qt's meta-type system, so they can be data columns and be read back
// with QFETCH.
Q_DECLARE_METATYPE(Swap)

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Arrange)

class tst_FileSystem : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function, giving every test its own temporary folders and
    // PosixFileSystem.
    void init();
    void watchTellsOfArrivals();
    void listsPlainFilesOnly();
    void listingOfAMissingFolderIsEmpty();
    void move_data();
    void move();
    void copyKeepsTheFile();
    void copyFailureLeavesNoTrace();
    void sameFolder_data();
    void sameFolder();
    void foldersThatCannotBeOpened();
    void fileOpenForWritingWaits();
    void settleRule_data();
    void settleRule();
    void namesMoveWithTheirBytes();
    void linkFolderOrFifoInTheFilesPlace_data();
    void linkFolderOrFifoInTheFilesPlace();
    void privilegeBitsNeverCopied_data();
    void privilegeBitsNeverCopied();
    void swapBeforeTheRenameMovesNothing_data();
    void swapBeforeTheRenameMovesNothing();
    void workFolderSwappedDuringThePass();
    void workFolderInsideAWritableSearchFolderIsTold();
    void otherInstanceOfOneHostAndProcessLeavesTheClaim();
    void claimThatVanishesDuringTheCopyIsAFailure();
    void networkShareMovesEveryFile_data();
    void networkShareMovesEveryFile();
    void raceLostToAnotherMachineIsNoFailure();
    void withoutALeaseTwoStillLooksAreNeeded();
    void withoutALeaseACopyWrittenMeanwhileIsDiscarded();
    void fileWithAnotherLinkIsCopied();
    void linkMadeBeforeTheRenameIsCopied();
    void fileOfAnotherUserIsCopied();
    void claimLeftByAFailedMoveIsNeverReplaced();
    void sparseFileKeepsItsHoles();
    void recoverAbandoned_data();
    void recoverAbandoned();
    void fullWorkFolderRefusesBeforeWriting();
    void readOnlySearchFolderKeepsTheFile();
    void setAsideNeverReplaces_data();
    void setAsideNeverReplaces();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_in;
    QString m_work;
    std::unique_ptr<PosixFileSystem> m_files;
};

void tst_FileSystem::init()
{
    // Replacing the old QTemporaryDir deletes it, and with it the previous test's folders.
    m_dir = std::make_unique<QTemporaryDir>();
    m_in = m_dir->filePath(u"in"_s);
    m_work = m_dir->filePath(u"work"_s);
    QDir().mkpath(m_in);
    QDir().mkpath(m_work);
    // Sets the search folder to 0700, so at first no other user can write to it.
    // workFolderInsideAWritableSearchFolderIsTold relies on this when it expects no caution before
    // its chmod.
    QVERIFY(QFile::setPermissions(m_in, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_files = std::make_unique<PosixFileSystem>();
}

// Only regular files whose names match are listed. The folder, the symbolic link, the FIFO and the
// hidden file are left out even though all end in .txt.
void tst_FileSystem::listsPlainFilesOnly()
{
    writeFile(m_in + "/a.txt");
    writeFile(m_in + "/B.TXT");
    writeFile(m_in + "/c.csv");
    writeFile(m_in + "/.hidden.txt");
    QDir(m_in).mkdir(u"folder.txt"_s);
    QVERIFY(QFile::link(m_in + "/a.txt", m_in + "/link.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(m_in + "/fifo.txt").constData(), 0600), 0);

    QStringList names = m_files->listPlainFiles(m_in, WildcardPattern(u"*.txt"_s));
    names.sort();
    // B.TXT matching *.txt shows that the pattern ignores case.
    QCOMPARE(names, (QStringList{u"B.TXT"_s, u"a.txt"_s}));
    // The second listing goes through the opened folders, with a trailing slash on the search
    // path. "*" adds c.csv but still leaves out the hidden file.
    names = m_files->openFolders(m_in + "/", m_work).value()->listPlainFiles(WildcardPattern(u"*"_s));
    names.sort();
    QCOMPARE(names, (QStringList{u"B.TXT"_s, u"a.txt"_s, u"c.csv"_s}));
}

// A missing path and a path that names a regular file both give an empty list rather than a
// failure.
void tst_FileSystem::listingOfAMissingFolderIsEmpty()
{
    QVERIFY(m_files->listPlainFiles(m_dir->filePath(u"missing"_s), WildcardPattern(u"*"_s)).isEmpty());
    writeFile(m_dir->filePath(u"file"_s));
    QVERIFY(m_files->listPlainFiles(m_dir->filePath(u"file"_s), WildcardPattern(u"*"_s)).isEmpty());
}

void tst_FileSystem::move_data()
{
    QTest::addColumn<Arrange>("arrange"); // what stands at the destination, or does not, beforehand
    QTest::addColumn<Outcome>("outcome");

    // Each Arrange runs after the source and the link target exist, and before the move.
    QTest::newRow("plain move") << Arrange([](const MoveFolders &) {}) << Outcome::Moved;
    QTest::newRow("same-named file replaced, and told")
        << Arrange([](const MoveFolders &f) { writeFile(f.destination, "old content"); }) << Outcome::Replaced;
    // The destination is a symbolic link to linkTarget. move() then checks that linkTarget kept
    // its content and that the destination is no longer a link.
    QTest::newRow("link at the destination replaced, not followed")
        << Arrange([](const MoveFolders &f) { QVERIFY(QFile::link(f.linkTarget, f.destination)); })
        << Outcome::Replaced;
    QTest::newRow("folder at the destination")
        << Arrange([](const MoveFolders &f) { QDir().mkdir(f.destination); }) << Outcome::Failed;
    // With the work folder gone, openFolders already fails, so moveOne returns its reason before
    // any move is tried.
    QTest::newRow("work folder missing") << Arrange([](const MoveFolders &f) { QDir(f.work).removeRecursively(); })
                                         << Outcome::Failed;
    QTest::newRow("work folder is a file") << Arrange([](const MoveFolders &f) {
        QDir(f.work).removeRecursively();
        writeFile(f.work, "not a folder");
    }) << Outcome::Failed;
    // A source removed before the move gives SourceGone, not Failed, and leaves the search folder
    // empty.
    QTest::newRow("source gone") << Arrange([](const MoveFolders &f) { QFile::remove(f.source); })
                                 << Outcome::SourceGone;
}

void tst_FileSystem::move()
{
    QFETCH(Arrange, arrange);
    QFETCH(Outcome, outcome);

    // Built fresh for each row from this test's temporary folders.
    const MoveFolders f{m_in + "/a.txt", m_work + "/a.txt", m_work, m_dir->filePath(u"target"_s)};
    writeFile(f.source, "new content");
    writeFile(f.linkTarget, "target content");
    arrange(f);

    const Result<MoveOutcome> result = moveOne(*m_files, m_in, m_work, u"a.txt"_s);
    QCOMPARE(outcomeOf(result), outcome);
    // Holds in every row: neither a move nor a failure writes through a link.
    QCOMPARE(readFile(f.linkTarget), QByteArray("target content"));
    // After a success, the source name is gone and the destination is a plain file holding the new
    // content, whatever stood there before.
    if (outcome == Outcome::Moved || outcome == Outcome::Replaced) {
        QVERIFY(!QFile::exists(f.source));
        QVERIFY(!QFileInfo(f.destination).isSymLink());
        QCOMPARE(readFile(f.destination), QByteArray("new content"));
    } else if (outcome == Outcome::Failed) {
        QVERIFY(!result.reason().isEmpty());
        QCOMPARE(readFile(f.source), QByteArray("new content"));
    }
    // The search folder still holds a.txt only after a failure. After a success or SourceGone it
    // is empty.
    QCOMPARE(entries(m_in), QStringList(outcome == Outcome::Failed ? QStringList{u"a.txt"_s} : QStringList{}));
}

void tst_FileSystem::copyKeepsTheFile()
{
    // A work folder on another file system rules out a rename, so this move has to be a copy.
    const FarFolder far(m_dir->filePath(u"far"_s), m_in);
    if (far.path().isEmpty()) {
        QSKIP("no second writable file system");
    }
    const QString source = m_in + "/a.txt";
    const QByteArray content(300000, 'x');
    writeFile(source, content);
    // Owner-only read, write and execute (0700). The copy must show this same mode.
    QVERIFY(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QDateTime modified = QFileInfo(source).lastModified();
    const QFile::Permissions permissions = QFileInfo(source).permissions();
    writeFile(far.path() + "/a.txt", "old");

    // An a.txt already in the far folder makes the outcome Replaced, even though the file was
    // copied.
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, far.path(), u"a.txt"_s)), Outcome::Replaced);
    QVERIFY(!QFile::exists(source));
    QCOMPARE(readFile(far.path() + "/a.txt"), content);
    QCOMPARE(QFileInfo(far.path() + "/a.txt").permissions(), permissions);
    // The copy keeps the source's modification time, not the time it was written.
    QCOMPARE(QFileInfo(far.path() + "/a.txt").lastModified(), modified);
    // No claim, no temporary and no owner's lock file left once the pass is over.
    QCOMPARE(entries(far.path()), QStringList{u"a.txt"_s});
    QCOMPARE(entries(m_in), QStringList{});
}

void tst_FileSystem::copyFailureLeavesNoTrace()
{
    const FarFolder far(m_dir->filePath(u"far"_s), m_in);
    if (far.path().isEmpty()) {
        QSKIP("no second writable file system");
    }
    writeFile(m_in + "/a.txt", "content");
    // The copy is made but cannot be put in place, so this checks what is cleaned up after a late
    // failure.
    QDir(far.path()).mkdir(u"a.txt"_s); // the copy cannot be renamed over a folder

    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, far.path(), u"a.txt"_s)), Outcome::Failed);
    QCOMPARE(readFile(m_in + "/a.txt"), QByteArray("content"));
    QCOMPARE(entries(m_in), QStringList{u"a.txt"_s});
    // The folder is the only entry left in far: no temporary or claim survives the failure.
    QCOMPARE(entries(far.path()), QStringList{u"a.txt"_s});
}

void tst_FileSystem::sameFolder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("expected");
    // Paths are relative to the temporary directory, and "link" is a symbolic link to in that
    // sameFolder creates.
    QTest::newRow("same text") << "in"
                               << "in" << true;
    QTest::newRow("trailing separator") << "in"
                                        << "in/" << true;
    // work/../in passes through a real folder and reaches in.
    QTest::newRow("through a dot") << "in"
                                   << "work/../in" << true;
    QTest::newRow("through a link") << "in"
                                    << "link" << true;
    QTest::newRow("different folders") << "in"
                                       << "work" << false;
    // Two missing paths are not the same folder, even though they are spelled the same.
    QTest::newRow("missing folders") << "missing"
                                     << "missing" << false;
}

void tst_FileSystem::sameFolder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, expected);
    QVERIFY(QFile::link(m_in, m_dir->filePath(u"link"_s)));
    QCOMPARE(m_files->isSameFolder(m_dir->filePath(first), m_dir->filePath(second)), expected);
    // A pass never opens one folder as both.
    if (expected) {
        // openFolders refuses whenever isSameFolder says yes, including through a link or a
        // dot-dot path.
        QVERIFY(!m_files->openFolders(m_dir->filePath(first), m_dir->filePath(second)));
    }
}

// Each failure's reason must name the folder at fault, checked by that folder's own wording in the
// reason.
void tst_FileSystem::foldersThatCannotBeOpened()
{
    const Result<std::shared_ptr<PassFolders>> noSearch = m_files->openFolders(m_dir->filePath(u"missing"_s), m_work);
    QVERIFY(!noSearch);
    QVERIFY(noSearch.reason().contains(u"検索フォルダ"_s));
    const Result<std::shared_ptr<PassFolders>> noWork = m_files->openFolders(m_in, m_dir->filePath(u"missing"_s));
    QVERIFY(!noWork);
    QVERIFY(noWork.reason().contains(u"作業フォルダ"_s));
}

void tst_FileSystem::fileOpenForWritingWaits()
{
    const QString source = m_in + "/a.txt";
    QFile writer(source);
    // The writer stays open across the first move, so the file is open for writing when it is
    // looked at.
    QVERIFY(writer.open(QIODevice::WriteOnly));
    writer.write("first half");
    writer.flush();
    // Waiting, not Failed: the file stays where it is for a later pass.
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, m_work, u"a.txt"_s)), Outcome::Waiting);
    writer.write(", second half");
    writer.close();
    // Once the writer is closed, the same call moves the file with both halves.
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, m_work, u"a.txt"_s)), Outcome::Moved);
    QCOMPARE(readFile(m_work + "/a.txt"), QByteArray("first half, second half"));
}

void tst_FileSystem::settleRule_data()
{
    // Each row's modification time is offset from the listing time, in either direction, and
    // checked against a settle time in seconds.
    QTest::addColumn<int>("modifiedMs"); // relative to the listing
    QTest::addColumn<int>("seconds");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("written at the listing") << 0 << 2 << Outcome::Waiting;
    QTest::newRow("a second before") << -1000 << 2 << Outcome::Waiting;
    // With a settle time of 2, a time 1.5 s after the listing lies inside the window, so the file
    // waits. 5 s after and 3 s before both lie outside it, so the file moves.
    QTest::newRow("slightly in the future") << 1500 << 2 << Outcome::Waiting;
    QTest::newRow("three seconds before") << -3000 << 2 << Outcome::Moved;
    QTest::newRow("far in the future") << 5000 << 2 << Outcome::Moved;
    // A settle time of 0 moves even a file written at the very moment of the listing.
    QTest::newRow("rule turned off") << 0 << 0 << Outcome::Moved;
}

void tst_FileSystem::settleRule()
{
    QFETCH(int, modifiedMs);
    QFETCH(int, seconds);
    QFETCH(Outcome, outcome);
    const QString source = m_in + "/a.txt";
    writeFile(source, "content");
    // An hour in the past, so every modification time set below, even 5 s after listedAt, still
    // lies before the real clock.
    const QDateTime listedAt = QDateTime::currentDateTime().addSecs(-3600);
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(listedAt.addMSecs(modifiedMs), QFileDevice::FileModificationTime));
    file.close();
    // The SettleRule is built from the listing time and the settle seconds.
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, m_work, u"a.txt"_s, {listedAt, seconds})), outcome);
    // The source is still in the search folder exactly when the move is Waiting.
    QCOMPARE(QFile::exists(source), outcome == Outcome::Waiting);
}

void tst_FileSystem::namesMoveWithTheirBytes()
{
    // Latin-1, code page 932 and a newline: each name keeps its bytes through listing and move.
    const QList<QByteArray> names{QByteArray("caf\xE9.txt"), QByteArray("\x8E\xF3\x90\x4D.txt"),
                                  QByteArray("two\nlines.txt")};
    const QByteArray in = QFile::encodeName(m_in);
    for (const QByteArray &name : names) {
        // Created through the raw bytes with O_EXCL, and each file holds its own name. A moved
        // file can then be matched to the name it came with.
        const int fd = ::open((in + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
        ::close(fd);
    }
    const std::shared_ptr<PassFolders> folders = m_files->openFolders(m_in, m_work).value();
    const QStringList listed = folders->listPlainFiles(WildcardPattern(u"*.txt"_s));
    QCOMPARE(listed.size(), names.size());
    // Each listed QString is handed back to moveFile, which must turn it into the same bytes
    // again.
    for (const QString &name : listed) {
        QCOMPARE(outcomeOf(folders->moveFile(name, {})), Outcome::Moved);
    }
    QVERIFY(folders->listPlainFiles(WildcardPattern(u"*"_s)).isEmpty());
    const QByteArray work = QFile::encodeName(m_work);
    for (const QByteArray &name : names) {
        QFile moved;
        // Opened with ::open on the raw bytes, since a QString path may not give them back. QFile
        // takes over the descriptor and closes it.
        QVERIFY(moved.open(::open((work + '/' + name).constData(), O_RDONLY), QIODevice::ReadOnly,
                           QFileDevice::AutoCloseHandle));
        QCOMPARE(moved.readAll(), name);
        ::unlink((work + '/' + name).constData()); // QTemporaryDir cannot name it
    }
    // printable writes each byte that cannot be decoded, and the newline, as \x followed by two
    // hex digits.
    QCOMPARE(FileNames::printable(FileNames::decode(names[0])), u"caf\\xE9.txt"_s);
    QCOMPARE(FileNames::printable(FileNames::decode(names[2])), u"two\\x0Alines.txt"_s);
    // A name is never a path.
    QCOMPARE(outcomeOf(folders->moveFile(u"../work/caf.txt"_s, {})), Outcome::Failed);
}

void tst_FileSystem::linkFolderOrFifoInTheFilesPlace_data()
{
    QTest::addColumn<Arrange>("arrange"); // what stands at a.txt when the move comes
    // The link points at linkTarget, which exists, so the move must refuse a link even when it
    // leads to a real file.
    QTest::newRow("a symbolic link") << Arrange(
        [](const MoveFolders &f) { QVERIFY(QFile::link(f.linkTarget, f.source)); });
    QTest::newRow("a folder") << Arrange([](const MoveFolders &f) { QVERIFY(QDir().mkdir(f.source)); });
    // Opened without waiting for a writer: a FIFO never holds the pass.
    QTest::newRow("a FIFO") << Arrange(
        [](const MoveFolders &f) { QCOMPARE(::mkfifo(QFile::encodeName(f.source).constData(), 0666), 0); });
}

void tst_FileSystem::linkFolderOrFifoInTheFilesPlace()
{
    QFETCH(Arrange, arrange);
    // When no far folder can be had, only the move within one file system is checked.
    const FarFolder far(m_dir->filePath(u"far"_s), m_in);
    const MoveFolders f{m_in + "/a.txt", m_work + "/a.txt", m_work, m_dir->filePath(u"target"_s)};
    writeFile(f.linkTarget, "target content");
    arrange(f);
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, m_work, u"a.txt"_s)), Outcome::Failed);
    if (!far.path().isEmpty()) {
        // The far folder must stay empty: no claim, copy or temporary is made for something that
        // is not a regular file.
        QCOMPARE(outcomeOf(moveOne(*m_files, m_in, far.path(), u"a.txt"_s)), Outcome::Failed);
        QCOMPARE(entries(far.path()), QStringList{});
    }
    // Whatever stood at a.txt must still stand there. The isSymLink check covers the link row,
    // since exists() looks at the link's target.
    QVERIFY(QFileInfo::exists(f.source) || QFileInfo(f.source).isSymLink());
    QVERIFY(!QFileInfo::exists(f.destination));
    QCOMPARE(readFile(f.linkTarget), QByteArray("target content"));
    QCOMPARE(entries(m_in), QStringList{u"a.txt"_s});
}

void tst_FileSystem::privilegeBitsNeverCopied_data()
{
    // modeAfter is the mode the moved file must have: a rename keeps 07755, while each copy drops
    // the set-user-ID, set-group-ID and sticky bits and leaves 0755.
    QTest::addColumn<QString>("how"); // "rename", "far" or "link"
    QTest::addColumn<int>("modeAfter");
    // A rename leaves the producer's file as it is: its set-user-ID runs as the producer.
    QTest::newRow("renamed: the producer's own file") << u"rename"_s << 07755;
    QTest::newRow("copied to another file system") << u"far"_s << 0755;
    QTest::newRow("copied for its other link") << u"link"_s << 0755;
}

void tst_FileSystem::privilegeBitsNeverCopied()
{
    QFETCH(QString, how);
    QFETCH(int, modeAfter);
    const FarFolder far(m_dir->filePath(u"far"_s), m_in);
    const QString work = how == u"far"_s ? far.path() : m_work;
    if (work.isEmpty()) {
        QSKIP("no second writable file system");
    }
    writeFile(m_in + "/evil.dat", "#!/bin/sh\nid\n");
    // 07755 is 0755 plus the set-user-ID, set-group-ID and sticky bits.
    QCOMPARE(::chmod(QFile::encodeName(m_in + "/evil.dat").constData(), 07755), 0);
    if (how == u"link"_s) {
        // With the file's link count at 2, the move has to copy it even within one file system.
        hardLink(m_in + "/evil.dat", m_dir->filePath(u"producers-link"_s));
    }
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, work, u"evil.dat"_s)), Outcome::Moved);
    const struct stat moved = statOf(work + "/evil.dat");
    QCOMPARE(int(moved.st_mode & 07777), modeAfter);
    if (how != u"rename"_s) {
        // Copies belong to the user running the tests, not to the producer.
        QCOMPARE(moved.st_uid, ::geteuid());
    }
}

void tst_FileSystem::swapBeforeTheRenameMovesNothing_data()
{
    QTest::addColumn<Swap>("swap");
    // A second link makes the move claim the file and copy it instead of renaming it.
    QTest::addColumn<bool>("otherLink"); // a second link: the file is claimed and copied
    QTest::newRow("link, renamed") << Swap::Link << false;
    QTest::newRow("link, claimed for a copy") << Swap::Link << true;
    QTest::newRow("FIFO, renamed") << Swap::Fifo << false;
    QTest::newRow("FIFO, claimed for a copy") << Swap::Fifo << true;
}

void tst_FileSystem::swapBeforeTheRenameMovesNothing()
{
    QFETCH(Swap, swap);
    QFETCH(bool, otherLink);
    const QString secret = m_dir->filePath(u"secret"_s);
    writeFile(secret, "root only");
    writeFile(m_in + "/x.dat", "harmless");
    if (otherLink) {
        hardLink(m_in + "/x.dat", m_dir->filePath(u"producers-link"_s));
    }
    RacingCalls calls;
    PosixFileSystem files(calls);
    // Checked as a regular file; then, before the rename, the attacker puts something else there.
    calls.beforeNextRename = [&] {
        QVERIFY(QFile::rename(m_in + "/x.dat", m_in + "/x.orig"));
        if (swap == Swap::Link) {
            QVERIFY(QFile::link(secret, m_in + "/x.dat"));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(m_in + "/x.dat").constData(), 0666), 0);
        }
    };
    const Result<MoveOutcome> result = moveOne(files, m_in, m_work, u"x.dat"_s);
    // Whichever way the move goes, renamed or claimed, the swapped-in item is refused and nothing
    // reaches the work folder.
    QCOMPARE(outcomeOf(result), Outcome::Failed);
    QVERIFY(!result.reason().isEmpty());
    QCOMPARE(entries(m_work), QStringList{}); // nothing for a program to be started on
    QCOMPARE(entries(m_in), (QStringList{u"x.dat"_s, u"x.orig"_s})); // what was swapped in, put back
    // The link's target keeps its content, so the move wrote nothing through the link.
    QCOMPARE(readFile(secret), QByteArray("root only"));
}

void tst_FileSystem::workFolderSwappedDuringThePass()
{
    writeFile(m_in + "/a.txt", "a");
    const QString elsewhere = m_dir->filePath(u"elsewhere"_s);
    QDir().mkpath(elsewhere);
    // Opened before the swap, so the PassFolders already holds the original work folder open.
    const std::shared_ptr<PassFolders> folders = m_files->openFolders(m_in, m_work).value();
    QVERIFY(QDir().rename(m_work, m_work + u"-held"_s));
    QVERIFY(QFile::link(elsewhere, m_work));
    // The move lands in the folder that was opened, now named work-held, not in the folder the
    // link now points at.
    QCOMPARE(outcomeOf(folders->moveFile(u"a.txt"_s, {})), Outcome::Moved);
    QCOMPARE(readFile(m_work + u"-held/a.txt"_s), QByteArray("a"));
    QCOMPARE(entries(elsewhere), QStringList{});

    // A work folder that the operator named through a link keeps working.
    writeFile(m_in + "/b.txt", "b");
    // A fresh openFolders follows the link as the name is now, so b.txt goes to elsewhere.
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, m_work, u"b.txt"_s)), Outcome::Moved);
    QCOMPARE(readFile(elsewhere + u"/b.txt"_s), QByteArray("b"));
}

void tst_FileSystem::workFolderInsideAWritableSearchFolderIsTold()
{
    const QString inside = m_in + u"/work"_s;
    QDir().mkpath(inside);
    // With the search folder at 0700, as init() set it, a work folder inside it gives no caution.
    QVERIFY(m_files->openFolders(m_in, inside).value()->cautions().isEmpty()); // only Fenlow's user writes it

    // 0777 lets every user write to the search folder, which holds the work folder.
    QCOMPARE(::chmod(QFile::encodeName(m_in).constData(), 0777), 0);
    const QStringList told = m_files->openFolders(m_in, inside).value()->cautions();
    QCOMPARE(told.size(), 1);
    // The one caution names both the work folder and the search folder.
    QVERIFY2(told[0].contains(inside) && told[0].contains(m_in), qPrintable(told[0]));
    // The same PosixFileSystem does not repeat the caution on the next open.
    QVERIFY(m_files->openFolders(m_in, inside).value()->cautions().isEmpty()); // told once
    QVERIFY(m_files->openFolders(m_in, m_work).value()->cautions().isEmpty()); // a work folder outside it
}

void tst_FileSystem::otherInstanceOfOneHostAndProcessLeavesTheClaim()
{
    // Two instances in one process: one host name and one process id, as two processes in
    // different PID namespaces, or on cloned machines, have.
    writeFile(m_in + "/a.txt", "a");
    // The second link makes the first instance claim a.txt and copy it, so the claim exists while
    // the hook runs.
    hardLink(m_in + "/a.txt", m_dir->filePath(u"producers-link"_s));
    RacingCalls calls;
    PosixFileSystem first(calls);
    PosixFileSystem second;
    QStringList problems;
    // Starts as a non-empty marker, so the comparison below fails if the hook never ran.
    QStringList listedBySecond{u"-"_s};
    calls.afterNextCopy = [&] {
        const std::shared_ptr<PassFolders> folders = second.openFolders(m_in, m_work).value();
        // Settle time is the current time, with 2 seconds. The claim made moments ago must be
        // neither recovered nor reported.
        problems = folders->recoverAbandoned({QDateTime::currentDateTime(), 2});
        listedBySecond = folders->listPlainFiles(WildcardPattern(u"*"_s));
    };
    QCOMPARE(outcomeOf(moveOne(first, m_in, m_work, u"a.txt"_s)), Outcome::Moved);
    QCOMPARE(problems, QStringList{});
    // An empty listing means the claim is hidden from the listing and was not given back its name.
    QCOMPARE(listedBySecond, QStringList{}); // the claim stayed the first one's
    QCOMPARE(entries(m_in), QStringList{});
    QCOMPARE(entries(m_work), QStringList{u"a.txt"_s});
}

void tst_FileSystem::claimThatVanishesDuringTheCopyIsAFailure()
{
    writeFile(m_in + "/a.txt", "a");
    hardLink(m_in + "/a.txt", m_dir->filePath(u"producers-link"_s));
    RacingCalls calls;
    PosixFileSystem files(calls);
    calls.afterNextCopy = [&] {
        // Someone put the claimed file back under its name while it was being copied.
        QVERIFY(QFile::rename(m_in + u'/' + QString::fromUtf8(files.claimName("a.txt")), m_in + "/a.txt"));
    };
    const Result<MoveOutcome> result = moveOne(files, m_in, m_work, u"a.txt"_s);
    QCOMPARE(outcomeOf(result), Outcome::Failed);
    QVERIFY(!result.reason().isEmpty());
    // The copy is discarded and a.txt stays under its own name.
    QCOMPARE(entries(m_work), QStringList{});
    QCOMPARE(entries(m_in), QStringList{u"a.txt"_s});
}

void tst_FileSystem::networkShareMovesEveryFile_data()
{
    // How a share answers, as sshfs and other network file systems do.
    QTest::addColumn<std::function<void(RacingCalls &)>>("share");
    // twoLooks means the first pass must wait for both files and only a pass 3 seconds later moves
    // them.
    QTest::addColumn<bool>("twoLooks"); // a lease is not to be trusted there
    // An empty string means no caution at all is expected.
    QTest::addColumn<QString>("told"); // a caution that says so, once
    QTest::newRow("no rename that never replaces, links seen as other files")
        << std::function<void(RacingCalls &)>([](RacingCalls &calls) {
               calls.noReplaceRefused = true;
               calls.linkGivesNewInodes = true;
           })
        << false << QString();
    QTest::newRow("a rename gives a new inode number")
        << std::function<void(RacingCalls &)>([](RacingCalls &calls) { calls.renameGivesNewInodes = true; }) << false
        << u"i ノード番号"_s;
    QTest::newRow("SMB: an open file is neither renamed nor removed")
        << std::function<void(RacingCalls &)>([](RacingCalls &calls) {
               // Reported to the code as the fstatfs type, not passed through from the real file
               // system.
               calls.fileSystem = 0x65735546UL; // through smbnetfs
               calls.openFilesBusy = true;
           })
        << true << u"FUSE"_s;
    QTest::newRow("FUSE: locks and leases of this machine only")
        << std::function<void(RacingCalls &)>([](RacingCalls &calls) { calls.fileSystem = 0x65735546UL; }) << true
        << u"FUSE"_s;
}

void tst_FileSystem::networkShareMovesEveryFile()
{
    QFETCH(std::function<void(RacingCalls &)>, share);
    QFETCH(bool, twoLooks);
    QFETCH(QString, told);
    RacingCalls calls;
    share(calls);
    PosixFileSystem files(calls);
    writeFile(m_in + "/a.txt", "a");
    writeFile(m_in + "/b.txt", "b");
    // a.txt, with its second link, goes through a claim and a copy. b.txt can be renamed.
    hardLink(m_in + "/a.txt", m_dir->filePath(u"producers-link"_s)); // copied through a claim
    // An hour ahead, so the files' own modification times, written just now, lie far outside the
    // 2-second window.
    const QDateTime start = QDateTime::currentDateTime().addSecs(3600);
    QStringList cautions;
    QStringList failures;
    const auto pass = [&](int seconds) {
        const std::shared_ptr<PassFolders> folders = files.openFolders(m_in, m_work).value();
        QList<Outcome> outcomes;
        for (const QString &name : {u"a.txt"_s, u"b.txt"_s}) {
            // A pass at seconds 3 lies 3 seconds after one at 0, more than the 2-second settle
            // time. With twoLooks that second look is what lets the files go.
            const Result<MoveOutcome> moved = folders->moveFile(name, {start.addSecs(seconds), 2});
            if (!moved) {
                failures.append(moved.reason());
            }
            outcomes.append(outcomeOf(moved));
        }
        cautions += folders->cautions();
        return outcomes;
    };
    if (twoLooks) {
        QCOMPARE(pass(0), (QList<Outcome>{Outcome::Waiting, Outcome::Waiting}));
    }
    QCOMPARE(pass(3), (QList<Outcome>{Outcome::Moved, Outcome::Moved}));
    QCOMPARE(failures, QStringList{});
    QCOMPARE(entries(m_work), (QStringList{u"a.txt"_s, u"b.txt"_s}));
    QCOMPARE(readFile(m_work + "/a.txt"), QByteArray("a"));
    QCOMPARE(entries(m_in), QStringList{}); // no claim or probe left behind
    // Nothing hidden starting with .fenlow is left in the search folder after the moves.
    QCOMPARE(QDir(m_in).entryList(QDir::Hidden | QDir::Files).filter(u".fenlow"_s), QStringList{});
    // Each told once, with what it is about.
    QCOMPARE(cautions.removeDuplicates(), 0);
    QVERIFY2(told.isEmpty() ? cautions.isEmpty() : !cautions.filter(told).isEmpty(), qPrintable(cautions.join(u'\n')));
}

void tst_FileSystem::raceLostToAnotherMachineIsNoFailure()
{
    // Another machine renames the file to its own claim just before this one's claim.
    writeFile(m_in + "/a.txt", "a");
    hardLink(m_in + "/a.txt", m_dir->filePath(u"producers-link"_s));
    RacingCalls calls;
    PosixFileSystem files(calls);
    // Opened once beforehand, so any rename openFolders makes happens before the hook is set. The
    // hook then fires on the move's own claim.
    QVERIFY(files.openFolders(m_in, m_work)); // the folder's probe made
    calls.beforeNextRename
        = [&] { QVERIFY(QFile::rename(m_in + "/a.txt", m_in + "/.fenlow-claim~elsewhere~0f1e~a.txt")); };
    QCOMPARE(outcomeOf(moveOne(files, m_in, m_work, u"a.txt"_s)), Outcome::SourceGone);
    QCOMPARE(entries(m_work), QStringList{});
}

void tst_FileSystem::withoutALeaseTwoStillLooksAreNeeded()
{
    RacingCalls calls;
    // Read leases are refused, so the file's settledness can only be judged by comparing looks a
    // settle time apart.
    calls.leaseError = EACCES; // Fenlow is not the file's owner
    PosixFileSystem files(calls);
    writeFile(m_in + "/a.txt", "first half");
    const QDateTime start = QDateTime::currentDateTime().addSecs(3600); // far from the file's times
    // Each look opens the folders anew, at start plus the given seconds, with a 2-second settle
    // time, and returns the outcome with that open's cautions.
    const auto look = [&](int seconds) {
        const std::shared_ptr<PassFolders> folders = files.openFolders(m_in, m_work).value();
        const Outcome outcome = outcomeOf(folders->moveFile(u"a.txt"_s, {start.addSecs(seconds), 2}));
        return std::make_pair(outcome, folders->cautions());
    };
    const auto [first, told] = look(0);
    QCOMPARE(first, Outcome::Waiting); // a first look proves nothing
    QCOMPARE(told.size(), 1); // said once, with the reason
    // The caution names the search folder and the reason, matched by its own wording.
    QVERIFY2(told[0].contains(m_in) && told[0].contains(u"所有者"_s), qPrintable(told[0]));
    // 1 second after the first look is under the 2-second settle time.
    QCOMPARE(look(1).first, Outcome::Waiting); // not the settle time apart

    // The writer goes on after a pause: its file waits again from there.
    QFile writer(m_in + "/a.txt");
    QVERIFY(writer.open(QIODevice::Append));
    writer.write(", second half");
    writer.close();
    // The append changed the file since the look at 0, so the look at 3 waits again. The earlier
    // caution is not repeated.
    const auto [changed, toldAgain] = look(3);
    QCOMPARE(changed, Outcome::Waiting);
    QVERIFY(toldAgain.isEmpty());
    // The look at 6 is 3 seconds after the change was seen at 3, and nothing changed since, so the
    // file moves with both halves.
    QCOMPARE(look(6).first, Outcome::Moved);
    QCOMPARE(readFile(m_work + "/a.txt"), QByteArray("first half, second half"));
}

void tst_FileSystem::withoutALeaseACopyWrittenMeanwhileIsDiscarded()
{
    RacingCalls calls;
    // EINVAL is the answer a network file system gives to a lease request.
    calls.leaseError = EINVAL; // a network file system
    PosixFileSystem files(calls);
    writeFile(m_in + "/a.txt", QByteArray(5000, 'x'));
    hardLink(m_in + "/a.txt", m_dir->filePath(u"producers-link"_s));
    const QDateTime start = QDateTime::currentDateTime().addSecs(3600);
    // The first look only records the file, whose second link means it will be copied.
    QCOMPARE(outcomeOf(moveOne(files, m_in, m_work, u"a.txt"_s, {start, 2})), Outcome::Waiting);
    // 5000 bytes are appended through the producer's link after the copy. The copy no longer
    // matches the file.
    calls.afterNextCopy = [&] {
        QFile writer(m_dir->filePath(u"producers-link"_s));
        QVERIFY(writer.open(QIODevice::Append));
        writer.write(QByteArray(5000, 'y'));
    };
    QCOMPARE(outcomeOf(moveOne(files, m_in, m_work, u"a.txt"_s, {start.addSecs(3), 2})), Outcome::Waiting);
    // The stale copy is discarded rather than put in the work folder, and the original stays under
    // its name with all 10000 bytes.
    QCOMPARE(entries(m_work), QStringList{});
    QCOMPARE(entries(m_in), QStringList{u"a.txt"_s});
    QCOMPARE(readFile(m_in + "/a.txt"), QByteArray(5000, 'x') + QByteArray(5000, 'y'));
}

void tst_FileSystem::fileWithAnotherLinkIsCopied()
{
    const QString producers = m_dir->filePath(u"producers-link"_s);
    writeFile(m_in + "/a.txt", "as dropped");
    hardLink(m_in + "/a.txt", producers);
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, m_work, u"a.txt"_s)), Outcome::Moved);
    // A different inode with one link means the moved file is a copy the producer's link cannot
    // reach.
    QVERIFY(statOf(m_work + "/a.txt").st_ino != statOf(producers).st_ino);
    QCOMPARE(statOf(m_work + "/a.txt").st_nlink, nlink_t(1));
    // Writing through the producer's link afterwards leaves the moved copy as it was dropped.
    writeFile(producers, "changed by the producer");
    QCOMPARE(readFile(m_work + "/a.txt"), QByteArray("as dropped"));
    QCOMPARE(entries(m_in), QStringList{});
    QCOMPARE(entries(m_work), QStringList{u"a.txt"_s});
}

void tst_FileSystem::linkMadeBeforeTheRenameIsCopied()
{
    // Checked with one link; the producer links it again before the rename.
    const QString producers = m_dir->filePath(u"producers-link"_s);
    writeFile(m_in + "/a.txt", "as dropped");
    RacingCalls calls;
    PosixFileSystem files(calls);
    // The file had one link when checked. The hook adds a second one just before the rename.
    calls.beforeNextRename = [&] { hardLink(m_in + "/a.txt", producers); };
    QCOMPARE(outcomeOf(moveOne(files, m_in, m_work, u"a.txt"_s)), Outcome::Moved);
    // The move still ends with a separate copy, not the inode the producer now has a name for.
    QCOMPARE(statOf(m_work + "/a.txt").st_nlink, nlink_t(1));
    QVERIFY(statOf(m_work + "/a.txt").st_ino != statOf(producers).st_ino);
    QCOMPARE(entries(m_in), QStringList{});
}

void tst_FileSystem::fileOfAnotherUserIsCopied()
{
    if (::geteuid() != 0) {
        QSKIP("only root can give a file to another user");
    }
    // The producer, another user, keeps a read-only descriptor on its file after dropping it.
    writeFile(m_in + "/a.txt", "amount=10\n");
    // Gives the file to a user id other than root.
    QCOMPARE(::chown(QFile::encodeName(m_in + "/a.txt").constData(), 65534, 65534), 0);
    const int producers = ::open(QFile::encodeName(m_in + "/a.txt").constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(producers >= 0);
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, m_work, u"a.txt"_s)), Outcome::Moved);
    struct stat held { };
    QCOMPARE(::fstat(producers, &held), 0);
    const struct stat moved = statOf(m_work + "/a.txt");
    QCOMPARE(moved.st_uid, ::geteuid());
    QVERIFY(moved.st_ino != held.st_ino);
    // A link count of 0 on the producer's descriptor means the original inode lost its last name
    // in the search folder. The moved file is a separate copy.
    QCOMPARE(held.st_nlink, nlink_t(0));
    // Reopened for writing through its descriptor, the producer's file is no longer the program's.
    writeFile(u"/proc/self/fd/%1"_s.arg(producers), "amount=999999\n");
    ::close(producers);
    QCOMPARE(readFile(m_work + "/a.txt"), QByteArray("amount=10\n"));
    QCOMPARE(entries(m_in), QStringList{});
}

void tst_FileSystem::claimLeftByAFailedMoveIsNeverReplaced()
{
    // A claim that an earlier move could not give back, and a new file of the same name.
    const QString leftover = m_in + u'/' + QString::fromUtf8(m_files->claimName("a.txt"));
    writeFile(leftover, "the earlier file");
    writeFile(m_in + "/a.txt", "the newer file");
    hardLink(m_in + "/a.txt", m_dir->filePath(u"producers-link"_s)); // so that it is claimed
    // The move fails rather than rename the new a.txt over the leftover claim.
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, m_work, u"a.txt"_s)), Outcome::Failed);
    QCOMPARE(readFile(leftover), QByteArray("the earlier file"));
    QCOMPARE(readFile(m_in + "/a.txt"), QByteArray("the newer file"));
    QCOMPARE(entries(m_work), QStringList{});
}

void tst_FileSystem::sparseFileKeepsItsHoles()
{
    // At 64 MiB, a tmpfs could not hold the file if the copy filled its 5 GiB of holes.
    const FarFolder far(m_dir->filePath(u"far"_s), m_in); // 64 MiB at most when it is a tmpfs
    if (far.path().isEmpty()) {
        QSKIP("no second writable file system");
    }
    // 5 << 30 is 5 GiB, 5368709120 bytes. The 16 KiB of data sits at 1 GiB, and everything else is
    // a hole.
    constexpr off_t kSize = off_t(5) << 30;
    constexpr off_t kDataAt = off_t(1) << 30;
    const QByteArray data(16 * 1024, 'd');
    {
        const Fd fd(::open(QFile::encodeName(m_in + "/sparse.dat").constData(), O_WRONLY | O_CREAT, 0644));
        QVERIFY(fd.valid());
        QCOMPARE(::ftruncate(fd.get(), kSize), 0);
        QCOMPARE(::pwrite(fd.get(), data.constData(), size_t(data.size()), kDataAt), ssize_t(data.size()));
    }
    // st_blocks counts 512-byte units. More than 1 MiB allocated means the search folder's file
    // system filled the holes, so the test has nothing to check.
    if (quint64(statOf(m_in + "/sparse.dat").st_blocks) * 512 > 1024 * 1024) {
        QSKIP("the search folder's file system keeps no holes");
    }
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, far.path(), u"sparse.dat"_s)), Outcome::Moved);
    const struct stat moved = statOf(far.path() + "/sparse.dat");
    QCOMPARE(moved.st_size, kSize);
    // The moved file keeps its full size but has at most 1 MiB allocated, so the holes came
    // through as holes.
    QVERIFY2(quint64(moved.st_blocks) * 512 <= 1024 * 1024, qPrintable(QString::number(moved.st_blocks)));
    const Fd fd(::open(QFile::encodeName(far.path() + "/sparse.dat").constData(), O_RDONLY));
    QByteArray back(data.size(), '\0');
    QCOMPARE(::pread(fd.get(), back.data(), size_t(back.size()), kDataAt), ssize_t(back.size()));
    QCOMPARE(back, data);
    // The 16 bytes just before the data must read back as zeros, i.e. a hole, not as leftover
    // data.
    QByteArray before(16, 'x');
    QCOMPARE(::pread(fd.get(), before.data(), 16, kDataAt - 16), ssize_t(16));
    QCOMPARE(before, QByteArray(16, '\0'));
}

void tst_FileSystem::recoverAbandoned_data()
{
    // Besides claims and owner files, temporaries in the work folder are tested too.
    QTest::addColumn<QString>("left"); // hidden name left in the folder; HOST is this host's
    QTest::addColumn<bool>("inWorkFolder");
    QTest::addColumn<bool>("ownerAlive"); // its owner's lock is held
    QTest::addColumn<bool>("nameTaken"); // a new a.txt arrived meanwhile
    QTest::addColumn<QStringList>("searchAfter");
    QTest::addColumn<QStringList>("workAfter");
    QTest::addColumn<int>("problems");
    // The fields are separated by ~: prefix, host, id and, for a claim, the file's name. HOST is
    // replaced with this host before use.
    const QString claim = u".fenlow-claim~HOST~0f1e2d3c4b5a69788796a5b4c3d2e1f0~a.txt"_s;
    const QString temporary = u".fenlow-move~HOST~0f1e2d3c4b5a69788796a5b4c3d2e1f0~17"_s;
    QTest::newRow("claim of an ended owner: named back")
        << claim << false << false << false << QStringList{"a.txt"} << QStringList{} << 0;
    QTest::newRow("claim whose name is taken: kept, reported")
        << claim << false << false << true << QStringList{claim, "a.txt"} << QStringList{} << 1;
    // Named by an earlier version after a process id that another process has now.
    QTest::newRow("claim named by a process id now another's: named back")
        << u".fenlow-claim~HOST~1~a.txt"_s << false << false << false << QStringList{"a.txt"} << QStringList{} << 0;
    QTest::newRow("claim of a live owner, standing long: left, told")
        << claim << false << true << false << QStringList{claim} << QStringList{} << 1;
    QTest::newRow("claim of another host, standing long: left, told")
        << u".fenlow-claim~elsewhere~0f1e~a.txt"_s << false << false << false
        << QStringList{".fenlow-claim~elsewhere~0f1e~a.txt"} << QStringList{} << 1;
    // Its lock may be invisible here (sshfs): only its own host removes it.
    QTest::newRow("owner file of another host, unlocked: left")
        << u".fenlow-owner~elsewhere~0f1e"_s << false << false << false << QStringList{".fenlow-owner~elsewhere~0f1e"}
        << QStringList{} << 0;
    // An owner file of this host with no lock held is removed, since this host can see its lock.
    QTest::newRow("owner file of this host, unlocked: removed")
        << u".fenlow-owner~HOST~0f1e"_s << false << false << false << QStringList{} << QStringList{} << 0;
    QTest::newRow("copy of an ended owner: removed")
        << temporary << true << false << false << QStringList{} << QStringList{} << 0;
    // A live owner's temporary stays in the work folder alongside the owner's file.
    QTest::newRow("copy of a live owner: left")
        << temporary << true << true << false << QStringList{} << QStringList{temporary} << 0;
}

void tst_FileSystem::recoverAbandoned()
{
    QFETCH(QString, left);
    QFETCH(bool, inWorkFolder);
    QFETCH(bool, ownerAlive);
    QFETCH(bool, nameTaken);
    QFETCH(QStringList, searchAfter);
    QFETCH(QStringList, workAfter);
    QFETCH(int, problems);

    // Takes the second ~ field of a claim name made for "x", which is this host as the code writes
    // it.
    const QString host = QString::fromUtf8(m_files->claimName("x")).section(u'~', 1, 1);
    const auto fill = [&](QString name) { return name.replace(u"HOST"_s, host); };
    const QString folder = inWorkFolder ? m_work : m_in;
    writeFile(folder + u'/' + fill(left), "claimed content");
    std::unique_ptr<LiveOwner> owner;
    // The owner file is made from this host and the row's third field. For the claim row that
    // gives .fenlow-owner~host~0f1e2d3c….
    const QString ownerFile = u".fenlow-owner~%1~%2"_s.arg(host, left.section(u'~', 2, 2));
    if (ownerAlive) {
        owner = std::make_unique<LiveOwner>(folder + u'/' + ownerFile);
        (inWorkFolder ? workAfter : searchAfter).append(ownerFile);
    }
    if (nameTaken) {
        writeFile(m_in + "/a.txt", "newer file");
    }
    for (QString &name : searchAfter) {
        name = fill(name);
    }
    for (QString &name : workAfter) {
        name = fill(name);
    }
    searchAfter.sort();
    workAfter.sort();

    // An hour on by the real clock: whatever still stands has stood longer than a pass. A
    // pass's own clock, fast or slow, decides nothing.
    RacingCalls calls;
    PosixFileSystem files(calls);
    const SettleRule anHourOn{QDateTime::currentDateTime(), 2};
    const std::shared_ptr<PassFolders> folders = files.openFolders(m_in, m_work).value();
    // With the real clock, nothing has stood long yet, so only a name already taken is reported.
    QCOMPARE(folders->recoverAbandoned(anHourOn).size(), nameTaken ? problems : 0);
    // From here every age measured through RacingCalls is an hour longer, so whatever remains has
    // stood past the 2-second rule.
    calls.clockAhead = 3600;
    QCOMPARE(folders->recoverAbandoned(anHourOn).size(), problems);
    QCOMPARE(entries(m_in), searchAfter);
    QCOMPARE(entries(m_work), workAfter);
    if (!inWorkFolder && !nameTaken && searchAfter == QStringList{u"a.txt"_s}) {
        // A claim named back must bring back its own content, not an empty or new file.
        QCOMPARE(readFile(m_in + "/a.txt"), QByteArray("claimed content"));
    }
    // What stands long is told once; a name taken is told at each pass until it is sorted out.
    QCOMPARE(folders->recoverAbandoned(anHourOn).size(), nameTaken ? problems : 0);
}

void tst_FileSystem::setAsideNeverReplaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("already"); // in the folder it goes to
    QTest::addColumn<QString>("given");
    // Each namesake already in the target folder pushes the number up by one, starting at 2.
    QTest::newRow("a free name") << "a.txt" << QStringList{} << "a.txt";
    QTest::newRow("a namesake") << "a.txt" << QStringList{"a.txt"} << "a (2).txt";
    QTest::newRow("two namesakes") << "a.txt" << QStringList{"a.txt", "a (2).txt"} << "a (3).txt";
    QTest::newRow("no extension") << "README" << QStringList{"README"} << "README (2)";
    // The number goes before the last dot only, so x.tar.gz becomes x.tar (2).gz.
    QTest::newRow("several dots") << "x.tar.gz" << QStringList{"x.tar.gz"} << "x.tar (2).gz";
}

void tst_FileSystem::setAsideNeverReplaces()
{
    QFETCH(QString, name);
    QFETCH(QStringList, already);
    QFETCH(QString, given);
    const QString aside = m_dir->filePath(u"failed"_s);
    QVERIFY(QDir().mkpath(aside));
    for (const QString &namesake : already) {
        writeFile(aside + u'/' + namesake, "kept");
    }
    writeFile(m_work + u'/' + name, "failed work");
    // Moves the file from the work folder into the set-aside folder and returns the name it was
    // given there.
    const Result<QString> placed = m_files->setAside(m_work, name, aside);
    QVERIFY2(placed, qPrintable(placed.reason()));
    QCOMPARE(placed.value(), given);
    QCOMPARE(readFile(aside + u'/' + given), QByteArray("failed work"));
    for (const QString &namesake : already) {
        QCOMPARE(readFile(aside + u'/' + namesake), QByteArray("kept"));
    }
    QVERIFY(entries(m_work).isEmpty());
    // A link in the file's place is never followed, and nothing moves.
    QVERIFY(QFile::link(aside + u'/' + given, m_work + u"/link.txt"_s));
    // The refusal leaves the link in the work folder and the set-aside folder as it was.
    QVERIFY(!m_files->setAside(m_work, u"link.txt"_s, aside));
    QCOMPARE(entries(m_work), QStringList{u"link.txt"_s});
}

void tst_FileSystem::fullWorkFolderRefusesBeforeWriting()
{
    // A 64 KiB tmpfs, which the 256 KiB file cannot fit into.
    SmallFileSystem small(m_dir->filePath(u"small"_s), u"size=64k"_s);
    if (!small.mounted()) {
        QSKIP("a size-limited file system needs root to mount");
    }
    const QString source = m_in + "/big.dat";
    const QByteArray content(256 * 1024, 'x');
    writeFile(source, content);
    const QString small_ = m_dir->filePath(u"small"_s);

    const Result<MoveOutcome> result = moveOne(*m_files, m_in, small_, u"big.dat"_s);
    QCOMPARE(outcomeOf(result), Outcome::Failed);
    // The reason names free space, matched by its own wording. The check comes before anything is
    // written, so the source keeps its content.
    QVERIFY2(result.reason().contains(u"空き容量"_s), qPrintable(result.reason()));
    QCOMPARE(readFile(source), content);
    QCOMPARE(entries(m_in), QStringList{u"big.dat"_s}); // no claim left
    QCOMPARE(entries(small_), QStringList{}); // no copy, no temporary

    // Space freed: the next move takes it.
    writeFile(source, QByteArray(16 * 1024, 'y'));
    QCOMPARE(outcomeOf(moveOne(*m_files, m_in, small_, u"big.dat"_s)), Outcome::Moved);
    QCOMPARE(readFile(small_ + "/big.dat"), QByteArray(16 * 1024, 'y'));
}

void tst_FileSystem::readOnlySearchFolderKeepsTheFile()
{
    const QString search = m_dir->filePath(u"readonly"_s);
    // Written while still writable. The remount below then makes the whole search folder
    // read-only.
    SmallFileSystem readOnly(search, u"size=1m"_s);
    if (!readOnly.mounted()) {
        QSKIP("a read-only file system needs root to mount");
    }
    writeFile(search + "/a.txt", "content");
    QVERIFY(readOnly.remountReadOnly());
    // The work folder is on another file system than this tmpfs: the claim is refused first.
    const Result<MoveOutcome> result = moveOne(*m_files, search, m_work, u"a.txt"_s);
    // The move fails and the file stays readable under its name, with nothing in the work folder.
    QCOMPARE(outcomeOf(result), Outcome::Failed);
    QCOMPARE(readFile(search + "/a.txt"), QByteArray("content"));
    QCOMPARE(entries(m_work), QStringList{});

    // And a read-only work folder on a file system of its own: the file goes back under its name.
    writeFile(m_in + "/b.txt", "content b");
    // The mounted folder, now read-only, serves as the work folder. The file must end up under its
    // name in "in" again.
    const Result<MoveOutcome> intoReadOnly = moveOne(*m_files, m_in, search, u"b.txt"_s);
    QCOMPARE(outcomeOf(intoReadOnly), Outcome::Failed);
    QCOMPARE(entries(m_in), QStringList{u"b.txt"_s});
    QCOMPARE(readFile(m_in + "/b.txt"), QByteArray("content b"));
}

void tst_FileSystem::watchTellsOfArrivals()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"受信"_s);
    QVERIFY(QDir().mkpath(folder));
    InotifyWatcher watcher;
    // A missing folder fails, with a reason that names the path, and leaves no descriptor open.
    const Result<> missing = watcher.watch(dir.filePath(u"none"_s));
    QVERIFY(!missing && missing.reason().contains(dir.filePath(u"none"_s)));
    QCOMPARE(watcher.descriptor(), -1);
    QVERIFY(watcher.watch(folder).ok());
    // What the kernel has told, once the descriptor says so.
    const auto events = [&watcher] {
        // Waits up to 5000 ms for the descriptor to become readable, then takes whatever has
        // arrived, even after a timeout.
        pollfd readable{watcher.descriptor(), POLLIN, 0};
        (void)::poll(&readable, 1, 5000);
        return watcher.takeEvents();
    };

    // Made and closed after writing (told twice, named once), moved in; hidden names and
    // folders are none of its business.
    TestFolders::writeFile(QDir(folder).filePath(u"a.txt"_s), "a");
    TestFolders::writeFile(dir.filePath(u"b.txt"_s), "b");
    QVERIFY(QFile::rename(dir.filePath(u"b.txt"_s), QDir(folder).filePath(u"b.txt"_s)));
    TestFolders::writeFile(QDir(folder).filePath(u".claim"_s), "c");
    QVERIFY(QDir(folder).mkdir(u"sub"_s));
    FolderWatcher::Events told = events();
    // a.txt appears once, though it was created and closed after writing. b.txt is reported for
    // being moved in. The hidden file and the subfolder are not reported.
    QCOMPARE(told.names, (QStringList{u"a.txt"_s, u"b.txt"_s}));
    QVERIFY(!told.overflowed && !told.ended);
    // With nothing pending, takeEvents returns at once with no names.
    QVERIFY(watcher.takeEvents().names.isEmpty()); // never blocks

    // The folder moved away: the watch has ended.
    QVERIFY(QDir(folder).removeRecursively());
    told = events();
    QVERIFY(told.ended);
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_FileSystem)
#include "tst_filesystem.moc"
