/*
 * Drives an Elzab fiscal printer through the maker's driver library: the constructor loads it and
 * resolves every export, and the destructor disconnects, clears them and unloads it. Each library
 * call's result code goes through CheckResult, which logs it and, on failure, concludes the
 * document as refused and cancels it, or for code 20 attempts one reconnection. Connect opens a
 * LAN or COM link, cancels any receipt left open and reads the tax rates; Disconnect closes the
 * link, logging failures only. A document is begun by erasing the library's payments and lines,
 * filled by items and payments, and closed by CloseDocument, which returns the printer's receipt
 * number.
 */
#include "drivers/ElzabPrinter.h"

#include "fiscal/Fiscalizer.h"
#include "support/Text.h"

#include <QDateTime>
#include <cmath>

namespace velmora {

namespace {

const QString kReadHeaderRefused = QStringLiteral("Drukarka nie pozwala na odczyt nagłówka");
// Baud rate, used only by the COM link.
constexpr uint32_t kSpeed = 9600;
// Passed to both the LAN and COM initialisation calls.
constexpr uint32_t kTimeout = 5;
// Used when the text after the colon in a network port is missing or is not a number.
constexpr uint32_t kDefaultIPPort = 1001;
constexpr uint32_t kLinesNr = 12;            // "pFillLines": the document symbol line
constexpr uint32_t kQtyHundredths = 2;       // quantities go in hundredths,
constexpr uint32_t kQtyThousandths = 3;      // or in thousandths when they have a third decimal
// ReadVersion treats this device name like an empty one and asks for the device type instead.
const QString kOtherDevice = QStringLiteral("INNE URZADZENIE");

// Rate numbers a network-connected printer uses: its rates cannot be read.
uint32_t NetworkRateNo(double PTU)
{
    // The rate is compared as its two-decimal text: a PTU of 23 gives "23.00" and number 1, a PTU
    // of 7 gives "7.00" and falls through to 5.
    const QString rate = FormatDecimal(2, PTU);
    if (rate == QLatin1String("23.00"))
        return 1;
    if (rate == QLatin1String("8.00"))
        return 2;
    if (rate == QLatin1String("5.00"))
        return 3;
    if (rate == QLatin1String("0.00"))
        return 4;
    return 5;
}

// Reads one trimmed integer field for ReadPrinterDate, so a short or garbled clock answer throws
// instead of giving a date built from zeros.
int WholeNumber(const QStringList &Parts, int Index)
{
    bool ok = false;
    // When Index is past the end, ok stays false, so a missing field takes the same throw as a
    // non-numeric one.
    const int v = Index < Parts.size() ? Parts.at(Index).trimmed().toInt(&ok) : 0;
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value")
                                .arg(Index < Parts.size() ? Parts.at(Index) : QString())
                                .toStdString());
    return v;
}

// Counts the calls running on one counter for as long as it lives.
struct TDepth {
    // The decrement sits in the destructor, so the count also drops when an exception leaves the
    // scope; fReconnects and fConnectDepth therefore count only calls still running.
    explicit TDepth(int &Counter) : fCounter(Counter) { ++fCounter; }
    ~TDepth() { --fCounter; }
    int &fCounter;
};

} // namespace

// Exports are resolved only when Load succeeds; otherwise they stay unresolved and LibraryLoaded
// reports false.
TvlElzabPrinter::TvlElzabPrinter(TLogCallback LoadLog)
{
    // The load callback is also kept as the driver's log callback.
    fOnLog = LoadLog;
    if (fLibrary.Load(LoadLog))
        ResolveExports();
}

TvlElzabPrinter::~TvlElzabPrinter()
{
    // Nothing was resolved when loading failed, so there is nothing to close or clear.
    if (fLibrary.Loaded()) {
        try {
            // A destructor must not throw, so a failure while disconnecting is only logged.
            Disconnect();
        } catch (const std::exception &e) {
            DoLog(QString::fromUtf8(e.what()));
        }
        // Exports are cleared before Unload, never after it.
        ClearExports();
        fLibrary.Unload();
    }
}

void TvlElzabPrinter::ResolveExports()
{
// QM_ELZAB_EXPORTS expands the given macro once per export, so every f<Name> field the header
// declares with the same list gets Resolve.
#define QM_ELZAB_RESOLVE(Name, Export, Result, Args) f##Name.Resolve();
    QM_ELZAB_EXPORTS(QM_ELZAB_RESOLVE)
#undef QM_ELZAB_RESOLVE
}

