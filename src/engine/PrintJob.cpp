/*
 * Runs the print engine on a thread of its own. The window, the IPC link and the local API post
 * work, and that thread does it one step at a time. Request and Post enqueue under FLock with a
 * rising sequence number and wake the thread. Next picks, by that number, a cloud job start, a
 * poll tick or a posted step, and Run executes it through Guarded after ApplySettings takes the
 * current settings. A cloud job goes from StartTimerTimer through StartPrintJob to VerifyAuthKey,
 * which arms polling. ReceiptReadyTimerTimer then fetches the document, and PrintAndReport prints
 * it through TPrintOnce and sends the feedback. Outcomes reach the window only through signals,
 * and NoteDocument records each one in the printed journal.
 */
#include "engine/PrintJob.h"

#include "engine/ErrorText.h"
#include "engine/AccessAdvice.h"
#include "engine/CloudExchange.h"
#include "engine/DocumentCheck.h"
#include "engine/JournalIndex.h"
#include "engine/Log.h"
#include "engine/PrintHistory.h"
#include "engine/PrintOnce.h"
#include "engine/SaleDocument.h"
#include "engine/PrintedJournal.h"
#include "engine/UserTexts.h"
#include "engine/UtilityCommands.h"
#include "fiscal/Fiscalizer.h"
#include "support/BuildConfig.h"
#include "support/Text.h"

#include <QThread>
#include <stdexcept>

