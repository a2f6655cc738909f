// TvlNovitusXMLPrinter: fiscal printers that take their commands as small XML
// elements (fpNovitusXML). The packet, the check value, the exchange and the
// error catalogue are in NovitusXMLWire; every command text is in
// NovitusXMLPrinter.cpp.
#pragma once

#include "fiscal/FiscalPrinter.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace velmora {

class TvlNovitusXMLPrinter : public TvlFiscalPrinter {
public:
    TvlNovitusXMLPrinter();

    void RequestStatus() override;
    void RequestEnquiry() override;
    QString ReadVersion() override;
    QByteArray Checksum(const QByteArray &Data) override;
    void WritePrinterDate(TDateTime Value) override;
    TDateTime ReadPrinterDate() override;
    void ClearDocument() override;
    bool IsInTransaction() override;
    QString SendCommand(const QString &CMD, bool Wait) override;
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
    void OpenDrawer() override;
    void Display(const QStringList &Lines) override;
    void PayIn(double Value) override;
    void PayOut(double Value) override;
    double ReadCash() override;
    void SetHeader(const QStringList &Lines) override;
    QString ReadHeader() override;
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

    // The letter the printer gave for a rate written with 2 decimals
    // ("23.00", the exempt rate "100.00"); empty when it has none.
    QString TaxRateLetter(const QString &Rate) const;

protected:
    // Sends "<Kind action="cancel"/>" (Kind empty: by fInvoice) with cancelling
    // on error switched off, so a failing cancel does not cancel again.
    void CancelDocument(const QString &Kind = {});
    QString CloseDocument(const QString &Kind, const QString &Symbol, double Charge);
    void ReadTaxRates();
    // An attribute of the checkout information; empty without an answer.
    QString ReadCheckoutInfo(const QString &Attribute);
    // One command out, its reply in (no error query). Without Wait only what
    // has already arrived is taken, on TCP as on a serial port. ErrorQuery:
    // the reply is whole once it holds a whole packet with an error element.
    QString Exchange(const QString &CMD, bool Wait, bool ErrorQuery = false);
    QString DropEarlierPackets(const QString &Reply, const QString &Tag);
    // A command's reply decoded; an empty one is followed by the error query.
    TCommandReply DecodeReply(const QString &Reply);
    void SendItem(const QString &Name, double Qty, const QString &QtyUnit, const QString &Ptu,
                  double Price, const QString &Desc, const QString &PLU, double Charge, bool Storno);
    void SendContainer(const char *Action, double Qty, double Price);

    QString fBarcode;
    // This driver's own flag (apart from the base's): the open document is an
    // invoice, so a cancel after an error names the right element.
    bool fInvoice = false;
};

// Registers TvlNovitusXMLPrinter for fpNovitusXML.
void RegisterNovitusXMLPrinter();

} // namespace velmora
