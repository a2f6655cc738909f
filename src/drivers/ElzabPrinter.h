// TvlElzabPrinter: Elzab fiscal printers through the maker's driver library
// (ElzabLibrary.h), loaded from the program folder when the driver is created.
// The library talks to the printer itself, so this driver has no link of its
// own: Connect, Disconnect and IsConnected are replaced entirely.
#pragma once

#include "drivers/ElzabLibrary.h"
#include "fiscal/FiscalPrinter.h"

namespace velmora {

class TvlElzabPrinter : public TvlFiscalPrinter {
public:
    // LoadLog receives the loading lines, written before anyone can set OnLog.
    explicit TvlElzabPrinter(TLogCallback LoadLog = {});
    ~TvlElzabPrinter() override;

    QString ReadVersion() override;
    QByteArray Checksum(const QByteArray &Data) override;
    bool IsConnected() override;
    void WritePrinterDate(TDateTime Value) override;
    TDateTime ReadPrinterDate() override;
    bool IsInTransaction() override;
    QString SendCommand(const QString &CMD, bool Wait) override;
    QString GetReceiptID() override;
    void CashierLogIn(int Checkout, const QString &Name) override;
    void CashierLogOut(int Checkout, const QString &Name) override;
    void CashierReport(const QString &Name, bool Reset) override;
    void Barcode(const QString &Text) override;
    void DailyReport() override;
    std::unique_ptr<TFiscalDailyReport> GetLastDailyReportRecord() override;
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

    // The error of a failed call whose code the library has no text for.
    static QString UnknownErrorText(uint32_t Code);

    bool LibraryLoaded() const { return fLibrary.Loaded(); }
    QString LibraryPath() const { return fLibrary.Path(); }

    // How many reconnections a result code 20 may start, nested ones included.
    static constexpr int MaxReconnects = 1;
    static constexpr uint32_t CodeReconnect = 20;

protected:
    // Logs the result of a library call; 20 reconnects; any other failure
    // cancels the document and is reported through OnError / raised, with
    // the library's text or, when it has none, UnknownErrorText.
    void CheckResult(const QString &Name, uint32_t Code);
    // The library's text for a result code ("pErrMessage"), may be empty.
    QString ErrorMessage(uint32_t Code);
    void CancelDocument();
    QString CloseDocument(const QString &Symbol);
    void ReadTaxRates();
    void SendItem(bool Storno, const QString &Name, uint32_t RateNo, double Qty,
                  const QString &QtyUnit, double Price);

    TMakerLibrary fLibrary{QString::fromLatin1(ElzabLibraryName)};

#define QM_ELZAB_FIELD(Name, Export, Result, Args) TLibraryExport<T##Name> f##Name{fLibrary, Export};
    QM_ELZAB_EXPORTS(QM_ELZAB_FIELD)
#undef QM_ELZAB_FIELD

    bool fConnected = false;

private:
    void ResolveExports();
    void ClearExports();

    int fReconnects = 0;      // reconnections running (code 20)
    int fConnectDepth = 0;    // Connect calls running
};

void RegisterElzabPrinter();

} // namespace velmora