namespace velmora {

namespace {

// A text from outside as far as it belongs in one log line.
QString Cut(const QString &Text, int Max = 200)
{
    // Text longer than Max (200) is cut, with its full length appended. For example, 250
    // characters become the first 200 plus "… (250 znaków)".
    return Text.size() <= Max ? Text : Text.left(Max) + QStringLiteral("… (%1 znaków)").arg(Text.size());
}

QString OutcomeName(TPrintOutcome Outcome)
{
    switch (Outcome) {
    case TPrintOutcome::Printed:
        return QString::fromLatin1(kOutcomePrinted);
    case TPrintOutcome::PrintedWithWarning:
        return QString::fromLatin1(kOutcomeWarning);
    case TPrintOutcome::Unknown:
        return QString::fromLatin1(kOutcomeUnknown);
    case TPrintOutcome::Failed:
        break;
    }
    // Failed, and any value outside the enum, maps to the failed outcome.
    return QString::fromLatin1(kOutcomeFailed);
}

TEventKind EventKind(TPrintOutcome Outcome)
{
    switch (Outcome) {
    case TPrintOutcome::Printed:
    case TPrintOutcome::PrintedWithWarning:
        // A warning still counts as a printed event for the window.
        return TEventKind::Printed;
    case TPrintOutcome::Unknown:
        return TEventKind::Unknown;
    case TPrintOutcome::Failed:
        break;
    }
    return TEventKind::Failed;
}

} // namespace

TPrintJob::TPrintJob(TOptions Options, QObject *Parent)
    : QObject(Parent), FOptions(std::move(Options)), FJournalIndex(TJournalIndex::Of(JournalPath()))
{
    // Both types travel in queued signals across threads, so they must be registered as meta
    // types.
    qRegisterMetaType<TDocumentOutcome>();
    qRegisterMetaType<TEngineEvent>();
}

TPrintJob::~TPrintJob()
{
    // Stop joins the engine thread before any member is destroyed.
    Stop();
    // Whatever the engine, IPC and API threads did under the lock is ordered
    // before the members go. Their threads have ended, but QThread::wait
    // orders that through Qt's own locks, which thread checkers cannot see.
    std::lock_guard lock(FLock);
}

void TPrintJob::Start()
{
    // A second Start does nothing while the thread exists.
    if (FThread)
        return;
    // The start-up is the first step, queued before anything else can arrive.
    Post([this] {
        // FStep is valid here because Run calls ApplySettings before each step.
        if (!FStep.Configured)
            FSession->SetState(TPrinterState::NotConfigured);
        else if (FSession->Ensure() && !FStep.AuthKey.isEmpty())
            VerifyAuthKey();
    });
    // Started with "\print": the job's turn comes after the start-up.
    if (FOptions.PrintArgument) {
        std::lock_guard lock(FLock);
        FJob.Request(++FSeq);
    }
    // Run creates the units that posted steps use, so steps only ever run after they exist.
    FThread.reset(QThread::create([this] { Run(); }));
    FThread->setObjectName(QStringLiteral("PrintJob"));
    FThread->start();
}

void TPrintJob::Stop()
{
    if (!FThread)
        return;
    {
        std::lock_guard lock(FLock);
        // FStopping ends Next's loop and cuts Pause short, so a step waiting between cloud retries
        // finishes quickly.
        FStopping = true;
        // Under the lock: the notice is then ordered before the object can go.
        FWake.notify_all();
    }
    // The step in progress runs to its end before wait returns.
    FThread->wait();
    FThread.reset();
}

bool TPrintJob::OnEngineThread() const
{
    // This is false before Start and after Stop.
    return FThread && QThread::currentThread() == FThread.get();
}

// ---------------------------------------------------------------- settings and state

void TPrintJob::SetSettings(const TJobSettings &Settings)
{
    std::lock_guard lock(FLock);
    // New settings reach the engine only at the next step, when ApplySettings copies them into
    // FStep.
    FSettings = Settings;
}

TJobSettings TPrintJob::Settings() const
{
    std::lock_guard lock(FLock);
    return FSettings;
}

bool TPrintJob::PrintIPC() const
{
    std::lock_guard lock(FLock);
    return FJob.Active();
}

int TPrintJob::StartCount() const
{
    std::lock_guard lock(FLock);
    return FJob.StartCount();
}

TPrintJob::TJobState TPrintJob::State() const
{
    std::lock_guard lock(FLock);
    return FJob.State();
}

bool TPrintJob::Polling() const
{
    std::lock_guard lock(FLock);
    return FPollArmed;
}

int TPrintJob::PendingRequests() const
{
    std::lock_guard lock(FLock);
    return FJob.Pending();
}

bool TPrintJob::PrinterConnected() const
{
    // The shown printer state is read through atomics, without FLock.
    return FPrinterShown.Connected.load();
}

TPrinterState TPrintJob::PrinterState() const
{
    return TPrinterState(FPrinterShown.State.load());
}

QString TPrintJob::PrinterVersion() const
{
    return FPrinterShown.Version();
}

int TPrintJob::QueuedSteps() const
{
    std::lock_guard lock(FLock);
    return int(FCommands.size());
}

QString TPrintJob::SessionValue(const QString &Name) const
{
    std::lock_guard lock(FLock);
    // Only "subdomain", in any letter case, has a value. Any other name gives an empty string.
    return Name.compare(QLatin1String("subdomain"), Qt::CaseInsensitive) == 0 ? FSubdomain : QString();
}

TvlFiscalizer &TPrintJob::Fiscalizer()
{
    return FSession->Printer();
}

bool TPrintJob::EnsurePrinter()
{
    return FSession->Ensure();
}

bool TPrintJob::TestPrinter()
{
    return FSession->Test();
}

void TPrintJob::DisconnectPrinter()
{
    FSession->Disconnect();
}

void TPrintJob::ApplySettings()
{
    // FStep is a snapshot for the whole step, so a SetSettings call during the step is not seen
    // until the next one.
    FStep = Settings();
    FSession->Use(FStep);
}

QString TPrintJob::ClientID() const
{
    // The client id is the part of the authorisation key before '-'.
    return TextBefore(FStep.AuthKey, QLatin1Char('-'));
}

QString TPrintJob::JournalPath() const
{
    QString dir = FOptions.AppDir;
    // A slash is added unless dir is empty. An empty AppDir leaves the bare journal file name.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QLatin1String(kPrintedJournalFile);
}

TReceiptOptions TPrintJob::ReceiptOptions() const
{
    TReceiptOptions options;
    options.AutoDisconnect = FStep.AutoDisconnect;
    options.Barcode = FStep.Barcode;
    options.PrintSymbol = FStep.PrintSymbol;
    return options;
}

// ---------------------------------------------------------------- requests and the queue

void TPrintJob::IPCExecuteRequest(const QString &Id, const QString &Command)
{
    // Every request is logged, but only "/print", in any letter case, starts a job.
    emit Logged(FormatLogLine(QStringLiteral("%1 Request Recieved (Sent at: %2)").arg(Cut(Command), Cut(Id))));
    if (Command.compare(QLatin1String("/print"), Qt::CaseInsensitive) == 0)
        Request();
}

void TPrintJob::Request()
{
    std::lock_guard lock(FLock);
    // Each request takes a sequence number, so Next can order it against posted steps.
    FJob.Request(++FSeq);
    FWake.notify_all();
}

void TPrintJob::Post(std::function<void()> Step, TEventOrigin Origin)
{
    std::lock_guard lock(FLock);
    FCommands.push_back(TStep{std::move(Step), ++FSeq, Origin});
    FWake.notify_all();
}

TPrintJob::TNext TPrintJob::Next(TStep &Command)
{
    std::unique_lock lock(FLock);
    for (;;) {
        if (FStopping)
            return TNext::Stop;
        const auto now = std::chrono::steady_clock::now();
        const bool requested = FJob.Requested();
        // A posted step goes first when no job is requested, or when it was queued before the
        // request. For example, a step with Seq 3 runs before a request with Seq 5, while a
        // request with Seq 2 goes first.
        const bool commandFirst = !FCommands.empty() && (!requested || FCommands.front().Seq < FJob.RequestSeq());
        if (requested && !commandFirst)
            return TNext::StartJob;
        // A job that polls and has no fresh request holds back posted steps until its poll ticks
        // end.
        const bool jobPolling = FJob.Active() && FPollArmed && !requested;
        if (jobPolling && now >= FPollDue)
            return TNext::Poll;
        // While a job polls, commands wait for its end.
        if (!jobPolling && !FCommands.empty()) {
            Command = std::move(FCommands.front());
            FCommands.pop_front();
            return TNext::Command;
        }
        // An armed poll with no job still ticks; the tick only counts.
        if (FPollArmed && now >= FPollDue)
            return TNext::Poll;   // a tick without a job: it only counts
        // The thread sleeps until the poll is due or until it is notified. Each wake loops back
        // and decides again.
        if (FPollArmed)
            FWake.wait_until(lock, FPollDue);
        else
            FWake.wait(lock);
    }
}

void TPrintJob::Run()
{
    // The units live on this thread, from its start to its end.
    FSession = std::make_unique<TPrinterSession>(
        *this,
        TPrinterSession::TSignals{[this](const QString &Text) { emit StatusChanged(Text); },
                                  [this](bool Ready) { emit PrinterChecked(Ready); },
                                  [this] { emit SettingsConfirmed(); }},
        FPrinterShown, FOptions.DeviceSource);
    FCloud = std::make_unique<TCloudExchange>(*this, [this](int Ms) { return Pause(Ms); });
    FOnce = std::make_unique<TPrintOnce>(*FSession, *this, JournalPath());
    FCommandsUnit = std::make_unique<TUtilityCommands>(
        *FSession, *FOnce, *this,
        TUtilityCommands::THooks{
            [this](bool On) { SetPolling(On); }, [this](bool On) { SetWorking(On); },
            [this](int Protocol, const QString &Port, const QString &Version) {
                emit PrinterDetected(Protocol, Port, Version);
            },
            [this] { return ClientID(); },
            [this](const TReceiptResult &Result, const QString &Source) { NoteDocument(Result, Source); }});
    for (;;) {
        TStep command;
        const TNext next = Next(command);
        if (next == TNext::Stop)
            break;
        // Settings are copied before every step, including poll ticks.
        ApplySettings();
        FStepRunning = true;
        switch (next) {
        case TNext::StartJob:
            FOrigin = TEventOrigin::Cloud;
            Guarded([this] { StartTimerTimer(); });
            break;
        case TNext::Poll:
            FOrigin = TEventOrigin::Cloud;
            Guarded([this] { ReceiptReadyTimerTimer(); });
            break;
        case TNext::Command:
            FOrigin = command.Origin;
            Guarded(command.Run);
            break;
        case TNext::Stop:
            break;
        }
        // The connection is noted after each step, whatever the step did.
        FSession->NoteConnection();
        FStepRunning = false;
    }
    // Units are destroyed in reverse order of creation, so those holding references to the session
    // go first.
    FCommandsUnit.reset();
    FOnce.reset();
    FCloud.reset();
    FSession.reset();   // disconnects the printer
    // Last, the lock the destructor takes too (see ~TPrintJob): releasing it
    // orders everything above before the members go.
    std::lock_guard lock(FLock);
}

// No exception leaves a step. Each becomes a Failed event with the step's origin, and the loop
// goes on.
void TPrintJob::Guarded(const std::function<void()> &Step)
{
    try {
        Step();
    } catch (const std::exception &e) {
        Tell(TEventKind::Failed, ErrorText(e));
    } catch (...) {
        Tell(TEventKind::Failed, QStringLiteral("Nieznany błąd"));
    }
}

// ---------------------------------------------------------------- outputs

void TPrintJob::Log(const QString &Text)
{
    emit Logged(FormatLogLine(Text));
}

void TPrintJob::Tell(TEventKind Kind, const QString &Text)
{
    // The event carries the origin of the step now running.
    emit Event(TEngineEvent{Kind, Text, FOrigin});
}

void TPrintJob::ErrorFile(const QString &Text, const QString &DocumentID)
{
    try {
        // A protocol index out of range gives an empty name, which the error file shows as "-".
        const QString protocol = FStep.Protocol >= 0 && FStep.Protocol < FiscalProtocolCount
                                     ? ProtocolNames[FStep.Protocol]
                                     : QString();
        // A failure to write the error file is only logged.
        WriteErrorLog(FOptions.AppDir, Text, {DocumentID, protocol, FStep.Port});
    } catch (const std::exception &e) {
        Log(ErrorText(e));
    }
}

void TPrintJob::SetPolling(bool On, int DelayMs)
{
    {
        std::lock_guard lock(FLock);
        FPollArmed = On;
        // The due time is set even when polling is switched off, and is ignored until it is armed
        // again.
        FPollDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(DelayMs);
    }
    // The signal is emitted after the lock is released.
    emit PollingChanged(On);
}

// ---------------------------------------------------------------- the job

void TPrintJob::StartTimerTimer()
{
    {
        std::lock_guard lock(FLock);
        // When FJob.Begin returns false, no job starts.
        if (!FJob.Begin())
            return;
    }
    StartPrintJob();
}

bool TPrintJob::StartPrintJob()
{
    {
        std::lock_guard lock(FLock);
        // Started by the settings tester, this is the job a waiting request
        // would have started.
        FJob.BeginFromTester();
    }
    // Without a key, the job ends at once through KeyChecked(false) and the cashier is asked to
    // fill it in.
    if (FStep.AuthKey.isEmpty()) {
        Tell(TEventKind::NeedsCashier, QStringLiteral("Wypełnij kod autoryzacyjny"));
        std::lock_guard lock(FLock);
        FJob.KeyChecked(false);
        return false;
    }
    // A printer that cannot be reached is reported, but the key is still checked.
    if (!FSession->Ensure())
        Tell(TEventKind::Failed, QStringLiteral("Nie można połączyć z drukarką fiskalną"));
    return VerifyAuthKey();
}

bool TPrintJob::VerifyAuthKey()
{
    int a = 0;
    QString subdomain;
    try {
        a = FCloud->CheckKey(ClientID(), FStep.AuthKey, subdomain);
        // 403 is told as a wrong key. Values other than 0 and 1 are told with their number, and 0
        // is not told here.
        if (a == 403)
            Tell(TEventKind::NeedsCashier, QStringLiteral("Błędny kod autoryzacyjny"));
        else if (a != 0 && a != 1)
            Tell(TEventKind::Failed, QStringLiteral("Brak połączenia z API: ") + QString::number(a));
    } catch (const std::exception &e) {
        const QString m = ErrorText(e);
        Log(QStringLiteral("Błąd: ") + m);
        // A config.ini this account may not read is the cause to name.
        const QString advice = ConfigFileAdvice(BuildConfigPath());
        Tell(TEventKind::Failed, advice.isEmpty() ? QStringLiteral("Błąd: ") + m : advice);
        ErrorFile(m);
    }
    bool job = false;
    {
        std::lock_guard lock(FLock);
        // The subdomain is stored only when the key was accepted.
        if (a == 1)
            FSubdomain = subdomain;
        // Refused, or the cloud not reached: the job it was checked for ends.
        job = FJob.KeyChecked(a == 1);
    }
    if (a != 1) {
        SetPolling(false);
        SetWorking(false);
        return false;
    }
    // A job asks for its document at once; later polls follow a second apart.
    SetPolling(true, job ? 0 : kPollIntervalMs);
    SetWorking(true);
    return true;
}

void TPrintJob::ReceiptReadyTimerTimer()
{
    TCloudJob::TPoll poll;
    {
        // Disarmed while the tick runs; the window hears of the state at its end.
        std::lock_guard lock(FLock);
        // Polling stays off for the rest of the tick, and PollEnded decides at the end whether it
        // is armed again.
        FPollArmed = false;
        poll = FJob.PollBegins();
    }
    bool attempted = false;
    try {
        if (poll.ForJob) {
            Log(QStringLiteral("Sprawdzanie dostępności paragonu:\r\n"));
            QString xml;
            if (FCloud->FetchDocument(ClientID(), xml)) {
                Log(QStringLiteral("OK\r\n"));
                {
                    std::lock_guard lock(FLock);
                    FJob.Printing();
                }
                // The job ends with this one attempt, whatever happens in it.
                attempted = true;
                PrintAndReport(xml);
            } else {
                Log(QStringLiteral("Brak paragonu\r\n"));
            }
        }
    } catch (const std::exception &e) {
        // Errors of a tick are only logged. The polling state is still settled below.
        Log(QStringLiteral("ReceiptReadyTimer:\r\n") + ErrorText(e));
    }
    bool polling = false;
    {
        std::lock_guard lock(FLock);
        polling = FJob.PollEnded(poll, attempted);
    }
    SetPolling(polling);
    // The working indicator follows the polling state.
    SetWorking(polling);
}

void TPrintJob::PrintAndReport(const QString &XML)
{
    // The document is printed with an empty source.
    TReceiptResult r = FOnce->Print(XML, ClientID(), {}, ReceiptOptions());

    // The outcome is logged and shown even when the feedback fails, so a
    // print error never goes unseen; the feedback's error then follows.
    const auto report = [this, &r] {
        NoteDocument(r);
        if (r.Printed)
            Log(QStringLiteral("Wydrukowano paragon o numerze: ") + r.PrinterMsg);
        else
            Log(QStringLiteral("Błąd wydruku paragonu : ") + r.Error);
        if (!r.Error.isEmpty()) {
            ErrorFile(QStringLiteral("Komunikat API: ") + r.Error, r.DocumentID);
            Tell(EventKind(r.Outcome()), r.Error);
        }
        // Printed, but something after the fiscal close failed (the drawer,
        // the number, a footer line): the cloud hears "printed", the user
        // hears what failed.
        if (r.Outcome() == TPrintOutcome::PrintedWithWarning) {
            const QString text = QStringLiteral("Dokument wydrukowano, ale: ") + r.Warning;
            Log(text);
            ErrorFile(text, r.DocumentID);
            Tell(TEventKind::Printed, text);
        }
    };
    Log(QStringLiteral("Przesyłanie informacji zwrotnej:\r\n"));
    bool accepted = false;
    try {
        accepted = FCloud->Feedback(ClientID(), r, SessionValue(QStringLiteral("subdomain")));
    } catch (...) {
        report();
        // The exception is rethrown after the report, so ReceiptReadyTimerTimer logs the feedback
        // error.
        throw;
    }
    if (!accepted) {
        const QString text = QStringLiteral("Chmura nie przyjęła informacji zwrotnej o dokumencie ") + r.DocumentID;
        Log(text);
        ErrorFile(text, r.DocumentID);
        Tell(TEventKind::Failed, text);
        report();
        return;
    }
    Log(QStringLiteral("Przesyłanie informacji zwrotnej: OK\r\n"));
    report();
}

bool TPrintJob::Pause(int Ms)
{
    std::unique_lock lock(FLock);
    // This returns false as soon as FStopping is set, and true only when the full Ms has passed.
    return !FWake.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return FStopping; });
}

