// The operations every driver has, each reading what the printer answers;
// a target numbers its own after these. Only the drivers' public operations
// are called, so the targets keep working whatever the drivers do inside.
// Errors of the printer are thrown and are the target's to catch.
//
// Between them the operations read every reply a sale document meets: the
// receipt and the invoice with their closes (and the number asked after a
// close), discount, extra lines, bar code, containers and cancelled lines,
// the cancel after an error, the last document's number that settles an
// outcome left unknown, and the cash and report commands.
#pragma once

#include "fiscal/FiscalPrinter.h"

namespace fuzz {

inline constexpr int kCommonOperations = 16;
inline const char *const kCommonOperationNames[kCommonOperations] = {
    "Version", "ReadCash", "GetReceiptID", "InTransaction", "PrinterDate", "GetLastDailyReportRecord",
    "ReadHeader", "receipt", "invoice", "DailyReport", "PayIn", "OpenDrawer",
    "PayIn and PayOut", "receipt cancelled", "invoice cancelled", "LastDocumentNumber"};

// The operations that make a document: a driver reads its tax rates before
// them, as it does when it connects.
inline bool IsDocumentOperation(int Op)
{
    return Op == 7 || Op == 8 || Op == 13 || Op == 14;
}

inline void RunCommonOperation(velmora::TvlFiscalPrinter &P, int Op)
{
    using namespace velmora;
    switch (Op) {
    case 0: P.Version(); break;
    case 1: P.ReadCash(); break;
    case 2: P.GetReceiptID(); break;
    case 3: P.InTransaction(); break;
    case 4: P.PrinterDate(); break;
    case 5: P.GetLastDailyReportRecord(); break;
    case 6: P.ReadHeader(); break;
    case 7:
        P.BeginReceipt(QString(), false);
        P.Barcode(QStringLiteral("PA/1"));
        P.AddProduct(QStringLiteral("Towar"), 2, QStringLiteral("szt"), 23.0, 1.5, 3.0, QString(), QString(), 0, false);
        P.AddProduct(QStringLiteral("Usługa"), 1, QStringLiteral("szt"), 8.0, 10, 10, QString(), QString(), 0, false);
        P.Discount(1.0, QStringLiteral("Rabat"));
        P.AdditionalLine(QStringLiteral("Dziękujemy"));
        P.AddPayment(pmCash, QString(), 5.0, 0);
        P.AddPayment(pmCard, QStringLiteral("karta"), 7.0, 0);
        P.CloseReceipt(QStringLiteral("PA/1"), 0);
        break;
    case 8:
        P.BeginInvoice(QStringLiteral("FV/1"), QStringLiteral("5260250995"), QStringLiteral("przelew"),
                       QStringLiteral("Klient"), 0, 0);
        P.AddProduct(QStringLiteral("Towar"), 1, QStringLiteral("szt"), 8.0, 10, 10, QString(), QString(), 0, false);
        P.CloseInvoice(QStringLiteral("FV/1"), 0);
        break;
    case 9: P.DailyReport(); break;
    case 10: P.PayIn(12.5); break;
    case 11: P.OpenDrawer(); break;
    case 12:
        // Paid in first: a pay-out larger than the cash is refused.
        P.PayIn(5);
        P.PayOut(2.5);
        break;
    case 13:
        P.BeginReceipt(QStringLiteral("5260250995"), false);
        P.AddProduct(QStringLiteral("Towar"), 1, QStringLiteral("szt"), 23.0, 4, 4, QString(), QString(), 0, false);
        P.StornoProduct(QStringLiteral("Towar"), 1, QStringLiteral("szt"), 23.0, 4, 4, QString(), QString(), 0);
        P.AddContainer(QStringLiteral("Butelka"), 2, 0.5);
        P.AddContainer(QStringLiteral("Skrzynka"), 1, 10);
        P.StornoContainer(QStringLiteral("Skrzynka"), 1, 10);
        P.CancelReceipt();
        break;
    case 14:
        P.BeginInvoice(QStringLiteral("FV/2"), QStringLiteral("5260250995"), QStringLiteral("gotówka"),
                       QStringLiteral("Klient"), 0, 0);
        P.AddProduct(QStringLiteral("Towar"), 1, QStringLiteral("szt"), 23.0, 4, 4, QString(), QString(), 0, false);
        P.CancelInvoice();
        break;
    case 15:
        P.LastDocumentNumber(false);
        P.LastDocumentNumber(true);
        break;
    default: break;
    }
}

} // namespace fuzz
