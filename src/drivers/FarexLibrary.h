// The Farex printer maker's library as the Farex driver sees it: the exports
// it looks up with their argument lists, the result record of the commands,
// the error texts of those results, and where the driver reads the replies.
//
// Calling rules: the standard calling convention on Windows (the platform's
// only one elsewhere); texts are zero-terminated Windows-1250; amounts and
// quantities are doubles. Every command whose name begins with "cm" returns
// TReturnValues by value and takes the reply buffer and its length (which the
// library may change) as its last two arguments.
#pragma once

#include "drivers/ElzabLibrary.h"   // TMakerLibrary, TLibraryExport, QM_STDCALL

#include <QString>
#include <cstdint>

namespace velmora {

inline constexpr const char *FarexLibraryName = "fprnuser";

// P0 below 0: the command failed; P0 and P1 select the message.
struct TReturnValues {
    int32_t P0 = 0;
    int32_t P1 = 0;
    int32_t P2 = 0;
    int32_t P3 = 0;
    int32_t P4 = 0;
    int32_t P5 = 0;
    int32_t P6 = 0;
};

// Every export the driver looks up (field and export name after "F"), result
// and arguments. Those with an empty argument list are looked up and never
// called, so their arguments are not declared here.
#define QM_FAREX_BUFFER char *RetBuffer, int32_t *BufferLength
#define QM_FAREX_EXPORTS(X)                                                                        \
    X(OpenFPrn, int32_t, (const char *CommName, int32_t BaudRate))                                 \
    X(CloseFPrn, int32_t, ())                                                                      \
    X(cmPaidOut, TReturnValues, (double Value, QM_FAREX_BUFFER))                                   \
    X(cmReceiveCash, TReturnValues, (double Value, QM_FAREX_BUFFER))                               \
    X(cmSaleItem, TReturnValues,                                                                   \
      (double Qty, const char *AUnit, double Price, const char *DepID, const char *ItemName,       \
       int32_t RtnPackage, double PackagePrice, QM_FAREX_BUFFER))                                  \
    X(cmCancelItem, TReturnValues,                                                                 \
      (double Qty, const char *AUnit, double Price, const char *DepID, const char *ItemName,       \
       int32_t RtnPackage, double PackagePrice, QM_FAREX_BUFFER))                                  \
    X(isCommandExecuting, int32_t, ())                                                             \
    X(cmSetSysNum, TReturnValues, ())                                                              \
    X(cmPayment, TReturnValues, (int32_t PayMode, const char *CardType, double Amount, QM_FAREX_BUFFER)) \
    X(cmPrintSubTotal, TReturnValues, ())                                                          \
    X(cmUploadPlu, TReturnValues, ())                                                              \
    X(cmUploadTaxRate, TReturnValues, (QM_FAREX_BUFFER))                                           \
    X(GetReturnBufLength, int32_t, ())                                                             \
    X(ExecCommand, TReturnValues, ())                                                              \
    X(cmReceiptCancel, TReturnValues, (const char *Msg, QM_FAREX_BUFFER))                          \
    X(cmHardwareStatus, TReturnValues, ())                                                         \
    X(cmSoftwareStatus, TReturnValues, (QM_FAREX_BUFFER))                                          \
    X(cmPrinterStatus, TReturnValues, ())                                                          \
    X(cmCashInDrawer, TReturnValues, (QM_FAREX_BUFFER))                                            \
    X(cmZReport, TReturnValues, (QM_FAREX_BUFFER))                                                 \
    X(cmOpenDrawer, TReturnValues, (QM_FAREX_BUFFER))                                              \
    X(cmXReport, TReturnValues, ())                                                                \
    X(cmDiscount, TReturnValues, ())                                                               \
    X(cmSetPrinterSpeed, TReturnValues, ())                                                        \
    X(cmSetClerkPwd, TReturnValues, ())                                                            \
    X(cmClerkLogon, TReturnValues, ())                                                             \
    X(cmMemReportByZNo, TReturnValues, ())                                                         \
    X(cmMemReportByDate, TReturnValues,                                                            \
      (int32_t IsPrinted, int32_t D1, int32_t M1, int32_t Y1, int32_t D2, int32_t M2, int32_t Y2,  \
       QM_FAREX_BUFFER))                                                                           \
    X(cmMemReportMonthly, TReturnValues, (int32_t IsPrinted, int32_t M, int32_t Y, QM_FAREX_BUFFER))

// One function type per export: TOpenFPrn, TcmSaleItem, ...
#define QM_FAREX_TYPE(Name, Result, Args) using T##Name = Result(QM_STDCALL *) Args;
QM_FAREX_EXPORTS(QM_FAREX_TYPE)
#undef QM_FAREX_TYPE

inline constexpr int32_t FarexBaudRate = 9600;
// P0 from -1 to this: the port is not open or the printer did not answer
// (the link, not the printer's refusal).
inline constexpr int32_t FarexTimeOut = -3;
inline constexpr int32_t FarexFixedBuffer = 9999;   // reports and payments
// The largest reply buffer the driver allocates, whatever length the library asks for.
inline constexpr int32_t FarexMaxBuffer = 1 << 20;

// Replies (positions counted from 1): every valid reply begins with "O0".
inline const QString FarexReplyOK = QStringLiteral("O0");
// Tax-rate table: at least 27 bytes; seven 4-character fields from position 3.
inline constexpr int FarexTaxRateMinLength = 27;
inline constexpr int FarexTaxRateFirst = 3;
inline constexpr int FarexTaxRateWidth = 4;
// Status text: at least 48 bytes; 17-22 last receipt number, 35 "1" while a
// receipt is open, 44-47 program version.
inline constexpr int FarexStatusMinLength = 48;
inline constexpr int FarexStatusReceiptNo = 17;
inline constexpr int FarexStatusReceiptNoWidth = 6;
inline constexpr int FarexStatusReceiptOpen = 35;
inline constexpr int FarexStatusVersion = 44;
inline constexpr int FarexStatusVersionWidth = 4;

inline const QString FarexBadReply =
    QStringLiteral("BLAD DRUKARKI: DRUKARKA ZWROCILA NIEWLASCIWE DANE, SPROBOJ PONOWNIE");

// The message of a failed command (empty when P0 and P1 name none).
QString ErrorText(int32_t P0, int32_t P1);

} // namespace velmora
