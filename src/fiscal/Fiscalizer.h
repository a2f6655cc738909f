// TvlFiscalizer: the one object through which the application talks to a
// fiscal printer, and the protocol -> driver registry it creates drivers from.
//
// Registry. qm_fiscal does not link the drivers; qm_drivers fills the table:
// each driver family exposes Register<Family>Printer(), which calls
// RegisterPrinterClass(protocol, factory), and qm_drivers defines
// RegisterAllDrivers() calling all of them. A program (Quillmark, qmctl, a
// test) calls RegisterAllDrivers() once at start, before the first Connect.
// The call is explicit on purpose: a static library's self-registering
// objects are dropped by the linker when nothing references them. A protocol
// without a registered class gets a stand-in driver whose Connect logs
// "No driver for protocol <name>" and fails.
#pragma once

#include "fiscal/FiscalPrinter.h"
#include "support/StringList.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

using TPrinterFactory = std::function<std::unique_ptr<TvlFiscalPrinter>()>;

// Sets the driver class of Protocol (an empty factory removes it) and returns
// the one registered before. Call from the main thread, before connecting.
TPrinterFactory RegisterPrinterClass(TFiscalProtocol Protocol, TPrinterFactory Factory);
bool PrinterClassRegistered(TFiscalProtocol Protocol);
// Registers every driver of qm_drivers; defined there, not in qm_fiscal.
void RegisterAllDrivers();

using TNotifyEvent = std::function<void(QObject *Sender)>;
using TOnDetectPrinterSettings = std::function<void(TFiscalProtocol Protocol, const QString &Port)>;

// Owned by one thread (the print-job engine's, or qmctl's main thread),
// which makes every call; every call to the printer blocks that thread until
// the printer answered or its wait budget ran out. No events are dispatched
// meanwhile, so no other request can start inside one.
class TvlFiscalizer : public QObject {
public:
    explicit TvlFiscalizer(QObject *AOwner = nullptr);
    ~TvlFiscalizer() override;

    // The serial ports to offer (Windows: names containing "com").
    TStringListRecord EnumDevices();
    // "0=Thermal" ... "5=Emar".
    TStringListRecord EnumProtocols();
    // Creates the driver and connects it (blocking). False when the printer
    // does not answer; never throws.
    // OnConnected fires only for a connection that is reported true.
    bool Connect();
    void Disconnect();
    // Every protocol (Thermal first) on every port of EnumDevices; stays
    // connected at the first printer that answers.
    bool DetectPrinterSettings();

