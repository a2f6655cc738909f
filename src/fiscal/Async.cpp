#include "fiscal/Async.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <memory>

namespace velmora {

TAsyncWorker::TAsyncWorker(bool Suspended)
{
    setObjectName(QStringLiteral("TAsyncWorker_")
                  + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
    if (!Suspended)
        start();
}

TAsyncWorker::~TAsyncWorker()
{
    requestInterruption();
    wait();
}

void TAsyncWorker::Call(TProcedure AMethod, TProcedure AOnWorkMethod)
{
    auto worker = std::make_unique<TAsyncWorker>(true);
    worker->SetAsyncProcedure(std::move(AMethod));
    worker->SetOnWork(std::move(AOnWorkMethod));
    worker->start();
    worker->Process();
    // The destructor asks the thread to stop and waits for it, also when
    // Process raised.
}

void TAsyncWorker::run()
{
    FResultSet = false;
    FFinished = false;
    try {
        if (FMethod)
            SetResult(FMethod(this));
        else if (FAsyncProcedure)
            FAsyncProcedure();
    } catch (...) {
        // The work reports failure through what it captured.
    }
    FFinished = true;
}

void TAsyncWorker::Process()
{
    QThread *caller = QThread::currentThread();
    if (QCoreApplication::instance() && caller->eventDispatcher()) {
        // finished() is queued to this thread, so the wait below always wakes
        // up when the work is over, even between the check and the wait.
        bool done = false;
        QObject context;
        QObject::connect(this, &QThread::finished, &context, [&done] { done = true; },
                         Qt::QueuedConnection);
        while (!done && !isFinished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            DoOnWork();
        }
    }
    wait();
    if (fOnWorkEnd)
        fOnWorkEnd();
}

void TAsyncWorker::DoOnWork()
{
    if (fOnWork)
        fOnWork();
}

} // namespace velmora
