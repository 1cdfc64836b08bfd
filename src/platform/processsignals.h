#pragma once

#include "platform/result.h"

#include <QObject>

class QSocketNotifier;

// The signals a service is driven with, delivered through the event loop: SIGTERM and SIGINT
// ask it to stop, SIGHUP to read its configuration again. A handler only writes the signal's
// number, so whatever runs (a pass) finishes first and the loop then sees the request. One
// instance listens at a time in a process.
class ProcessSignals : public QObject {
    Q_OBJECT
public:
    explicit ProcessSignals(QObject *parent = nullptr);
    ~ProcessSignals() override;

    // Installs the handlers; until then the signals keep their default action.
    Result<> listen();

signals:
    void stopRequested();
    void reloadRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
