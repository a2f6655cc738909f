#include "fiscal/Fiscalizer.h"

#include "fiscal/ComPort.h"
#include "support/Text.h"

#include <QDateTime>
#include <QMutex>
#include <QThread>
#include <array>
#include <atomic>

namespace velmora {

namespace {

std::array<TPrinterFactory, FiscalProtocolCount> &Registry()
{
    static std::array<TPrinterFactory, FiscalProtocolCount> table;
    return table;
}

QMutex &RegistryLock()
{
    static QMutex lock;
    return lock;
}

// Connections tried to settle an unconfirmed close, and the pause between.
constexpr int kSettleAttempts = 3;
constexpr unsigned long kSettlePauseMs = 1000;
// How long, in close budgets, a settling connection on a serial line listens
// for the late answer of the close before its first query.
constexpr int kLateAnswerBudgets = 2;

bool ValidProtocol(int p)
{
    return p >= 0 && p < FiscalProtocolCount;
}

// Stands in for a protocol whose driver is not linked into the program.
class TvlMissingPrinter : public TvlFiscalPrinter {
public:
    explicit TvlMissingPrinter(TFiscalProtocol Protocol) : fProtocol(Protocol) {}
    bool Connect() override
    {
        DoLog(QStringLiteral("No driver for protocol ") + ProtocolNames[fProtocol]);
        DoLog(QStringLiteral("Can't connect"));
        return false;
    }

private:
    TFiscalProtocol fProtocol;
};

} // namespace

TPrinterFactory RegisterPrinterClass(TFiscalProtocol Protocol, TPrinterFactory Factory)
{
    if (!ValidProtocol(Protocol))
        return {};
    QMutexLocker lock(&RegistryLock());
    TPrinterFactory previous = std::move(Registry()[Protocol]);
    Registry()[Protocol] = std::move(Factory);
    return previous;
}

bool PrinterClassRegistered(TFiscalProtocol Protocol)
{
    if (!ValidProtocol(Protocol))
        return false;
    QMutexLocker lock(&RegistryLock());
    return bool(Registry()[Protocol]);
}

TvlFiscalizer::TvlFiscalizer(QObject *AOwner)
    : QObject(AOwner)
{
}

TvlFiscalizer::~TvlFiscalizer()
{
    // The driver logs through our callbacks while it goes; free it while
    // they still exist.
    FPrinter.reset();
}

// ---- driver life ----

std::unique_ptr<TvlFiscalPrinter> TvlFiscalizer::PrinterClass() const
{
    const TFiscalProtocol protocol = ValidProtocol(FProtocol) ? FProtocol : fpThermal;
    TPrinterFactory factory;
    {
        QMutexLocker lock(&RegistryLock());
        factory = Registry()[protocol];
    }
    std::unique_ptr<TvlFiscalPrinter> printer;
    if (factory)
        printer = factory();
    if (!printer)
        printer = std::make_unique<TvlMissingPrinter>(protocol);
    return printer;
}

void TvlFiscalizer::CreatePrinter()
{
    FPrinter = PrinterClass();
    FPrinter->SetRowSize(fRowSize);
    FPrinter->SetFloatPrecision(fFloatPrecision);
    FPrinter->SetInvoiceCopies(fInvoiceCopies);
    FPrinter->SetOnline(fOnline);
    FPrinter->SetWaitBudget(fWaitBudget);
    FPrinter->SetOnLog(fOnLog);
    FPrinter->SetOnError([this](const QString &Err) { return PrinterError(Err); });
    DoLog(QStringLiteral("Create Printer"));
}

void TvlFiscalizer::DestroyPrinter()
{
    DoLog(QStringLiteral("Destroying Printer"));
    if (!FPrinter)
        return;
    std::unique_ptr<TvlFiscalPrinter> printer = std::move(FPrinter);
    if (fConnected && printer->Connected())
        printer->Disconnect();
}

void TvlFiscalizer::DoLog(const QString &Text)
{
    TLogCallback log;
    {
        QMutexLocker lock(&fLogLock);
        log = fOnLog;
    }
    if (log)
        log(QStringLiteral("[FISCALIZER] ") + Text);
}

bool TvlFiscalizer::PrinterError(const QString &Err)
{
    DebugLog(Err);
    DoLog(Err);
    return false;
}

bool TvlFiscalizer::Connect()
{
    if (fConnecting) {
        DoLog(QStringLiteral("Connecting in progress... exiting"));
        return false;
    }
    Disconnect();
    CreatePrinter();
    fConnected = false;
    fConnecting = true;
    bool result = false;
    if (!fPort.isEmpty()) {
        DoLog(QStringLiteral("Connect ") + ProtocolName() + QStringLiteral(" on port: ") + fPort);
        FPrinter->SetPort(fPort);
        FPrinter->SetOnLog([this](const QString &Text) { DoLog(Text); });
        // The connection runs on this thread and blocks it: the engine has
        // nothing else to do meanwhile, and a request that arrives waits in
        // its queue instead of starting inside this one.
        FPrinter->UseWaitPhase(wpConnect);
        try {
            result = FPrinter->Connect();
        } catch (const std::exception &e) {
            DebugLog(QString::fromUtf8(e.what()));
        } catch (...) {
        }
        FPrinter->UseWaitPhase(wpCommand);
    }
    fConnecting = false;
    fConnected = result;
    fNumberBefore.reset();
    if (fConnected && FOnConnected)
        FOnConnected(this);
    DoLog(QStringLiteral("Connect finished"));
    return fConnected;
}

void TvlFiscalizer::Disconnect()
{
    if (fConnecting) {
        DoLog(QStringLiteral("Connecting"));
        return;
    }
    try {
        if (fConnected) {
            FPrinter->Disconnect();
            if (FOnDisconnected)
                FOnDisconnected(this);
            fConnected = false;
        }
    } catch (...) {
        fConnected = false;
        DestroyPrinter();
        throw;
    }
    DestroyPrinter();
}

TStringListRecord TvlFiscalizer::EnumDevices()
{
    TStringListRecord result;
    result.Create();
    QStringList devices;
    if (fDeviceSource)
        devices = fDeviceSource();
    else
        TvlComPort::EnumDevices(devices);
    for (const QString &name : devices) {
#ifdef Q_OS_WIN
        // The system list holds every MS-DOS device; keep the COM ports.
        if (!name.contains(QLatin1String("com"), Qt::CaseInsensitive))
            continue;
#endif
        if (!name.isEmpty())
            result.Add(name);
    }
    return result;
}

TStringListRecord TvlFiscalizer::EnumProtocols()
{
    TStringListRecord result;
    result.Create();
    for (int i = 0; i < FiscalProtocolCount; ++i)
        result.Add(QString::number(i) + QLatin1Char('=') + ProtocolNames[i]);
    return result;
}

bool TvlFiscalizer::DetectPrinterSettings()
{
    const TStringListRecord ports = EnumDevices();
    if (ports.Count() == 0)
        return false;
    for (int p = 0; p < FiscalProtocolCount; ++p) {
        for (int i = 0; i < ports.Count(); ++i) {
            SetProtocol(TFiscalProtocol(p));
            SetPort(ports.Lines(i));
            if (Connect()) {
                if (FOnDetectPrinterSettings)
                    FOnDetectPrinterSettings(FProtocol, fPort);
                return true;
            }
        }
    }
    return false;
}

// ---- documents ----

void TvlFiscalizer::NoteNumberBefore(bool Invoice)
{
    fLostClose.reset();
    if (fNumberBefore && fNumberBefore->first == Invoice)
        return;
    // Without it a lost confirmation of the close could not be settled.
    try {
        LastDocumentNumber(Invoice);
    } catch (const std::exception &e) {
        DoLog(QString::fromUtf8(e.what()));
        fNumberBefore.reset();
    }
}

void TvlFiscalizer::BeginReceipt(const QString &TaxNo, bool Pharmaceutical)
{
    if (auto *p = Live()) {
        NoteNumberBefore(false);
        p->BeginReceipt(TaxNo, Pharmaceutical);
        fTransaction = true;
    }
}

void TvlFiscalizer::BeginInvoice(const QString &Symbol, const QString &TaxNo,
                                 const QString &PaymentMethod, const QString &Customer,
                                 TDateTime SellDate, TDateTime PaymentDate)
{
    if (auto *p = Live()) {
        NoteNumberBefore(true);
        p->BeginInvoice(Symbol, TaxNo, PaymentMethod, Customer, SellDate, PaymentDate);
        fTransaction = true;
    }
}

void TvlFiscalizer::InvoiceAddress(const QString &Value)
{
    if (auto *p = Live())
        p->SetAddress(Value);
}

void TvlFiscalizer::InvoiceAccount(const QString &Value)
{
    if (auto *p = Live())
        p->SetAccountNumber(Value);
}

void TvlFiscalizer::InvoicePaymentMethod(const QString &Value)
{
    if (auto *p = Live())
        p->SetPaymentMethod(Value);
}

void TvlFiscalizer::InvoiceSellDate(const QString &Value)
{
    if (auto *p = Live())
        p->SetstrSellDate(Value);
}

void TvlFiscalizer::InvoicePaymentDate(const QString &Value)
{
    if (auto *p = Live())
        p->SetstrPaymentDate(Value);
}

void TvlFiscalizer::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                               double Price, double Value, const QString &Desc,
                               const QString &PLU, double Charge, bool Storno)
{
    if (auto *p = Live())
        p->AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
}

