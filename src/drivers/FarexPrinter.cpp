/*
 * Drives a Farex fiscal printer through the maker's library exports held in the F fields, which
 * the constructor resolves only after the library loads. Every command goes through SizedCall,
 * FixedCall or BufferCall, which share one owned reply block (fBufferBlock, handed over as QBuffer
 * and QBufLen), and BufferText then decodes what the library wrote there. CheckResult turns each
 * TReturnValues into a log line, a lost link or a refusal that cancels the open receipt.
 * CancelDocument asks the status text whether a receipt is open before it cancels. Items are sent
 * under department numbers found in the tax-rate table that Connect reads.
 */
#include "drivers/FarexPrinter.h"

#include "fiscal/Fiscalizer.h"
#include "support/CodePage.h"
#include "support/Text.h"

#include <QDateTime>
#include <algorithm>

namespace velmora {

namespace {

const QString kReadHeaderRefused = QStringLiteral("Drukarka nie pozwala na odczyt nagłówka");
constexpr int32_t kPrinted = 1;     // reports go to paper
constexpr int32_t kPayMode = 0;
constexpr int32_t kSale = 0;        // RtnPackage of a sale / an issued container
constexpr int32_t kReturn = 1;      // RtnPackage of a container storno

// Two-digit department text passed as DepID: 3 gives "03", 12 stays "12", and a number past 99 is
// not cut.
QString Department(int Number)
{
    return QString::number(Number).rightJustified(2, QLatin1Char('0'));
}

} // namespace

// Exports are resolved only when the library loads, so with a failed load the F fields are never
// resolved.
TvlFarexPrinter::TvlFarexPrinter(TLogCallback LoadLog)
{
    fOnLog = LoadLog;
    if (fLibrary.Load(LoadLog))
        ResolveExports();
}

TvlFarexPrinter::~TvlFarexPrinter()
{
    // Library work runs only if the library loaded. An exception from Disconnect is logged so
    // destruction goes on, the exports are cleared before the library is unloaded, and the reply
    // block is freed in every case.
    if (fLibrary.Loaded()) {
        try {
            Disconnect();
        } catch (const std::exception &e) {
            DoLog(QString::fromUtf8(e.what()));
        }
        ClearExports();
        fLibrary.Unload();
    }
    FreeBuffer();
}

void TvlFarexPrinter::ResolveExports()
{
// Expands to one Resolve call per entry of QM_FAREX_EXPORTS, so an export added to that list is
// resolved here too.
#define QM_FAREX_RESOLVE(Name, Result, Args) F##Name.Resolve();
    QM_FAREX_EXPORTS(QM_FAREX_RESOLVE)
#undef QM_FAREX_RESOLVE
}

void TvlFarexPrinter::ClearExports()
{
#define QM_FAREX_CLEAR(Name, Result, Args) F##Name.Clear();
    QM_FAREX_EXPORTS(QM_FAREX_CLEAR)
#undef QM_FAREX_CLEAR
}

// ---- reply buffer ----

void TvlFarexPrinter::FreeBuffer()
{
    // shrink_to_fit releases the memory, not just the contents; QBufLen 0 is then the starting
    // length for SizedCall's length query.
    fBufferBlock.clear();
    fBufferBlock.shrink_to_fit();
    QBuffer = nullptr;
    QBufLen = 0;
}

void TvlFarexPrinter::AllocBuffer()
{
    // The length the library asked for is clamped to 0..FarexMaxBuffer: a request for 2,000,000
    // bytes gets a 1,048,576-byte block, a negative one gets none, and a zero length leaves
    // QBuffer null.
    QBufLen = std::clamp(QBufLen, 0, FarexMaxBuffer);
    fBufferBlock.assign(size_t(QBufLen), 0);
    QBuffer = fBufferBlock.empty() ? nullptr : fBufferBlock.data();
}

void TvlFarexPrinter::KeepLengthInBuffer()
{
    // The library may change the length; it never covers more than the
    // block we own, or the next command would write past it.
    QBufLen = std::clamp(QBufLen, 0, int32_t(fBufferBlock.size()));
}

QString TvlFarexPrinter::BufferText()
{
    // Clamped again so a length set beyond the block never reads past it; the Windows-1250 bytes
    // are decoded and logged before they are returned.
    const int32_t length = std::clamp(QBufLen, 0, int32_t(fBufferBlock.size()));
    const QString text = FromWin1250(QByteArray(fBufferBlock.data(), length));
    DoLog(text);
    return text;
}

// ---- results ----

void TvlFarexPrinter::CheckResult(const QString &Name, const TReturnValues &R, bool ReportUnknown)
{
    // P0 of zero or above counts as success, whatever P1 to P6 hold.
    if (R.P0 >= 0) {
        DoLog(Name + QStringLiteral(" - OK"));
        return;
    }
    DoLog(QStringLiteral("RES P0[%1]; P1[%2]; P2[%3]; P3[%4]; P4[%5]; P5[%6]; P6[%7]; ")
              .arg(R.P0).arg(R.P1).arg(R.P2).arg(R.P3).arg(R.P4).arg(R.P5).arg(R.P6));
    // Example: P0 -2 is at or above FarexTimeOut (-3), so it takes the link branch below; P0 -5
    // goes on to the refusal path.
    QString message = ErrorText(R.P0, R.P1);
    DoLog(Name + QStringLiteral(" - ") + message);
    // The port is not open or the printer did not answer in time: the
    // command may or may not have been carried out.
    if (R.P0 >= FarexTimeOut) {
        // The facade connects anew before the next command.
        SetLinkLost(true);
        // Concluded with an empty action, so no cancel is attempted over the lost link.
        Conclude(TCommandReply::Silent(message), {});
        return;
    }
    // A refusal the table has no text for is still a refusal: a sale line
    // dropped without a word would leave a receipt with another total.
    if (message.trimmed().isEmpty()) {
        // With ReportUnknown false (the status and tax-rate reads), an unexplained refusal is not
        // reported. The document is cancelled only when CancelOnError allows it, and a failed
        // cancel is logged rather than raised, so the caller still gets to judge the reply.
        if (!ReportUnknown) {
            try {
                if (CancelOnError())
                    CancelDocument();
            } catch (const std::exception &e) {
                DoLog(QStringLiteral("cmReceiptCancel - ") + QString::fromUtf8(e.what()));
            }
            return;
        }
        // Otherwise the refusal is reported with P0 and P1 in its text, so the message is never
        // blank.
        message = UnknownErrorText(R);
    }
    // CancelDocument is passed along as the action that goes with the refusal.
    Conclude(TCommandReply::Refused(R.P0, message), [this] { CancelDocument(); });
}

QString TvlFarexPrinter::UnknownErrorText(const TReturnValues &R)
{
    return QStringLiteral("Drukarka Farex odmówiła wykonania polecenia (P0 %1, P1 %2)").arg(R.P0).arg(R.P1);
}

void TvlFarexPrinter::CancelDocument()
{
    // Reading the status can fail and come back here: one cancel at a time.
    if (fCancelling)
        return;
    // The flag is cleared on both the normal and the exception path, so a failed cancel does not
    // block the next one.
    fCancelling = true;
    try {
        // An empty status (an invalid reply) is shorter than 35, so nothing is cancelled;
        // otherwise text index 34, which is position 35, must be "1".
        const QString status = ReadSoftwareStatus();
        if (status.size() >= FarexStatusReceiptOpen
            && status.at(FarexStatusReceiptOpen - 1) == QLatin1Char('1')) {
            // The cancel message is an empty text converted to the library's code page.
            const QByteArray message = ToAnsi(QString());
            CheckResult(QStringLiteral("cmReceiptCancel"), SizedCall(FcmReceiptCancel, message.constData()));
        }
    } catch (...) {
        fCancelling = false;
        throw;
    }
    fCancelling = false;
}

// ---- link ----

bool TvlFarexPrinter::Connect()
{
    DoLog(QStringLiteral("Port: ") + fPort);
    // An open link is reused, though the port is still logged on every call.
    if (fConnected)
        return true;
    const QByteArray port = ToAnsi(fPort);
    // A failing open is tried once more, and only the second code is logged.
    int32_t code = FOpenFPrn(port.constData(), FarexBaudRate);
    if (code != 0)
        code = FOpenFPrn(port.constData(), FarexBaudRate);
    if (code != 0) {
        DoLog(QStringLiteral("FOpenFPrn: ") + QString::number(code));
        return false;
    }
    fConnected = true;
    // Tax rates are read on each fresh open. A failure there does not undo the connection, and
    // fTaxRates keeps what it held.
    try {
        ReadTaxRates();
    } catch (...) {
    }
    return true;
}

void TvlFarexPrinter::Disconnect()
{
    // fConnected stays true when FCloseFPrn returns non-zero, so a later Disconnect tries again.
    if (fConnected)
        fConnected = FCloseFPrn() != 0;
}

bool TvlFarexPrinter::IsConnected()
{
    return fConnected;
}

void TvlFarexPrinter::ReadTaxRates()
{
    CheckResult(QStringLiteral("cmUploadTaxRate"), SizedCall(FcmUploadTaxRate), false);
    const QString text = BufferText();
    // The length check counts the library's bytes, while the prefix check uses the decoded text; a
    // bad reply keeps the previous table.
    if (QBufLen < FarexTaxRateMinLength || !text.startsWith(FarexReplyOK)) {
        DoLog(FarexBadReply);
        return;
    }
    fTaxRates.clear();
    // Field i starts at text index 2 + 4i, so the first field is positions 3-6 and the seventh is
    // 27-30. The fields are kept untrimmed; FindRate trims them.
    for (int i = 0; i < 7; ++i)
        fTaxRates.append(text.mid(FarexTaxRateFirst - 1 + i * FarexTaxRateWidth, FarexTaxRateWidth));
}

QString TvlFarexPrinter::ReadSoftwareStatus()
{
    CheckResult(QStringLiteral("cmSoftwareStatus"), SizedCall(FcmSoftwareStatus), false);
    const QString text = BufferText();
    // A short or unprefixed reply gives empty, which callers read as having no status.
    if (QBufLen < FarexStatusMinLength || !text.startsWith(FarexReplyOK)) {
        DoLog(FarexBadReply);
        return {};
    }
    return text;
}

// ---- information ----

QString TvlFarexPrinter::ReadVersion()
{
    const QString status = ReadSoftwareStatus();
    // Positions 44-47 become the version text, and an empty status leaves fVersion empty before
    // the base ReadVersion runs.
    fVersion = status.isEmpty()
        ? QString()
        : QStringLiteral("FAREX V") + status.mid(FarexStatusVersion - 1, FarexStatusVersionWidth);
    TvlFiscalPrinter::ReadVersion();
    return fVersion;
}

QByteArray TvlFarexPrinter::Checksum(const QByteArray &)
{
    return {};
}

void TvlFarexPrinter::WritePrinterDate(TDateTime)
{
}

TDateTime TvlFarexPrinter::ReadPrinterDate()
{
    // The printer is not asked; the computer's current time is returned.
    return ToTDateTime(QDateTime::currentDateTime());
}

bool TvlFarexPrinter::IsInTransaction()
{
    return false;
}

QString TvlFarexPrinter::SendCommand(const QString &, bool)
{
    return {};
}

QString TvlFarexPrinter::GetReceiptID()
{
    DoLog(QStringLiteral("GetReceiptID"));
    TvlFiscalPrinter::GetReceiptID();
    const QString status = ReadSoftwareStatus();
    bool ok = false;
    // Positions 17-22 hold the last receipt number. An empty or non-numeric status fails toInt and
    // yields "0".
    const int number = status.mid(FarexStatusReceiptNo - 1, FarexStatusReceiptNoWidth).toInt(&ok);
    return QString::number(ok ? number : 0);
}

void TvlFarexPrinter::CashierLogIn(int Checkout, const QString &Name)
{
    // The base log-in runs only for a different cashier, so "KASA1" after "kasa1" counts as the
    // same name and is skipped.
    if (QString::compare(Name, fCashier, Qt::CaseInsensitive) != 0)
        TvlFiscalPrinter::CashierLogIn(Checkout, Name);
}

void TvlFarexPrinter::CashierLogOut(int Checkout, const QString &Name)
{
    TvlFiscalPrinter::CashierLogOut(Checkout, Name);
}

// ---- operations this printer has no use for ----

void TvlFarexPrinter::CashierReport(const QString &, bool) {}
void TvlFarexPrinter::Barcode(const QString &) {}
void TvlFarexPrinter::Display(const QStringList &) {}
void TvlFarexPrinter::SetHeader(const QStringList &) {}
void TvlFarexPrinter::Discount(double, const QString &) {}
void TvlFarexPrinter::Markup(double, const QString &) {}

QString TvlFarexPrinter::ReadHeader()
{
    // The printer is not read; the fixed refusal text is returned.
    return kReadHeaderRefused;
}

// ---- reports, drawer, cash ----

void TvlFarexPrinter::DailyReport()
{
    // Reports use the fixed 9999-byte buffer instead of a length query.
    CheckResult(QStringLiteral("cmZReport"), FixedCall(FcmZReport));
}

void TvlFarexPrinter::MonthlyReport(int Y, int M)
{
    // Month is passed before year, in the order cmMemReportMonthly declares.
    CheckResult(QStringLiteral("cmMemReportMonthly"), FixedCall(FcmMemReportMonthly, kPrinted, int32_t(M), int32_t(Y)));
}

void TvlFarexPrinter::PeriodicalReport(TDateTime dateStart, TDateTime dateEnd)
{
    // Only the dates of the range count, since times are dropped; each date goes as day, month,
    // year.
    const QDate from = FromTDateTime(dateStart).date();
    const QDate to = FromTDateTime(dateEnd).date();
    CheckResult(QStringLiteral("cmMemReportByDate"),
                FixedCall(FcmMemReportByDate, kPrinted, int32_t(from.day()), int32_t(from.month()),
                          int32_t(from.year()), int32_t(to.day()), int32_t(to.month()), int32_t(to.year())));
}

void TvlFarexPrinter::OpenDrawer()
{
    CheckResult(QStringLiteral("cmOpenDrawer"), SizedCall(FcmOpenDrawer));
}

void TvlFarexPrinter::PayIn(double Value)
{
    CheckResult(QStringLiteral("cmReceiveCash"), SizedCall(FcmReceiveCash, Value));
}

void TvlFarexPrinter::PayOut(double Value)
{
    CheckResult(QStringLiteral("cmPaidOut"), SizedCall(FcmPaidOut, Value));
}

double TvlFarexPrinter::ReadCash()
{
    CheckResult(QStringLiteral("cmCashInDrawer"), SizedCall(FcmCashInDrawer));
    // The amount is parsed from the reply that cmCashInDrawer left in the buffer.
    return ParseFloat(BufferText());
}

// ---- documents ----

void TvlFarexPrinter::BeginReceipt(const QString &TaxNo, bool Pharmaceutical)
{
    // No command is sent here; the printer opens the receipt itself with the first item.
    TvlFiscalPrinter::BeginReceipt(TaxNo, Pharmaceutical);
}

void TvlFarexPrinter::CancelReceipt()
{
    CancelDocument();
}

void TvlFarexPrinter::CancelInvoice()
{
    CancelDocument();
}

QString TvlFarexPrinter::CloseReceipt(const QString &, double)
{
    // No close command is sent, and the receipt number is read back from the status.
    return GetReceiptID();
}

// The library has no invoice: its lines would go into a receipt the printer
// closes by itself, so an invoice is refused before anything reaches it.
void TvlFarexPrinter::BeginInvoice(const QString &, const QString &, const QString &, const QString &, TDateTime,
                                   TDateTime)
{
    throw EFiscalError(InvoiceRefused);
}

// No invoice has a number here: not even the status is asked for one.
QString TvlFarexPrinter::LastDocumentNumber(bool Invoice)
{
    return Invoice ? QString() : TvlFiscalPrinter::LastDocumentNumber(false);
}

QString TvlFarexPrinter::CloseInvoice(const QString &, double)
{
    throw EFiscalError(InvoiceRefused);
}

QString TvlFarexPrinter::RateKey(double PTU)
{
    // 'g' with 15 significant digits keeps the shortest form, so 5.5 gives "550".
    return QString::number(PTU * 100.0, 'g', 15);
}

int TvlFarexPrinter::FindRate(const QStringList &TaxRates, const QString &Key)
{
    bool keyIsNumber = false;
    // The key is also read as a number, so key "800" matches a field "800.00" by value.
    const double key = Key.toDouble(&keyIsNumber);
    for (int i = 0; i < TaxRates.size(); ++i) {
        // Fields are trimmed before both comparisons, and a non-numeric field can match only by
        // text, ignoring case.
        const QString field = TrimText(TaxRates.at(i));
        if (QString::compare(field, Key, Qt::CaseInsensitive) == 0)
            return i;
        bool fieldIsNumber = false;
        const double value = field.toDouble(&fieldIsNumber);
        if (keyIsNumber && fieldIsNumber && value == key)
            return i;
    }
    // -1 also comes from an empty table, as after a failed tax-rate read.
    return -1;
}

void TvlFarexPrinter::CheckItem(const TReturnValues &R)
{
    // A failed item cancels the document first, then CheckResult reports it.
    if (R.P0 < 0) {
        CancelDocument();
        CheckResult(QStringLiteral("FcmSaleItem"), R);
    }
}

void TvlFarexPrinter::SendItem(bool Storno, const QString &Name, double Qty, const QString &QtyUnit,
                               double Price, const QString &Department)
{
    DoLog(QStringLiteral("fTaxRates: ") + fTaxRates.join(QStringLiteral("\r\n")));
    DoLog(QStringLiteral("AddProduct - PTU Index: ") + Department);
    const QByteArray unit = ToAnsi(QtyUnit);
    const QByteArray department = ToAnsi(Department);
    const QByteArray name = ToAnsi(Name);
    // BufferCall reuses the block the previous command left. Plain items go as kSale with package
    // price 0.
    const TReturnValues r = BufferCall(Storno ? FcmCancelItem : FcmSaleItem, Qty, unit.constData(), Price,
                                       department.constData(), name.constData(), kSale, 0.0);
    CheckItem(r);
}

void TvlFarexPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                 double Price, double Value, const QString &Desc, const QString &PLU,
                                 double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    const QString key = RateKey(PTU);
    DoLog(QStringLiteral("AddProduct - PTU: ") + key);
    // With table fields "2300", "800" and "500", 8% gives key "800", index 1 and department "02".
    const int index = FindRate(fTaxRates, key);
    // An unknown rate is refused before anything reaches the printer.
    if (index < 0)
        throw EFiscalError(QStringLiteral("Invalid tax rate"));
    SendItem(Storno, Name, Qty, QtyUnit, Price, Department(index + 1));
}

