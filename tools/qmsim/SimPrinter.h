#pragma once
// The printer model behind every protocol of the virtual printer: what a fiscal
// printer keeps between commands (rates, open document, counters, cash, daily
// records, clock). Protocols translate their commands into these calls and map
// the returned SimError to their own error codes.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace qmsim {

// Amounts are whole grosze; quantities keep the printer's three decimals.
using Grosze = int64_t;

enum class SimError {
    None,
    InTransaction,        // a document is already open
    NotInTransaction,     // the command needs an open document
    InactiveRate,         // a line names a rate that is not programmed
    BadLineValue,         // value differs from quantity x price
    BadName,              // empty or over-long name
    TotalMismatch,        // the total sent at the close differs from the printer's
    PaymentTooLow,        // payments do not cover the total
    CashTooLow,           // pay-out over the cash in the drawer
    BadAmount,            // negative or malformed amount
    BadTaxNumber,         // buyer tax number refused
    NoLines,              // close of a document without lines
    BadDate,              // clock or report dates out of order
    Injected,             // fault injection: the protocol supplies the code
};

enum class SimDocKind { None, Receipt, Invoice };

struct SimRate {
    QChar letter;
    bool active = false;
    bool exempt = false;      // programmed but tax-free
    int hundredths = 0;       // 2300 for 23.00 %
    QString Text() const;     // "23.00", "zw", "--"
};

struct SimLine {
    QString name;
    double qty = 0;
    Grosze price = 0;
    Grosze value = 0;
    QChar letter;
    bool storno = false;
};

struct SimPayment {
    int method = 0;           // protocol's own payment form code
    QString name;
    Grosze value = 0;
};

struct SimContainer {
    bool returned = false;    // false: issued (deposit taken), true: returned
    double qty = 0;
    Grosze price = 0;
};

struct SimDocument {
    SimDocKind kind = SimDocKind::None;
    int number = 0;
    QString taxNo;
    QString symbol;
    QString customer;
    QString cashier;
    QString checkout;
    QList<SimLine> lines;
    QList<SimPayment> payments;
    QList<SimContainer> containers;
    Grosze discount = 0;      // positive: discount, negative: markup
    QStringList footer;
    Grosze total = 0;
    Grosze change = 0;
    QDateTime closed;
};

struct SimDailyRecord {
    int number = 0;
    QDateTime date;
    int receipts = 0;
    int cancelled = 0;
    Grosze cancelledValue = 0;
    std::array<Grosze, 7> sales{};   // per tax letter A..G
    // The invoice share of the counts and sales above (receipts = all - invoices).
    int invoices = 0;
    int cancelledInvoices = 0;
    Grosze cancelledInvoiceValue = 0;
    std::array<Grosze, 7> invoiceSales{};
};

class SimPrinter {
public:
    SimPrinter();

    // Settings of the model
    QString version = QStringLiteral("QMSIM Thermal 1.0");
    std::array<SimRate, 7> rates;
    QStringList header{QStringLiteral("SKLEP TESTOWY"), QStringLiteral("ul. Próbna 1")};

    // State
    SimDocument doc;                  // the open document (kind None when idle)
    int receiptNumber = 0;            // last closed receipt
    int invoiceNumber = 0;
    SimDocKind lastKind = SimDocKind::None;   // the last closed document, of either kind
    int lastNumber = 0;
    int printouts = 0;                // every printout, fiscal or not, where a protocol counts them
    Grosze cash = 0;                  // in the drawer
    QList<SimDailyRecord> dailyRecords;
    std::array<Grosze, 7> daySales{};
    int dayReceipts = 0;
    int dayCancelled = 0;
    Grosze dayCancelledValue = 0;
    int dayInvoices = 0;                          // invoice share of the day's counts
    int dayCancelledInvoices = 0;
    Grosze dayCancelledInvoiceValue = 0;
    std::array<Grosze, 7> dayInvoiceSales{};
    qint64 clockOffsetSecs = 0;
    int drawerOpened = 0;
    QString cashier;
    QString checkout;
    QList<SimDocument> printed;       // every closed document, oldest first
    // Told of every fiscal close the moment it happens, before any footer.
    std::function<void(const SimDocument &)> onClosed;

    bool InTransaction() const { return doc.kind != SimDocKind::None; }
    QDateTime Now() const;
    void SetClock(const QDateTime &when);
    int RateIndex(QChar letter) const;           // -1 when not a letter A..G
    int RateIndexByValue(int hundredths) const;  // first active rate with that value, -1 if none

    SimError Begin(SimDocKind kind, const QString &taxNo = {});
    SimError AddLine(const SimLine &line);
    SimError AddContainer(const SimContainer &c);
    SimError AddDiscount(Grosze amount);         // negative for a markup
    SimError AddPayment(const SimPayment &p);
    // Closes the open document; totalSent is what the host says the total is
    // (nullopt when the protocol sends none). Fills *closed on success.
    SimError Close(std::optional<Grosze> totalSent, SimDocument *closed = nullptr);
    void Cancel();
    SimError DailyReport();
    SimError PayIn(Grosze amount);
    SimError PayOut(Grosze amount);

    Grosze DocumentTotal() const;                 // lines - storno - discount + containers
    std::array<Grosze, 7> TotalsByLetter(const SimDocument &d) const;

    // What a printer keeps while switched off (--state): document numbers
    // (the last document's too, which the last-number queries answer), cash,
    // the day's totals. Not the open document nor the daily records.
    QJsonObject Counters() const;
    void RestoreCounters(const QJsonObject &o);

    // A printed document as paper would show it, and as a JSON record.
    QString Render(const SimDocument &d) const;
    QJsonObject ToJson(const SimDocument &d) const;
    QString RenderDailyReport(const SimDailyRecord &r) const;
};

QString FormatGrosze(Grosze v);                   // "12.30", "-0.05"
std::optional<Grosze> ParseGrosze(QString text);  // "12.30", "12,3", "12"

} // namespace qmsim
