#pragma once

#include "engine/minuteclock.h"
#include "engine/passsession.h"

#include <QObject>
#include <QTimer>

#include <functional>

class FolderWatcher;
class ProfileFile;
class QSocketNotifier;
class SearchFolderWatch;

// Processing, once, for the window and fenlowctl alike: the switch; the tick once a second, with
// the marker's state and a pass at each new minute; the rules, read afresh for each pass; the
// programs' ends, followed as the launcher tells of them, with the queued starts they make room
// for; and Fenlow.ini read again. The front ends construct it, connect to its signals and present
// what they say; they hold none of its state.
class ProcessingService : public QObject {
    Q_OBJECT
public:
    struct Services {
        FileSystem &files;
        ProcessLauncher &launcher;
        const Clock &clock;
        ProfileFile &profile;
        FolderWatcher *watcher = nullptr; // none: the minute's pass only, whatever "watch=" says
    };

    // settings is the program's record of its folders and limits: read at each pass, changed by
    // the folder settings dialog or by reload. The rules are read from rulesPath at each pass.
    ProcessingService(const QString &programFolder, const QString &rulesPath, FolderSettings &settings,
                      Services services, QObject *parent = nullptr);
    ~ProcessingService() override;

    // The switch. Switching on starts the minute afresh: no pass at the first tick.
    void switchOn();
    void switchOff();
    [[nodiscard]] bool isOn() const { return m_on; }
    // The watch as the switch and the settings want it, on the search folder they name now
    // (after the folder settings dialog); also at each pass, on reload and at each switch.
    void followSettings() { syncWatch(); }
    // The search folder is watched: processing is on, "watch=1", and the watch could be set.
    [[nodiscard]] bool isWatching() const;
    // The watch, for tests: its burst and settle timers.
    [[nodiscard]] SearchFolderWatch *searchFolderWatch() const { return m_watch; }

    // One tick, once a second from tickTimer: the marker by the second's parity, and a pass when
    // the second read is smaller than the previous tick's. A tick re-arms the timer, whatever the
    // switch; while processing is off it only notes the second.
    void tick();
    [[nodiscard]] QTimer &tickTimer() { return m_tickTimer; }
    void setTickInterval(int milliseconds) { m_tickInterval = milliseconds; }
    [[nodiscard]] qint16 lastTickSecond() const { return m_minuteClock.lastTickSecond(); }

    // One pass now, over the rules as they stand in the table. A dry run changes nothing.
    PassOutcome passNow(bool dryRun = false);
    // The programs' ends since the last look, and the queued starts they make room for. Called
    // when the launcher's descriptor is readable; the first look, soon after construction, also
    // takes on what a Fenlow process that ended left undone.
    void follow();
    // Starts again the programs of the failed ends the history numbers entryIds, through the same
    // queue, journal and limit as every start, with the command line their rule has now; or, with
    // none given, of every failed end not yet started again. What cannot be started is told in
    // the outcome's failures. The outcome is also said as programsFollowed.
    PassOutcome retry(const QList<qint64> &entryIds);
    PassOutcome retryEveryFailed();
    // Reads Fenlow.ini again (SIGHUP for the service): what it now holds, or why it could not.
    [[nodiscard]] Result<QString> reload();

    // Before each pass the front end writes what it holds of the rules that the table does not
    // have yet (an edit typed into the window); a refusal goes into the pass's report.
    void setBeforePass(std::function<Result<>()> write) { m_beforePass = std::move(write); }
    // What a pass asks before each file, to learn that it is to stop.
    void setStopping(std::function<bool()> stopping) { m_session.setStopping(std::move(stopping)); }
    // Nothing queued or running of what this service started.
    [[nodiscard]] bool programsIdle() const { return m_session.programsIdle(); }

signals:
    void switched(bool on);
    // While processing is on, once a second.
    void markerChanged(bool visible);
    // A pass ran; what it came to.
    void passFinished(const PassOutcome &outcome);
    // The programs were followed: ends, starts from the queue, and the counts now.
    void programsFollowed(const PassOutcome &outcome);
    // The last program this service started or queued has ended.
    void programsEnded();
    // The watch of the search folder began or ended.
    void watchingChanged(bool watching);

private:
    // Watches what the launcher says to watch; called after everything that may start a keeper.
    void watchEnds();
    void followSoon();
    [[nodiscard]] PassOutcome runPass(bool dryRun);
    // The watch as the switch and the settings want it, on the folder they name now.
    void syncWatch();
    // watchingChanged, when the watch began or ended since it was last said.
    void tellWatching();
    // A problem of the watch, told once, as a caution between passes.
    void tellWatchProblem(const QString &reason);

    QString m_rulesPath;
    FolderSettings &m_settings;
    ProfileFile &m_profile;
    QString m_programFolder;
    ProcessLauncher &m_launcher;
    PassSession m_session;
    MinuteClock m_minuteClock;
    std::function<Result<>()> m_beforePass;
    QTimer m_tickTimer;
    int m_tickInterval = 1000;
    QTimer m_lookTimer; // only while a keeper let go is followed through its folder
    QSocketNotifier *m_endsNotifier = nullptr;
    int m_watchedDescriptor = -1;
    bool m_followQueued = false;
    bool m_following = false;
    bool m_on = false;
    SearchFolderWatch *m_watch = nullptr;
    bool m_watching = false; // as last said by watchingChanged
    QString m_watchProblem; // the last one told
};
