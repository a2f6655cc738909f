#include "engine/PrintJob.h"

#include "engine/AccessAdvice.h"
#include "engine/CashAmount.h"
#include "engine/DataFolder.h"
#include "engine/DocumentCheck.h"
#include "engine/Log.h"
#include "engine/JournalIndex.h"
#include "engine/PrintHistory.h"
#include "engine/PrintedJournal.h"
#include "engine/UserTexts.h"
#include "cloud/CloudClient.h"
#include "fiscal/Fiscalizer.h"
#include "support/BuildConfig.h"
#include "support/Numbers.h"
#include "support/Text.h"
#include "support/XML.h"

#include <QThread>
#include <optional>
#include <stdexcept>

namespace velmora {

namespace {

QString ErrorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A text from outside as far as it belongs in one log line.
QString Cut(const QString &Text, int Max = 200)
{
    return Text.size() <= Max ? Text : Text.left(Max) + QStringLiteral("… (%1 znaków)").arg(Text.size());
}

// A print cut off before, which the printer's numbers cannot settle. The
// intent is closed with this error, so the next hand-out prints.
QString UndecidedPrint(const QString &DocumentID)
{
    return QStringLiteral("Nie można ustalić, czy dokument %1 został wydrukowany przed przerwaniem programu: "
                          "drukarka nie podała numeru ostatniego dokumentu. Sprawdź ostatni wydruk na drukarce; "
                          "jeśli dokumentu na nim nie ma, zleć wydruk ponownie.")
        .arg(DocumentID);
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
    return QString::fromLatin1(kOutcomeFailed);
}

} // namespace

QString PrinterStatusText(TPrinterState State, const QString &Port)
{
    const QString port = Port.trimmed().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(Port.trimmed());
    switch (State) {
    case TPrinterState::Unknown:
        break;
    case TPrinterState::NotConfigured:
        return QStringLiteral("Drukarka nie jest skonfigurowana");
    case TPrinterState::Ready:
        return QStringLiteral("Drukarka gotowa") + port;
    case TPrinterState::Printing:
        return QStringLiteral("Drukarka drukuje") + port;
    case TPrinterState::NotConnected:
        return QStringLiteral("Drukarka: brak połączenia") + port;
    case TPrinterState::NoAccess:
        return QStringLiteral("Drukarka: brak uprawnień do portu") + port;
    case TPrinterState::SettingsChanged:
        return QStringLiteral("Zmieniono ustawienia drukarki");
    }
    return {};
}

TPrintJob::TPrintJob(TOptions Options, QObject *Parent)
    : QObject(Parent), FOptions(std::move(Options)), FJournalIndex(TJournalIndex::Of(JournalPath()))
{
    qRegisterMetaType<TDocumentOutcome>();
    if (FOptions.PrintArgument) {
        // Its turn comes after the start-up (see Start).
        fPrintIPC = true;
        fStartCount = 0;
        FState = jsRequested;
        FPending = 1;
    }
}

TPrintJob::~TPrintJob()
{
    Stop();
    // Whatever the engine, IPC and API threads did under the lock is ordered
    // before the members go. Their threads have ended, but QThread::wait
    // orders that through Qt's own locks, which thread checkers cannot see.
    std::lock_guard lock(FLock);
}

void TPrintJob::Start()
{
    if (FThread)
        return;
    // The start-up is the first step, queued before anything else can arrive.
    Post([this] {
        if (!FStep.Configured)
            SetPrinterState(TPrinterState::NotConfigured);
        else if (EnsurePrinter() && !FStep.AuthKey.isEmpty())
            VerifyAuthKey();
    });
    {
        std::lock_guard lock(FLock);
        if (fPrintIPC && fStartCount == 0)
            FRequestSeq = ++FSeq;
    }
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
        FStopping = true;
        // Under the lock: the notice is then ordered before the object can go.
        FWake.notify_all();
    }
    FThread->wait();
    FThread.reset();
}

bool TPrintJob::OnEngineThread() const
{
    return FThread && QThread::currentThread() == FThread.get();
}

// ---------------------------------------------------------------- settings and state

void TPrintJob::SetSettings(const TJobSettings &Settings)
{
    std::lock_guard lock(FLock);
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
    return fPrintIPC;
}

int TPrintJob::StartCount() const
{
    std::lock_guard lock(FLock);
    return fStartCount;
}

TPrintJob::TJobState TPrintJob::State() const
{
    std::lock_guard lock(FLock);
    return FState;
}

bool TPrintJob::Polling() const
{
    std::lock_guard lock(FLock);
    return FPollArmed;
}

