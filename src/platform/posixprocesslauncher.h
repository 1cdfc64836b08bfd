#pragma once

#include "platform/filecalls.h"
#include "platform/processlauncher.h"

#include <QSet>

#include <sys/types.h>

// Splits the command line as a shell would quote it (no shell runs) and has fenlow-keeper start
// the program in a session of its own, in workingFolder, reading /dev/null, its output in a file
// of its own. The keeper, one per launcher, waits for every program and records its end in
// journalFolder/HOST~TOKEN (see keeper/keeperprotocol.h), so no end is lost when this process
// ends first; this side holds one socket to it, whatever the number of programs.
class PosixProcessLauncher final : public ProcessLauncher {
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
    [[nodiscard]] int runningCount() const override { return int(m_running.size()); }
    QByteArray owner() override;
    bool ownerIsAlive(const QByteArray &owner) override;
    QList<DepartedStarts> departed() override;
    void recorded(const QByteArray &owner, const QList<qint64> &ends, bool finished = false) override;

private:
    Result<> startKeeper();
    void receive(bool wait, qint64 answerTo, Launched *answer);
    void keeperLost();
    Fd openJournal() const;

    QString m_workingFolder;
    QString m_journalFolder;
    QString m_keeperProgram;
    QByteArray m_host;
    QByteArray m_owner; // HOST~TOKEN, once made
    Fd m_ownerLock;
    Fd m_socket;
    int m_keeperError = 0; // why the keeper could not be spawned
    QSet<qint64> m_running; // ids
    QList<ProgramEnd> m_ends;
    QByteArray m_received; // the buffer each message from the keeper is read into
};
