#include "support/Numbers.h"

#include "SupportTestUtil.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace velmora;

TEST(Currency, FromDoubleRoundsToNearestTiesToEven)
{
    struct Case { double in; int64_t raw; };
    const Case cases[] = {
        {12.345, 123450},
        {0.1 + 0.2, 3000},        // 0.30000000000000004
        {1.0 / 3.0, 3333},
        {-1.0 / 3.0, -3333},
        {0.03125, 312},           // 312.5 exactly: down to even
        {0.09375, 938},           // 937.5 exactly: up to even
        {-0.03125, -312},
        {-0.09375, -938},
        {0.00006, 1},
        {922337203685.4775, 9223372036854775},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Currency::FromDouble(c.in).Value, c.raw) << c.in;
    EXPECT_THROW(Currency::FromDouble(1e300), std::overflow_error);
    EXPECT_THROW(Currency::FromDouble(std::numeric_limits<double>::quiet_NaN()), std::overflow_error);
}

TEST(Currency, ProductAndQuotientRoundTiesToEven)
{
    struct Case { int64_t a, b, product; };
    const Case mul[] = {
        {10001, 10001, 10002},    // 1.0001^2 = 1.00020001
        {5, 5000, 2},             // 0.0005 * 0.5 = 0.00025: tie, down to even
        {15, 5000, 8},            // 0.00075: tie, up to even
        {-15, 5000, -8},
        {-25000, 30000, -75000},
    };
    for (const Case &c : mul)
        EXPECT_EQ((Currency::FromRaw(c.a) * Currency::FromRaw(c.b)).Value, c.product) << c.a << "*" << c.b;

    EXPECT_EQ((Currency::FromInt(1) / Currency::FromInt(3)).Value, 3333);
    EXPECT_EQ((Currency::FromInt(2) / Currency::FromInt(3)).Value, 6667);
    EXPECT_EQ((Currency::FromInt(-2) / Currency::FromInt(3)).Value, -6667);
    EXPECT_EQ((Currency::FromRaw(1) / Currency::FromInt(2)).Value, 0);   // 0.00005: tie to even 0
    EXPECT_THROW(Currency::FromInt(1) / Currency{}, std::domain_error);
    EXPECT_THROW(Currency::FromRaw(INT64_MAX) * Currency::FromInt(2), std::overflow_error);
}

TEST(Currency, TruncDecimalsCutsTowardZero)
{
    struct Case { int64_t raw; int decimals; int64_t out; };
    const Case cases[] = {
        {123456, 2, 123400}, {-123456, 2, -123400}, {123456, 0, 120000},
        {123456, -3, 120000}, {123456, 4, 123456}, {123456, 9, 123456}, {-9999, 2, -9900},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TruncDecimals(Currency::FromRaw(c.raw), c.decimals).Value, c.out) << c.raw << "/" << c.decimals;
}

TEST(Currency, DocumentTotalsAreConvertedThenCut)
{
    // Payments 10.005 and 5.0 give 15.00; products 19.999 less 0.50 give 19.49.
    EXPECT_EQ(TruncDecimals(Currency::FromDouble(10.005 + 5.0), 2).ToDouble(), 15.0);
    EXPECT_EQ(TruncDecimals(Currency::FromDouble(19.999 - 0.5), 2).ToDouble(), 19.49);
}

TEST(RoundAmount, HalvesGoAwayFromZero)
{
    struct Case { double in; int decimals; double out; };
    const Case cases[] = {
        {12.345, 2, 12.35}, {-1.005, 2, -1.01}, {2.675, 2, 2.68}, {1.004, 2, 1.0},
        {-1.004, 2, -1.0}, {2.5, 0, 3.0}, {-2.5, 0, -3.0}, {1.23456, 4, 1.2346},
        {150.0, -2, 200.0}, {0.0, 2, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(RoundAmount(c.in, c.decimals), c.out) << c.in << "/" << c.decimals;
    EXPECT_EQ(RoundAmount(Currency::FromRaw(-12350), 2).Value, -12400);
    EXPECT_EQ(RoundAmount(Currency::FromRaw(-12349), 2).Value, -12300);
}

TEST(TDateTime, DaysSince18991230AsLocalWallClock)
{
    struct Case { QDateTime dt; double t; };
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(12, 0)), 2.5},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25},   // whole part back, fraction forward
        {QDateTime(QDate(2024, 5, 17), QTime(14, 32)), 45429.0 + (14 * 60 + 32) / 1440.0},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(ToTDateTime(c.dt), c.t, 1e-9) << qPrintable(c.dt.toString(Qt::ISODate));
        EXPECT_EQ(FromTDateTime(c.t), c.dt) << c.t;
    }
    // Rounding to the millisecond may carry into the next day.
    EXPECT_EQ(FromTDateTime(0.9999999999), QDateTime(QDate(1899, 12, 31), QTime(0, 0)));
    EXPECT_FALSE(FromTDateTime(std::numeric_limits<double>::infinity()).isValid());
}

TEST(TDateTime, LocalUnixSecondsIgnoresTheTimeZone)
{
    EXPECT_EQ(LocalUnixSeconds(QDateTime(QDate(1970, 1, 2), QTime(1, 0, 30))), 86400 + 3600 + 30);
    EXPECT_EQ(LocalUnixSeconds(QDateTime(QDate(2024, 5, 17), QTime(14, 32))), 1715956320);
}