int TPrintJob::PendingRequests() const
{
    std::lock_guard lock(FLock);
    return FPending;
}

QString TPrintJob::PrinterVersion() const
{
    std::lock_guard lock(FLock);
    return FVersion;
}

int TPrintJob::QueuedSteps() const
{
    std::lock_guard lock(FLock);
    return int(FCommands.size());
}

QString TPrintJob::SessionValue(const QString &Name) const
{
    std::lock_guard lock(FLock);
    return Name.compare(QLatin1String("subdomain"), Qt::CaseInsensitive) == 0 ? FSubdomain : QString();
}

TvlFiscalizer &TPrintJob::Fiscalizer()
{
    return *FSL;
}

void TPrintJob::ApplySettings()
{
    FStep = Settings();
    FSL->SetRowSize(FStep.RowSize);
}

QString TPrintJob::ClientID() const
{
    return TextBefore(FStep.AuthKey, QLatin1Char('-'));
}

QString TPrintJob::JournalPath() const
{
    QString dir = FOptions.AppDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QLatin1String(kPrintedJournalFile);
}

// ---------------------------------------------------------------- requests and the queue

void TPrintJob::IPCExecuteRequest(const QString &Id, const QString &Command)
{
    AddLog(QStringLiteral("%1 Request Recieved (Sent at: %2)").arg(Cut(Command), Cut(Id)));
    if (Command.compare(QLatin1String("/print"), Qt::CaseInsensitive) == 0)
        Request();
}

void TPrintJob::Request()
{
    {
        std::lock_guard lock(FLock);
        ++FRequestGen;
        if (!fPrintIPC || FState == jsIdle)
            FPending = 1;
        else if (FState == jsPolling || FState == jsPrinting)
            ++FPending;   // the job has begun looking for its document: one more is wanted
        else
            FPending = std::max(FPending, 1);   // requested or verifying: the same job, renewed
        if (!(fPrintIPC && fStartCount == 0))
            FRequestSeq = ++FSeq;
        fStartCount = 0;
        fPrintIPC = true;
        if (FState != jsPrinting)
            FState = jsRequested;
        FWake.notify_all();
    }
}

void TPrintJob::Post(std::function<void()> Step)
{
    {
        std::lock_guard lock(FLock);
        FCommands.push_back(TStep{std::move(Step), ++FSeq});
        FWake.notify_all();
    }
}

TPrintJob::TNext TPrintJob::Next(TStep &Command)
{
    std::unique_lock lock(FLock);
    for (;;) {
        if (FStopping)
            return TNext::Stop;
        const auto now = std::chrono::steady_clock::now();
        const bool requested = fPrintIPC && fStartCount == 0;
        const bool commandFirst = !FCommands.empty() && (!requested || FCommands.front().Seq < FRequestSeq);
        if (requested && !commandFirst)
            return TNext::StartJob;
        const bool jobPolling = fPrintIPC && FPollArmed && !requested;
        if (jobPolling && now >= FPollDue)
            return TNext::Poll;
        // While a job polls, commands wait for its end.
        if (!jobPolling && !FCommands.empty()) {
            Command = std::move(FCommands.front());
            FCommands.pop_front();
            return TNext::Command;
        }
        if (FPollArmed && now >= FPollDue)
            return TNext::Poll;   // a tick without a job: it only counts
        if (FPollArmed)
            FWake.wait_until(lock, FPollDue);
        else
            FWake.wait(lock);
    }
}

void TPrintJob::Run()
{
    FSL = std::make_unique<TvlFiscalizer>();
    if (FOptions.DeviceSource)
        FSL->SetDeviceSource(FOptions.DeviceSource);
    for (;;) {
        TStep command;
        const TNext next = Next(command);
        if (next == TNext::Stop)
            break;
        ApplySettings();
        FStepRunning = true;
        switch (next) {
        case TNext::StartJob:
            Guarded([this] { StartTimerTimer(); });
            break;
        case TNext::Poll:
            Guarded([this] { ReceiptReadyTimerTimer(); });
            break;
        case TNext::Command:
            Guarded(command.Run);
            break;
        case TNext::Stop:
            break;
        }
        NoteConnection();
        FStepRunning = false;
    }
    try {
        FSL->Disconnect();
    } catch (...) {
    }
    FConnected = false;
    FSL.reset();
    // Last, the lock the destructor takes too (see ~TPrintJob): releasing it
    // orders everything above before the members go.
    std::lock_guard lock(FLock);
}

void TPrintJob::Guarded(const std::function<void()> &Step)
{
    try {
        Step();
    } catch (const std::exception &e) {
        emit Message(ErrorText(e));
    } catch (...) {
        emit Message(QStringLiteral("Nieznany błąd"));
    }
}

