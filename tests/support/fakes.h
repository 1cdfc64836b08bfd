#pragma once

#include "platform/browser.h"
#include "platform/clock.h"
#include "platform/filecalls.h"
#include "platform/folderwatcher.h"
#include "platform/messageboxes.h"
#include "platform/notifications.h"
#include "platform/posixfilesystem.h"
#include "platform/processlauncher.h"
#include "platform/profilefile.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"

#include <QHash>
#include <QStringList>

#include <functional>

// Success, or a failure with reason when the test set one.
inline Result<> orFailure(const QString &reason)
{
    return reason.isEmpty() ? Result<>::success() : Result<>::failure(reason);
}

class FakeClock final : public Clock {
public:
    QDateTime now() const override { return m_now; }
    // The time of day on the date the clock shows.
    void set(QTime time) { m_now.setTime(time); }
    void set(const QDateTime &now) { m_now = now; }

private:
    QDateTime m_now{QDate(2026, 1, 15), QTime(0, 0, 0)};
};

// Records the texts that would have been shown.
class FakeMessageBoxes final : public MessageBoxes {
public:
    void show(const QString &text) override { shown.append(text); }
    bool ask(const QString &text) override
    {
        asked.append(text);
        return answer;
    }
    QStringList asked; // questions
    bool answer = true; // the operator's answer to each
    void showWithoutBlocking(const QString &text) override { reports.append(text); }
    void updateReport(const QString &text) override { quietUpdates.append(text); }
    QStringList shown; // modal boxes
    QStringList reports; // boxes that did not block, raised
    QStringList quietUpdates; // reports that updated an open box without raising it
};

// Records the pages asked for.
// A watcher the test tells of arrivals: arrive() and overflow() make its descriptor readable,
// as the kernel's events do; failure makes watch() refuse.
class FakeFolderWatcher final : public FolderWatcher {
public:
    FakeFolderWatcher();
    Result<> watch(const QString &folder) override;
    void stop() override { watched.clear(); }
    [[nodiscard]] int descriptor() const override { return watched.isEmpty() ? -1 : m_signal.get(); }
    [[nodiscard]] Events takeEvents() override;
    void arrive(const QStringList &names);
    void overflow();
    void end();

    QString watched; // the folder watched now; empty when none
    QString failure;

private:
    void signal();
    Events m_pending;
    Fd m_signal; // an eventfd
};

// Records the notifications raised; activate() is the operator clicking one.
class FakeNotifications final : public Notifications {
public:
    struct Raised {
        QString summary;
        QString body;
        QString key;
    };
    void notify(const QString &summary, const QString &body, const QString &key) override
    {
        raised.append({summary, body, key});
    }
    void setActivated(Activated activated) override { m_activated = std::move(activated); }
    void activate(qsizetype index) const { m_activated(raised.at(index).key); }

    QList<Raised> raised;

private:
    Activated m_activated;
};

class FakeBrowser final : public Browser {
public:
    Result<> open(const QString &path) override
    {
        opened.append(path);
        return orFailure(failure);
    }
    QStringList opened;
    QString failure;
};

class FakeProgramFolder final : public ProgramFolder {
public:
    explicit FakeProgramFolder(QString path)
        : m_path(std::move(path))
    {
    }
    QString path() const override { return m_path; }
    Result<> makeCurrent() override
    {
        ++madeCurrent;
        return orFailure(failure);
    }
    Result<bool> create() override { return createProgramFolder(m_path); }
    QString installedManual() const override { return installedManualPath; }
    QString homeFolder() const override { return m_path + QStringLiteral("-home"); }
    QString failure;
    QString installedManualPath = QStringLiteral("/usr/share/doc/fenlow/Fenguide.htm");
    int madeCurrent = 0;

private:
    QString m_path;
};

// The per-user settings store in memory.
class FakeSettingsStore final : public SettingsStore {
public:
    QString read(const QString &key, const QString &defaultText) const override
    {
        return entries.value(key, defaultText);
    }
    Result<> write(const QString &key, const QString &text) override
    {
        if (!writeFailure.isEmpty()) {
            return Result<>::failure(writeFailure);
        }
        entries.insert(key, text);
        written.append(key);
        return Result<>::success();
    }
    QHash<QString, QString> entries;
    QString writeFailure;
    QStringList written; // keys in the order written
};

// The real profile file, with reads and writes that can be made to fail as a file the
// operator cannot read or write would.
class FakeProfileFile final : public ProfileFile {
public:
    Result<QString> getString(const QString &path, const QString &section, const QString &key,
                              const QString &defaultValue, int bufferBytes) override;
    Result<> writeString(const QString &path, const QString &section, const QString &key,
                         const QString &value) override;

