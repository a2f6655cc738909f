// The printer-independent form of the last daily fiscal report, filled by a
// driver's GetLastDailyReportRecord from the printer's fiscal memory.
#pragma once

#include "support/Numbers.h"

#include <QString>
#include <memory>
#include <vector>

namespace velmora {

// Sales and tax of one tax rate.
class TTotalizer {
public:
    QString Name() const { return FName; }            // "A" to "G"
    void SetName(const QString &v) { FName = v; }
    double Rate() const { return FRate; }             // percent; tax-free is 0
    void SetRate(double v) { FRate = v; }
    // Invoices and receipts each keep their own sale and tax pair for this rate.
    Currency InvoiceSale() const { return FInvoiceSale; }
    void SetInvoiceSale(Currency v) { FInvoiceSale = v; }
    Currency InvoiceTax() const { return FInvoiceTax; }
    void SetInvoiceTax(Currency v) { FInvoiceTax = v; }
    Currency ReceiptSale() const { return FReceiptSale; }
    void SetReceiptSale(Currency v) { FReceiptSale = v; }
    Currency ReceiptTax() const { return FReceiptTax; }
    void SetReceiptTax(Currency v) { FReceiptTax = v; }

private:
    QString FName;
    double FRate = 0;
    Currency FInvoiceSale;
    Currency FInvoiceTax;
    Currency FReceiptSale;
    Currency FReceiptTax;
};

// Ordered totalizers; owns its items (pointers stay valid while it lives).
class TTotalizers {
public:
    // The pointer stays valid when more items are added later, because the vector moves only the
    // owning unique_ptrs and never the items themselves.
    TTotalizer *Add();                    // a new empty item, appended
    int Count() const { return int(FItems.size()); }
    TTotalizer *Items(int Index) const;   // nullptr when out of range
    // Another name for Items, with the same bounds check and nullptr result.
    TTotalizer *GetItem(int Index) const { return Items(Index); }
    // Copies Value over the item already stored and keeps its address; an index out of range
    // changes nothing.
    void SetItem(int Index, const TTotalizer &Value);
    // Iteration yields the owning unique_ptr, so a range-for reaches fields through it, as
    // item->Name().
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    // Keeping each item behind its own unique_ptr is what gives the pointer stability promised
    // above.
    std::vector<std::unique_ptr<TTotalizer>> FItems;
};

// The caller of GetLastDailyReportRecord owns the record.
class TFiscalDailyReport {
public:
    // Starts with an empty totalizer list, never a null one.
    TFiscalDailyReport();
    ~TFiscalDailyReport();

    TDateTime Date() const { return FDate; }
    void SetDate(TDateTime v) { FDate = v; }
    // From and To bound the period the report covers; nothing here checks their order.
    TDateTime ReportDateFrom() const { return FReportDateFrom; }
    void SetReportDateFrom(TDateTime v) { FReportDateFrom = v; }
    TDateTime ReportDateTo() const { return FReportDateTo; }
    void SetReportDateTo(TDateTime v) { FReportDateTo = v; }
    QString No() const { return FNo; }
    void SetNo(const QString &v) { FNo = v; }
    int InvoiceCount() const { return FInvoiceCount; }
    void SetInvoiceCount(int v) { FInvoiceCount = v; }
    Currency InvoiceSale() const { return FInvoiceSale; }
    void SetInvoiceSale(Currency v) { FInvoiceSale = v; }
    Currency InvoiceTax() const { return FInvoiceTax; }
    void SetInvoiceTax(Currency v) { FInvoiceTax = v; }
    int CanceledInvoiceCount() const { return FCanceledInvoiceCount; }
    void SetCanceledInvoiceCount(int v) { FCanceledInvoiceCount = v; }
    Currency CanceledInvoiceValue() const { return FCanceledInvoiceValue; }
    void SetCanceledInvoiceValue(Currency v) { FCanceledInvoiceValue = v; }
    int ReceiptCount() const { return FReceiptCount; }
    void SetReceiptCount(int v) { FReceiptCount = v; }
    Currency ReceiptSale() const { return FReceiptSale; }
    void SetReceiptSale(Currency v) { FReceiptSale = v; }
    Currency ReceiptTax() const { return FReceiptTax; }
    void SetReceiptTax(Currency v) { FReceiptTax = v; }
    int CanceledRecepitCount() const { return FCanceledRecepitCount; }
    void SetCanceledRecepitCount(int v) { FCanceledRecepitCount = v; }
    Currency CanceledRecepitValue() const { return FCanceledRecepitValue; }
    void SetCanceledRecepitValue(Currency v) { FCanceledRecepitValue = v; }
    // Always a valid reference, since the constructor and SetTotalizers both ensure a list exists;
    // after SetTotalizers, references taken earlier point to the old list, which has been
    // destroyed.
    TTotalizers &Totalizers() { return *FTotalizers; }
    const TTotalizers &Totalizers() const { return *FTotalizers; }
    // Takes ownership of v; passing null leaves an empty list rather than none.
    void SetTotalizers(std::unique_ptr<TTotalizers> v);

private:
    // The dates stay 0 and the counts 0 until a driver fills them in, so a record nobody filled
    // reads as empty.
    TDateTime FDate = 0;
    TDateTime FReportDateFrom = 0;
    TDateTime FReportDateTo = 0;
    QString FNo;
    int FInvoiceCount = 0;
    int FCanceledRecepitCount = 0;
    int FCanceledInvoiceCount = 0;
    Currency FCanceledRecepitValue;
    int FReceiptCount = 0;
    Currency FCanceledInvoiceValue;
    Currency FReceiptSale;
    Currency FInvoiceSale;
    Currency FReceiptTax;
    Currency FInvoiceTax;
    std::unique_ptr<TTotalizers> FTotalizers;
};

} // namespace velmora