// ---------------------------------------------------------------- outputs

void TPrintJob::AddLog(const QString &Text)
{
    emit Logged(FormatLogLine(Text));
}

void TPrintJob::WriteErrorLog(const QString &Text, const QString &DocumentID)
{
    try {
        const QString protocol = FStep.Protocol >= 0 && FStep.Protocol < FiscalProtocolCount
                                     ? ProtocolNames[FStep.Protocol]
                                     : QString();
        velmora::WriteErrorLog(FOptions.AppDir, Text, {DocumentID, protocol, FStep.Port});
    } catch (const std::exception &e) {
        AddLog(ErrorText(e));
    }
}

void TPrintJob::SetPolling(bool On, int DelayMs)
{
    {
        std::lock_guard lock(FLock);
        FPollArmed = On;
        FPollDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(DelayMs);
    }
    emit PollingChanged(On);
}

// ---------------------------------------------------------------- the job

void TPrintJob::StartTimerTimer()
{
    {
        std::lock_guard lock(FLock);
        if (!(fStartCount == 0 && fPrintIPC))
            return;
        fStartCount = 1;
        FState = jsVerifying;
        FPending = std::max(FPending, 1);
    }
    StartPrintJob();
}

bool TPrintJob::StartPrintJob()
{
    if (FStep.AuthKey.isEmpty()) {
        emit Message(QStringLiteral("Wypełnij kod autoryzacyjny"));
        return false;
    }
    if (!EnsurePrinter())
        emit Message(QStringLiteral("Nie można połączyć z drukarką fiskalną"));
    {
        std::lock_guard lock(FLock);
        fPrintIPC = true;
        // Started by the settings tester, this is the job a waiting request
        // would have started: it counts as started.
        if (fStartCount == 0)
            fStartCount = 1;
        FPending = std::max(FPending, 1);
        if (FState == jsIdle || FState == jsRequested)
            FState = jsVerifying;
    }
    return VerifyAuthKey();
}

bool TPrintJob::VerifyAuthKey()
{
    try {
        const int a = CheckAuthCode();
        if (a != 0 && a != 1) {
            if (a == 403)
                emit Message(QStringLiteral("Błędny kod autoryzacyjny"));
            else
                emit Message(QStringLiteral("Brak połączenia z API: ") + QString::number(a));
        }
        return a == 1;
    } catch (const std::exception &e) {
        const QString m = ErrorText(e);
        AddLog(QStringLiteral("Błąd: ") + m);
        // A config.ini this account may not read is the cause to name.
        const QString advice = ConfigFileAdvice(BuildConfigPath());
        emit Message(advice.isEmpty() ? QStringLiteral("Błąd: ") + m : advice);
        WriteErrorLog(m);
        return false;
    }
}

int TPrintJob::CheckAuthCode()
{
    AddLog(QStringLiteral("Weryfikacja kodu autoryzacyjnego"));
    QString reply;
    if (!CheckCode(ClientID(), FStep.AuthKey, reply)) {
        bool ok = false;
        const int status = reply.toInt(&ok);
        return ok ? status : -1;
    }
    AddLog(QStringLiteral("Kod poprawny"));
    bool job = false;
    {
        std::lock_guard lock(FLock);
        FSubdomain = reply;
        job = fPrintIPC && FState == jsVerifying;
        if (job)
            FState = jsPolling;
    }
    // A job asks for its document at once; later polls follow a second apart.
    SetPolling(true, job ? 0 : kPollIntervalMs);
    SetWorking(true);
    return 1;
}

void TPrintJob::ReceiptReadyTimerTimer()
{
    quint64 generation = 0;
    bool job = false;
    {
        // Disarmed while the tick runs; the window hears of the state at its end.
        std::lock_guard lock(FLock);
        FPollArmed = false;
        generation = FRequestGen;
        job = fPrintIPC;
    }
    bool attempted = false;
    try {
        if (job) {
            AddLog(QStringLiteral("Sprawdzanie dostępności paragonu:\r\n"));
            QString xml;
            if (CheckReceiptReady(xml)) {
                AddLog(QStringLiteral("OK\r\n"));
                {
                    std::lock_guard lock(FLock);
                    FState = jsPrinting;
                }
                // The job ends with this one attempt, whatever happens in it.
                attempted = true;
                PrintAndReport(xml);
            } else {
                AddLog(QStringLiteral("Brak paragonu\r\n"));
            }
        }
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("ReceiptReadyTimer:\r\n") + ErrorText(e));
    }
    bool polling = false;
    {
        std::lock_guard lock(FLock);
        if (attempted) {
            FPending = std::max(0, FPending - 1);
            ++fStartCount;
            if (FPending > 0) {
                // A request made while this document printed: the next job at once.
                fPrintIPC = true;
                fStartCount = 0;
                FState = jsRequested;
            } else {
                fPrintIPC = false;
                FState = jsIdle;
            }
        } else if (FRequestGen == generation) {
            if (++fStartCount > kMaxPolls) {
                fPrintIPC = false;
                fStartCount = 0;
                FPending = 0;
                FState = jsIdle;
            }
        }
        // else a request came during this poll: the count stays 0 and the job
        // starts anew (key check, ten fresh polls)
        polling = fPrintIPC;
    }
    SetPolling(polling);
    SetWorking(polling);
}

