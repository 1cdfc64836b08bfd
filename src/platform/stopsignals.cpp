/*
 * Turns SIGTERM and SIGINT into the stopRequested signal through a socket pair shared in g_pair.
 * listen makes the pair, watches its read end with a QSocketNotifier and installs onStopSignal,
 * which writes one byte to the other end. The notifier's slot reads that byte back and emits
 * stopRequested from the event loop. The destructor undoes this, but only in an instance whose
 * listen succeeded.
 */
#include "platform/stopsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The handler's end and the event loop's end of one socket pair.
int g_pair[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pair[1], &byte, 1);
}

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
}

StopSignals::~StopSignals()
{
    if (m_notifier) {
        // Default actions come back before the pair is closed, so a late signal never writes to a
        // closed descriptor.
        struct sigaction standard { };
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGTERM, &standard, nullptr);
        ::sigaction(SIGINT, &standard, nullptr);
        delete m_notifier;
        ::close(g_pair[0]);
        ::close(g_pair[1]);
        g_pair[0] = g_pair[1] = -1;
    }
}

Result<> StopSignals::listen()
{
    // A second call keeps the existing pair and handlers.
    if (m_notifier) {
        return Result<>::success();
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pair) != 0) {
        return Result<>::failure(u"シグナルを受ける準備ができません: %1"_s.arg(systemErrorText(errno)));
    }
    m_notifier = new QSocketNotifier(g_pair[0], QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_pair[0], &byte, 1);
        emit stopRequested();
    });
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    // With SA_RESTART, system calls that the handler interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return Result<>::success();
}