void TPrintJob::NoteDocument(const TReceiptResult &Result, const QString &Source, const QString &Client, bool Refused)
{
    TDocumentOutcome o;
    o.DocumentID = Result.DocumentID;
    o.Kind = FOnce->TakeKind();
    // When the result has no number, it is taken from the printer message. For example, "57/…"
    // gives "57".
    o.Number = !Result.Number.isEmpty() ? Result.Number : PrinterNumberOf(Result.PrinterMsg);
    o.Outcome = Result.Outcome();
    // Text holds the warning for a printed document and the error otherwise.
    o.Text = Result.Printed ? Result.Warning : Result.Error;
    o.Source = Source;
    o.At = QDateTime::currentDateTime();
    TPrintedJournal journal(JournalPath(), Source);
    // The history is no safeguard: a record that does not reach the disk is only logged.
    if (!journal.AddOutcome(Client.isEmpty() ? ClientID() : Client, o.DocumentID, OutcomeName(o.Outcome), o.Kind,
                            o.Number, o.Text, Refused))
        Log(QStringLiteral("Nie można zapisać dziennika wydrukowanych dokumentów: ") + journal.ErrorString());
    // The window hears of the document even when the journal record failed.
    emit DocumentFinished(o);
}

// ---------------------------------------------------------------- commands of the window