bool TPrintJob::CheckReceiptReady(QString &XML)
{
    XML.clear();
    QString apiMessage;
    try {
        const bool result = ReceiptReady(ClientID(), XML, apiMessage);
        if (!apiMessage.isEmpty())
            AddLog(QStringLiteral("ReceiptReady: ") + apiMessage);
        else if (!XML.isEmpty())
            AddLog(QStringLiteral("ReceiptReady: Pobrano XML"));
        else
            AddLog(QStringLiteral("ReceiptReady: Błedna odpowiedź z serwera"));
        return result;
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("Błąd: ") + ErrorText(e) + QStringLiteral(" Komunikat API: ") + apiMessage);
        WriteErrorLog(QStringLiteral("Komunikat API: ") + apiMessage + QStringLiteral("\r\n") + XML);
        return false;
    }
}

TReceiptResult TPrintJob::PrintOnce(const QString &XML, const QString &Client, const QString &Source)
{
    // A document printed before, whose feedback never reached the cloud (the
    // program stopped in between), is only reported again: a second fiscal
    // print would be a second sale.
    const QString journalPath = JournalPath();
    TPrintedJournal journal(journalPath, Source);
    const QString documentID = ReceiptDocumentID(XML);
    const TJournalEntry known = journal.Find(Client, documentID);
    TReceiptResult r;
    if (known.State == TJournalEntry::Printed) {
        r.Printed = true;
        r.DocumentID = documentID;
        r.PrinterMsg = known.PrinterMsg;
        AddLog(QStringLiteral("Dokument ") + documentID + QStringLiteral(" był już wydrukowany (") + r.PrinterMsg +
               QStringLiteral(") – ponowne przesłanie informacji zwrotnej"));
    } else if (const QString refusal = PrintRefusal(journalPath); !refusal.isEmpty()) {
        // Without its record a sale could be printed twice: nothing is sent.
        r.DocumentID = documentID;
        r.Error = refusal;
    } else {
        AddLog(QStringLiteral("Drukowanie paragonu:\r\n"));
        const auto journalError = [&](const QString &DocumentID) {
            const QString text = QStringLiteral("Nie można zapisać dziennika wydrukowanych dokumentów: ") +
                                 journal.ErrorString();
            AddLog(text);
            WriteErrorLog(text, DocumentID);
            return text;
        };
        // The record goes to disk the moment the printer accepted the fiscal
        // close, before the drawer and the feedback: a program stopped in
        // between finds the document printed when it is handed out again.
        bool recorded = false;
        const auto record = [&](const TReceiptResult &printed) {
            if (recorded || printed.DocumentID.isEmpty())
                return;
            recorded = true;
            if (!journal.Add(Client, printed.DocumentID, printed.PrinterMsg))
                journalError(printed.DocumentID);
        };
        // Right before the document begins, its intent with the printer's
        // last number; a print that was cut off before is first settled by
        // that number.
        bool pending = known.State == TJournalEntry::Interrupted;
        bool begun = false;
        const auto begin = [&](bool invoice) -> std::optional<QString> {
            if (pending) {
                const QString after =
                    known.NumberAfter ? *known.NumberAfter : FSL->LastDocumentNumber(known.Invoice);
                pending = false;
                if (known.LastNumber.isEmpty() || after.isEmpty())
                    throw std::runtime_error(UndecidedPrint(documentID).toStdString());
                if (after != known.LastNumber) {
                    AddLog(QStringLiteral("Dokument ") + documentID +
                           QStringLiteral(" wydrukowano przed przerwaniem programu (numer ") + after +
                           QStringLiteral(") – bez ponownego wydruku"));
                    return after;
                }
                AddLog(QStringLiteral("Dokument ") + documentID +
                       QStringLiteral(" nie został wydrukowany przed przerwaniem programu – drukowanie"));
            }
            const QString last = FSL->LastDocumentNumber(invoice);
            if (!journal.AddIntent(Client, documentID, invoice, last))
                throw std::runtime_error(journalError(documentID).toStdString());
            begun = true;
            return std::nullopt;
        };
        try {
            r = PrintReceiptXML(XML, record, begin);
        } catch (const std::exception &e) {
            r.Error = ErrorText(e);   // the cloud hears of every attempt, also one that broke off
        }
        AddLog(QStringLiteral("Drukowanie paragonu: OK:\r\n"));
        if (r.Printed)
            record(r);
        // The cloud hears of the failure; a later hand-out prints afresh. A
        // cut-off print the printer could not settle stays open, and so does
        // one whose close went unconfirmed with the counter unreadable: the
        // next hand-out settles it by the counter before printing.
        else if (r.Outcome() == TPrintOutcome::Unknown)
            AddLog(QStringLiteral("Dokument ") + documentID +
                   QStringLiteral(" – nie wiadomo, czy został wydrukowany; zostanie rozstrzygnięty przed ponownym wydrukiem"));
        else if (!documentID.isEmpty() && (begun || (known.State == TJournalEntry::Interrupted && !pending)) &&
                 !journal.AddFailed(Client, documentID))
            journalError(documentID);
    }
    return r;
}

