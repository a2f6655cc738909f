#pragma once
// TPrintJob: the print-job engine: the queue with its one consumer thread,
// and the units it runs there — the cloud job's state (CloudJob.h), the
// printer session (PrinterSession.h), print-once (PrintOnce.h), the cloud
// exchange (CloudExchange.h) and the utility commands (UtilityCommands.h).
// The faces only show what it reports.
//
// A print job: a request arrives (start argument "\print" or IPC "/print"),
// the printer is made ready, the key is checked with the cloud, the cloud is
// polled (the first poll at once, later ones one second apart, at most ten)
// for a sale document, the document is printed and the outcome goes back to
// the cloud. The utility commands of the window (daily report, drawer, cash,
// pay-in/out, detection, the testers, the one-grosz receipt) are steps too.
//
// Threads. The object is made, started and stopped on the UI thread. Every
// step runs on the engine's own thread ("PrintJob"), one at a time, in order
// of arrival; that thread owns the facade (and the printer link) and runs the
// cloud calls. Requests and commands reach it through a queue guarded by a
// mutex, never as Qt events, so the local event loops inside a cloud call or
// a printer connection cannot start a second step inside the first. Steps
// block that thread until their work ends; the window, on another thread,
// stays responsive. Commands wait while a job is active (requested, polling
// or printing) and run after it.
//
// Every public function without "engine thread" in its comment may be called
// from any thread. Signals are emitted on the engine thread (the request's
// log line on the caller's); connect them to the window, which gets them
// queued and in order.
//
// The job's rules are TCloudJob's (CloudJob.h); the engine keeps it under
// the queue's lock and runs what it says.
//
// What the window shows of the printer and the documents: the status line
// (StatusChanged, the printer's state as PrinterStatusText words it) and, for
// each sale document handed out, DocumentFinished once its outcome is in the
// journal of printed documents (the window's history then reads it there).

#include "engine/CloudJob.h"
#include "engine/EngineEvent.h"
#include "engine/EngineOutput.h"
#include "engine/PrinterSession.h"
#include "engine/ReceiptDocument.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

class QThread;

namespace velmora {

class TvlFiscalizer;
class TCloudExchange;
class TJournalIndex;
class TPrintOnce;
class TUtilityCommands;

// What the engine needs of the window's settings; the window hands a fresh
// copy over whenever a control changes. Each step reads the copy at its start.
struct TJobSettings {
    QString AuthKey;           // full key; the client id is its part before "-"
    int Protocol = -1;         // index among the facade's protocols; -1 none selected
    QString ProtocolName;      // its display name
    QString Port;              // the selected port or the typed address
    bool Configured = false;   // a protocol and a port are chosen
    bool AutoDisconnect = false;
    bool Barcode = false;
    bool PrintSymbol = false;
    int RowSize = 30;
};

// What became of one sale document, for the window's status line, its notice
// and its history.
struct TDocumentOutcome {
    QString DocumentID;
    QString Kind;                  // "receipt", "invoice", or empty when not known
    QString Number;                // the printer's number, empty when none
    TPrintOutcome Outcome = TPrintOutcome::Failed;
    QString Text;                  // the warning or the error
    QString Source;                // empty: the cloud
    QDateTime At;
};

class TPrintJob : public QObject, public TEngineOutput {
    Q_OBJECT
public:
    using TJobState = TCloudJob::TState;
    static constexpr TJobState jsIdle = TCloudJob::jsIdle;
    static constexpr TJobState jsRequested = TCloudJob::jsRequested;
    static constexpr TJobState jsVerifying = TCloudJob::jsVerifying;
    static constexpr TJobState jsPolling = TCloudJob::jsPolling;
    static constexpr TJobState jsPrinting = TCloudJob::jsPrinting;

    struct TOptions {
        QString AppDir;                             // error files and the journal of printed documents (the data folder)
        std::function<QStringList()> DeviceSource;  // none: the system's serial ports
        bool PrintArgument = false;                 // started with "\print": a job is wanted
    };

