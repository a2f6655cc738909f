#pragma once
// Waiting in tests for something another thread or process brings about,
// with this thread's events delivered meanwhile.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

inline bool WaitUntil(const std::function<bool()> &Condition, int Ms = 30000)
{
    QDeadlineTimer deadline(Ms);
    while (!Condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}
