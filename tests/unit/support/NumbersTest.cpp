/*
 * Tests the fixed-point Currency type and the helpers around it. Currency holds an amount as a
 * 64-bit count of ten-thousandths. Conversion from double, the product and the quotient round half
 * to even, and every operation throws std::overflow_error instead of wrapping. Where __int128
 * exists, a randomised run checks the 64-bit arithmetic against exact wide results. TruncDecimals
 * cuts toward zero while RoundAmount rounds halves away from zero, and the TDateTime tests check
 * day-count timestamps read as local wall-clock time.
 */
#include "support/Numbers.h"

#include "SupportTestUtil.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <limits>
#include <stdexcept>

using namespace velmora;

TEST(Currency, FromDoubleRoundsToNearestTiesToEven)
{
    struct Case { double in; int64_t raw; };
    // Each raw value is the amount times 10000, rounded. For example, 1/3 gives 3333.33..., which
    // rounds to 3333, and 12.345 gives 123450.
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
    // Values beyond the int64 range, and NaN, throw the same overflow_error.
    EXPECT_THROW(Currency::FromDouble(1e300), std::overflow_error);
    EXPECT_THROW(Currency::FromDouble(std::numeric_limits<double>::quiet_NaN()), std::overflow_error);
}

TEST(Currency, ProductAndQuotientRoundTiesToEven)
{
    struct Case { int64_t a, b, product; };
    // A product of raw values is a*b/10000 rounded half to even. For 10001*10001 that is
    // 100020001/10000 = 10002.0001, which rounds to 10002.
    const Case mul[] = {
        {10001, 10001, 10002},    // 1.0001^2 = 1.00020001
        {5, 5000, 2},             // 0.0005 * 0.5 = 0.00025: tie, down to even
        {15, 5000, 8},            // 0.00075: tie, up to even
        {-15, 5000, -8},
        {-25000, 30000, -75000},
    };
    for (const Case &c : mul)
        EXPECT_EQ((Currency::FromRaw(c.a) * Currency::FromRaw(c.b)).Value, c.product) << c.a << "*" << c.b;

    // A quotient is a*10000/b. For 1 and 3 that is 100000000/30000 = 3333.33, giving 3333; for 2
    // and 3 it is 6666.67, giving 6667.
    EXPECT_EQ((Currency::FromInt(1) / Currency::FromInt(3)).Value, 3333);
    EXPECT_EQ((Currency::FromInt(2) / Currency::FromInt(3)).Value, 6667);
    EXPECT_EQ((Currency::FromInt(-2) / Currency::FromInt(3)).Value, -6667);
    EXPECT_EQ((Currency::FromRaw(1) / Currency::FromInt(2)).Value, 0);   // 0.00005: tie to even 0
    // A Currency{} divisor gives domain_error, not overflow_error.
    EXPECT_THROW(Currency::FromInt(1) / Currency{}, std::domain_error);
    EXPECT_THROW(Currency::FromRaw(INT64_MAX) * Currency::FromInt(2), std::overflow_error);
}

TEST(Currency, EveryOperationRefusesAResultOutOfRange)
{
    const Currency max = Currency::FromRaw(INT64_MAX);
    const Currency min = Currency::FromRaw(INT64_MIN);
    const Currency one = Currency::FromRaw(1);
    // Each throws instead of wrapping around (undefined behaviour before).
    EXPECT_THROW(max + one, std::overflow_error);
    EXPECT_THROW(min + (-one), std::overflow_error);
    EXPECT_THROW(min - one, std::overflow_error);
    EXPECT_THROW(max - (-one), std::overflow_error);
    // Negating INT64_MIN has no int64 result, since the range holds one more negative value than
    // positive.
    EXPECT_THROW(-min, std::overflow_error);
    EXPECT_THROW(min * Currency::FromInt(-1), std::overflow_error);
    EXPECT_THROW(min / Currency::FromInt(-1), std::overflow_error);
    // max / FromRaw(1) overflows because the quotient is max * 10000.
    EXPECT_THROW(max / Currency::FromRaw(1), std::overflow_error);
    // FromInt scales by 10000, so one past INT64_MAX / 10000 no longer fits.
    EXPECT_THROW(Currency::FromInt(INT64_MAX / 10000 + 1), std::overflow_error);
    EXPECT_THROW(Currency::FromInt(INT64_MIN / 10000 - 1), std::overflow_error);
    EXPECT_THROW(RoundAmount(Currency::FromRaw(INT64_MAX), 0), std::overflow_error);   // ...5807 rounds up

    // Two huge prices from the cloud summed into a running total.
    Currency total = Currency::FromDouble(9.0e14);
    // 9.0e14 is 9.0e18 raw, and twice that is past INT64_MAX, which is about 9.22e18.
    EXPECT_THROW(total += Currency::FromDouble(9.0e14), std::overflow_error);
    EXPECT_EQ(total, Currency::FromDouble(9.0e14));   // left as it was
    Currency rest = min + one;
    // min + one is INT64_MIN + 1, so subtracting 2 lands one below INT64_MIN.
    EXPECT_THROW(rest -= Currency::FromRaw(2), std::overflow_error);

    // The edges themselves are still reached.
    EXPECT_EQ((max + min).Value, -1);
    EXPECT_EQ((min - (-max)).Value, -1);
    EXPECT_EQ((-max).Value, -INT64_MAX);
    EXPECT_EQ((min * Currency::FromInt(1)).Value, INT64_MIN);
    EXPECT_EQ((min / Currency::FromInt(1)).Value, INT64_MIN);
    // INT64_MIN / 10000 truncates toward zero, so scaling it back gives a value just above
    // INT64_MIN that still fits.
    EXPECT_EQ(Currency::FromInt(INT64_MIN / 10000).Value, INT64_MIN / 10000 * 10000);
}