    // ---- document and utility calls: do nothing (0 / empty) when not connected ----
    void BeginReceipt(const QString &TaxNo, bool Pharmaceutical = false);
    void BeginInvoice(const QString &Symbol, const QString &TaxNo, const QString &PaymentMethod,
                      const QString &Customer, TDateTime SellDate, TDateTime PaymentDate);
    void InvoiceAddress(const QString &Value);
    void InvoiceAccount(const QString &Value);
    void InvoicePaymentMethod(const QString &Value);
    void InvoiceSellDate(const QString &Value);
    void InvoicePaymentDate(const QString &Value);
    void AddProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                    double Price, double Value, const QString &Desc = {},
                    const QString &PLU = {}, double Charge = 0, bool Storno = false);
    void AddProduct(const QString &Name, double Qty, const QString &QtyUnit, char PTU,
                    double Price, double Value, const QString &Desc = {},
                    const QString &PLU = {}, double Charge = 0, bool Storno = false);
    void StornoProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                       double Price, double Value, const QString &Desc = {},
                       const QString &PLU = {}, double Charge = 0);
    void AddContainer(const QString &Name, double Qty, double Price);
    void StornoContainer(const QString &Name, double Qty, double Price);
    void AdditionalLine(const QString &Line);
    void Barcode(const QString &Text);
    void Discount(double Value, const QString &Name);
    void Markup(double Value, const QString &Name);
    // Value rounded to 2 decimals, halves away from zero, then the driver's AddPayment.
    void Payment(TPaymentMethod Method, const QString &Name, double Value, double Rate = 0);
    // Closes the receipt, then always disconnects (AutoDisconnect). Returns
    // the printer's document number. Throws when the document was not
    // printed. Once the printer has accepted the fiscal close the document
    // is printed: a later failure (footer, reading the number, the link) is
    // not thrown but kept in CloseWarning, and so is a number the printer
    // did not give (the result is then empty). When the close went out and
    // its confirmation did not come, or a refusal came after it went out,
    // the printer's last number decides against the one read before the
    // document began (LastDocumentNumber, asked by Begin* when the caller
    // did not): moved forward — printed, with a warning; not moved — not
    // printed (cancelled; a refusal is thrown as it came); lower, or not to
    // be read — EOutcomeUnknown.
    QString CloseReceipt(const QString &Symbol, double Charge = 0);
    QString CloseInvoice(const QString &Symbol, double Charge = 0);
    // What went wrong after the printer accepted the last close; empty when
    // nothing did. Cleared by the next close.
    QString CloseWarning() const { return fCloseWarning; }
    void CancelReceipt();
    void CancelInvoice();
    QString GetReceiptID();
    // The printer's last receipt (Invoice: invoice) number, as a close would
    // return it; empty when not connected or the printer gives none.
    QString LastDocumentNumber(bool Invoice);
    // urDone when the printer answered, urSent when the report went out and
    // its answer is not read (Posnet: the operator confirms the date on the
    // printer), urNotConnected when nothing went out.
    virtual TUtilityResult DailyReport();
    void OpenDrawer();
    void PayIn(double Value);
    void PayOut(double Value);
    double ReadCash();
    void CashierLogIn(int Checkout, const QString &Name);
    void CashierLogOut(int Checkout, const QString &Name);
    void CashierReport(const QString &Name, bool Reset);
    void MonthlyReport(int Y, int M);
    void PeriodicalReport(TDateTime dateStart, TDateTime dateEnd);
    void Report(TReportKind Kind);
    std::unique_ptr<TFiscalDailyReport> GetLastDailyReportRecord();
    void Display(const QStringList &Lines);
    void SetHeader(const QStringList &Lines);
    QString ReadHeader();
    QString SendCommand(const QString &CMD, bool Wait);

    // ---- properties ----
    bool Connecting() const { return fConnecting; }
    int RowSize() const;
    void SetRowSize(int Value);
    int InvoiceCopies() const { return fInvoiceCopies; }
    void SetInvoiceCopies(int Value);     // 0..9, else EFiscalError
    TLogCallback OnLog() const { return fOnLog; }
    void SetOnLog(TLogCallback Value);
    TNotifyEvent OnConnected() const { return FOnConnected; }
    void SetOnConnected(TNotifyEvent Value) { FOnConnected = std::move(Value); }
    TNotifyEvent OnDisconnected() const { return FOnDisconnected; }
    void SetOnDisconnected(TNotifyEvent Value) { FOnDisconnected = std::move(Value); }
    bool InTransaction();
    QStringList TaxRates() const;
    TFiscalProtocol Protocol() const { return FProtocol; }
    void SetProtocol(TFiscalProtocol Value);
    QString ProtocolName() const;
    QString Port() const { return fPort; }
    void SetPort(const QString &Value);
    QString IP() const;
    void SetIP(const QString &Value);
    TDateTime PrinterDate();
    void SetPrinterDate(TDateTime Value);
    QString Cashier() const;
    int Checkout() const;
    // Connected, and the link not lost since (a printer switched off shows
    // here after the first command that failed to reach it).
    bool Connected() const { return fConnected && FPrinter && !FPrinter->LinkLost(); }
    // How long the printer may take to answer; applies from the next Connect.
    void SetWaitBudget(const TWaitBudget &Value) { fWaitBudget = Value; }
    const TWaitBudget &WaitBudget() const { return fWaitBudget; }
    bool Configured() const { return !fPort.isEmpty(); }
    bool Network() const;
    QString Version();
    int FloatPrecision() const;
    void SetFloatPrecision(int Value);
    bool Online() const { return fOnline; }
    void SetOnline(bool Value);
    TOnError OnError() const { return FOnError; }
    void SetOnError(TOnError Value) { FOnError = std::move(Value); }
    TOnDetectPrinterSettings OnDetectPrinterSettings() const { return FOnDetectPrinterSettings; }
    void SetOnDetectPrinterSettings(TOnDetectPrinterSettings Value) { FOnDetectPrinterSettings = std::move(Value); }
    bool AutoDisconnect() const { return FAutoDisconnect; }

    // The current driver object (nullptr between Disconnect and Connect).
    TvlFiscalPrinter *Printer() const { return FPrinter.get(); }
    // Replaces the system's device list of EnumDevices (tools, tests);
    // an empty function restores it. The Windows "com" filter still applies.
    void SetDeviceSource(std::function<QStringList()> Source) { fDeviceSource = std::move(Source); }

private:
    std::unique_ptr<TvlFiscalPrinter> PrinterClass() const;
    void CreatePrinter();
    void DestroyPrinter();
    void DoLog(const QString &Text);
    bool PrinterError(const QString &Err);
    QString FinishDocument(bool IsInvoice, const QString &Symbol, double Charge);
    QString ReadNumberAfterClose(bool IsInvoice);
    QString SettleByCounter(bool IsInvoice, const QString &ErrorText, std::optional<int> RefusedCode);
    void NoteNumberBefore(bool Invoice);
    TvlFiscalPrinter *Live() const { return fConnected ? FPrinter.get() : nullptr; }
    // The driver when this thread may touch it: not while a worker connects it.
    TvlFiscalPrinter *Idle() const { return fConnecting ? nullptr : FPrinter.get(); }

    bool fConnected = false;
    TFiscalProtocol FProtocol = fpThermal;
    QString fPort;
    std::unique_ptr<TvlFiscalPrinter> FPrinter;
    TLogCallback fOnLog;
    int fFloatPrecision = 2;
    bool fTransaction = false;
    int fRowSize = 30;
    int fInvoiceCopies = 0;
    TNotifyEvent FOnConnected;
    TNotifyEvent FOnDisconnected;
    bool fOnline = false;
    bool fConnecting = false;
    TOnError FOnError;
    bool FAutoDisconnect = true;
    TOnDetectPrinterSettings FOnDetectPrinterSettings;
    std::function<QStringList()> fDeviceSource;
    QString fCloseWarning;
    TWaitBudget fWaitBudget;
    // The printer's last number of a kind (true: invoice), read before the
    // current document began.
    std::optional<std::pair<bool, QString>> fNumberBefore;
    // A payment that closed the receipt lost its answer, or was refused
    // after it went out (with the printer's code).
    struct TLostClose {
        QString Text;
        std::optional<int> RefusedCode;
    };
    std::optional<TLostClose> fLostClose;
    mutable QMutex fLogLock;                 // SetOnLog may come from another thread
};

} // namespace velmora