void TPrintJob::DailyReport()
{
    // Window commands are posted with the default origin and run in posting order on the engine
    // thread.
    Post([this] { FCommandsUnit->DailyReport(); });
}

void TPrintJob::OpenDrawer()
{
    Post([this] { FCommandsUnit->OpenDrawer(); });
}

void TPrintJob::CashState()
{
    Post([this] { FCommandsUnit->CashState(); });
}

void TPrintJob::PayCash(qint64 Amount, bool In)
{
    Post([this, Amount, In] { FCommandsUnit->PayCash(Amount, In); });
}

void TPrintJob::DetectPrinter()
{
    Post([this] { FCommandsUnit->DetectPrinter(); });
}

void TPrintJob::PrintTestReceipt()
{
    // FStep is read when the step runs, so the test receipt uses that step's settings.
    Post([this] { FCommandsUnit->PrintTestReceipt(FStep); });
}

void TPrintJob::ProtocolChanged()
{
    Post([this] { FCommandsUnit->ProtocolChanged(); });
}

void TPrintJob::TestSettings()
{
    Post([this] { TestSettingsStep(); });
}

void TPrintJob::TestSettingsStep()
{
    // The test reaches the printer now: over a fresh connection, not one
    // that answered some time ago. Each part says what failed, in one
    // sentence; the success text only after the key check.
    if (FStep.Configured)
        FSession->Disconnect();
    if (!FSession->EnsureQuietly()) {
        // Nothing is told when the printer is not configured or its state is NoAccess.
        if (FStep.Configured && PrinterState() != TPrinterState::NoAccess)
            Tell(TEventKind::Failed, PrinterUnreachable(FStep.Port, FStep.ProtocolName));
        return;
    }
    // Success is told only when StartPrintJob's key check passed.
    if (StartPrintJob())
        Tell(TEventKind::Information, QStringLiteral("Program skonfigurowano prawidłowo"));
}