    static constexpr int kPollIntervalMs = 1000;
    static constexpr int kMaxPolls = TCloudJob::kMaxPolls;

    explicit TPrintJob(TOptions Options, QObject *Parent = nullptr);
    ~TPrintJob() override;   // Stop()
    TPrintJob(const TPrintJob &) = delete;
    TPrintJob &operator=(const TPrintJob &) = delete;

    // Starts the engine thread. Its first step is the start-up: connect the
    // printer and check the key when both are configured.
    void Start();
    // Ends the engine after the step it is running (a print in progress is
    // finished), drops the commands still queued and disconnects the
    // printer. Blocks until then.
    void Stop();

    void SetSettings(const TJobSettings &Settings);
    TJobSettings Settings() const;

    // The IPC request handler: logs the request; "/print" in any letter case
    // asks for a job.
    void IPCExecuteRequest(const QString &Id, const QString &Command);
    // Asks for a job ("/print").
    void Request();

    // ---- commands of the window, queued ----
    // The printer commands connect first, as a receipt does, and say so when
    // no printer answers.
    void DailyReport();
    void OpenDrawer();
    void CashState();
    // Amount in units of 1/10000, checked by the caller (CashAmount.h); 0 or
    // less does nothing. The drawer opens once the printer took the amount;
    // the done command is said with its amount.
    void PayCash(qint64 Amount, bool In);
    void DetectPrinter();
    void TestSettings();   // "Przetestuj ustawienia": a fresh connection, one sentence when it fails
    void TestCloud();      // "SPRAWDŹ POŁĄCZENIE Z CHMURĄ"
    void PrintTestReceipt();
    void ProtocolChanged();
    // Queues Step; an error it raises is reported (Event, Failed) and goes
    // no further. Origin: who asked for it, told with its events.
    void Post(std::function<void()> Step, TEventOrigin Origin = TEventOrigin::Window);

    // ---- documents and printer commands of other programs (the local API), queued ----
    // How a document given to PrintDocument ended.
    struct TDocumentResult {
        TReceiptResult Result;
        bool Repeated = false;   // printed before (the journal, or the counter settling an unknown
                                 // outcome): this request printed nothing (Result as recorded)
        bool Refused = false;    // a VAT rate the printer lacks: nothing sent (Result.Error names the row)
    };
    // Queues a sale document (the cloud's XML, with an id) to print once by
    // its id for Client, with Source on its journal records; it waits while a
    // cloud job is active, as the window's commands do. Started and Done are
    // called on the engine thread: when its turn comes, and once with its
    // outcome (nothing goes back to the cloud; the window hears of it as of
    // any document, DocumentFinished).
    void PrintDocument(const QString &XML, const QString &Client, const QString &Source, std::function<void()> Started,
                       std::function<void(const TDocumentResult &Result)> Done);
    // Queues a printer command: logs LogLine, makes the printer ready as the
    // window's commands do, runs Work with the facade; Done gets the error
    // (empty when done) on the engine thread.
    void PrinterCommand(const QString &LogLine, std::function<void(TvlFiscalizer &Printer)> Work,
                        std::function<void(const QString &Error)> Done);

    // Runs Step on the engine thread in its turn and returns its result (or
    // raises its error). Blocks the caller until then; never call it from a
    // step. For tests and tools that want an answer.
    template <typename F>
    auto Await(F Step) -> decltype(Step());

    // ---- state ----
    bool PrintIPC() const;
    int StartCount() const;
    TJobState State() const;
    bool Polling() const;
    int PendingRequests() const;
    bool PrinterConnected() const;
    TPrinterState PrinterState() const;
    // The printer's version as read at its last connection; empty before.
    QString PrinterVersion() const;
    // Steps waiting in the queue, and whether one runs now.
    int QueuedSteps() const;
    bool StepRunning() const { return FStepRunning.load(); }
    QString SessionValue(const QString &Name) const;
    bool OnEngineThread() const;

