// TAsyncWorker: runs one piece of work on a new thread while the calling
// thread keeps dispatching its events (timers, clicks) until the work is over.
#pragma once

#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <functional>

namespace velmora {

class TAsyncWorker : public QThread {
public:
    using TProcedure = std::function<void()>;
    using TCallbackMethod = std::function<QVariant(TAsyncWorker *AThread)>;

    explicit TAsyncWorker(bool Suspended = true);
    ~TAsyncWorker() override;

    // Runs AMethod on a new worker and returns when it is over. AOnWorkMethod,
    // when given, runs on the calling thread each time events were dispatched.
    // An exception of AMethod is swallowed (report failure through captures).
    static void Call(TProcedure AMethod, TProcedure AOnWorkMethod = {});

    // The waiting loop on the calling thread.
    void Process();
    void DoOnWork();

    QVariant Result() const { return FResultSet ? FResult : QVariant(); }
    void SetResult(const QVariant &Value) { FResult = Value; FResultSet = true; }
    TCallbackMethod Method() const { return FMethod; }
    void SetMethod(TCallbackMethod Value) { FMethod = std::move(Value); }
    TProcedure AsyncProcedure() const { return FAsyncProcedure; }
    void SetAsyncProcedure(TProcedure Value) { FAsyncProcedure = std::move(Value); }
    TProcedure OnWork() const { return fOnWork; }
    void SetOnWork(TProcedure Value) { fOnWork = std::move(Value); }
    TProcedure OnWorkEnd() const { return fOnWorkEnd; }
    void SetOnWorkEnd(TProcedure Value) { fOnWorkEnd = std::move(Value); }
    bool Finished() const { return FFinished; }
    bool Terminated() const { return isInterruptionRequested(); }

protected:
    void run() override;

private:
    QVariant FResult;
    std::atomic<bool> FFinished{false};
    bool FResultSet = false;
    TCallbackMethod FMethod;
    TProcedure FAsyncProcedure;
    TProcedure fOnWork;
    TProcedure fOnWorkEnd;
};

} // namespace velmora