void TvlElzabPrinter::ClearExports()
{
// Same expansion as ResolveExports, with Clear for every export field.
#define QM_ELZAB_CLEAR(Name, Export, Result, Args) f##Name.Clear();
    QM_ELZAB_EXPORTS(QM_ELZAB_CLEAR)
#undef QM_ELZAB_CLEAR
}

QString TvlElzabPrinter::ErrorMessage(uint32_t Code)
{
    // The zeroed buffer keeps the text empty when the library writes nothing for the code.
    char buffer[ElzabTextBuffer] = {};
    fpErrMessage(Code, buffer);
    return FromAnsiBuffer(buffer, sizeof buffer);
}

// Code 0 is logged as OK and nothing else happens.
void TvlElzabPrinter::CheckResult(const QString &Name, uint32_t Code)
{
    if (Code == 0) {
        DoLog(Name + QStringLiteral(" - OK"));
        return;
    }
    QString text = ErrorMessage(Code);
    DoLog(Name + QStringLiteral(" - ") + text);
    // A code the library has no text for is still a step that did not
    // happen: left unreported, a refused close would look printed with the
    // number of the receipt before it.
    if (text.trimmed().isEmpty())
        text = UnknownErrorText(Code);

    // Any failure other than 20 is concluded as refused with its code and text, with
    // CancelDocument as the step to run.
    if (Code != CodeReconnect) {
        Conclude(TCommandReply::Refused(int(Code), text), [this] { CancelDocument(); });
        return;
    }
    // The library lost the printer. One new connection; the step itself did
    // not happen (or, for a close, only the printer's counter can tell).
    if (fReconnects < MaxReconnects) {
        TDepth depth(fReconnects);
        // Saved and restored so the calls made while reconnecting do not replace the state of the
        // interrupted document.
        const TDocumentState state = fDocumentState;
        try {
            Disconnect();
            // A failed Connect leaves the link marked lost rather than throwing.
            SetLinkLost(!Connect());
        } catch (const std::exception &e) {
            SetLinkLost(true);
            DoLog(Name + QStringLiteral(" - ") + QString::fromUtf8(e.what()));
        }
        fDocumentState = state;
    }
    // While connecting the caller reports the failure itself (Connect
    // gives false).
    if (fConnectDepth > 0)
        return;
    // A silent reply carries the text without a cancel step, since the step never reached the
    // printer.
    Conclude(TCommandReply::Silent(text), {});
}

QString TvlElzabPrinter::UnknownErrorText(uint32_t Code)
{
    return QStringLiteral("Błąd biblioteki drukarki Elzab: kod %1").arg(Code);
}

bool TvlElzabPrinter::Connect()
{
    DoLog(QStringLiteral("Port: ") + fPort);
    // An existing connection is kept; only the port is logged.
    if (fConnected)
        return true;
    // CheckResult reads this counter to let Connect report its own failures.
    TDepth depth(fConnectDepth);

    char version[ElzabTextBuffer] = {};
    fpDllVersion(version);
    fClearDebugMode();

    uint32_t code = 0;
    QString name;
    if (Network()) {
        // For "host:2000" the address is "host" and the port 2000; with no colon indexOf gives -1,
        // left(-1) keeps the whole text and the port falls back to kDefaultIPPort.
        const qsizetype colon = fPort.indexOf(QLatin1Char(':'));
        bool ok = false;
        uint32_t ipPort = fPort.mid(colon + 1).trimmed().toUInt(&ok);
        if (!ok)
            ipPort = kDefaultIPPort;
        const QByteArray address = ToAnsi(fPort.left(colon));
        name = QStringLiteral("fCommunicationLANInit");
        code = fCommunicationLANInit(address.constData(), ipPort, kTimeout);
    } else {
        bool ok = false;
        // The port number follows the first three characters, so "COM3" gives 3; a non-number
        // gives 0.
        uint32_t portNo = fPort.mid(3).trimmed().toUInt(&ok);
        if (!ok)
            portNo = 0;
        name = QStringLiteral("fCommunicationCOMInit");
        code = fCommunicationCOMInit(portNo, kSpeed, kTimeout);
    }
    // The failure is reported through CheckResult and fConnected stays false.
    if (code != 0) {
        CheckResult(name, code);
        return false;
    }

    // A receipt left open is cancelled; a refusal here is swallowed so it cannot stop the
    // connection.
    try {
        CheckResult(QStringLiteral("fReceiptCancel"), fReceiptCancel());
    } catch (...) {
    }

    // Set before the rates are read, so a reconnection's Disconnect from inside ReadTaxRates does
    // close the link rather than return early.
    fConnected = true;
    try {
        ReadTaxRates();
    } catch (...) {
        return false;
    }
    return true;
}

