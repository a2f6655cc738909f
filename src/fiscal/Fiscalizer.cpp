#include "fiscal/Fiscalizer.h"

#include "fiscal/Async.h"
#include "fiscal/ComPort.h"
#include "support/Text.h"

#include <QDateTime>
#include <QMutex>
#include <QSemaphore>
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

// Shared by Connect, its worker and the destructor: a facade destroyed from
// an event dispatched while the worker connects waits for the worker, and the
// Connect it interrupted then returns without touching the facade.
struct TvlFiscalizer::TConnectRun {
    QSemaphore Done;                   // released when the worker's work is over
    std::atomic<bool> Answered{false};
    bool Destroyed = false;
};

TvlFiscalizer::TvlFiscalizer(QObject *AOwner)
    : QObject(AOwner)
{
}

TvlFiscalizer::~TvlFiscalizer()
{
    if (const std::shared_ptr<TConnectRun> run = fRun) {
        run->Done.acquire();
        run->Destroyed = true;
    }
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
    fChangedWhileConnecting = false;
    bool result = false;
    if (!fPort.isEmpty()) {
        DoLog(QStringLiteral("Connect ") + ProtocolName() + QStringLiteral(" on port: ") + fPort);
        FPrinter->SetPort(fPort);
        FPrinter->SetOnLog([this](const QString &Text) { DoLog(Text); });
        TvlFiscalPrinter *printer = FPrinter.get();
        QThread *caller = QThread::currentThread();
        const auto run = std::make_shared<TConnectRun>();
        fRun = run;
        TAsyncWorker::Call([printer, caller, run] {
            WaitPolls = 30;
            try {
                run->Answered = printer->Connect();
            } catch (const std::exception &e) {
                DebugLog(QString::fromUtf8(e.what()));
            } catch (...) {
            }
            ResetWaitBudget();
            // The link's sockets were made on this thread; the caller
            // does every later exchange.
            printer->MoveLinkToThread(caller);
            run->Done.release();
        });
        if (run->Destroyed)
            return false;   // the facade is gone; so is everything below
        fRun.reset();
        result = run->Answered;
    }
    fConnecting = false;
    // Settings changed while the worker owned the driver reach it now.
    FPrinter->SetRowSize(fRowSize);
    FPrinter->SetOnline(fOnline);
    // A printer found on settings changed meanwhile is not the chosen one.
    fConnected = result && !fChangedWhileConnecting;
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

void TvlFiscalizer::BeginReceipt(const QString &TaxNo, bool Pharmaceutical)
{
    if (auto *p = Live()) {
        p->BeginReceipt(TaxNo, Pharmaceutical);
        fTransaction = true;
    }
}

void TvlFiscalizer::BeginInvoice(const QString &Symbol, const QString &TaxNo,
                                 const QString &PaymentMethod, const QString &Customer,
                                 TDateTime SellDate, TDateTime PaymentDate)
{
    if (auto *p = Live()) {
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
        p->AddPayment(Method, Name, rounded.ToDouble(), Rate);
    }
}

QString TvlFiscalizer::FinishDocument(bool IsInvoice, const QString &Symbol, double Charge)
{
    fCloseWarning.clear();
    if (!fConnected)
        return {};
    WaitPolls = 90;
    QString id;
    try {
        id = IsInvoice ? FPrinter->CloseInvoice(Symbol, Charge) : FPrinter->CloseReceipt(Symbol, Charge);
    } catch (const std::exception &e) {
        ResetWaitBudget();
        if (FPrinter->DocumentState() != dsAccepted) {
            FPrinter->EndDocument();
            throw;
        }
        // The printer has closed the document fiscally: it is printed, and
        // an error now would have it handed out and printed a second time.
        fCloseWarning = QString::fromUtf8(e.what());
        DoLog(QStringLiteral("Printed, then: ") + fCloseWarning);
        FPrinter->EndDocument();
        id = ReadNumberAfterClose();
    } catch (...) {
        ResetWaitBudget();
        FPrinter->EndDocument();
        throw;
    }
    ResetWaitBudget();
    FPrinter->EndDocument();
    fTransaction = false;
    if (TrimText(id).isEmpty()) {
        id.clear();
        const QString unknown = QStringLiteral("Drukarka nie podała numeru dokumentu");
        fCloseWarning = fCloseWarning.isEmpty() ? unknown : fCloseWarning + QStringLiteral("; ") + unknown;
    }
    return id;
}

// One more try at the number of a printed document whose close failed
// after the printer accepted it, with the short budget of a connection.
QString TvlFiscalizer::ReadNumberAfterClose()
{
    QString id;
    WaitPolls = 30;
    try {
        id = FPrinter->GetReceiptID();
    } catch (const std::exception &e) {
        DoLog(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    ResetWaitBudget();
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
    if (auto *p = Live())
        p->CancelReceipt();
}

void TvlFiscalizer::CancelInvoice()
{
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
    return p ? TrimText(p->LastDocumentNumber(Invoice)) : QString();
}

// ---- utility calls ----

void TvlFiscalizer::DailyReport()
{
    if (auto *p = Live())
        p->DailyReport();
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
        if (fConnecting && Value != FProtocol)
            fChangedWhileConnecting = true;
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
    // While the worker talks through the driver's link, closing it from
    // here would pull the sockets from under it; the new port waits for
    // the next Connect.
    if (fConnecting)
        fChangedWhileConnecting = true;
    else if (FPrinter)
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
