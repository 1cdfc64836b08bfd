#pragma once

#include "platform/result.h"

#include <QObject>
#include <QTimer>

class FolderWatcher;
class QSocketNotifier;

// The watch of the search folder, for passes within moments of a file's arrival: the arrivals
// of a burst make one pass, BurstMilliseconds after the first of them; files a pass left to
// settle are looked at again once they may have settled. A hint of when to pass, never of
// what: each pass looks at the whole folder, as the minute's does.
class SearchFolderWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int BurstMilliseconds = 100;

    SearchFolderWatch(FolderWatcher &watcher, QObject *parent = nullptr);
    ~SearchFolderWatch() override;

    // Watches folder from now on; why not where it cannot be watched.
    Result<> start(const QString &folder);
    void stop();
    [[nodiscard]] bool isWatching() const { return !m_folder.isEmpty(); }
    [[nodiscard]] const QString &folder() const { return m_folder; }

    // What the watcher has told since the last look: an arrival or a lost event starts the
    // burst's timer (when it is not running already); the folder's end stops the watch.
    void takeEvents();
    // A pass ran: it took everything the burst brought. Files that the burst's pass left
    // waiting to settle are looked at once more after settleSeconds.
    void passed(bool leftWaiting, int settleSeconds);
    // The burst's timer and the settle timer, and what each does when it runs out: a pass is
    // wanted.
    [[nodiscard]] const QTimer &burstTimer() const { return m_burst; }
    [[nodiscard]] const QTimer &settleTimer() const { return m_settle; }
    void burstEnded();
    void settleEnded();
    // How long a burst's timer runs; a test makes it long, and ends the burst itself.
    void setBurstMilliseconds(int milliseconds) { m_burst.setInterval(milliseconds); }

signals:
    void passWanted();
    // The watch has ended by itself (the folder was removed or moved away): why.
    void ended(const QString &reason);

private:
    FolderWatcher &m_watcher;
    QString m_folder;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_burst;
    QTimer m_settle;
    bool m_burstPass = false; // the pass wanted is the burst's
};