void TvlFiscalizer::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, char PTU,
                               double Price, double Value, const QString &Desc,
                               const QString &PLU, double Charge, bool Storno)
{
    if (auto *p = Live())
        p->AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
}

void TvlFiscalizer::StornoProduct(const QString &Name, double Qty, const QString &QtyUnit,
                                  double PTU, double Price, double Value, const QString &Desc,
                                  const QString &PLU, double Charge)
{
    if (auto *p = Live())
        p->StornoProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge);
}

void TvlFiscalizer::AddContainer(const QString &Name, double Qty, double Price)
{
    if (auto *p = Live())
        p->AddContainer(Name, Qty, Price);
}

void TvlFiscalizer::StornoContainer(const QString &Name, double Qty, double Price)
{
    if (auto *p = Live())
        p->StornoContainer(Name, Qty, Price);
}

void TvlFiscalizer::AdditionalLine(const QString &Line)
{
    if (auto *p = Live())
        p->AdditionalLine(Line);
}

void TvlFiscalizer::Barcode(const QString &Text)
{
    if (auto *p = Live())
        p->Barcode(Text);
}

void TvlFiscalizer::Discount(double Value, const QString &Name)
{
    if (auto *p = Live())
        p->Discount(Value, Name);
}

void TvlFiscalizer::Markup(double Value, const QString &Name)
{
    if (auto *p = Live())
        p->Markup(Value, Name);
}