TEST(Currency, ExactArithmeticAtTheEdgesOfTheRange)
{
    constexpr int64_t X = 0;   // marks a result out of range
    struct Case { int64_t a, b; bool productFits; int64_t product; bool quotientFits; int64_t quotient; };
    // With b = 1 the product is INT64_MAX / 10000 = 922337203685477.5807, which rounds up to
    // ...478. The quotient INT64_MAX * 10000 cannot fit.
    const Case cases[] = {
        {INT64_MAX, 1, true, 922337203685478, false, X},
        {INT64_MAX, 10000, true, INT64_MAX, true, INT64_MAX},
        {INT64_MIN, 10000, true, INT64_MIN, true, INT64_MIN},
        {INT64_MAX, INT64_MAX, false, X, true, 10000},
        {INT64_MIN, INT64_MIN, false, X, true, 10000},
        {3037000499, 3037000499, true, 922337203092625, true, 10000},   // product past 2^63 before dividing
        {-3037000499, 3037000500, true, -922337203396325, true, -10000},
        {123456789012345, 98765, true, 1219320976680425, true, 12500054575239},
    };
    // Each pair tests both operations, so one case can expect a product and a thrown quotient.
    for (const Case &c : cases) {
        const Currency a = Currency::FromRaw(c.a), b = Currency::FromRaw(c.b);
        if (c.productFits)
            EXPECT_EQ((a * b).Value, c.product) << c.a << "*" << c.b;
        else
            EXPECT_THROW(a * b, std::overflow_error) << c.a << "*" << c.b;
        if (c.quotientFits)
            EXPECT_EQ((a / b).Value, c.quotient) << c.a << "/" << c.b;
        else
            EXPECT_THROW(a / b, std::overflow_error) << c.a << "/" << c.b;
    }
}

#if defined(__SIZEOF_INT128__)
// Where the compiler has a 128-bit integer, it is the reference for the
// portable arithmetic: products and quotients of many pairs must agree.
TEST(Currency, ProductsAndQuotientsAgreeWithWideIntegers)
{
    using i128 = __int128;
    // Reference rounding moves the sign of d onto n so that d stays positive. A remainder over
    // half of d, or exactly half with an odd q, then moves q one step away from zero.
    auto roundEven = [](i128 n, i128 d) {
        if (d < 0) {
            n = -n;
            d = -d;
        }
        i128 q = n / d, r = n % d;
        const i128 twice = (r < 0 ? -r : r) * 2;
        if (twice > d || (twice == d && q % 2 != 0))
            q += n < 0 ? -1 : 1;
        return q;
    };
    auto fits = [](i128 v) { return v >= INT64_MIN && v <= INT64_MAX; };
    // A fixed seed makes the 20000 pairs the same on every run, so any failure can be reproduced.
    uint64_t seed = 0x9E3779B97F4A7C15u;
    // The generator is an xorshift step over the 64-bit state.
    auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 20000; ++i) {
        // Mix magnitudes: small amounts, mid-sized and full-range values.
        auto pick = [&]() -> int64_t {
            const uint64_t r = next();
            // bits is 1 to 64, and the shift keeps only that many top bits of r, so lengths from
            // tiny to full range are equally likely. With 64 bits the cast can already give a
            // negative value.
            const int bits = int(next() % 64) + 1;
            const int64_t v = int64_t(r >> (64 - bits));
            return (next() & 1) ? -v : v;
        };
        const int64_t a = pick(), b = pick();
        // The exact product is rounded as the type should round it; any result outside int64 must
        // throw.
        const i128 product = roundEven(i128(a) * b, 10000);
        if (fits(product))
            EXPECT_EQ((Currency::FromRaw(a) * Currency::FromRaw(b)).Value, int64_t(product)) << a << "*" << b;
        else
            EXPECT_THROW(Currency::FromRaw(a) * Currency::FromRaw(b), std::overflow_error) << a << "*" << b;
        // A zero divisor is left out here; 456 covers it as a domain_error.
        if (b == 0)
            continue;
        const i128 quotient = roundEven(i128(a) * 10000, b);
        if (fits(quotient))
            EXPECT_EQ((Currency::FromRaw(a) / Currency::FromRaw(b)).Value, int64_t(quotient)) << a << "/" << b;
        else
            EXPECT_THROW(Currency::FromRaw(a) / Currency::FromRaw(b), std::overflow_error) << a << "/" << b;
    }
}
#endif