    // ---- the printer (engine thread), for tests and tools ----
    bool EnsurePrinter();
    bool TestPrinter();
    void DisconnectPrinter();
    TvlFiscalizer &Fiscalizer();

signals:
    void Logged(const QString &Line);        // a time-stamped line for the on-screen log
    void Event(const velmora::TEngineEvent &Event);   // for the faces to show; never a dialog by itself
    void StatusChanged(const QString &Text);
    void PollingChanged(bool On);
    void WorkingChanged(bool On);
    void PrinterChecked(bool Ready);         // the one-grosz receipt button's state
    void SettingsConfirmed();                // a new printer connection worked: save the settings
    void PrinterDetected(int Protocol, const QString &Port, const QString &Version);
    void DocumentFinished(const velmora::TDocumentOutcome &Outcome);

private:
    struct TStep {
        std::function<void()> Run;
        quint64 Seq = 0;
        TEventOrigin Origin = TEventOrigin::Window;
    };
    enum class TNext { Stop, StartJob, Poll, Command };

    void Run();
    TNext Next(TStep &Command);
    void Guarded(const std::function<void()> &Step);
    // Blocks the engine for Ms; false when the engine is asked to stop meanwhile.
    bool Pause(int Ms);
    void ApplySettings();
    void SetPolling(bool On, int DelayMs = kPollIntervalMs);
    void SetWorking(bool On) { emit WorkingChanged(On); }
    QString ClientID() const;
    QString JournalPath() const;
    TReceiptOptions ReceiptOptions() const;

    // ---- the cloud's job (engine thread)
    void StartTimerTimer();          // a requested job starts
    void ReceiptReadyTimerTimer();   // one poll
    bool StartPrintJob();            // true when the key was accepted and polling began
    bool VerifyAuthKey();
    void PrintAndReport(const QString &XML);
    // Records what became of a sale document handed out (the outcome record
    // of the journal) and tells the faces (DocumentFinished). Source as in
    // the journal, Client the journal's (empty: the key's).
    void NoteDocument(const TReceiptResult &Result, const QString &Source = {}, const QString &Client = {},
                      bool Refused = false);
    void TestSettingsStep();
    void TestCloudStep();
    void PrintDocumentStep(const QString &XML, const QString &Client, const QString &Source,
                           const std::function<void()> &Started, const std::function<void(const TDocumentResult &)> &Done);

    // TEngineOutput (engine thread)
    void Log(const QString &Text) override;
    void Tell(TEventKind Kind, const QString &Text) override;
    void ErrorFile(const QString &Text, const QString &DocumentID = {}) override;

    const TOptions FOptions;
    std::shared_ptr<TJournalIndex> FJournalIndex;   // the journal's index, read once for the run
    std::unique_ptr<QThread> FThread;
    // engine thread: made as it starts, gone as it ends
    std::unique_ptr<TPrinterSession> FSession;
    std::unique_ptr<TCloudExchange> FCloud;
    std::unique_ptr<TPrintOnce> FOnce;
    std::unique_ptr<TUtilityCommands> FCommandsUnit;
    TJobSettings FStep;                      // the settings of the running step
    TEventOrigin FOrigin = TEventOrigin::Window;   // who asked for the running step

    mutable std::mutex FLock;
    std::condition_variable FWake;
    // guarded by FLock
    TCloudJob FJob;
    quint64 FSeq = 0;
    bool FPollArmed = false;
    std::chrono::steady_clock::time_point FPollDue;
    std::deque<TStep> FCommands;
    bool FStopping = false;
    TJobSettings FSettings;
    QString FSubdomain;

    std::atomic<bool> FStepRunning{false};
    TPrinterShown FPrinterShown;   // written on the engine thread, read from any
};

template <typename F>
auto TPrintJob::Await(F Step) -> decltype(Step())
{
    using R = decltype(Step());
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> result = promise->get_future();
    Post([promise, Step]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                Step();
                promise->set_value();
            } else {
                promise->set_value(Step());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return result.get();
}

} // namespace velmora

Q_DECLARE_METATYPE(velmora::TDocumentOutcome)
