// The Thermal wire: frame bytes, check value, reply cutting, the printer's
// error catalogue and the reply fields the operations read. Everything here is
// pure; the exchange itself is TvlThermalPrinter::Transact/SendCommand
// (ThermalWire.cpp).
#pragma once

#include "fiscal/FiscalTypes.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

class TFiscalDailyReport;

// ---- frame ----
inline constexpr char ThermalESC = 0x1B;
// ESC 'P' Command ESC '\'.
QByteArray ThermalFrame(const QByteArray &Command);
// Starts with ESC 'P' and holds ESC '\' after its first byte.
bool ThermalReplyComplete(const QByteArray &Reply);
// Drops bytes in front of the first ESC 'P' (line noise, a stale tail), so
// the frame behind them can complete.
QByteArray ThermalSkipNoise(const QByteArray &Reply);
// The data of a reply: ESC 'P' and the 3 bytes after it ("1#X", "10#")
// and the closing ESC '\' removed; Prefix := text before the first '#'.
QByteArray ThermalCutReply(const QByteArray &Reply, QString &Prefix);

// ---- check value: 0xFF XOR every byte of the command ----
quint8 ThermalXor(const QByteArray &Data);
QByteArray ThermalChecksum(const QByteArray &Data);   // two uppercase hex digits
QByteArray EmarChecksum(const QByteArray &Data);      // no leading zero

// ---- errors ----
// Code -> "(code) text", 144 entries, filled once.
const std::map<int, QString> &ThermalErrorTexts();
// The codes whose catalogue text is reported; others are "Niewykryty kod błędu.".
bool ThermalErrorLookedUp(int Code);
// "1037: (1037) Brak papieru", "10: ", "254: Niewykryty kod błędu.".
QString ThermalErrorMessage(int Code);
// First ';' field of a "23#s" reply as a decimal integer, -1 when it is none.
int ThermalParseErrorCode(const QString &Reply);

// Fields sent unfiltered (tax number, symbol, footer and header lines,
// display text) must not break or forge a frame: control bytes (ESC among
// them) and the header terminator 0xFF (U+02D9 in Windows-1250) are dropped.
QString ThermalSafeText(const QString &Text);
// A field that CleanText made safe may still hold TAB, LF or CR, which would
// end a CR-terminated field early: single-line fields go without them.
QString ThermalLine(const QString &Text);

// ---- reply fields ----
// Rates A..G of a "23#s" reply, normalised ("08.00" -> "8.00", "5" -> "5.00").
QStringList ThermalParseTaxRates(const QString &Reply);
// Field 16 after the first '/' of a "23#s" reply; none with fewer fields.
std::optional<QString> ThermalCashField(const QString &Reply);
// Receipt number of a "50#s" reply.
QString ThermalReceiptId(const QString &Reply);
// Second ';' field between the first character and the first '#' is "1".
bool ThermalInTransaction(const QString &Reply);
// A "27#s" daily record ("X<yyyy;mm;dd;hh;nn;ss;receipts;cancelled;;value>/<A>/../<G>/").
std::unique_ptr<TFiscalDailyReport> ThermalParseDailyRecord(const QString &Record,
                                                            const QStringList &TaxRates);
// Decimal text with '.' or ','; EFiscalError when it is no number.
double ThermalParseAmount(const QString &Text);

// ---- commands built from document state ----
// Payment form code of "$b", indexed by TPaymentMethod.
QString ThermalPaymentCode(TPaymentMethod Method);
// Report code of "$w", indexed by TReportKind.
QString ThermalReportCode(TReportKind Kind);
// The version marks a printer whose receipt close counts all payments.
bool ThermalFullPaymentVersion(const QString &Version);
// "Y;M;D;Y;M;D;0#o" with years counted from 2000.
QString ThermalPeriodicalReportHead(const QDate &From, const QDate &To);

struct TThermalCloseData {
    int Checkout = 0;
    QString CashierField;                 // the "NIP: ..." fallback or the cashier
    QList<TPayment> Payments;
    QList<TContainer> OutContainers;      // issued
    QList<TContainer> InContainers;       // returned
    double DocumentTotal = 0;
    double CashTotal = 0;
    double PaymentsTotal = 0;
    double ChangeTotal = 0;
    bool Full = false;                    // full-payment printer
    bool First = true;                    // first attempt
};
// The "$y" receipt close command.
QString ThermalCloseCommand(const TThermalCloseData &Data);

} // namespace velmora
