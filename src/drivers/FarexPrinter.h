// TvlFarexPrinter: Farex fiscal printers through the maker's library
// (FarexLibrary.h), loaded from the program folder when the driver is created.
// The library opens the port and speaks the printer's frames; the driver
// manages the reply buffer every command fills and reads the status text.
// The printer opens and closes a receipt by itself (first item, full payment).
#pragma once

#include "drivers/FarexLibrary.h"
#include "fiscal/FiscalPrinter.h"

#include <vector>

namespace velmora {

class TvlFarexPrinter : public TvlFiscalPrinter {
public:
    // LoadLog receives the loading lines, written before anyone can set OnLog.
    explicit TvlFarexPrinter(TLogCallback LoadLog = {});
    ~TvlFarexPrinter() override;

    QString ReadVersion() override;
    QByteArray Checksum(const QByteArray &Data) override;
    bool IsConnected() override;
    void WritePrinterDate(TDateTime Value) override;
    TDateTime ReadPrinterDate() override;
    bool IsInTransaction() override;
    QString SendCommand(const QString &CMD, bool Wait) override;
    QString GetReceiptID() override;
    QString LastDocumentNumber(bool Invoice) override;
    void CashierLogIn(int Checkout, const QString &Name) override;
    void CashierLogOut(int Checkout, const QString &Name) override;
    void CashierReport(const QString &Name, bool Reset) override;
    void Barcode(const QString &Text) override;
    void DailyReport() override;
    void MonthlyReport(int Y, int M) override;
    void PeriodicalReport(TDateTime dateStart, TDateTime dateEnd) override;
    void OpenDrawer() override;
    void Display(const QStringList &Lines) override;
    void PayIn(double Value) override;
    void PayOut(double Value) override;
    double ReadCash() override;
    void SetHeader(const QStringList &Lines) override;
    QString ReadHeader() override;
    void Discount(double Value, const QString &Name) override;
    void Markup(double Value, const QString &Name) override;
    void BeginReceipt(const QString &TaxNo, bool Pharmaceutical) override;
    void CancelReceipt() override;
    QString CloseReceipt(const QString &Symbol, double Charge) override;
    void BeginInvoice(const QString &Symbol, const QString &TaxNo, const QString &PaymentMethod,
                      const QString &Customer, TDateTime SellDate, TDateTime PaymentDate) override;
    void CancelInvoice() override;
    QString CloseInvoice(const QString &Symbol, double Charge) override;
    void StornoProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                       double Price, double Value, const QString &Desc, const QString &PLU,
                       double Charge) override;
    void AddProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                    double Price, double Value, const QString &Desc, const QString &PLU,
                    double Charge, bool Storno) override;
    void AddProduct(const QString &Name, double Qty, const QString &QtyUnit, char PTU,
                    double Price, double Value, const QString &Desc, const QString &PLU,
                    double Charge, bool Storno) override;
    void StornoContainer(const QString &Name, double Qty, double Price) override;
    void AddContainer(const QString &Name, double Qty, double Price) override;
    void AddPayment(TPaymentMethod Method, const QString &Name, double Value, double Rate) override;
    bool Connect() override;
    void Disconnect() override;

    // The error of a refused command that ErrorText has no text for.
    static QString UnknownErrorText(const TReturnValues &R);
    // BeginInvoice / CloseInvoice: this printer prints no invoices.
    static inline const QString InvoiceRefused =
        QStringLiteral("Drukarka Farex nie drukuje faktur: faktura nie została wydrukowana");

    bool LibraryLoaded() const { return fLibrary.Loaded(); }
    QString LibraryPath() const { return fLibrary.Path(); }

    // The key a rate is looked up by in TaxRates: the rate times 100 in its
    // shortest form (23 -> "2300", 8 -> "800", 0 -> "0").
    static QString RateKey(double PTU);
    // Index of Key in a tax-rate table; a field matches when it is the same
    // text or the same number ("0800" matches "800"); -1 when none does.
    static int FindRate(const QStringList &TaxRates, const QString &Key);

protected:
    // Logs a command's result; a failure cancels the open receipt and is
    // reported through OnError / raised with ErrorText, or UnknownErrorText
    // when the table has none. ReportUnknown false: such a failure is only
    // logged (the status and tax-rate reads, whose callers look at the reply).
    void CheckResult(const QString &Name, const TReturnValues &R, bool ReportUnknown = true);
    void CancelDocument();
    void ReadTaxRates();
    // The status text, or empty when the printer's reply is not a valid status.
    QString ReadSoftwareStatus();
    void SendItem(bool Storno, const QString &Name, double Qty, const QString &QtyUnit,
                  double Price, const QString &Department);
    void CheckItem(const TReturnValues &R);

    // The reply buffer handed to every command.
    void FreeBuffer();
    void AllocBuffer();
    QString BufferText();
    // Sized call: ask for the reply's length without a buffer, then call with one.
    template <typename Fn, typename... Args>
    TReturnValues SizedCall(const TLibraryExport<Fn> &Command, Args... args)
    {
        FreeBuffer();
        Command(args..., nullptr, &QBufLen);
        AllocBuffer();
        return BufferCall(Command, args...);
    }
    // Fixed call: one call with a buffer of 9999 bytes.
    template <typename Fn, typename... Args>
    TReturnValues FixedCall(const TLibraryExport<Fn> &Command, Args... args)
    {
        FreeBuffer();
        QBufLen = FarexFixedBuffer;
        AllocBuffer();
        return BufferCall(Command, args...);
    }
    // One call with whatever buffer the command before left.
    template <typename Fn, typename... Args>
    TReturnValues BufferCall(const TLibraryExport<Fn> &Command, Args... args)
    {
        const TReturnValues r = Command(args..., QBuffer, &QBufLen);
        KeepLengthInBuffer();
        return r;
    }

    TMakerLibrary fLibrary{QString::fromLatin1(FarexLibraryName)};

#define QM_FAREX_FIELD(Name, Result, Args) TLibraryExport<T##Name> F##Name{fLibrary, #Name};
    QM_FAREX_EXPORTS(QM_FAREX_FIELD)
#undef QM_FAREX_FIELD

    bool fConnected = false;
    char *QBuffer = nullptr;
    int32_t QBufLen = 0;

private:
    void ResolveExports();
    void ClearExports();
    void KeepLengthInBuffer();

    std::vector<char> fBufferBlock;
    bool fCancelling = false;
};

void RegisterFarexPrinter();

} // namespace velmora
