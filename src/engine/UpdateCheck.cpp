/*
 * Runs each update check or download on a thread of its own and brings its outcome back to the UI
 * thread through queued calls. A run number ties every report to its run: StartRun gives a new
 * one, Abandon moves past it, and Deliver drops reports of an outdated number, once on the run's
 * thread and again on the UI thread. Join ends and waits for the previous thread before a new one
 * starts.
 */
#include "engine/UpdateCheck.h"

#include "engine/ErrorText.h"
#include "engine/Updater.h"
#include "cloud/CloudService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace velmora {

TUpdateCheck::TUpdateCheck(QObject *Parent) : QObject(Parent) {}

TUpdateCheck::~TUpdateCheck()
{
    // Abandon first: quitting the run's event loops lets its thread end, so the wait in Join
    // returns, and no Finished is emitted.
    Abandon();
    Join();
}

bool TUpdateCheck::Check(bool Beta)
{
    return StartRun([this, Beta](quint64 run) {
        try {
            const IStringListPtr info = GetUpdateInfo(Beta);
            Deliver(run, [this, info] { emit Offered(info); });
        } catch (const std::exception &e) {
            Deliver(run, [this, text = ErrorText(e)] { emit Failed(text); });
        }
    });
}

bool TUpdateCheck::Download(bool Beta, const QString &Setup)
{
    return StartRun([this, Beta, Setup](quint64 run) {
        try {
            const IStringListPtr info = GetUpdateInfo(Beta);
            // A null info (nothing offered) has no url, and Offered then reports the null.
            const QString url = info ? info->Values(QStringLiteral("url")).trimmed() : QString();
            if (url.isEmpty()) {
                Deliver(run, [this, info] { emit Offered(info); });
                return;
            }
            QDir().mkpath(QFileInfo(Setup).absolutePath());
            if (QFileInfo::exists(Setup) && !QFile::remove(Setup))
                throw EDownloadError(QStringLiteral("Nie można usunąć pliku ") + Setup);
            // The download goes to a side file and is renamed only when complete, so Setup is
            // whole or absent.
            const QString partial = Setup + QStringLiteral(".download");
            DownloadToFile(
                url, partial,
                [this, run](qint64 Received, qint64 Total) {
                    Deliver(run, [this, Received, Total] { emit Progress(Received, Total); });
                },
                info->Values(QStringLiteral("sha256")));
            if (!QFile::rename(partial, Setup))
                throw EDownloadError(QStringLiteral("Nie można zapisać pliku ") + Setup);
#ifndef Q_OS_WIN
            QFile::setPermissions(Setup, QFile::permissions(Setup) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
#endif
            Deliver(run, [this, Setup] { emit Downloaded(Setup); });
        } catch (const std::exception &e) {
            Deliver(run, [this, text = ErrorText(e)] { emit Failed(text); });
        }
    });
}

bool TUpdateCheck::StartRun(std::function<void(quint64 Run)> Work)
{
    if (FRunning)
        return false;
    // FRunning is false, so the last thread has delivered its Finished or was abandoned; it is
    // waited for before being replaced.
    Join();
    FRunning = true;
    const quint64 run = ++FRun;
    FLiveRun = run;
    FThread.reset(QThread::create([this, run, Work = std::move(Work)] {
        Work(run);
        // Finished goes through Deliver as well, so an abandoned run reports nothing; Cancel emits
        // it instead.
        Deliver(run, [this] {
            FRunning = false;
            emit Finished();
        });
        FThreadDone.store(true, std::memory_order_release);
    }));
    FThread->setObjectName(QStringLiteral("Update"));
    FThread->start();
    return true;
}

void TUpdateCheck::Deliver(quint64 Run, std::function<void()> Report)
{
    if (FLiveRun != Run)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, Run, Report = std::move(Report)] {
            // Checked again here because Cancel may come between queuing and running: run 3 queues
            // Offered, Cancel makes FRun 4, and the queued call stays silent.
            if (FRun == Run && FRunning)
                Report();
        },
        Qt::QueuedConnection);
}

void TUpdateCheck::Cancel()
{
    if (!FRunning)
        return;
    Abandon();
    emit Finished();
}

void TUpdateCheck::Abandon()
{
    // A new number outdates every report of the current run, queued or still to come.
    ++FRun;
    FLiveRun = FRun;
    FRunning = false;
    // Every event loop of the run's thread returns now and any later one at
    // once: its cloud call or download ends with an error nobody hears of.
    if (FThread)
        FThread->quit();
}

void TUpdateCheck::Join()
{
    if (FThread) {
        FThread->quit();
        FThread->wait();
        // QThread::wait orders the thread's end through Qt's own locks, which
        // thread checkers cannot see; this pair says it in the open.
        (void)FThreadDone.load(std::memory_order_acquire);
        FThread.reset();
    }
}

} // namespace velmora
