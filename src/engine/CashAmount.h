#pragma once
// The amount a cashier types for a pay-in or a pay-out, checked before
// anything reaches the printer, and money as the window writes it.
// Plain functions, any thread.

#include <QString>

namespace velmora {

// The largest amount the printers take in one cash command (eight digits
// before the decimal point), in grosze.
inline constexpr qint64 kMaxCashGrosze = 9'999'999'999;

struct TCashInput {
    enum TKind {
        Amount,    // Grosze holds it, more than 0
        Nothing,   // an empty field or zero: nothing to do, nothing to say
        Invalid    // Error says what is wrong and what is expected
    };
    TKind Kind = Nothing;
    qint64 Grosze = 0;
    QString Error;
};

// "12,50", "12.5", "1 200", "7 zł" -> an amount; "", "0", "0.00" -> nothing;
// "-5", "abc", "1,005", "100000000" -> invalid, with the reason.
TCashInput ParseCashInput(const QString &Text);

// 3548 -> "35,48 zł", 120000 -> "1200,00 zł" (no group separator).
QString FormatZloty(qint64 Grosze);

} // namespace velmora
