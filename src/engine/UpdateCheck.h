#pragma once
// TUpdateCheck: asks the cloud what update it offers and downloads the setup
// program, away from the window and from the print-job engine, so a slow or
// frozen cloud freezes neither the window nor a print.
//
// Threads. The object is made, used and destroyed on the UI thread. Each run
// has a thread of its own ("Update") that makes the cloud calls and the
// download and owns their network objects; its outcome comes back as a
// signal on the UI thread. One run at a time. Cancel() ends the run's waits
// at once: every event loop of that thread returns (QThread::quit), so its
// cloud call or download fails at once; the run's outcome is then dropped and
// only Finished() is emitted.

#include "support/StringList.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace velmora {

class TUpdateCheck : public QObject {
    Q_OBJECT
public:
    explicit TUpdateCheck(QObject *Parent = nullptr);
    ~TUpdateCheck() override;   // gives a run up (no signal) and waits for its thread

    // Asks the cloud for the update information (GetUpdateInfo). Outcome:
    // Offered, or Failed. False when a run is going on.
    bool Check(bool Beta);
    // Asks the cloud, then downloads the setup program its "url" names
    // (trimmed; checked against its "sha256" when given) into Setup +
    // ".download", after removing an earlier Setup, and renames the whole
    // download to Setup (executable). Outcome: Downloaded, Offered (with the
    // information) when it names no address, or Failed. False when a run is
    // going on.
    bool Download(bool Beta, const QString &Setup);
    // Ends the run: nothing more of it is reported but Finished. Returns at
    // once; the run's thread is gone by the next run.
    void Cancel();
    bool Running() const { return FRunning; }

signals:
    void Offered(const velmora::IStringListPtr &Info);   // may be null: the cloud offers nothing
    void Downloaded(const QString &Setup);               // the whole setup program is there, ready to start
    void Progress(qint64 Received, qint64 Total);        // Total -1 while unknown
    void Failed(const QString &Error);
    void Finished();                                     // after each run, also a cancelled one

private:
    bool StartRun(std::function<void(quint64 Run)> Work);
    // From the run's thread: Report runs on the UI thread, unless the run
    // was cancelled meanwhile.
    void Deliver(quint64 Run, std::function<void()> Report);
    // Drops the run's outcome and ends its waits; says nothing.
    void Abandon();
    void Join();

    std::unique_ptr<QThread> FThread;
    bool FRunning = false;
    quint64 FRun = 0;                  // UI thread: the run whose outcome counts
    std::atomic<quint64> FLiveRun{0};  // the same, for the run's thread
    std::atomic<bool> FThreadDone{false};  // written last by a run's thread, read after its end
};

} // namespace velmora
