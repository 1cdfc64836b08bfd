#pragma once

#include "platform/result.h"

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT as a request to stop, delivered through the event loop: a handler only
// writes a byte, so whatever runs (a pass) finishes first and the loop then sees the request.
// One instance listens at a time in a process.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // Installs the handlers; until then the signals keep their default action.
    Result<> listen();

signals:
    void stopRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