    QHash<QString, QString> readFailures; // key -> reason
    QString writeFailure; // every write fails with this reason when set

private:
    IniProfileFile m_real;
};

// The real file system, with moves that can fail or find their file gone, and a shared log.
class FakeFileSystem final : public FileSystem {
public:
    explicit FakeFileSystem(QStringList *log = nullptr)
        : m_log(log)
    {
    }
    QStringList listPlainFiles(const QString &folder, const WildcardPattern &pattern) override
    {
        return m_real.listPlainFiles(folder, pattern);
    }
    bool isSameFolder(const QString &a, const QString &b) override { return m_real.isSameFolder(a, b); }
    Result<> checkFolder(const QString &folder, bool forListing) override
    {
        if (unreadableFolders.contains(folder)) {
            return Result<>::failure(QStringLiteral("Permission denied"));
        }
        return m_real.checkFolder(folder, forListing);
    }
    Result<> checkWritable(const QString &folder) override
    {
        if (unwritableFolders.contains(folder)) {
            return Result<>::failure(systemErrorText(EACCES));
        }
        return m_real.checkWritable(folder);
    }
    Result<std::shared_ptr<PassFolders>> openFolders(const QString &searchFolder, const QString &workFolder) override;
    std::optional<FileStamp> stampOf(const QString &folder, const QString &name) override
    {
        return m_real.stampOf(folder, name);
    }
    Result<QString> setAside(const QString &folder, const QString &name, const QString &into,
                             const QString &as = {}) override
    {
        return m_real.setAside(folder, name, into, as);
    }

    QStringList unreadableFolders; // folders that cannot be listed, as root cannot make them
    QStringList unwritableFolders; // folders that cannot be written, as root cannot make them
    QHash<QString, QString> moveFailures; // file name -> reason
    QStringList stillBeingWritten; // file names that wait
    QList<SettleRule> settleRules; // as each move was given it
    std::function<void(const QString &)> beforeMove; // given the source path

private:
    friend class FakePassFolders;
    PosixFileSystem m_real;
    QStringList *m_log;
};

// Records launches instead of starting anything; a test ends the "programs" it started.
class FakeProcessLauncher final : public ProcessLauncher, public StartsFolder {
public:
    explicit FakeProcessLauncher(QStringList *log = nullptr);
    Result<> canStart(const QString &commandLine) override;
    Launched launch(const StartOrder &order) override;
    // end() makes the watched descriptor readable, as a keeper's message does.
    QList<ProgramEnd> takeEnds() override;
    void waitForEnds(int) override { }
    [[nodiscard]] EndsWatch endsWatch() const override { return {m_endsSignal.get(), false, false}; }
    [[nodiscard]] int runningCount() const override { return int(running.size()); }
    [[nodiscard]] StartsFolder &startsFolder() override { return *this; }
    Result<QByteArray> owner() override
    {
        return ownerFailure.isEmpty() ? Result<QByteArray>(ownerName) : Result<QByteArray>::failure(ownerFailure);
    }
    Result<> notePlaced(qint64 id, const PlacedFile &file) override
    {
        if (!placingFailure.isEmpty()) {
            return Result<>::failure(placingFailure);
        }
        placed.insert(id, file);
        return Result<>::success();
    }
    bool ownerIsAlive(const QByteArray &owner) override { return owner == ownerName || liveOwners.contains(owner); }
    QList<DepartedStarts> departed() override { return departedStarts; }
    void recorded(const QByteArray &owner, const QList<qint64> &ids, bool finished) override
    {
        recordedEnds[owner] += ids;
        if (finished) {
            finishedOwners.append(owner);
        }
    }

    // Ends the program started for the journal's start id (the first still running when 0).
    void end(qint64 id, int exitCode, const QByteArray &output = {});
    void endAll(int exitCode = 0);

    QHash<QString, QString> problems; // command line -> reason
    QHash<QString, QString> launchFailures; // command line -> reason
    int transientFailures = 0; // the next this many launches find the system short of processes
    QStringList launched;
    QList<LaunchEnvironment> environments; // of each start, in order
    QList<StartOrder> orders;
    QList<qint64> running; // start ids, oldest first
    QList<ProgramEnd> ends; // not yet taken
    QByteArray ownerName = "testhost~0001";
    QString ownerFailure; // the folder of starts cannot be made
    QString placingFailure; // a placed file cannot be noted
    QHash<qint64, PlacedFile> placed; // as noted
    QSet<QByteArray> liveOwners;
    QList<DepartedStarts> departedStarts;
    QHash<QByteArray, QList<qint64>> recordedEnds;
    QList<QByteArray> finishedOwners; // departed owners let go of

private:
    QStringList *m_log;
    Fd m_endsSignal; // an eventfd
};
