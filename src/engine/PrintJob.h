#pragma once
// TPrintJob: the print-job engine. It owns the printer facade and makes every
// cloud call; the window only shows what it reports.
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
// Job state (fPrintIPC, fStartCount and the state below) works like this:
// a request sets the count to 0 and the flag; a request arriving while a job
// verifies the key or polls renews it (new key check, ten fresh polls). Two
// rules keep requests from being lost: one that arrives after the job began
// polling counts as one more document wanted, so after a printed document the
// next job starts at once; and the end of a print never clears a request made
// meanwhile. Ten empty polls end the job and every request counted so far.
//
// What the window shows of the printer and the documents: the status line
// (StatusChanged, the printer's state as PrinterStatusText words it) and, for
// each sale document handed out, DocumentFinished once its outcome is in the
// journal of printed documents (the window's history then reads it there).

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

class TJournalIndex;
class TvlFiscalizer;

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

// The printer as the status line tells it. Ready means the printer answered
// at the last contact: with "Rozłączaj drukarkę po wydruku" it stays ready
// between documents although the link is closed.
enum class TPrinterState {
    Unknown,           // not tried yet
    NotConfigured,     // no protocol or no port chosen
    Ready,             // gotowa
    Printing,          // drukuje
    NotConnected,      // brak połączenia: the last attempt did not reach it
    NoAccess,          // this account may not open the serial device
    SettingsChanged    // another protocol chosen; connects on the next use
};

// The status line for the state, with the port where it matters:
//   Ready, "COM3" -> "Drukarka gotowa (COM3)"
//   NotConnected, "10.0.0.5:6001" -> "Drukarka: brak połączenia (10.0.0.5:6001)"
QString PrinterStatusText(TPrinterState State, const QString &Port);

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

class TPrintJob : public QObject {
    Q_OBJECT
public:
    enum TJobState { jsIdle, jsRequested, jsVerifying, jsPolling, jsPrinting };

    struct TOptions {
        QString AppDir;                             // error files and the journal of printed documents (the data folder)
        std::function<QStringList()> DeviceSource;  // none: the system's serial ports
        bool PrintArgument = false;                 // started with "\print": a job is wanted
    };

    static constexpr int kPollIntervalMs = 1000;
    static constexpr int kMaxPolls = 10;
    // A feedback the cloud refuses is sent again this often, this far apart.
    static constexpr int kFeedbackRetries = 3;
    static constexpr int kFeedbackRetryMs = 2000;

    explicit TPrintJob(TOptions Options, QObject *Parent = nullptr);
    ~TPrintJob() override;   // Stop()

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
    // Queues Step; an error it raises is shown (Message) and goes no further.
    void Post(std::function<void()> Step);

    // ---- documents and printer commands of other programs (the local API), queued ----
    // How a document given to PrintDocument ended.
    struct TDocumentResult {
        TReceiptResult Result;
        bool Repeated = false;   // the journal has it printed: not printed again (Result as recorded)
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
    bool PrinterConnected() const { return FConnected.load(); }
    TPrinterState PrinterState() const { return TPrinterState(FPrinterStateShown.load()); }
    // The printer's version as read at its last connection; empty before.
    QString PrinterVersion() const;
    // Steps waiting in the queue, and whether one runs now.
    int QueuedSteps() const;
    bool StepRunning() const { return FStepRunning.load(); }
    QString SessionValue(const QString &Name) const;
    bool OnEngineThread() const;

    // ---- steps of a job (engine thread) ----
    void StartTimerTimer();         // a requested job starts
    void ReceiptReadyTimerTimer();  // one poll
    bool StartPrintJob();   // true when the key was accepted and polling began
    bool VerifyAuthKey();
    int CheckAuthCode();
    bool CheckReceiptReady(QString &XML);
    void PrintAndReport(const QString &XML);
    // The document printed at most once by its id for Client, as the journal
    // says (Source goes on its records): the journal and printing part of
    // PrintAndReport, without the feedback.
    TReceiptResult PrintOnce(const QString &XML, const QString &Client, const QString &Source = {});
    TReceiptResult PrintReceiptXML(const QString &XML, TReceiptDocument::TPrintedProc OnPrinted = {},
                                   TReceiptDocument::TBeginProc OnBeginning = {});
    // ---- printer (engine thread) ----
    bool ConnectPrinter();
    void DisconnectPrinter();
    bool EnsurePrinter();
    bool TestPrinter();
    TvlFiscalizer &Fiscalizer();
    // Records what became of a sale document handed out (the outcome record
    // of the journal) and tells the window (DocumentFinished). For every
    // document whose feedback was attempted; Source as in the journal,
    // Client the journal's (empty: the key's).
    void NoteDocument(const TReceiptResult &Result, const QString &Source = {}, const QString &Client = {},
                      bool Refused = false);

signals:
    void Logged(const QString &Line);        // a time-stamped line for the on-screen log
    void Message(const QString &Text);       // an information dialog (also an error shown)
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
    };
    enum class TNext { Stop, StartJob, Poll, Command };

    void Run();
    TNext Next(TStep &Command);
    void Guarded(const std::function<void()> &Step);
    // Makes sure of the printer before a utility command; false (and said) when there is none.
    bool PrinterForCommand();
    // Blocks the engine for Ms; false when the engine is asked to stop meanwhile.
    bool Pause(int Ms);
    void ApplySettings();
    void AddLog(const QString &Text);
    void WriteErrorLog(const QString &Text, const QString &DocumentID = {});
    void SetPrinterState(TPrinterState State);
    // After a step: keeps PrinterConnected and the printer's state up with
    // the facade (a link closed by the program keeps a ready printer ready).
    void NoteConnection();
    void SetPolling(bool On, int DelayMs = kPollIntervalMs);
    void SetWorking(bool On) { emit WorkingChanged(On); }
    QString ClientID() const;
    QString JournalPath() const;

    const TOptions FOptions;
    std::shared_ptr<TJournalIndex> FJournalIndex;   // the journal's index, read once for the run
    std::unique_ptr<TvlFiscalizer> FSL;   // engine thread
    TJobSettings FStep;                   // engine thread: the settings of the running step
    std::unique_ptr<QThread> FThread;

    mutable std::mutex FLock;
    std::condition_variable FWake;
    // guarded by FLock
    bool fPrintIPC = false;
    int16_t fStartCount = 0;
    TJobState FState = jsIdle;
    int FPending = 0;            // requests not yet served by a fetched document
    quint64 FRequestGen = 0;     // counts every request
    quint64 FRequestSeq = 0;     // arrival of the request that awaits its job
    quint64 FSeq = 0;
    bool FPollArmed = false;
    std::chrono::steady_clock::time_point FPollDue;
    std::deque<TStep> FCommands;
    bool FStopping = false;
    TJobSettings FSettings;
    QString FSubdomain;

    std::atomic<bool> FConnected{false};
    // engine thread
    TPrinterState FPrinterState = TPrinterState::Unknown;
    bool FClosedByUs = false;        // the link was closed by the program while the printer answered
    bool FQuietTest = false;         // TestPrinter says nothing (the settings tester speaks for it)
    QString FDocumentKind;           // of the document being printed: "receipt", "invoice"
    QString FAdvised;                // the access advice shown last, not repeated until the printer answers
    QString FStatusText;
    std::atomic<int> FPrinterStateShown{int(TPrinterState::Unknown)};
    std::atomic<bool> FStepRunning{false};
    QString FVersion;   // guarded by FLock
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