void TPrintJob::PrintAndReport(const QString &XML)
{
    TReceiptResult r = PrintOnce(XML, ClientID());

    // The outcome is logged and shown even when the feedback fails, so a
    // print error never goes unseen; the feedback's error then follows.
    const auto report = [this, &r] {
        NoteDocument(r);
        if (r.Printed)
            AddLog(QStringLiteral("Wydrukowano paragon o numerze: ") + r.PrinterMsg);
        else
            AddLog(QStringLiteral("Błąd wydruku paragonu : ") + r.Error);
        if (!r.Error.isEmpty()) {
            WriteErrorLog(QStringLiteral("Komunikat API: ") + r.Error, r.DocumentID);
            emit Message(r.Error);
        }
        // Printed, but something after the fiscal close failed (the drawer,
        // the number, a footer line): the cloud hears "printed", the user
        // hears what failed.
        if (r.Outcome() == TPrintOutcome::PrintedWithWarning) {
            const QString text = QStringLiteral("Dokument wydrukowano, ale: ") + r.Warning;
            AddLog(text);
            WriteErrorLog(text, r.DocumentID);
            emit Message(text);
        }
    };
    AddLog(QStringLiteral("Przesyłanie informacji zwrotnej:\r\n"));
    // A feedback the cloud refuses, or that does not reach it, is sent again
    // a few times; the journal makes a later hand-out of the document send it
    // once more after that.
    bool accepted = false;
    for (int attempt = 0;; ++attempt) {
        try {
            accepted = SendFeedback(ClientID(), r.DocumentID, r.PrinterMsg,
                                    SessionValue(QStringLiteral("subdomain")), r.Error);
        } catch (...) {
            if (attempt >= kFeedbackRetries || !Pause(kFeedbackRetryMs)) {
                report();
                throw;
            }
            continue;
        }
        if (accepted || attempt >= kFeedbackRetries || !Pause(kFeedbackRetryMs))
            break;
    }
    if (!accepted) {
        const QString text = QStringLiteral("Chmura nie przyjęła informacji zwrotnej o dokumencie ") + r.DocumentID;
        AddLog(text);
        WriteErrorLog(text, r.DocumentID);
        emit Message(text);
        report();
        return;
    }
    AddLog(QStringLiteral("Przesyłanie informacji zwrotnej: OK\r\n"));
    report();
}

bool TPrintJob::Pause(int Ms)
{
    std::unique_lock lock(FLock);
    return !FWake.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return FStopping; });
}

TReceiptResult TPrintJob::PrintReceiptXML(const QString &XML, TReceiptDocument::TPrintedProc OnPrinted,
                                          TReceiptDocument::TBeginProc OnBeginning)
{
    TReceiptOptions options;
    options.AutoDisconnect = FStep.AutoDisconnect;
    options.Barcode = FStep.Barcode;
    options.PrintSymbol = FStep.PrintSymbol;
    TReceiptDocument document(
        *FSL, options, [this](const QString &Text) { AddLog(Text); }, [this] { EnsurePrinter(); },
        [this] { DisconnectPrinter(); });
    document.SetOnPrinted(std::move(OnPrinted));
    // The kind is noted for the status line and the history.
    FDocumentKind.clear();
    document.SetOnBeginning([this, begin = std::move(OnBeginning)](bool Invoice) -> std::optional<QString> {
        FDocumentKind = Invoice ? QStringLiteral("invoice") : QStringLiteral("receipt");
        return begin ? begin(Invoice) : std::nullopt;
    });
    SetPrinterState(TPrinterState::Printing);
    OnLeave settled{[this] { NoteConnection(); }};
    return document.Print(XML);
}

