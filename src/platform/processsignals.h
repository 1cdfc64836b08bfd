#pragma once

#include "platform/result.h"

#include <QObject>

class QSocketNotifier;

// The signals a service is driven with, delivered through the event loop: SIGTERM and SIGINT
// ask it to stop, SIGHUP to read its configuration again. A handler only writes the signal's
// number and, for a stop, raises stopping(), which a pass in progress looks at between files and
// ends early on; the loop then sees the request. Whatever holds the process longer (a history
// another program has locked), it ends by the same signal StopSeconds after the first request:
// every file is still either in the search folder or whole in the work folder, as after any kill.
// One instance listens at a time in a process.
class ProcessSignals : public QObject {
    Q_OBJECT
public:
    explicit ProcessSignals(QObject *parent = nullptr);
    ~ProcessSignals() override;

    static constexpr int StopSeconds = 2;

    // Installs the handlers; until then the signals keep their default action.
    Result<> listen();
    // Whether a stop has been asked for; safe to read from anywhere at any time.
    [[nodiscard]] static bool stopping();

signals:
    void stopRequested();
    void reloadRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
