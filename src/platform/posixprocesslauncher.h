#pragma once

#include "platform/filecalls.h"
#include "platform/processlauncher.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <sys/types.h>

// Splits the command line as a shell would quote it (no shell runs) and has fenlow-keeper start
// the program in a session of its own, in workingFolder, reading /dev/null, its output kept by
// the keeper. The keeper waits for every program and records its end in this process's folder of
// starts (see keeper/keeperprotocol.h), so no end is lost when this process ends first; this side
// holds one socket to it, whatever the number of programs. Nothing here waits for a keeper longer
// than KeeperProtocol::AnswerMilliseconds: one that does not answer is let go, its programs
// followed through its folder, and the next start goes to a new keeper.
//
// The folder of starts is Fenlow's user's alone: made with mode 0700, refused when another user
// owns it or can write it, and everything in it opened relative to a checked folder, never
// following a link and never waiting on a FIFO.
class PosixProcessLauncher final : public ProcessLauncher, public StartsFolder {
public:
    // journalFolder is made when missing; keeperProgram is fenlow-keeper's path.
    PosixProcessLauncher(QString workingFolder, QString journalFolder, QString keeperProgram = installedKeeper());
    ~PosixProcessLauncher() override;
    PosixProcessLauncher(const PosixProcessLauncher &) = delete;
    PosixProcessLauncher &operator=(const PosixProcessLauncher &) = delete;

    // Beside the running executable, else where the package puts it (../libexec/fenlow from bin).
    [[nodiscard]] static QString installedKeeper();
    // The keepers' folders of a program folder: FenlowStarts in it.
    [[nodiscard]] static QString journalIn(const QString &programFolder);

    Result<> canStart(const QString &commandLine) override;
    Launched launch(const StartOrder &order) override;
    QList<ProgramEnd> takeEnds() override;
    void waitForEnds(int milliseconds) override;
    [[nodiscard]] EndsWatch endsWatch() const override;
    [[nodiscard]] int runningCount() const override;
    [[nodiscard]] StartsFolder &startsFolder() override { return *this; }

    Result<QByteArray> owner() override;
    Result<> notePlaced(qint64 id, const PlacedFile &file) override;
    bool ownerIsAlive(const QByteArray &owner) override;
    QList<DepartedStarts> departed() override;
    void recorded(const QByteArray &owner, const QList<qint64> &ends, bool finished = false) override;

private:
    // A keeper this process started: the current one, or one let go that still has programs.
    struct Keeper {
        QByteArray name; // "kN" in the owner's folder
        Fd folder;
        QHash<qint64, qint64> running; // start id -> the program's pid
    };

    Result<> startKeeper();
    // Reads what the current keeper sent; with an answer to fill, until the answer to answerTo
    // comes (true) or the deadline passes or the keeper is let go (false).
    bool receive(qint64 answerTo, qint64 deadlineMs, Launched *answer);
    // The current keeper stopped answering or went: its programs are followed through its folder.
    void letKeeperGo();
    void followLetGo();
    Result<Fd> openJournal() const;

    QString m_workingFolder;
    QString m_journalFolder;
    QString m_keeperProgram;
    QByteArray m_host;
    QByteArray m_owner; // HOST~TOKEN, once made
    Fd m_ownerFolder;
    Fd m_ownerLock;
    Fd m_placed; // the owner's "placed" notes, appended
    Fd m_socket;
    int m_keepers = 0; // keepers started so far
    int m_keeperError = 0; // why the keeper could not be spawned
    std::unique_ptr<Keeper> m_keeper; // the current one
    QList<std::shared_ptr<Keeper>> m_letGo;
    QList<ProgramEnd> m_ends;
    QByteArray m_received; // the buffer each message from the keeper is read into
};