void TPrintJob::NoteDocument(const TReceiptResult &Result, const QString &Source, const QString &Client, bool Refused)
{
    TDocumentOutcome o;
    o.DocumentID = Result.DocumentID;
    o.Kind = FDocumentKind;
    o.Number = !Result.Number.isEmpty() ? Result.Number : PrinterNumberOf(Result.PrinterMsg);
    o.Outcome = Result.Outcome();
    o.Text = Result.Printed ? Result.Warning : Result.Error;
    o.Source = Source;
    o.At = QDateTime::currentDateTime();
    FDocumentKind.clear();
    TPrintedJournal journal(JournalPath(), Source);
    // The history is no safeguard: a record that does not reach the disk is only logged.
    if (!journal.AddOutcome(Client.isEmpty() ? ClientID() : Client, o.DocumentID, OutcomeName(o.Outcome), o.Kind, o.Number,
                            o.Text, Refused))
        AddLog(QStringLiteral("Nie można zapisać dziennika wydrukowanych dokumentów: ") + journal.ErrorString());
    emit DocumentFinished(o);
}

// ---------------------------------------------------------------- printer

bool TPrintJob::ConnectPrinter()
{
    if (!FStep.Configured)
        return false;
    if (FStep.Protocol >= 0)
        FSL->SetProtocol(TFiscalProtocol(FStep.Protocol));
    FSL->SetPort(FStep.Port);
    const bool r = FSL->Connect();
    FConnected = FSL->Connected();
    const QString version = r ? FSL->Version() : QString();
    {
        std::lock_guard lock(FLock);
        FVersion = version;
    }
    if (r) {
        FClosedByUs = false;
        FAdvised.clear();
        // A reconnection in the middle of a document keeps it "drukuje".
        if (FPrinterState != TPrinterState::Printing)
            SetPrinterState(TPrinterState::Ready);
        return true;
    }
    // A serial device this account may not open: say which group opens it.
    const QString advice = SerialPortAdvice(FStep.Port);
    if (advice.isEmpty()) {
        SetPrinterState(TPrinterState::NotConnected);
        return false;
    }
    SetPrinterState(TPrinterState::NoAccess);
    if (advice != FAdvised) {
        FAdvised = advice;
        AddLog(advice);
        emit Message(advice);
    }
    return false;
}

void TPrintJob::DisconnectPrinter()
{
    // A printer that answered stays ready: it is connected again when needed.
    if (FSL->Connected())
        FClosedByUs = true;
    FSL->Disconnect();
    FConnected = false;
}

void TPrintJob::SetPrinterState(TPrinterState State)
{
    FPrinterState = State;
    FPrinterStateShown = int(State);
    const QString text = PrinterStatusText(State, FStep.Port);
    if (text.isEmpty() || text == FStatusText)
        return;
    FStatusText = text;
    emit StatusChanged(text);
}

void TPrintJob::NoteConnection()
{
    const bool connected = FSL->Connected();
    FConnected = connected;
    if (connected) {
        FClosedByUs = false;
        SetPrinterState(TPrinterState::Ready);
        return;
    }
    // Not connected: closed by the program (also "Rozłączaj drukarkę po
    // wydruku") the printer stays ready; lost on the way it is not.
    if (FPrinterState == TPrinterState::Printing)
        SetPrinterState(FClosedByUs ? TPrinterState::Ready : TPrinterState::NotConnected);
    else if (FPrinterState == TPrinterState::Ready && !FClosedByUs)
        SetPrinterState(TPrinterState::NotConnected);
}

bool TPrintJob::TestPrinter()
{
    QString t;
    bool r = false;
    if (FSL->Connected()) {
        QString v;
        try {
            v = FSL->Version();
        } catch (const std::exception &e) {
            // The connection went away since (a printer switched off): the
            // caller connects anew, as for the first command.
            AddLog(QStringLiteral("Test drukarki fiskalnej - Komunikat: ") + ErrorText(e));
            return false;
        }
        if (!v.isEmpty()) {
            t = QStringLiteral("Połączono: ") + v + QStringLiteral(" - podłączona!");
            r = true;
        } else {
            t = QStringLiteral("Wskazane urządzenie nie obsługuje protokołu: ") + UpperTextPL(FStep.ProtocolName);
            if (!FQuietTest)
                emit Message(t);
        }
    } else {
        t = QStringLiteral("Nie udało się połączyć z drukarką fiskalną wybranego typu na wybranym porcie.");
        if (!FQuietTest)
            emit Message(t);
    }
    AddLog(QStringLiteral("Test drukarki fiskalnej - Komunikat: ") + t);
    return r;
}

