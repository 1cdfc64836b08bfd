/*
 * Turns SIGTERM, SIGINT and SIGHUP into Qt signals through a socket pair: the handler writes the
 * signal's number as one byte, and a socket notifier on the other end reads it in the event loop
 * and emits stopRequested or reloadRequested. The first stop also sets a flag readable from
 * anywhere and arms an alarm; if the process still runs when it fires, the stop signal is raised
 * again with its default action. Nothing changes until listen is called, and the destructor puts
 * the default actions back.
 */
#include "platform/processsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The handler's end and the event loop's end of one socket pair.
int g_pair[2] = {-1, -1};
volatile sig_atomic_t g_stopping = 0; // the first stop asked for: SIGTERM or SIGINT

void onSignal(int number)
{
    // The write below may change errno under the code the signal interrupted, so it is put back
    // before returning.
    const int saved = errno;
    const auto byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pair[1], &byte, 1);
    // SIGHUP never counts as a stop, and only the first stop arms the alarm, so a second SIGTERM
    // does not push the deadline back.
    if (number != SIGHUP && g_stopping == 0) {
        g_stopping = number;
        ::alarm(ProcessSignals::StopSeconds);
    }
    errno = saved;
}

// Still running when the time to stop is up: it ends by the signal it was asked to stop with.
void onStopOverdue(int)
{
    // With the default action back and the signal unblocked, raising it ends the process by that
    // signal.
    const int number = g_stopping != 0 ? int(g_stopping) : SIGTERM;
    ::signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

ProcessSignals::ProcessSignals(QObject *parent)
    : QObject(parent)
{
}

bool ProcessSignals::stopping()
{
    return g_stopping != 0;
}

ProcessSignals::~ProcessSignals()
{
    if (m_notifier) {
        ::alarm(0);
        g_stopping = 0;
        struct sigaction standard { };
        standard.sa_handler = SIG_DFL;
        for (const int number : kSignals) {
            ::sigaction(number, &standard, nullptr);
        }
        ::sigaction(SIGALRM, &standard, nullptr);
        delete m_notifier;
        ::close(g_pair[0]);
        ::close(g_pair[1]);
        g_pair[0] = g_pair[1] = -1;
    }
}

Result<> ProcessSignals::listen()
{
    if (m_notifier) {
        return Result<>::success();
    }
    // SOCK_CLOEXEC keeps both ends out of programs this process starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pair) != 0) {
        return Result<>::failure(u"シグナルを受ける準備ができません: %1"_s.arg(systemErrorText(errno)));
    }
    m_notifier = new QSocketNotifier(g_pair[0], QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // A failed read emits nothing.
        if (::read(g_pair[0], &byte, 1) != 1) {
            return;
        }
        if (byte == char(SIGHUP)) {
            emit reloadRequested();
        } else {
            emit stopRequested();
        }
    });
    struct sigaction action { };
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) {
        ::sigaction(number, &action, nullptr);
    }
    struct sigaction overdue { };
    overdue.sa_handler = onStopOverdue;
    ::sigaction(SIGALRM, &overdue, nullptr);
    return Result<>::success();
}