void TPrintJob::TestCloud()
{
    Post([this] { TestCloudStep(); });
}

void TPrintJob::TestCloudStep()
{
    SetWorking(true);
    // OnLeave clears the working state on every return path, including exceptions.
    OnLeave stop{[this] { SetWorking(false); }};
    if (FStep.AuthKey.isEmpty()) {
        Tell(TEventKind::NeedsCashier, QStringLiteral("Wypełnij kod autoryzacyjny"));
        return;
    }
    // When ConfigFileAdvice returns text, that advice is told instead of checking the key.
    if (const QString advice = ConfigFileAdvice(BuildConfigPath()); !advice.isEmpty()) {
        Tell(TEventKind::NeedsCashier, advice);
        return;
    }
    QString subdomain;
    // Every result other than 1 is told as a wrong key.
    if (FCloud->CheckKey(ClientID(), FStep.AuthKey, subdomain) == 1)
        Tell(TEventKind::Information, QStringLiteral("Połączono poprawnie"));
    else
        Tell(TEventKind::NeedsCashier, QStringLiteral("Błędny kod autoryzacyjny"));
}

// ---------------------------------------------------------------- other programs' work

void TPrintJob::PrintDocument(const QString &XML, const QString &Client, const QString &Source,
                              std::function<void()> Started, std::function<void(const TDocumentResult &)> Done)
{
    // The XML, client, source and callbacks are copied into the step, which runs with the Api
    // origin.
    Post([this, XML, Client, Source, Started = std::move(Started), Done = std::move(Done)] {
        PrintDocumentStep(XML, Client, Source, Started, Done);
    }, TEventOrigin::Api);
}

