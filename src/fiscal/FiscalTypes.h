// Enumerations, records, callbacks, tables and errors shared by the facade,
// the driver base and every printer driver.
#pragma once

#include "support/Numbers.h"   // Currency, TDateTime, TruncDecimals(Digits, Value)

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <stdexcept>

namespace velmora {

// Printer protocol; one driver class each. Order and values are fixed
// (EnumProtocols lists the ordinal as the entry name).
enum TFiscalProtocol { fpThermal, fpPosnet, fpNovitusXML, fpElzab, fpFarex, fpEmar };
inline constexpr int FiscalProtocolCount = 6;

// Form of payment of one payment line; Thermal sends the ordinal itself.
enum TPaymentMethod { pmCash, pmCard, pmCheque, pmVoucher, pmCredit, pmTransfer, pmAccount, pmForeign };

// Kind of a non-fiscal report requested through Report.
enum TReportKind { rkDelayedTransactions, rkCashier, rkPayments, rkShift, rkCheckoutCashier, rkCounters };

// One product line or one returnable-container line (Value is 0 for containers).
struct TContainer {
    QString Name;
    double Qty = 0;
    double Price = 0;
    double Value = 0;
    bool operator==(const TContainer &) const = default;
};

// One payment line.
struct TPayment {
    QString Name;
    TPaymentMethod Method = pmCash;
    double Value = 0;
};

// The discount of the whole document.
struct TDiscount {
    QString Name;
    Currency Value;
    bool Given() const { return !Name.isEmpty() && Value.Value != 0; }
    void Clear() { Name.clear(); Value = Currency{}; }
};
using PDiscount = TDiscount *;

// One log line. May be called on the connecting worker thread.
using TLogCallback = std::function<void(const QString &Text)>;
// An error text in; true = handled, the operation goes on; false = raise.
using TOnError = std::function<bool(const QString &Err)>;

// Display names indexed by TFiscalProtocol.
extern const QString ProtocolNames[FiscalProtocolCount];
// Tax-rate letters; index i belongs to entry i of TaxRates.
extern const QString TaxLetters[7];

// Value with exactly Digits decimals, at least one integer digit, no grouping,
// '.' as separator whatever the locale; halves rounded away from zero.
// FormatDecimal(2, 4.5) = "4.50", FormatDecimal(2, 1.005) = "1.01".
QString FormatDecimal(int Digits, double Value);

// Text as every driver hands it to a printer (the driver base's CleanText):
// reduced to ASCII, then only letters, digits, space, TAB, LF, CR, "-", "."
// and "_" kept; with Truncate and a RowSize of 0 or more, cut to RowSize
// characters and stripped of blanks and control characters at both ends.
// CleanPrinterText("Żółw *1*", true, 30) = "Zolw 1".
QString CleanPrinterText(const QString &Text, bool Truncate, int RowSize);

// Errors travel as exceptions carrying the message text (UTF-8 in what()).
class EFiscalError : public std::runtime_error {
public:
    explicit EFiscalError(const QString &Message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// A document's close was sent but its confirmation never came, and the
// printer could not be asked for its last number either: it may or may not
// have printed. Never reported as printed, and never as a plain failure that
// would have the document printed again without a look at the printer's
// counter first.
class EOutcomeUnknown : public EFiscalError {
public:
    using EFiscalError::EFiscalError;
};

// How a printer's last document number moved between a reading before a
// document and one after it. Only a counter that went forward proves a
// print: one that reads lower (a printer that lost or reset its memory), a
// number that is not a number, or none at all proves nothing.
enum TCounterMove {
    cmForward,     // After is a higher number than Before
    cmUnchanged,   // the same number
    cmUnsettled    // lower, missing or not comparable
};
// CounterMove("56", "57") = cmForward, ("56", "56") = cmUnchanged,
// ("56", "2"), ("", "57"), ("56", "") = cmUnsettled. Leading zeros and white
// space do not count; texts that are not decimal numbers compare equal or
// are unsettled.
TCounterMove CounterMove(const QString &Before, const QString &After);

// How long a printer may take to answer, per connection (the facade hands it
// to its driver, the driver to its link). A phase's budget is its passes
// times Pause, on the clock: every reply of a command is waited for until
// that deadline, however long one read of the link may block — 12 s a
// command (Polls), 1.5 s while connecting (ConnectPolls), 4.5 s while a
// document closes (ClosePolls), with the defaults. Pause: milliseconds
// between two reading passes.
struct TWaitBudget {
    int Polls = 240;
    int ConnectPolls = 30;
    int ClosePolls = 90;
    int Pause = 50;
};

// What a utility command (a report, the drawer) came to: Done — the printer
// answered that it carried it out; Sent — it went out and the printer's
// answer is not read (Posnet's daily report waits for the operator to
// confirm the date on the printer); NotConnected — nothing went out.
enum TUtilityResult { urDone, urSent, urNotConnected };

// An operation the driver does not supply.
class EAbstractError : public EFiscalError {
public:
    explicit EAbstractError(const char *Operation = nullptr);
};


} // namespace velmora
