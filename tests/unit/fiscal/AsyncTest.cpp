// The background worker: the caller keeps handling events while it waits,
// and nothing the work throws escapes.
#include "fiscal/Async.h"

#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

using velmora::TAsyncWorker;

// Call blocks until the work ends but keeps the caller's events going. The 10 ms timer ticks
// during the 300 ms sleep, and the second callable runs at least once while Call waits.
TEST(AsyncWorker, WorkRunsOnAnotherThreadWhileTimersFire)
{
    QThread *workThread = nullptr;
    int ticks = 0, onWork = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    TAsyncWorker::Call([&] {
        workThread = QThread::currentThread();
        QThread::msleep(300);
    }, [&] { ++onWork; });
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_GT(ticks, 0);
    EXPECT_GT(onWork, 0);
}

// The work's exception stays inside Call; ran shows the work really started before throwing.
TEST(AsyncWorker, ExceptionOfTheWorkDoesNotEscape)
{
    std::atomic<bool> ran{false};
    EXPECT_NO_THROW(TAsyncWorker::Call([&] {
        ran = true;
        throw std::runtime_error("printer on fire");
    }));
    EXPECT_TRUE(ran);
}

// Fifty short calls each finish before Call returns, so value is 50 with no event handling by the
// test.
TEST(AsyncWorker, QuickWorkReturnsWithoutAnyEvent)
{
    int value = 0;
    for (int i = 0; i < 50; ++i)
        TAsyncWorker::Call([&] { ++value; });
    EXPECT_EQ(value, 50);
}
