#pragma once
// TTerminationWatch: tells the window (UI thread) that the system asks the
// program to end: SIGTERM on Unix, delivered through a socket pair to the
// event loop, never handled inside the signal handler. On Windows the end of
// a session reaches the window as a close, so this watch does nothing there.
// One watch at a time per process.

#include <QObject>
#include <functional>

namespace velmora {

class TTerminationWatch : public QObject {
public:
    TTerminationWatch(std::function<void()> OnTerminate, QObject *Parent = nullptr);
    ~TTerminationWatch() override;

private:
    std::function<void()> FOnTerminate;
};

} // namespace velmora