void TvlElzabPrinter::Disconnect()
{
    // Calling it twice does nothing the second time.
    if (!fConnected)
        return;
    // Cleared first, so a Disconnect reached again through CheckResult's reconnection returns at
    // once.
    fConnected = false;
    // The facade disconnects after every receipt: a link that does not close
    // cleanly is logged, it does not make a printed receipt a failed one.
    auto close = [this](const QString &Name, const auto &Call) {
        try {
            CheckResult(Name, Call());
        } catch (const std::exception &e) {
            DoLog(Name + QStringLiteral(" - ") + QString::fromUtf8(e.what()));
        }
    };
    // Communication is ended before the port is closed.
    close(QStringLiteral("fCommunicationEnd"), fCommunicationEnd);
    close(QStringLiteral("fClosePort"), fClosePort);
}

void TvlElzabPrinter::ReadTaxRates()
{
    // Cleared first, so a throw below leaves no stale rates for AddProduct to match.
    fTaxRates.clear();
    uint32_t rates[8] = {};   // Ile, A .. G
    // Network printers are not asked; their items get numbers from NetworkRateNo instead.
    if (!Network()) {
        CheckResult(QStringLiteral("fReadVAT"),
                    fReadVAT(&rates[0], &rates[1], &rates[2], &rates[3], &rates[4], &rates[5],
                             &rates[6], &rates[7]));
        uint64_t sum = 0;
        for (uint32_t v : rates)
            sum += v;
        // An all-zero answer is taken as unreadable rates.
        if (sum == 0)
            throw EFiscalError(QStringLiteral("can't read TaxRates"));
    }
    // Only slots A to G are kept, so a rate's list position plus one is the rate number AddProduct
    // sends.
    for (int i = 1; i <= 7; ++i)
        fTaxRates.append(FormatDecimal(2, double(rates[i] / 100)));
}

QString TvlElzabPrinter::ReadVersion()
{
    char name[ElzabTextBuffer] = {};
    fpDeviceName(name);
    const QString text = FromAnsiBuffer(name, sizeof name);
    DoLog(QStringLiteral("Name ") + text);
    fVersion = text;
    // An empty name or the generic device name leads to the device type query, with the program
    // number appended when above zero.
    if (text.isEmpty() || text == kOtherDevice) {
        uint8_t device = 0;
        uint32_t program = 0;
        CheckResult(QStringLiteral("fDeviceType"), fDeviceType(&device, &program));
        fVersion = ElzabDeviceName(device);
        if (program > 0)
            fVersion += QLatin1Char(' ') + QString::number(program);
        DoLog(fVersion);
    }
    // The base class runs after fVersion is set.
    TvlFiscalPrinter::ReadVersion();
    return fVersion;
}

QByteArray TvlElzabPrinter::Checksum(const QByteArray &)
{
    return {};
}

bool TvlElzabPrinter::IsConnected()
{
    return fConnected;
}

void TvlElzabPrinter::WritePrinterDate(TDateTime Value)
{
    // Only hour and minute reach the printer; the date and seconds of Value are dropped.
    const QTime time = FromTDateTime(Value).time();
    CheckResult(QStringLiteral("fChangeTime"), fChangeTime(uint32_t(time.hour()), uint32_t(time.minute())));
}

TDateTime TvlElzabPrinter::ReadPrinterDate()
{
    char buffer[ElzabTextBuffer] = {};
    CheckResult(QStringLiteral("fpReadClock"), fpReadClock(buffer));
    QString text = FromAnsiBuffer(buffer, sizeof buffer);
    // Dots, colons and semicolons all become separators, giving six numbers: year after 2000,
    // month, day, hour, minute, second.
    text.replace(QLatin1Char('.'), QLatin1Char(';')).replace(QLatin1Char(':'), QLatin1Char(';'));
    const QStringList parts = text.split(QLatin1Char(';'));
    const QDate date(2000 + WholeNumber(parts, 0), WholeNumber(parts, 1), WholeNumber(parts, 2));
    const QTime time(WholeNumber(parts, 3), WholeNumber(parts, 4), WholeNumber(parts, 5));
    // Numbers that parse but make no valid date or time throw too.
    if (!date.isValid() || !time.isValid())
        throw EConvertError(("Invalid argument to date encode: " + text).toStdString());
    return ToTDateTime(QDateTime(date, time));
}