bool TPrintJob::EnsurePrinter()
{
    const bool r = FSL->Connected() && TestPrinter();
    emit PrinterChecked(r);
    if (r)
        return true;
    if (ConnectPrinter()) {
        if (TestPrinter()) {
            emit SettingsConfirmed();
            return true;
        }
        SetPrinterState(TPrinterState::NotConnected);
        return false;
    }
    if (!FStep.Configured) {
        SetPrinterState(TPrinterState::NotConfigured);
        emit Message(QStringLiteral("Należy skonfigurować drukarkę fiskalną."));
    }
    return false;
}

// ---------------------------------------------------------------- commands

bool TPrintJob::PrinterForCommand()
{
    if (EnsurePrinter())
        return true;
    // Without a configuration, or without access to the port, EnsurePrinter
    // has said so already.
    if (FStep.Configured && FPrinterState != TPrinterState::NoAccess)
        emit Message(QStringLiteral("Brak połączonej drukarki"));
    return false;
}

void TPrintJob::DailyReport()
{
    Post([this] {
        SetPolling(false);
        AddLog(QStringLiteral("Raport dobowy"));
        if (!PrinterForCommand())
            return;
        FSL->DailyReport();
        emit Message(QStringLiteral("Proszę potwierdzić poprawność daty raportu na drukarce"));
        SetPolling(true);
    });
}

void TPrintJob::OpenDrawer()
{
    Post([this] {
        AddLog(QStringLiteral("Szuflada"));
        if (PrinterForCommand())
            FSL->OpenDrawer();
    });
}

void TPrintJob::CashState()
{
    Post([this] {
        AddLog(QStringLiteral("Stan kasy"));
        if (!PrinterForCommand())
            return;
        const double x = FSL->ReadCash();
        emit Message(QStringLiteral("Stan gotówki w kasie: ") + FormatZloty(qRound64(x * 100)));
    });
}

void TPrintJob::PayCash(qint64 Amount, bool In)
{
    Post([this, Amount, In] {
        SetPolling(false);
        if (Amount > 0) {
            if (!PrinterForCommand())
                return;
            // The drawer opens for cash the printer has taken: a refused
            // pay-out (more than the drawer holds) leaves it shut.
            if (In)
                FSL->PayIn(double(Amount) / 10000);
            else
                FSL->PayOut(double(Amount) / 10000);
            const QString done = (In ? QStringLiteral("Wpłacono do kasy ") : QStringLiteral("Wypłacono z kasy ")) +
                                 FormatZloty((Amount + 50) / 100);
            AddLog(done);
            QString drawer;
            try {
                FSL->OpenDrawer();
            } catch (const std::exception &e) {
                drawer = ErrorText(e);
            }
            emit Message(drawer.isEmpty() ? done
                                          : done + QStringLiteral(", ale nie udało się otworzyć szuflady: ") + drawer);
        }
        SetPolling(true);
    });
}

void TPrintJob::DetectPrinter()
{
    Post([this] {
        SetWorking(true);
        OnLeave stop{[this] { SetWorking(false); }};
        const bool found = FSL->DetectPrinterSettings();
        FConnected = FSL->Connected();
        if (!found) {
            // Serial devices this account may not open were never searched.
            QString text = QStringLiteral("Nie znaleziono drukarki fiskalnej");
            const TStringListRecord devices = FSL->EnumDevices();
            for (int i = 0; i < devices.Count(); ++i)
                if (const QString advice = SerialPortAdvice(devices.Lines(i)); !advice.isEmpty())
                    text += QStringLiteral("\n") + advice;
            emit Message(text);
            return;
        }
        emit PrinterDetected(int(FSL->Protocol()), FSL->Port(), FSL->Version());
    });
}

void TPrintJob::TestSettings()
{
    Post([this] {
        // The test reaches the printer now: over a fresh connection, not one
        // that answered some time ago. Each part says what failed, in one
        // sentence; the success text only after the key check.
        if (FStep.Configured)
            DisconnectPrinter();
        bool ready = false;
        {
            FQuietTest = true;
            OnLeave loud{[this] { FQuietTest = false; }};
            ready = EnsurePrinter();
        }
        if (!ready) {
            if (FStep.Configured && FPrinterState != TPrinterState::NoAccess)
                emit Message(PrinterUnreachable(FStep.Port, FStep.ProtocolName));
            return;
        }
        if (StartPrintJob())
            emit Message(QStringLiteral("Program skonfigurowano prawidłowo"));
    });
}

