// The Elzab printer maker's driver library as the Elzab driver sees it: every
// export it looks up with its argument list, the record and device table the
// library hands back, and the amount conversion. Also the run-time loader the
// Farex driver shares: a printer maker's library is a file beside the program,
// loaded by its full path (LoadLibraryExW on Windows, dlopen elsewhere), each
// export looked up by name (GetProcAddress, dlsym).
//
// Calling rules: every export uses the standard calling convention on
// Windows (the platform's only one elsewhere) and returns a 32-bit unsigned
// result code, 0 meaning success; texts are zero-terminated Windows-1250;
// text results go into a caller's buffer of 256 bytes.
#pragma once

#include "fiscal/FiscalTypes.h"

#include <QFunctionPointer>
#include <QString>
#include <cstdint>
#include <utility>

#if defined(_WIN32)
#define QM_STDCALL __stdcall
#else
#define QM_STDCALL
#endif

namespace velmora {

// ---- loading a printer maker's library ----

// The folder the libraries are loaded from: the program's own folder unless
// a test or tool has set another (an empty text restores the program folder).
QString MakerLibraryFolder();
void SetMakerLibraryFolder(const QString &Folder);

// "elzabdr" -> "elzabdr.dll" on Windows, "libelzabdr.so" elsewhere.
QString MakerLibraryFile(const QString &BaseName);

class TMakerLibrary {
public:
    explicit TMakerLibrary(const QString &BaseName);
    ~TMakerLibrary();
    TMakerLibrary(const TMakerLibrary &) = delete;
    TMakerLibrary &operator=(const TMakerLibrary &) = delete;

    // Logs "[LOAD LIBRARY] <path>"; a missing file is logged as "<path> not
    // found" and gives false; a file that does not load is logged and thrown
    // as "Couldn't load <path>".
    bool Load(const TLogCallback &Log);
    void Unload();
    bool Loaded() const { return fModule != nullptr; }
    QString Path() const { return fPath; }
    // Address of an export, nullptr when the library or the export is missing.
    QFunctionPointer Resolve(const char *Export);
    // Throws the error for calling an export that is not there.
    [[noreturn]] void Missing(const char *Export) const;

private:
    QString fBaseName;
    QString fPath;
    void *fModule = nullptr;   // module::THandle
};

// One entry point of a loaded library: its address or nothing. Calling it
// while it is missing throws an EFiscalError naming the export.
template <typename Fn>
class TLibraryExport {
public:
    TLibraryExport(TMakerLibrary &Library, const char *Export) : fLibrary(&Library), fExport(Export) {}

    void Resolve() { fAddress = reinterpret_cast<Fn>(fLibrary->Resolve(fExport)); }
    void Clear() { fAddress = nullptr; }
    bool Assigned() const { return fAddress != nullptr; }
    const char *Export() const { return fExport; }