void TvlFiscalizer::Payment(TPaymentMethod Method, const QString &Name, double Value, double Rate)
{
    if (auto *p = Live()) {
        const Currency rounded = RoundAmount(Currency::FromDouble(Value), 2);
        try {
            p->AddPayment(Method, Name, rounded.ToDouble(), Rate);
        } catch (const EConfirmationLost &e) {
            // A printer that closes the receipt by itself with its payment:
            // the close settles it, by the counter.
            fLostClose = TLostClose{QString::fromUtf8(e.what()), std::nullopt};
        } catch (const EPrinterRefused &e) {
            if (p->DocumentState() != dsClosing)
                throw;
            fLostClose = TLostClose{e.Message(), e.Code()};
        }
    }
}

QString TvlFiscalizer::FinishDocument(bool IsInvoice, const QString &Symbol, double Charge)
{
    fCloseWarning.clear();
    // Nothing can have begun on a printer that is not connected; an empty
    // number here would pass for a printed document without one.
    if (!fConnected)
        throw EFiscalError(QStringLiteral("Brak połączonej drukarki"));
    QStringList warnings;
    QString id;
    FPrinter->UseWaitPhase(wpClose);
    try {
        if (const std::optional<TLostClose> lost = std::exchange(fLostClose, std::nullopt)) {
            if (lost->RefusedCode)
                throw EPrinterRefused(*lost->RefusedCode, lost->Text);
            throw EConfirmationLost(lost->Text);
        }
        id = IsInvoice ? FPrinter->CloseInvoice(Symbol, Charge) : FPrinter->CloseReceipt(Symbol, Charge);
    } catch (const std::exception &e) {
        FPrinter->UseWaitPhase(wpCommand);
        const TDocumentState state = FPrinter->DocumentState();
        const QString error = QString::fromUtf8(e.what());
        if (state == dsClosing) {
            // The close went out and its answer did not come, or the printer
            // refused it: the printer's counter decides, never the link nor
            // a refusal that may have come after the print.
            const auto *refused = dynamic_cast<const EPrinterRefused *>(&e);
            id = SettleByCounter(IsInvoice, error, refused ? std::optional(refused->Code()) : std::nullopt);
            if (refused)
                warnings << QStringLiteral("Drukarka zgłosiła błąd po zamknięciu dokumentu (") + error +
                                QStringLiteral("), ale jej licznik pokazuje go wydrukowanym");
            else
                warnings << QStringLiteral("Drukarka nie potwierdziła zamknięcia dokumentu (") + error +
                                QStringLiteral("); numer odczytany z licznika drukarki");
        } else if (state == dsAccepted) {
            // The printer has closed the document fiscally: it is printed, and
            // an error now would have it handed out and printed a second time.
            warnings << error;
            DoLog(QStringLiteral("Printed, then: ") + error);
            id = ReadNumberAfterClose(IsInvoice);
        } else {
            FPrinter->TakeWarnings();
            FPrinter->EndDocument();
            fNumberBefore.reset();
            throw;
        }
    }
    FPrinter->UseWaitPhase(wpCommand);
    warnings << FPrinter->TakeWarnings();
    FPrinter->EndDocument();
    fNumberBefore.reset();
    fTransaction = false;
    if (TrimText(id).isEmpty()) {
        id.clear();
        warnings << QStringLiteral("Drukarka nie podała numeru dokumentu");
    }
    fCloseWarning = warnings.join(QStringLiteral("; "));
    return id;
}