void TPrintJob::PrintDocumentStep(const QString &XML, const QString &Client, const QString &Source,
                                  const std::function<void()> &Started,
                                  const std::function<void(const TDocumentResult &)> &Done)
{
    if (Started)
        Started();
    TDocumentResult o;
    bool settledRepeat = false;
    // Read once: the check, the journal and the printing share it.
    const TSaleRead read = ReadSaleDocument(XML);
    o.Result.DocumentID = read.DocumentID;
    try {
        const TJournalEntry known = FOnce->Known(Client, o.Result.DocumentID);
        // A document the journal already knows as printed is not printed again. Its result is
        // built from the journal entry.
        if (known.State == TJournalEntry::Printed) {
            o.Repeated = true;
            o.Result.Printed = true;
            o.Result.PrinterMsg = known.PrinterMsg;
            Log(QStringLiteral("Dokument ") + o.Result.DocumentID + QStringLiteral(" był już wydrukowany (") +
                known.PrinterMsg + QStringLiteral(") – bez ponownego wydruku"));
        } else {
            // The VAT rates are checked against the printer's own before
            // anything is sent, so that such a refusal is told apart.
            if (FStep.Configured && !FSession->Printer().Connected())
                FSession->Ensure();
            // Without a connection or a parsed document, the check is skipped and Print decides.
            if (FSession->Printer().Connected() && read.Document) {
                TvlFiscalizer &printer = FSession->Printer();
                const TPrinterTaxRates rates = PrinterTaxRates(printer.Protocol(), printer.Network(), printer.TaxRates());
                o.Result.Error = CheckSaleForPrinter(*read.Document, rates, printer.RowSize());
                o.Refused = !o.Result.Error.isEmpty();
            }
            if (!o.Refused) {
                // The whole result is replaced by what Print returns.
                o.Result = FOnce->Print(read, Client, Source, ReceiptOptions());
                // Printed by the earlier attempt, as the counter showed: a repeat.
                settledRepeat = o.Result.Printed && FOnce->SettledAsPrinted();
            }
        }
    } catch (const std::exception &e) {
        o.Result.Error = ErrorText(e);
    }
    // The faces and the history hear of it as of any document, and its
    // error (or the warning of a printed one) gets its file, as the cloud's do.
    if (!o.Repeated) {
        NoteDocument(o.Result, Source, Client, o.Refused);
        o.Repeated = settledRepeat;
        if (!o.Result.Error.isEmpty())
            ErrorFile(o.Result.Error, o.Result.DocumentID);
        else if (o.Result.Outcome() == TPrintOutcome::PrintedWithWarning)
            ErrorFile(QStringLiteral("Dokument wydrukowano, ale: ") + o.Result.Warning, o.Result.DocumentID);
    }
    // Done always gets the result, whichever path was taken.
    if (Done)
        Done(o);
}

void TPrintJob::PrinterCommand(const QString &LogLine, std::function<void(TvlFiscalizer &)> Work,
                               std::function<void(const QString &)> Done)
{
    Post([this, LogLine, Work = std::move(Work), Done = std::move(Done)] {
        Log(LogLine);
        QString error;
        try {
            // Work runs only on a connected printer. Otherwise error explains why: an unreachable
            // printer, or one not configured.
            if (FSession->Ensure())
                Work(FSession->Printer());
            else
                error = FStep.Configured ? PrinterUnreachable(FStep.Port, FStep.ProtocolName)
                                         : QStringLiteral("Należy skonfigurować drukarkę fiskalną.");
        } catch (const std::exception &e) {
            error = ErrorText(e);
        }
        if (!error.isEmpty())
            Log(LogLine + QStringLiteral(": ") + error);
        // Done gets an empty string on success and the error text otherwise.
        if (Done)
            Done(error);
    }, TEventOrigin::Api);
}

} // namespace velmora
