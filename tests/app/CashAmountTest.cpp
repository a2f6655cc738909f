// Amounts typed for a pay-in or a pay-out, checked before the printer sees them.
#include "engine/CashAmount.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Each case sends one typed string through ParseCashInput and checks the kind, the amount in
// grosze and the error. Empty and zero inputs come back as Nothing with no error, which is not the
// same as Invalid. 99999999,99 is the largest amount taken, as 9999999999 grosze. The next whole
// value, 100000000, is refused with its own text rather than the general one.
TEST(CashAmount, TypedAmountsAreTakenOrRefusedWithTheReason)
{
    const QString wrong = QString::fromUtf8("podaj liczbę większą od zera, z najwyżej dwoma miejscami po przecinku");
    struct Case {
        const char *typed;
        TCashInput::TKind kind;
        qint64 grosze;
        QString error;   // a part of it
    } cases[] = {
        {"12,50", TCashInput::Amount, 1250, ""},
        {"12.5", TCashInput::Amount, 1250, ""},
        {" 7 ", TCashInput::Amount, 700, ""},
        {"7 zł", TCashInput::Amount, 700, ""},
        {"1 200,00", TCashInput::Amount, 120000, ""},
        {"0,01", TCashInput::Amount, 1, ""},
        {"99999999,99", TCashInput::Amount, 9999999999, ""},
        {"", TCashInput::Nothing, 0, ""},
        {"0.00", TCashInput::Nothing, 0, ""},
        {"0", TCashInput::Nothing, 0, ""},
        {"-5", TCashInput::Invalid, 0, wrong},
        {"abc", TCashInput::Invalid, 0, wrong},
        {"1,005", TCashInput::Invalid, 0, wrong},
        {"1e3", TCashInput::Invalid, 0, wrong},
        {"12,50,1", TCashInput::Invalid, 0, wrong},
        {"100000000", TCashInput::Invalid, 0, QString::fromUtf8("większa, niż przyjmuje drukarka (najwyżej 99999999,99 zł)")},
    };
    for (const Case &c : cases) {
        const TCashInput r = ParseCashInput(QString::fromUtf8(c.typed));
        EXPECT_EQ(r.Kind, c.kind) << c.typed;
        EXPECT_EQ(r.Grosze, c.grosze) << c.typed;
        // An empty expected error requires an empty one. Otherwise only a part must match, so the
        // refusal text may carry more.
        EXPECT_TRUE(c.error.isEmpty() ? r.Error.isEmpty() : r.Error.contains(c.error)) << c.typed << ": "
                                                                                        << r.Error.toStdString();
    }
}

TEST(CashAmount, MoneyIsWrittenWithACommaAndTwoDecimals)
{
    // No thousands separator is written (120000 grosze gives "1200,00 zł"), and a negative amount
    // keeps its minus sign in front.
    EXPECT_EQ(FormatZloty(3548), QString::fromUtf8("35,48 zł"));
    EXPECT_EQ(FormatZloty(120000), QString::fromUtf8("1200,00 zł"));
    EXPECT_EQ(FormatZloty(5), QString::fromUtf8("0,05 zł"));
    EXPECT_EQ(FormatZloty(-250), QString::fromUtf8("-2,50 zł"));
}

} // namespace