TEST(Currency, FromDoubleIsExactAcrossTheRange)
{
    struct Case { double in; int64_t raw; };
    // The double is scaled from its exact binary value. That is why 0.00005 and 0.00015, both
    // written as ties, each round to 1.
    const Case cases[] = {
        {5e-324, 0},                       // the smallest double
        {0.00005, 1},                      // the double is 5.00000000000000024e-5: above the tie
        {0.00015, 1},                      // the double is 1.49999999999999987e-4: below it
        {-0.00015, -1},
        {1e-4, 1},
        {900719925474.0992, 9007199254740992},   // 2^53 units
        {-922337203685.4775, -9223372036854775},
        {922337203685477.5, 9223372036854775000},   // the largest amount a double gives in range
    };
    for (const Case &c : cases)
        EXPECT_EQ(Currency::FromDouble(c.in).Value, c.raw) << c.in;
    // The largest double below 2^63 / 10000 fits; the next ones do not.
    EXPECT_THROW(Currency::FromDouble(922337203685477.6), std::overflow_error);
    EXPECT_THROW(Currency::FromDouble(-922337203685477.6), std::overflow_error);
    // Infinity has no int64 value and throws like any value out of range.
    EXPECT_THROW(Currency::FromDouble(std::numeric_limits<double>::infinity()), std::overflow_error);
}

TEST(Currency, TruncDecimalsCutsTowardZero)
{
    struct Case { int64_t raw; int decimals; int64_t out; };
    // decimals is the count of places kept. With 2, 12.3456 becomes 12.34, and with 4 or more
    // nothing is cut. A negative count cuts as 0 does, here to 12.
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
    // 19.999 - 0.5 converts to 194990 raw, and the cut drops the last digit, giving 19.49.
    EXPECT_EQ(TruncDecimals(Currency::FromDouble(19.999 - 0.5), 2).ToDouble(), 19.49);
}

TEST(RoundAmount, HalvesGoAwayFromZero)
{
    struct Case { double in; int decimals; double out; };
    // Halves go away from zero even where the double is stored slightly under the half, as 2.675
    // and 1.005 are. A negative decimals count rounds to tens or hundreds, so 150 with -2 becomes
    // 200.
    const Case cases[] = {
        {12.345, 2, 12.35}, {-1.005, 2, -1.01}, {2.675, 2, 2.68}, {1.004, 2, 1.0},
        {-1.004, 2, -1.0}, {2.5, 0, 3.0}, {-2.5, 0, -3.0}, {1.23456, 4, 1.2346},
        {150.0, -2, 200.0}, {0.0, 2, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(RoundAmount(c.in, c.decimals), c.out) << c.in << "/" << c.decimals;
    // -1.2350 to two places is a half and goes to -1.24, while -1.2349 goes to -1.23.
    EXPECT_EQ(RoundAmount(Currency::FromRaw(-12350), 2).Value, -12400);
    EXPECT_EQ(RoundAmount(Currency::FromRaw(-12349), 2).Value, -12300);
}

TEST(TDateTime, DaysSince18991230AsLocalWallClock)
{
    struct Case { QDateTime dt; double t; };
    // The whole part counts days from the epoch and the fraction gives the time of day. For
    // example, noon two days after the epoch is 2.5.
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
    // A non-finite day count gives an invalid QDateTime rather than a clamped one.
    EXPECT_FALSE(FromTDateTime(std::numeric_limits<double>::infinity()).isValid());
}

TEST(TDateTime, LocalUnixSecondsIgnoresTheTimeZone)
{
    // The wall-clock fields are counted as if in UTC: one day, one hour and 30 seconds after the
    // epoch.
    EXPECT_EQ(LocalUnixSeconds(QDateTime(QDate(1970, 1, 2), QTime(1, 0, 30))), 86400 + 3600 + 30);
    EXPECT_EQ(LocalUnixSeconds(QDateTime(QDate(2024, 5, 17), QTime(14, 32))), 1715956320);
}