// The close of a document went out and its confirmation was lost, or a
// refusal came after it: ask the printer (on a new connection) for its last
// number. Moved forward from the number before the document: printed, with
// that number. Not moved: the printer did not close it (the new connection
// cancelled what it held) — the refusal, when there was one, stands. Lower,
// missing or not to be asked: EOutcomeUnknown.
QString TvlFiscalizer::SettleByCounter(bool IsInvoice, const QString &ErrorText, std::optional<int> RefusedCode)
{
    QString Error = ErrorText;
    DoLog(QStringLiteral("Close not confirmed (") + Error + QStringLiteral("), asking the printer's counter"));
    const std::optional<QString> before =
        fNumberBefore && fNumberBefore->first == IsInvoice ? std::optional(fNumberBefore->second) : std::nullopt;
    QString after;
    QString why;
    QByteArray stale;
    try {
        // Always on a new connection: a late answer still on its way cannot
        // pass for the number's, and a document still open on the printer
        // (the close never reached it) is cancelled by the connection.
        FPrinter->EndDocument();
        // A printer still busy with a long printout answers a little later:
        // a few tries, a second apart, before the outcome stays unknown.
        bool connected = false;
        for (int attempt = 0; attempt < kSettleAttempts && !connected; ++attempt) {
            if (attempt > 0)
                QThread::msleep(kSettlePauseMs);
            FPrinter->UseWaitPhase(wpConnect);
            try {
                FPrinter->Disconnect();
            } catch (const std::exception &e) {
                DoLog(QString::fromUtf8(e.what()));
            }
            // On a serial line the first try listens a while for the close's
            // late answer before it asks anything.
            if (attempt == 0)
                FPrinter->ListenForLateAnswers(kLateAnswerBudgets * fWaitBudget.ClosePolls * fWaitBudget.Pause);
            connected = FPrinter->Connect();
            // On a serial line the close's late answer may be among what the
            // line still delivered.
            stale += FPrinter->TakeStaleInput();
            FPrinter->UseWaitPhase(wpCommand);
        }
        if (!connected)
            throw EFiscalError(QStringLiteral("Brak połączenia z drukarką"));
        after = TrimText(FPrinter->LastDocumentNumber(IsInvoice));
    } catch (const std::exception &e) {
        why = QString::fromUtf8(e.what());
        DoLog(why);
    }
    FPrinter->UseWaitPhase(wpCommand);
    FPrinter->EndDocument();
    fNumberBefore.reset();
    fTransaction = false;
    // A late answer of the close is the printer's own word on it: a
    // confirmation settles what the counter cannot (a first document, read
    // before without a number); a refusal is checked like any other.
    bool confirmed = false;
    if (!stale.isEmpty()) {
        const TCommandReply late = FPrinter->CloseAnswerIn(stale);
        if (late.Kind == TCommandReply::Ok) {
            confirmed = true;
            DoLog(QStringLiteral("The close was confirmed late"));
        } else if (late.Kind == TCommandReply::PrinterError) {
            DoLog(QStringLiteral("The close was refused late: ") + late.Text);
            RefusedCode = late.Code;
            Error = late.Text;
        }
    }
    const QString doubt = RefusedCode ? QStringLiteral("drukarka zgłosiła błąd po zamknięciu (")
                                      : QStringLiteral("drukarka nie potwierdziła zamknięcia (");
    if (confirmed && !after.isEmpty() && (!before || before->isEmpty() || CounterMove(*before, after) == cmForward)) {
        DoLog(QStringLiteral("Printed, number ") + after);
        return after;
    }
    if (after.isEmpty() || !before || before->isEmpty()) {
        FPrinter->TakeWarnings();
        throw EOutcomeUnknown(QStringLiteral("Nie wiadomo, czy dokument został wydrukowany: ") + doubt + Error +
                              QStringLiteral(") i nie podała numeru ostatniego dokumentu") +
                              (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
    }
    switch (CounterMove(*before, after)) {
    case cmForward:
        break;
    case cmUnchanged:
        if (confirmed) {
            // The printer said it closed, its counter says it did not.
            FPrinter->TakeWarnings();
            throw EOutcomeUnknown(QStringLiteral("Nie wiadomo, czy dokument został wydrukowany: drukarka "
                                                 "potwierdziła zamknięcie z opóźnieniem, ale jej licznik (") +
                                  after + QStringLiteral(") się nie zmienił"));
        }
        DoLog(QStringLiteral("Counter unchanged (") + after + QStringLiteral("): not printed"));
        // The new connection has cancelled what the printer still held.
        FPrinter->TakeWarnings();
        if (RefusedCode)
            throw EPrinterRefused(*RefusedCode, Error);
        throw EFiscalError(Error);
    case cmUnsettled:
        // A counter that went back (a printer that lost its memory) or a
        // number that cannot be compared proves nothing either way.
        DoLog(QStringLiteral("Counter ") + *before + QStringLiteral(" -> ") + after +
              QStringLiteral(": not settled"));
        FPrinter->TakeWarnings();
        throw EOutcomeUnknown(QStringLiteral("Nie wiadomo, czy dokument został wydrukowany: ") + doubt + Error +
                              QStringLiteral("), a numer ostatniego dokumentu (") + after +
                              QStringLiteral(") nie jest wyższy niż przed dokumentem (") + *before +
                              QLatin1Char(')'));
    }
    DoLog(QStringLiteral("Counter moved to ") + after + QStringLiteral(": printed"));
    return after;
}

// One more try at the number of a printed document whose close failed
// after the printer accepted it, with the short budget of a connection.
QString TvlFiscalizer::ReadNumberAfterClose(bool IsInvoice)
{
    QString id;
    FPrinter->UseWaitPhase(wpConnect);
    try {
        id = IsInvoice ? FPrinter->LastDocumentNumber(true) : FPrinter->GetReceiptID();
    } catch (const std::exception &e) {
        DoLog(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    FPrinter->UseWaitPhase(wpCommand);
    return id;
}

QString TvlFiscalizer::CloseReceipt(const QString &Symbol, double Charge)
{
    QString id;
    try {
        id = FinishDocument(false, Symbol, Charge);
    } catch (...) {
        // Every receipt gets a fresh connection, also after a failed one.
        if (FAutoDisconnect) {
            try {
                Disconnect();
            } catch (const std::exception &e) {
                DoLog(QString::fromUtf8(e.what()));
            }
        }
        throw;
    }
    if (FAutoDisconnect)
        Disconnect();
    return id;
}

QString TvlFiscalizer::CloseInvoice(const QString &Symbol, double Charge)
{
    return FinishDocument(true, Symbol, Charge);
}

void TvlFiscalizer::CancelReceipt()
{
    fNumberBefore.reset();
    if (auto *p = Live())
        p->CancelReceipt();
}

void TvlFiscalizer::CancelInvoice()
{
    fNumberBefore.reset();
    if (auto *p = Live())
        p->CancelInvoice();
}

QString TvlFiscalizer::GetReceiptID()
{
    auto *p = Live();
    return p ? p->GetReceiptID() : QString();
}

QString TvlFiscalizer::LastDocumentNumber(bool Invoice)
{
    auto *p = Live();
    if (!p)
        return {};
    const QString number = TrimText(p->LastDocumentNumber(Invoice));
    // The number the next document of this kind is settled against when its
    // close goes unconfirmed.
    fNumberBefore = std::make_pair(Invoice, number);
    return number;
}

// ---- utility calls ----

TUtilityResult TvlFiscalizer::DailyReport()
{
    auto *p = Live();
    if (!p)
        return urNotConnected;
    p->TakeSentUnanswered();
    p->DailyReport();
    return p->TakeSentUnanswered() ? urSent : urDone;
}

void TvlFiscalizer::OpenDrawer()
{
    if (auto *p = Live())
        p->OpenDrawer();
}

void TvlFiscalizer::PayIn(double Value)
{
    if (auto *p = Live())
        p->PayIn(Value);
}

void TvlFiscalizer::PayOut(double Value)
{
    if (auto *p = Live())
        p->PayOut(Value);
}

double TvlFiscalizer::ReadCash()
{
    auto *p = Live();
    return p ? p->ReadCash() : 0.0;
}

void TvlFiscalizer::CashierLogIn(int Checkout, const QString &Name)
{
    if (auto *p = Live())
        p->CashierLogIn(Checkout, Name);
}

void TvlFiscalizer::CashierLogOut(int Checkout, const QString &Name)
{
    if (auto *p = Live())
        p->CashierLogOut(Checkout, Name);
}

void TvlFiscalizer::CashierReport(const QString &Name, bool Reset)
{
    if (auto *p = Live())
        p->CashierReport(Name, Reset);
}

void TvlFiscalizer::MonthlyReport(int Y, int M)
{
    if (auto *p = Live())
        p->MonthlyReport(Y, M);
}

void TvlFiscalizer::PeriodicalReport(TDateTime dateStart, TDateTime dateEnd)
{
    if (auto *p = Live())
        p->PeriodicalReport(dateStart, dateEnd);
}

void TvlFiscalizer::Report(TReportKind Kind)
{
    if (auto *p = Live())
        p->Report(Kind);
}

std::unique_ptr<TFiscalDailyReport> TvlFiscalizer::GetLastDailyReportRecord()
{
    auto *p = Live();
    return p ? p->GetLastDailyReportRecord() : nullptr;
}

void TvlFiscalizer::Display(const QStringList &Lines)
{
    if (auto *p = Live())
        p->Display(Lines);
}

void TvlFiscalizer::SetHeader(const QStringList &Lines)
{
    if (auto *p = Live())
        p->SetHeader(Lines);
}

QString TvlFiscalizer::ReadHeader()
{
    auto *p = Live();
    return p ? p->ReadHeader() : QString();
}

QString TvlFiscalizer::SendCommand(const QString &CMD, bool Wait)
{
    auto *p = Live();
    return p ? p->SendCommand(CMD, Wait) : QString();
}

// ---- properties ----

int TvlFiscalizer::RowSize() const
{
    auto *p = Idle();
    return p ? p->RowSize() : fRowSize;
}

void TvlFiscalizer::SetRowSize(int Value)
{
    fRowSize = Value;
    if (auto *p = Idle())
        p->SetRowSize(Value);
}

void TvlFiscalizer::SetInvoiceCopies(int Value)
{
    if (Value < 0 || Value > 9)
        throw EFiscalError(QStringLiteral("invoice copies value out of range (0-9)"));
    fInvoiceCopies = Value;
    if (auto *p = Live())
        p->SetInvoiceCopies(Value);
}

void TvlFiscalizer::SetOnLog(TLogCallback Value)
{
    {
        QMutexLocker lock(&fLogLock);
        fOnLog = std::move(Value);
    }
    // While connecting the driver logs through DoLog, which reads the new
    // callback; Connect leaves it that way.
    if (auto *p = Idle())
        p->SetOnLog(fOnLog);
}

bool TvlFiscalizer::InTransaction()
{
    auto *p = Idle();
    return p ? p->InTransaction() : false;
}

QStringList TvlFiscalizer::TaxRates() const
{
    auto *p = Idle();
    return p ? p->TaxRates() : QStringList();
}

void TvlFiscalizer::SetProtocol(TFiscalProtocol Value)
{
    if (!FPrinter || Value != FProtocol) {
        fConnected = false;
        FProtocol = Value;
    }
}

QString TvlFiscalizer::ProtocolName() const
{
    if (fPort.isEmpty())
        return {};
    return ProtocolNames[ValidProtocol(FProtocol) ? FProtocol : fpThermal];
}

void TvlFiscalizer::SetPort(const QString &Value)
{
    if (Value == fPort)
        return;
    fConnected = false;
    fPort = Value;
    // A port changed by the driver's own callbacks while it connects waits
    // for the next Connect.
    if (FPrinter && !fConnecting)
        FPrinter->SetPort(Value);
}

QString TvlFiscalizer::IP() const
{
    auto *p = Idle();
    return p ? p->IP() : QString();
}

void TvlFiscalizer::SetIP(const QString &Value)
{
    if (auto *p = Live())
        p->SetIP(Value);
}

TDateTime TvlFiscalizer::PrinterDate()
{
    auto *p = Live();
    if (!p)
        return 0;
    try {
        return p->PrinterDate();
    } catch (const std::exception &) {
        return ToTDateTime(QDateTime::currentDateTime());
    }
}

void TvlFiscalizer::SetPrinterDate(TDateTime Value)
{
    if (auto *p = Live())
        p->SetPrinterDate(Value);
}

QString TvlFiscalizer::Cashier() const
{
    auto *p = Idle();
    return p ? p->Cashier() : QString();
}

int TvlFiscalizer::Checkout() const
{
    auto *p = Idle();
    return p ? p->Checkout() : (FPrinter ? 0 : -1);
}

bool TvlFiscalizer::Network() const
{
    auto *p = Idle();
    return p ? p->Network() : false;
}

// Asks the printer again; empty while a connection is under way.
QString TvlFiscalizer::Version()
{
    auto *p = Idle();
    return p ? p->Version() : QString();
}

int TvlFiscalizer::FloatPrecision() const
{
    auto *p = Idle();
    return p ? p->FloatPrecision() : fFloatPrecision;
}

void TvlFiscalizer::SetFloatPrecision(int Value)
{
    fFloatPrecision = Value;
    if (auto *p = Live())
        p->SetFloatPrecision(Value);
}

void TvlFiscalizer::SetOnline(bool Value)
{
    fOnline = Value;
    if (auto *p = Idle())
        p->SetOnline(Value);
}

} // namespace velmora