bool TvlElzabPrinter::IsInTransaction()
{
    return false;
}

QString TvlElzabPrinter::SendCommand(const QString &, bool)
{
    return {};
}

QString TvlElzabPrinter::GetReceiptID()
{
    // The base step runs first; the number returned is the printer's last receipt number as
    // decimal text.
    TvlFiscalPrinter::GetReceiptID();
    uint32_t number = 0;
    CheckResult(QStringLiteral("fReceiptNumber"), fReceiptNumber(&number));
    return QString::number(number);
}

void TvlElzabPrinter::CashierLogIn(int Checkout, const QString &Name)
{
    // A login under the current cashier's name, ignoring case, is skipped.
    if (QString::compare(Name, fCashier, Qt::CaseInsensitive) != 0)
        TvlFiscalPrinter::CashierLogIn(Checkout, Name);
}

void TvlElzabPrinter::CashierLogOut(int Checkout, const QString &Name)
{
    TvlFiscalPrinter::CashierLogOut(Checkout, Name);
}

void TvlElzabPrinter::CashierReport(const QString &, bool)
{
}

void TvlElzabPrinter::Barcode(const QString &Text)
{
    // Passed as zero remaining lines.
    constexpr uint32_t remainingLines = 0;
    const QByteArray text = ToAnsi(Text);
    CheckResult(QStringLiteral("ffillAdditionalReceiptBarcode"),
                ffillAdditionalReceiptBarcode(text.constData(), remainingLines));
}

void TvlElzabPrinter::DailyReport()
{
    CheckResult(QStringLiteral("fDailyReport"), fDailyReport(0));
}

std::unique_ptr<TFiscalDailyReport> TvlElzabPrinter::GetLastDailyReportRecord()
{
    TElzabDailyRecord *record = nullptr;
    fpReadDailyFromFM(0, &record);
    // No record from the library gives no report; otherwise only its Number is copied.
    if (!record)
        return nullptr;
    auto report = std::make_unique<TFiscalDailyReport>();
    report->SetNo(QString::number(record->Number));
    return report;
}

void TvlElzabPrinter::MonthlyReport(int Y, int M)
{
    // Y and M go unchanged after the leading argument 1.
    CheckResult(QStringLiteral("fMonthlyReport"), fMonthlyReport(1, uint32_t(Y), uint32_t(M)));
}

void TvlElzabPrinter::PeriodicalReport(TDateTime dateStart, TDateTime dateEnd)
{
    // Only the calendar dates of both times are sent.
    const QDate from = FromTDateTime(dateStart).date();
    const QDate to = FromTDateTime(dateEnd).date();
    CheckResult(QStringLiteral("fPeriodReport"),
                fPeriodReport(1, uint32_t(from.year()), uint32_t(from.month()), uint32_t(from.day()),
                              uint32_t(to.year()), uint32_t(to.month()), uint32_t(to.day())));
}

void TvlElzabPrinter::OpenDrawer()
{
    CheckResult(QStringLiteral("fOpenDrawer"), fOpenDrawer(0));
}

void TvlElzabPrinter::Display(const QStringList &)
{
}

void TvlElzabPrinter::PayIn(double)
{
}

void TvlElzabPrinter::PayOut(double)
{
}

double TvlElzabPrinter::ReadCash()
{
    char buffer[ElzabTextBuffer] = {};
    CheckResult(QStringLiteral("fpReadTotal"), fpReadTotal(buffer));
    // The library's total text is parsed as a floating-point number.
    return ParseFloat(FromAnsiBuffer(buffer, sizeof buffer));
}

void TvlElzabPrinter::SetHeader(const QStringList &Lines)
{
    for (int i = 0; i < Lines.size(); ++i) {
        // Line numbers start at 0 in the order given.
        const QByteArray line = ToAnsi(CleanText(Lines.at(i), true));
        fWriteHeaderLine(uint32_t(i), 0, line.constData(), 0);
    }
}

