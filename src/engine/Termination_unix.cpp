/*
 * Turns SIGTERM into a call of OnTerminate on the watch's thread: the signal handler only writes
 * one byte into a socket pair, and a notifier on the other end reads it and calls back from the
 * event loop.
 */
#include "engine/Termination.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {

namespace {

// Both ends of the socket pair, -1 while no watch holds them; the handler writes to [1], the
// notifier reads [0].
int gTermPipe[2] = {-1, -1};

void OnTermSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(gTermPipe[1], &c, 1);
}

} // namespace

TTerminationWatch::TTerminationWatch(std::function<void()> OnTerminate, QObject *Parent)
    : QObject(Parent), FOnTerminate(std::move(OnTerminate))
{
    // A second watch, or a failed socketpair, sets up nothing, and SIGTERM keeps whatever action
    // it had.
    if (gTermPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, gTermPipe) != 0)
        return;
    ::fcntl(gTermPipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(gTermPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(gTermPipe[0], &c, 1);
        if (FOnTerminate)
            FOnTerminate();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTermSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
}

TTerminationWatch::~TTerminationWatch()
{
    // Only the watch that made the notifier owns the pair; any other leaves the pair and the
    // handler alone.
    if (gTermPipe[0] < 0 || findChildren<QSocketNotifier *>().isEmpty())
        return;
    std::signal(SIGTERM, SIG_DFL);
    qDeleteAll(findChildren<QSocketNotifier *>());
    ::close(gTermPipe[0]);
    ::close(gTermPipe[1]);
    gTermPipe[0] = gTermPipe[1] = -1;
}

} // namespace velmora