void TPrintJob::TestCloud()
{
    Post([this] {
        SetWorking(true);
        OnLeave stop{[this] { SetWorking(false); }};
        if (FStep.AuthKey.isEmpty()) {
            emit Message(QStringLiteral("Wypełnij kod autoryzacyjny"));
            return;
        }
        if (const QString advice = ConfigFileAdvice(BuildConfigPath()); !advice.isEmpty()) {
            emit Message(advice);
            return;
        }
        AddLog(QStringLiteral("Weryfikacja kodu autoryzacyjnego"));
        QString reply;
        if (CheckCode(ClientID(), FStep.AuthKey, reply))
            emit Message(QStringLiteral("Połączono poprawnie"));
        else
            emit Message(QStringLiteral("Błędny kod autoryzacyjny"));
    });
}

void TPrintJob::PrintTestReceipt()
{
    Post([this] {
        AddLog(QStringLiteral("Wydruk paragonu 1gr."));
        const TReceiptResult r = PrintReceiptXML(TReceiptDocument::TestDocument());
        if (r.Printed) {
            const QString text = QStringLiteral("Wydrukowano paragon o numerze: ") + r.PrinterMsg;
            AddLog(text);
            emit Message(text);
        } else {
            AddLog(QStringLiteral("Błąd wydruku paragonu : ") + r.Error);
        }
        if (!r.Error.isEmpty())
            emit Message(r.Error);
    });
}

// ---------------------------------------------------------------- other programs' work

void TPrintJob::PrintDocument(const QString &XML, const QString &Client, const QString &Source,
                              std::function<void()> Started, std::function<void(const TDocumentResult &)> Done)
{
    Post([this, XML, Client, Source, Started = std::move(Started), Done = std::move(Done)] {
        if (Started)
            Started();
        TDocumentResult o;
        o.Result.DocumentID = ReceiptDocumentID(XML);
        try {
            const TJournalEntry known = TPrintedJournal(JournalPath()).Find(Client, o.Result.DocumentID);
            if (known.State == TJournalEntry::Printed) {
                o.Repeated = true;
                o.Result.Printed = true;
                o.Result.PrinterMsg = known.PrinterMsg;
                AddLog(QStringLiteral("Dokument ") + o.Result.DocumentID + QStringLiteral(" był już wydrukowany (") +
                       known.PrinterMsg + QStringLiteral(") – bez ponownego wydruku"));
            } else {
                // The VAT rates are checked against the printer's own before
                // anything is sent, so that such a refusal is told apart.
                if (FStep.Configured && !FSL->Connected())
                    EnsurePrinter();
                if (FSL->Connected()) {
                    const TXMLDocumentPtr doc = TXML::CreateFromString(XML);
                    const TPrinterTaxRates rates = PrinterTaxRates(FSL->Protocol(), FSL->Network(), FSL->TaxRates());
                    o.Result.Error = CheckSalePositions(doc->DocumentElement(), &rates);
                    o.Refused = !o.Result.Error.isEmpty();
                }
                if (!o.Refused)
                    o.Result = PrintOnce(XML, Client, Source);
            }
        } catch (const std::exception &e) {
            o.Result.Error = ErrorText(e);
        }
        // The window and the history hear of it as of any document.
        if (!o.Repeated)
            NoteDocument(o.Result, Source, Client, o.Refused);
        if (Done)
            Done(o);
    });
}

void TPrintJob::PrinterCommand(const QString &LogLine, std::function<void(TvlFiscalizer &)> Work,
                               std::function<void(const QString &)> Done)
{
    Post([this, LogLine, Work = std::move(Work), Done = std::move(Done)] {
        AddLog(LogLine);
        QString error;
        try {
            if (EnsurePrinter())
                Work(*FSL);
            else
                error = FStep.Configured ? PrinterUnreachable(FStep.Port, FStep.ProtocolName)
                                         : QStringLiteral("Należy skonfigurować drukarkę fiskalną.");
        } catch (const std::exception &e) {
            error = ErrorText(e);
        }
        if (!error.isEmpty())
            AddLog(LogLine + QStringLiteral(": ") + error);
        if (Done)
            Done(error);
    });
}

void TPrintJob::ProtocolChanged()
{
    Post([this] {
        DisconnectPrinter();
        SetPrinterState(TPrinterState::SettingsChanged);
    });
}

} // namespace velmora
