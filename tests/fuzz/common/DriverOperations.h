// The operations every driver has, each reading what the printer answers;
// a target numbers its own after these. Errors of the printer are thrown and
// are the target's to catch.
#pragma once

#include "fiscal/FiscalPrinter.h"

namespace fuzz {

inline constexpr int kCommonOperations = 12;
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
        P.AddProduct(QStringLiteral("Towar"), 2, QStringLiteral("szt"), 23.0, 1.5, 3.0, QString(), QString(), 0, false);
        P.AddPayment(pmCash, QString(), 3.0, 0);
        P.CloseReceipt(QStringLiteral("PA/1"), 0);
        break;
    case 8:
        P.BeginInvoice(QStringLiteral("FV/1"), QStringLiteral("1234567890"), QStringLiteral("przelew"),
                       QStringLiteral("Klient"), 0, 0);
        P.AddProduct(QStringLiteral("Towar"), 1, QStringLiteral("szt"), 8.0, 10, 10, QString(), QString(), 0, false);
        P.CloseInvoice(QStringLiteral("FV/1"), 0);
        break;
    case 9: P.DailyReport(); break;
    case 10: P.PayIn(12.5); break;
    case 11: P.OpenDrawer(); break;
    default: break;
    }
}

} // namespace fuzz