void TvlFarexPrinter::AddProduct(const QString &Name, double Qty, const QString &QtyUnit, char PTU,
                                 double Price, double Value, const QString &Desc, const QString &PLU,
                                 double Charge, bool Storno)
{
    TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    const QChar letter = QChar::fromLatin1(PTU);
    DoLog(QStringLiteral("AddProduct - PTU: ") + letter);
    const QChar upper = letter.toUpper();
    // The letter picks the department directly: 'b' and 'B' both give 2, sent as "02"; any
    // character outside A-Z gives 0, sent as "00".
    const int number = upper >= QLatin1Char('A') && upper <= QLatin1Char('Z') ? upper.unicode() - 'A' + 1 : 0;
    SendItem(Storno, Name, Qty, QtyUnit, Price, Department(number));
}

void TvlFarexPrinter::StornoProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU,
                                    double Price, double Value, const QString &Desc, const QString &PLU,
                                    double Charge)
{
    TvlFiscalPrinter::StornoProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge);
    // Goes through AddProduct with Storno true, so the line is sent with FcmCancelItem.
    AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, true);
}

void TvlFarexPrinter::AddContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::AddContainer(Name, Qty, Price);
    const QByteArray name = ToAnsi(Name);
    // A container is a sale line with no unit, department or price. Its value goes in
    // PackagePrice, and kSale marks it as issued.
    CheckItem(BufferCall(FcmSaleItem, Qty, "", 0.0, "", name.constData(), kSale, Price));
}