QString TvlElzabPrinter::ReadHeader()
{
    return kReadHeaderRefused;
}

void TvlElzabPrinter::Discount(double Value, const QString &)
{
    // The leading 1 marks a discount and 0 a markup; 2.50 goes as 250.
    CheckResult(QStringLiteral("fDiscountOrSurcharge"), fDiscountOrSurcharge(1, uint32_t(ToHundredths(Value))));
}

void TvlElzabPrinter::Markup(double Value, const QString &)
{
    CheckResult(QStringLiteral("fDiscountOrSurcharge"), fDiscountOrSurcharge(0, uint32_t(ToHundredths(Value))));
}

void TvlElzabPrinter::BeginReceipt(const QString &TaxNo, bool Pharmaceutical)
{
    // Any leftover receipt is cancelled and the library's payments and lines erased before the new
    // receipt begins.
    TvlFiscalPrinter::BeginReceipt(TaxNo, Pharmaceutical);
    try {
        CheckResult(QStringLiteral("fReceiptCancel"), fReceiptCancel());
    } catch (...) {
    }
    CheckResult(QStringLiteral("fErasePayments"), fErasePayments());
    CheckResult(QStringLiteral("fEraseLines"), fEraseLines());
    CheckResult(QStringLiteral("fReceiptBegin"), fReceiptBegin());
}

void TvlElzabPrinter::CancelDocument()
{
    // The result is not passed to CheckResult, which itself hands CancelDocument to Conclude on
    // failure; checking here would go round again on a failing cancel.
    fReceiptCancel();
}

void TvlElzabPrinter::CancelReceipt()
{
    CancelDocument();
}

void TvlElzabPrinter::CancelInvoice()
{
    CancelDocument();
}

QString TvlElzabPrinter::CloseDocument(const QString &Symbol)
{
    uint32_t freeLines = 0;
    const QByteArray symbol = ToAnsi(Symbol);
    // Fills the document symbol line before the purchaser tax number and the end.
    CheckResult(QStringLiteral("fpFillLines"), fpFillLines(kLinesNr, symbol.constData(), &freeLines));
    // The purchaser number is sent only when the document has one.
    if (!fTaxNo.isEmpty()) {
        const QByteArray nip = ToAnsi(fTaxNo);
        CheckResult(QStringLiteral("fpReceiptPurchaserNIP"), fpReceiptPurchaserNIP(nip.constData()));
    }
    BeginClose();
    // DocumentAccepted runs only when this CheckResult returns, and the number read afterwards is
    // the closed document's.
    CheckResult(QStringLiteral("fReceiptEnd"), fReceiptEnd(0));
    DocumentAccepted();
    return GetReceiptID();
}

QString TvlElzabPrinter::CloseReceipt(const QString &Symbol, double)
{
    return CloseDocument(Symbol);
}

QString TvlElzabPrinter::CloseInvoice(const QString &Symbol, double)
{
    return CloseDocument(Symbol);
}

void TvlElzabPrinter::BeginInvoice(const QString &Symbol, const QString &TaxNo, const QString &,
                                   const QString &Customer, TDateTime, TDateTime)
{
    // The close sends the document's tax number: this invoice's, never the
    // one a receipt before it on the same connection left behind.
    fInvoice = true;
    ClearDocument();
    // Set after ClearDocument, so the clearing cannot wipe it.
    fTaxNo = TaxNo;
    try {
        CheckResult(QStringLiteral("fReceiptCancel"), fReceiptCancel());
    } catch (...) {
    }
    CheckResult(QStringLiteral("fErasePayments"), fErasePayments());
    CheckResult(QStringLiteral("fEraseLines"), fEraseLines());
    const QByteArray symbol = ToAnsi(Symbol);
    const QByteArray customer = ToAnsi(CleanText(Customer, true));
    const QByteArray taxNo = ToAnsi(TaxNo);
    CheckResult(QStringLiteral("fpInvoiceBegin"),
                fpInvoiceBegin(symbol.constData(), customer.constData(), "", "", "", "", "", taxNo.constData()));
}

