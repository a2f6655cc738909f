// TvlThermalPrinter: fiscal printers speaking the Thermal command protocol
// over a serial port or TCP. The exchange (framing, check value, error query,
// error catalogue) is in ThermalWire.cpp; which command each operation sends
// and what it reads back is in ThermalPrinter.cpp. TvlEmarPrinter
// (EmarPrinter.h) differs only in the check value.
#pragma once

#include "drivers/ThermalWire.h"
#include "fiscal/FiscalPrinter.h"

namespace velmora {

class TvlThermalPrinter : public TvlFiscalPrinter {
public:
    TvlThermalPrinter();
    ~TvlThermalPrinter() override;

    // ---- the exchange (ThermalWire.cpp) ----
    // Check value, frame, reply (when Wait), then the "23#s" error query;
    // a printer error is logged, offered to OnError and thrown unless handled.
    QString SendCommand(const QString &CMD, bool Wait) override;
    QByteArray Checksum(const QByteArray &Data) override;
    QString AppendChecksum(const QString &Command);
    // Frames exactly Command (no check value, no error query); with Wait the
    // data of one reply frame.
    QString Transact(const QString &Command, bool Wait);
    // The printer's last error from "23#s"; 0 when it does not answer.
    int ReadErrorCode();
    // The error query after a command, decoded: ok with Reply, the printer's
    // error, or no answer.
    TCommandReply ErrorQueryReply(const QString &Reply);
    // "0$e" without the automatic cancel.
    void CancelDocument();

    // ---- operations (ThermalPrinter.cpp) ----
    bool Connect() override;
    QString ReadVersion() override;
    void WritePrinterDate(TDateTime Value) override;
    TDateTime ReadPrinterDate() override;
    bool IsInTransaction() override;
    QString GetReceiptID() override;
    TCommandReply CloseAnswerIn(const QByteArray &Stale) override;
    void CashierLogIn(int Checkout, const QString &Name) override;
    void CashierLogOut(int Checkout, const QString &Name) override;
    void CashierReport(const QString &Name, bool Reset) override;
    void Barcode(const QString &Text) override;
    void DailyReport() override;
    std::unique_ptr<TFiscalDailyReport> GetLastDailyReportRecord() override;
    void MonthlyReport(int Y, int M) override;
    void PeriodicalReport(TDateTime dateStart, TDateTime dateEnd) override;
    void Report(TReportKind Kind) override;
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

    // "23#s": the seven rates A..G into fTaxRates; "Transmission error" when silent.
    void ReadTaxRates();

    QString BarcodeText() const { return fBarcode; }

protected:
    QString CloseDocument(const QString &Kind, const QString &Symbol);
    void PrintFooterLines(const QString &Symbol, bool First);

    QString fBarcode;

private:
    void SendSaleLine(const QString &Name, double Qty, const QString &Letter, double Price,
                      double Value, bool Storno);
    bool fErrorQueryAnswered = true;   // the last "23#s" got a reply
    // Reply text before its first '#' (after ESC 'P'), e.g. "10" or "25";
    // cleared at the start of every exchange.
    QString fLastReplyPrefix;
    int fReceiptLineNo = 0;            // sale line counter of the open receipt
};

// Registers TvlThermalPrinter for fpThermal and TvlEmarPrinter for fpEmar.
void RegisterThermalPrinters();

} // namespace velmora