    template <typename... Args>
    decltype(auto) operator()(Args &&...args) const
    {
        if (!fAddress)
            fLibrary->Missing(fExport);
        return fAddress(std::forward<Args>(args)...);
    }

private:
    TMakerLibrary *fLibrary;
    const char *fExport;
    Fn fAddress = nullptr;
};

// ---- the Elzab library ----

inline constexpr const char *ElzabLibraryName = "elzabdr";
inline constexpr int ElzabTextBuffer = 256;

// The daily record "pReadDailyFromFM" points to. It belongs to the library;
// the driver reads only its first field.
struct TElzabDailyRecord {
    int32_t Number;
    // Date, Time, NettoReceipts, VatReceipts, NettoInvoices, VatInvoices,
    // TotalVat, Brutto, CancReceiptsQuantity, CancdReceiptsValue, GTBrutto,
    // GTVat, ReceiptsQuantity follow in the library's own layout.
};

// Every export the driver looks up: field name after "f", export name,
// result and arguments. Those with an empty argument list are looked up and
// never called, so their arguments are not declared here.
#define QM_ELZAB_EXPORTS(X)                                                                        \
    X(OpenCOMPort, "OpenPort", uint32_t, ())                                                       \
    X(OpenLANPort, "OpenPort2", uint32_t, ())                                                      \
    X(ClosePort, "ClosePort", uint32_t, ())                                                        \
    X(IsCodePage1250, "IsCodePage1250", uint32_t, ())                                              \
    X(DeviceType, "DeviceType", uint32_t, (uint8_t * Dev, uint32_t * Prog))                        \
    X(PrintControl, "PrintControl", uint32_t, ())                                                  \
    X(ReadVAT, "ReadVAT", uint32_t,                                                                \
      (uint32_t * Ile, uint32_t * A, uint32_t * B, uint32_t * C, uint32_t * D, uint32_t * E,     \
       uint32_t * F, uint32_t * G))                                                                \
    X(SetVAT, "SetVAT", uint32_t, ())                                                              \
    X(xReadVAT, "xReadVAT", uint32_t, ())                                                          \
    X(ErasePayments, "ErasePayments", uint32_t, ())                                                \
    X(EraseLines, "EraseLines", uint32_t, ())                                                      \
    X(pFillPayment, "pFillPayment", uint32_t,                                                      \
      (uint32_t PaymentNo, const char *PaymentName, uint32_t Total, uint32_t Rest))               \
    X(pSendPayment, "pSendPayment", uint32_t,                                                      \
      (uint32_t PaymentNo, const char *PaymentName, uint32_t Total, uint32_t Rest))               \
    X(pCurrencyPayment1, "pCurrencyPayment1", uint32_t, ())                                        \
    X(pCurrencyPayment2, "pCurrencyPayment2", uint32_t, ())                                        \
    X(pFillLines, "pFillLines", uint32_t, (uint32_t Nr, const char *Line, uint32_t *FreeLines))   \
    X(pDllVersion, "pDllVersion", uint32_t, (char *Ver))                                           \
    X(pDllAuthor, "pDllAuthor", uint32_t, ())                                                      \
    X(PackageItem, "PackageItem", uint32_t, (uint32_t Param, uint16_t Nr, uint16_t Ilosc, uint32_t Cena)) \
    X(DiscountOrSurcharge, "DiscountOrSurcharge", uint32_t, (uint32_t Discount, uint32_t Kwota))   \
    X(PrintSubtotal, "PrintSubtotal", uint32_t, ())                                                \
    X(OpenDrawer, "OpenDrawer", uint32_t, (uint32_t DrawerNumber))                                 \
    X(DailyReport, "DailyReport", uint32_t, (uint32_t Unconditionally))                            \
    X(LockedArticlesReport, "LockedArticlesReport", uint32_t, ())                                  \
    X(pErrMessage, "pErrMessage", uint32_t, (uint32_t ErrNo, char *EMessage))                      \
    X(PrintResume, "PrintResume", uint32_t, ())                                                    \
    X(ReceiptConditions, "ReceiptConditions", uint32_t, ())                                        \
    X(CommunicationCOMInit, "CommunicationInit", uint32_t, (uint32_t PortNo, uint32_t Speed, uint32_t Timeout)) \
    X(CommunicationLANInit, "CommunicationInit2", uint32_t,                                        \
      (const char *IPAddr, uint32_t IPPort, uint32_t Timeout))                                     \
    X(CommunicationEnd, "CommunicationEnd", uint32_t, ())                                          \
    X(pDeviceName, "pDeviceName", uint32_t, (char *Name))                                          \
    X(pCharsInArticleName, "pCharsInArticleName", uint32_t, ())                                    \
    X(pReceiptItem, "pReceiptItem", uint32_t,                                                      \
      (uint32_t Sprzedaz, const char *Nazwa, uint32_t Stawka, uint32_t Komunikat, uint32_t Ilosc,  \
       uint32_t MP, const char *Jedn, uint32_t Cena, uint32_t *Wartosc))                          \
    X(pReceiptItemEx, "pReceiptItemEx", uint32_t, ())                                              \
    X(ReceiptEndEx, "ReceiptEndEx", uint32_t, ())                                                  \
    X(ReceiptEnd, "ReceiptEnd", uint32_t, (uint32_t Rabat))                                        \
    X(pReceiptPurchaserNIP, "pReceiptPurchaserNIP", uint32_t, (const char *NIP))                   \
    X(ReceiptBegin, "ReceiptBegin", uint32_t, ())                                                  \
    X(ReceiptNumber, "ReceiptNumber", uint32_t, (uint32_t * Numer))                                \
    X(DailyReportNumber, "DailyReportNumber", uint32_t, ())                                        \
    X(ReceiptCancel, "ReceiptCancel", uint32_t, ())                                                \
    X(ReadStatus, "ReadStatus", uint32_t, ())                                                      \
    X(PeriodReport, "PeriodReport", uint32_t,                                                      \
      (uint32_t Fiscal, uint32_t yy1, uint32_t mm1, uint32_t dd1, uint32_t yy2, uint32_t mm2,      \
       uint32_t dd2))                                                                              \
    X(MonthlyReport, "MonthlyReport", uint32_t, (uint32_t Fiscal, uint32_t Year, uint32_t Month))  \
    X(NumberReport, "NumberReport", uint32_t, ())                                                  \
    X(pReadClock, "pReadClock", uint32_t, (char *Time))                                            \
    X(WriteLineFeed, "WriteLineFeed", uint32_t, ())                                                \
    X(PrinterStatusReport, "PrinterStatusReport", uint32_t, ())                                    \
    X(pReadUniqueNumber, "pReadUniqueNumber", uint32_t, ())                                        \
    X(pControlPrintout, "pControlPrintout", uint32_t, ())                                          \
    X(ChangeTime, "ChangeTime", uint32_t, (uint32_t Hour, uint32_t Minute))                        \
    X(pDisplayFP600, "pDisplayFP600", uint32_t, ())                                                \
    X(pReadTotal, "pReadTotal", uint32_t, (char *sTotal))                                          \
    X(pReadDailyFromFM, "pReadDailyFromFM", uint32_t, (int32_t Number, TElzabDailyRecord **data))  \
    X(pReadSelTotal, "pReadSelTotal", uint32_t, ())                                                \
    X(sCharsInArticleName, "sCharsInArticleName", uint32_t, ())                                    \
    X(sDeviceName, "sDeviceName", uint32_t, ())                                                    \
    X(sDllVersion, "sDllVersion", uint32_t, ())                                                    \
    X(sDllAuthor, "sDllAuthor", uint32_t, ())                                                      \
    X(sErrMessage, "sErrMessage", uint32_t, ())                                                    \
    X(sFillPayment, "sFillPayment", uint32_t, ())                                                  \
    X(sFillLines, "sFillLines", uint32_t, ())                                                      \
    X(sReceiptItem, "sReceiptItem", uint32_t, ())                                                  \
    X(sReadClock, "sReadClock", uint32_t, ())                                                      \
    X(sReadUniqueNumber, "sReadUniqueNumber", uint32_t, ())                                        \
    X(sReadTotal, "sReadTotal", uint32_t, ())                                                      \
    X(ReadSelTotal, "ReadSelTotal", uint32_t, ())                                                  \
    X(RSSequence, "RSSequence", uint32_t, ())                                                      \
    X(sDisplayFP600, "sDisplayFP600", uint32_t, ())                                                \
    X(SetDebugMode, "SetDebugMode", uint32_t, ())                                                  \
    X(ClearDebugMode, "ClearDebugMode", uint32_t, ())                                              \
    X(pWriteLogo, "pWriteLogo", uint32_t, ())                                                      \
    X(pWriteECRCashierCode, "pWriteECRCashierCode", uint32_t, ())                                  \
    X(WriteHeaderLine, "WriteHeaderLine", uint32_t,                                                \
      (uint32_t lineNo, uint32_t fontType, const char *Text, uint32_t centerText))                \
    X(fillAdditionalReceiptBarcode, "fillAdditionalReceiptBarcode", uint32_t,                      \
      (const char *Text, uint32_t remainingLines))                                                 \
    X(fillAdditionalReceiptLines, "fillAdditionalReceiptLines", uint32_t, ())                      \
    X(pWriteFooterLines, "pWriteFooterLines", uint32_t, ())                                        \
    X(pReadFooterLines, "pReadFooterLines", uint32_t, ())                                          \
    X(NonFiscalPrintoutBegin, "NonFiscalPrintoutBegin", uint32_t, ())                              \
    X(pNonFiscalPrintoutLine, "pNonFiscalPrintoutLine", uint32_t, ())                              \
    X(NonFiscalPrintoutEnd, "NonFiscalPrintoutEnd", uint32_t, ())                                  \
    X(OptimizeTransmission, "OptimizeTransmission", uint32_t, ())                                  \
    X(CancellationReason, "CancellationReason", uint32_t, ())                                      \
    X(pInvoiceBegin, "pInvoiceBegin", uint32_t,                                                    \
      (const char *Numer, const char *Nazwa1, const char *Nazwa2, const char *Nazwa3,              \
       const char *Nazwa4, const char *Nazwa5, const char *Nazwa6, const char *NIP))              \
    X(pReadDailyTotalizers, "pReadDailyTotalizers", uint32_t, ())                                  \
    X(pReadDailyCounters, "pReadDailyCounters", uint32_t, ())

// One function type per export: TOpenCOMPort, TpReceiptItem, ...
#define QM_ELZAB_TYPE(Name, Export, Result, Args) using T##Name = Result(QM_STDCALL *) Args;
QM_ELZAB_EXPORTS(QM_ELZAB_TYPE)
#undef QM_ELZAB_TYPE

// The device enumeration of "DeviceType" (one byte, from 0) and the names the
// driver shows for it.
enum TElzabDevice : uint8_t {
    FP6A5ST, FP6A7ST, OMEGA1, OMEGA2, FP6B5ST, FP6B7ST, OMEGA_F, MERA, MERA_F, MERA_E,
    MERA_EFV, MERA_FE, MERA_TE, MERA_TEFV, ZETA, D10, MERA_E2, MERA_E2FV, MERA_FE2,
    MERA_FE2FV, S10_2, S10_2FV, S10_2F, S10_2FFV, S10_3, S10_3FV, S10_3F, S10_3FFV,
    CUBE_ONLINE, MERA_ONLINE, NEW_DEVICE
};
inline constexpr int ElzabDeviceCount = 31;
// Display name of a device number; numbers beyond the table read as NEW_DEVICE.
QString ElzabDeviceName(int Device);

// Amount in hundredths: the value times 100 written with two decimals, the
// fraction dropped (12.50 -> 1250, 12.345 -> 1234, 9.999 -> 999).
int64_t ToHundredths(double Value);
// A quantity in thousandths, rounded to the nearest (0.375 -> 375).
int64_t ToThousandths(double Value);

// Text as the library wants it: Windows-1250 bytes, zero-terminated by QByteArray.
QByteArray ToAnsi(const QString &Text);
// A zero-terminated Windows-1250 text from a library buffer of Size bytes.
QString FromAnsiBuffer(const char *Buffer, int Size);

} // namespace velmora