void TvlElzabPrinter::SendItem(bool Storno, const QString &Name, uint32_t RateNo, double Qty,
                               const QString &QtyUnit, double Price)
{
    const QByteArray name = ToAnsi(Name);
    const QByteArray unit = ToAnsi(QtyUnit);
    // 0.375 kg goes as 375 with three decimals; 1.5 still as 150 with two.
    const int64_t thousandths = ToThousandths(Qty);
    // 0.375 kg gives 375 thousandths, not a multiple of 10; 1.5 gives 1500, which is, so it goes
    // as 150 hundredths.
    const bool fine = thousandths % 10 != 0;
    const uint32_t qty = uint32_t(fine ? thousandths : ToHundredths(Qty));
    uint32_t value = 0;
    CheckResult(QStringLiteral("fpReceiptItem"),
                fpReceiptItem(Storno ? 0 : 1, name.constData(), RateNo, 0, qty,
                              fine ? kQtyThousandths : kQtyHundredths, unit.constData(),
                              uint32_t(ToHundredths(Price)), &value));
}

void TvlElzabPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                 double Price, double Value, const QString &Desc, const QString &PLU,
                                 double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    const QString name = CleanText(Name, true);
    uint32_t rateNo = 0;
    if (Network()) {
        rateNo = NetworkRateNo(PTU);
    } else {
        const QString rate = FormatDecimal(2, PTU);
        // A miss re-reads the rates once before the item is refused; with rates read, "8.00" in
        // the second slot gives number 2.
        qsizetype index = fTaxRates.indexOf(rate);
        if (index < 0) {
            ReadTaxRates();
            index = fTaxRates.indexOf(rate);
        }
        if (index < 0)
            throw EFiscalError(QStringLiteral("Invalid tax rate"));
        rateNo = uint32_t(index + 1);
    }
    SendItem(Storno, name, rateNo, Qty, QtyUnit, Price);
}

void TvlElzabPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, char PTU,
                                 double Price, double Value, const QString &Desc, const QString &PLU,
                                 double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    const QChar letter = QChar::fromLatin1(PTU).toUpper();
    // Letters map from 1 upward, so 'b' becomes 'B' and 2; any other character gives 0.
    const uint32_t rateNo = letter >= QLatin1Char('A') && letter <= QLatin1Char('Z')
        ? uint32_t(letter.unicode() - 'A' + 1) : 0;
    SendItem(Storno, CleanText(Name, true), rateNo, Qty, QtyUnit, Price);
}

void TvlElzabPrinter::StornoProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                    double Price, double Value, const QString &Desc, const QString &PLU,
                                    double Charge)
{
    TvlFiscalPrinter::StornoProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge);
    AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, true);
}

void TvlElzabPrinter::AddContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::AddContainer(Name, Qty, Price);
    CheckResult(QStringLiteral("fPackageItem"),
                fPackageItem(Qty > 0 ? 0 : 1, 0, uint16_t(std::trunc(std::fabs(Qty))),
                             uint32_t(ToHundredths(Price))));
}

void TvlElzabPrinter::StornoContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::StornoContainer(Name, Qty, Price);
    CheckResult(QStringLiteral("fPackageItem"),
                fPackageItem(Qty > 0 ? 2 : 3, 0, uint16_t(std::trunc(std::fabs(Qty))),
                             uint32_t(ToHundredths(Price))));
}

void TvlElzabPrinter::AddPayment(TPaymentMethod Method, const QString &Name, double Value, double Rate)
{
    // Taken before the base call adds this payment, so with two payments already held it is 3.
    const uint32_t paymentNo = uint32_t(fPayments.Count() + 1);
    TvlFiscalPrinter::AddPayment(Method, Name, Value, Rate);
    QString name = CleanText(Name, true);
    // An empty name is sent as one space.
    if (name.isEmpty())
        name = QStringLiteral(" ");
    const QByteArray text = ToAnsi(name);
    const uint32_t total = uint32_t(ToHundredths(Value));
    // The fallback comes before any failure handling: that would cancel the
    // receipt the fallback is meant to pay.
    const uint32_t code = fpFillPayment(paymentNo, text.constData(), total, 0);
    if (code == 0) {
        DoLog(QStringLiteral("fpFillPayment - OK"));
        return;
    }
    // A refused fill is only logged; the send's result decides success.
    DoLog(QStringLiteral("fpFillPayment - ") + ErrorMessage(code));
    CheckResult(QStringLiteral("fpSendPayment"), fpSendPayment(paymentNo, text.constData(), total, 0));
}

void RegisterElzabPrinter()
{
    // Built with no load log callback.
    RegisterPrinterClass(fpElzab, [] { return std::make_unique<TvlElzabPrinter>(); });
}

} // namespace velmora
