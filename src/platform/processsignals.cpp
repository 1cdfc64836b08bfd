#include "platform/processsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The handler's end and the event loop's end of one socket pair.
int g_pair[2] = {-1, -1};

void onSignal(int number)
{
    const auto byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pair[1], &byte, 1);
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

ProcessSignals::ProcessSignals(QObject *parent)
    : QObject(parent)
{
}

ProcessSignals::~ProcessSignals()
{
    if (m_notifier) {
        struct sigaction standard { };
        standard.sa_handler = SIG_DFL;
        for (const int number : kSignals) {
            ::sigaction(number, &standard, nullptr);
        }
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
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pair) != 0) {
        return Result<>::failure(u"シグナルを受ける準備ができません: %1"_s.arg(systemErrorText(errno)));
    }
    m_notifier = new QSocketNotifier(g_pair[0], QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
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
    return Result<>::success();
}