void TvlFarexPrinter::StornoContainer(const QString &Name, double Qty, double Price)
{
    TvlFiscalPrinter::StornoContainer(Name, Qty, Price);
    const QByteArray name = ToAnsi(Name);
    // A container return uses cmSaleItem too; only RtnPackage kReturn tells it apart.
    CheckItem(BufferCall(FcmSaleItem, Qty, "", 0.0, "", name.constData(), kReturn, Price));
}

void TvlFarexPrinter::AddPayment(TPaymentMethod Method, const QString &Name, double Value, double Rate)
{
    TvlFiscalPrinter::AddPayment(Method, Name, Value, Rate);
    // Payments use the fixed 9999-byte buffer, set up before the call.
    FreeBuffer();
    QBufLen = FarexFixedBuffer;
    AllocBuffer();
    const QString name = CleanText(Name, true);
    DoLog(QStringLiteral("cmPayment before ") + name);
    const QByteArray cardType = ToAnsi(name);
    // The payment that covers the document makes the printer close the
    // receipt by itself: it is the close.
    const bool closes = PaymentsTotal() >= DocumentTotal();
    // closes is decided after TvlFiscalPrinter::AddPayment has run. BeginClose comes before the
    // command, and DocumentAccepted comes after it.
    if (closes)
        BeginClose();
    const TReturnValues r = BufferCall(FcmPayment, kPayMode, cardType.constData(), Value);
    // DocumentAccepted below runs only if control returns from CheckResult.
    if (r.P0 < 0) {
        DoLog(QStringLiteral("cmPayment after Error"));
        CheckResult(QStringLiteral("FcmPayment"), r);
    }
    if (closes)
        DocumentAccepted();
    DoLog(QStringLiteral("cmPayment after ") + name);
}

void RegisterFarexPrinter()
{
    // The factory passes no load log, so loading lines go nowhere.
    RegisterPrinterClass(fpFarex, [] { return std::make_unique<TvlFarexPrinter>(); });
}

} // namespace velmora
