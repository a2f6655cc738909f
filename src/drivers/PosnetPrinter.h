// TvlPosnetPrinter: printers speaking Posnet, named commands whose fields are
// TAB-separated, each field a two-letter name and its value. The exchange
// (framing, CRC, error replies) is in PosnetWire.cpp; which command every
// operation sends and what it reads back is in PosnetPrinter.cpp.
#pragma once

#include "fiscal/FiscalPrinter.h"

namespace velmora {

class TvlPosnetPrinter : public TvlFiscalPrinter {
public:
    // ---- the exchange (PosnetWire.cpp) ----
    QByteArray Checksum(const QByteArray &Data) override;
    // Appends the CRC, frames, sends; with Wait collects the reply and reports
    // a "?code" in it (automatic "trcancel" unless Online or switched off).
    QString SendCommand(const QString &CMD, bool Wait) override;
    // A reply decoded: ok, the printer's error ("?code"), or silence when
    // one was waited for.
    TCommandReply DecodeReply(const QString &Reply, bool Waited);
    // Command ended by TAB (never a second one), then "#" and its CRC.
    static QString AppendChecksum(const QString &Command);
    // STX + Command + ETX out; with Wait the reply as received, minus DC1.
    QString Transact(const QString &Command, bool Wait);
    // The number after the first "?" up to the next TAB; 0 without "?", -1
    // when it is not a number.
    static int ReadErrorCode(const QString &Reply);
    // The value of the named field (name compared in lower case); empty when absent.
    static QString ReplyField(const QString &Reply, const QString &Name);
    // An amount as whole hundredths: 12.34 -> "1234", -1.5 -> "-150".
    static QString FormatHundredths(double Value);
    void CancelDocument();

    // ---- operations (PosnetPrinter.cpp) ----
    bool Connect() override;
    QString ReadVersion() override;
    void WritePrinterDate(TDateTime Value) override;
    TDateTime ReadPrinterDate() override;
    bool IsInTransaction() override;
    QString GetReceiptID() override;
    TCommandReply CloseAnswerIn(const QByteArray &Stale) override;
    QString LastDocumentNumber(bool Invoice) override;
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

    // Reads the seven rates ("vatget") into TaxRates, "." as separator.
    void ReadTaxRates();

private:
    QString Text(const QString &Value);           // CleanText cut to RowSize
    void SendLine(const QString &Name, int Rate, double Qty, double Price, bool Storno);
    void SendContainer(bool Returned, double Qty, double Price, bool Storno, int Digits);
    QString CloseDocument(bool Invoice, const QString &Symbol);
};

// The payment form number of "trpayment" and the report number of
// "formstart"/"formend".
QString PosnetPaymentForm(TPaymentMethod Method);
QString PosnetReportNumber(TReportKind Kind);
// The document number of a "scnt" reply: "fn" for an invoice, else "bn";
// "hn" when that one is empty.
QString PosnetDocumentNumber(const QString &Reply, bool Invoice);

void RegisterPosnetPrinter();

} // namespace velmora
