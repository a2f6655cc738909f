#include "support/Numbers.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace velmora {

namespace {

[[noreturn]] void Overflow()
{
    throw std::overflow_error("Currency overflow");
}

// An unsigned 128-bit number in two 64-bit halves: room for the exact product
// of two amounts and for a double's exact value times 10 000. Plain 64-bit
// operations only, so every compiler gives the same result.
struct U128 {
    uint64_t Hi = 0;
    uint64_t Lo = 0;
};

bool operator==(U128 a, U128 b) { return a.Hi == b.Hi && a.Lo == b.Lo; }
bool operator<(U128 a, U128 b) { return a.Hi != b.Hi ? a.Hi < b.Hi : a.Lo < b.Lo; }

U128 Mul64(uint64_t a, uint64_t b)
{
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
    const uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo;
    const uint64_t lh = aLo * bHi;
    const uint64_t hl = aHi * bLo;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    return U128{aHi * bHi + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (ll & 0xFFFFFFFFu)};
}

U128 Increment(U128 v)
{
    return U128{v.Lo == UINT64_MAX ? v.Hi + 1 : v.Hi, v.Lo + 1};
}

U128 ShiftRight(U128 v, int n)   // 0 <= n < 128
{
    if (n == 0)
        return v;
    if (n >= 64)
        return U128{0, v.Hi >> (n - 64)};
    return U128{v.Hi >> n, (v.Lo >> n) | (v.Hi << (64 - n))};
}

U128 LowBits(U128 v, int n)      // the lowest n bits, 0 <= n < 128
{
    if (n >= 64)
        return U128{n == 64 ? 0 : v.Hi & ((uint64_t(1) << (n - 64)) - 1), v.Lo};
    return U128{0, n == 0 ? 0 : v.Lo & ((uint64_t(1) << n) - 1)};
}

U128 Bit(int n)                  // 2^n, 0 <= n < 128
{
    return n >= 64 ? U128{uint64_t(1) << (n - 64), 0} : U128{0, uint64_t(1) << n};
}

// n / d with its remainder, d != 0: long division one bit at a time.
void DivMod(U128 n, uint64_t d, U128 &q, uint64_t &r)
{
    if (n.Hi == 0) {
        q = U128{0, n.Lo / d};
        r = n.Lo % d;
        return;
    }
    q = {};
    r = 0;
    for (int i = 127; i >= 0; --i) {
        const uint64_t bit = i >= 64 ? (n.Hi >> (i - 64)) & 1 : (n.Lo >> i) & 1;
        // r < d, so a bit shifted out of r means the new value exceeds d;
        // the 64-bit difference is then still exact.
        const bool carry = (r >> 63) != 0;
        r = (r << 1) | bit;
        if (carry || r >= d) {
            r -= d;
            if (i >= 64)
                q.Hi |= uint64_t(1) << (i - 64);
            else
                q.Lo |= uint64_t(1) << i;
        }
    }
}

uint64_t Magnitude(int64_t v)
{
    return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
}

// A magnitude and a sign as an int64_t; Overflow when it does not fit.
int64_t Signed(U128 m, bool negative)
{
    constexpr uint64_t kLimit = uint64_t(1) << 63;
    if (m.Hi != 0 || m.Lo > (negative ? kLimit : kLimit - 1))
        Overflow();
    return negative ? int64_t(uint64_t(0) - m.Lo) : int64_t(m.Lo);
}

// n / d rounded to nearest, ties to even, with the given sign.
int64_t RoundedQuotient(U128 n, uint64_t d, bool negative)
{
    U128 q;
    uint64_t r = 0;
    DivMod(n, d, q, r);
    // d is at most 2^63, so twice the remainder still fits.
    const uint64_t twice = r * 2;
    if (twice > d || (twice == d && (q.Lo & 1) != 0))
        q = Increment(q);
    return Signed(q, negative);
}

int64_t pow10(int n)
{
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// Step of 1/10000 units for a number of decimals; 0 means "keep as is".
int64_t unitFor(int decimals)
{
    if (decimals >= 4)
        return 0;
    if (decimals < -14)
        decimals = -14;
    return pow10(4 - decimals);
}

constexpr qint64 kMsPerDay = 86400000;
const QDate kTDateTimeEpoch(1899, 12, 30);

} // namespace

Currency Currency::FromDouble(double d)
{
    if (!std::isfinite(d))
        Overflow();
    if (d == 0)
        return {};
    // |d| is exactly Mantissa * 2^Shift with a 53-bit integer Mantissa, so
    // d * 10000 is Mantissa * 10000 * 2^Shift: an integer shifted right,
    // rounded by the bits shifted out. No FPU mode can change it.
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(d), &exponent);   // [0.5, 1)
    const uint64_t mantissa = uint64_t(std::ldexp(fraction, 53));
    const int shift = exponent - 53;
    // Mantissa >= 2^52: with no fraction bits left the amount is beyond range.
    if (shift >= 0)
        Overflow();
    const U128 scaled = Mul64(mantissa, 10000);   // below 2^67
    const int n = -shift;
    if (n >= 128)
        return {};
    U128 q = ShiftRight(scaled, n);
    const U128 rest = LowBits(scaled, n);
    const U128 half = Bit(n - 1);
    if (half < rest || (rest == half && (q.Lo & 1) != 0))
        q = Increment(q);
    return Currency{Signed(q, d < 0)};
}

Currency Currency::FromInt(int64_t units)
{
    return Currency{Signed(Mul64(Magnitude(units), 10000), units < 0)};
}

Currency Currency::operator+(Currency o) const
{
    if ((o.Value > 0 && Value > INT64_MAX - o.Value) || (o.Value < 0 && Value < INT64_MIN - o.Value))
        Overflow();
    return Currency{Value + o.Value};
}

Currency Currency::operator-(Currency o) const
{
    if ((o.Value < 0 && Value > INT64_MAX + o.Value) || (o.Value > 0 && Value < INT64_MIN + o.Value))
        Overflow();
    return Currency{Value - o.Value};
}

Currency Currency::operator-() const
{
    if (Value == INT64_MIN)
        Overflow();
    return Currency{-Value};
}

Currency Currency::operator*(Currency o) const
{
    return Currency{RoundedQuotient(Mul64(Magnitude(Value), Magnitude(o.Value)), 10000,
                                    (Value < 0) != (o.Value < 0))};
}

Currency Currency::operator/(Currency o) const
{
    if (o.Value == 0)
        throw std::domain_error("Division by zero");
    return Currency{RoundedQuotient(Mul64(Magnitude(Value), 10000), Magnitude(o.Value),
                                    (Value < 0) != (o.Value < 0))};
}

Currency TruncDecimals(Currency v, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    const int64_t unit = unitFor(decimals);
    if (unit == 0)
        return v;
    return Currency{(v.Value / unit) * unit};   // C++ division truncates toward zero
}

Currency RoundAmount(Currency v, int decimals)
{
    const int64_t unit = unitFor(decimals);
    if (unit == 0)
        return v;
    int64_t q = v.Value / unit;
    const int64_t r = v.Value % unit;
    if ((r < 0 ? -r : r) * 2 >= unit)
        q += v.Value < 0 ? -1 : 1;
    return Currency{Signed(Mul64(Magnitude(q), uint64_t(unit)), q < 0)};
}

double RoundAmount(double v, int decimals)
{
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e14)
        return v;
    return RoundAmount(Currency::FromDouble(v), decimals).ToDouble();
}

TDateTime ToTDateTime(const QDateTime &dt)
{
    const QDateTime local = dt.toLocalTime();
    const double days = double(kTDateTimeEpoch.daysTo(local.date()));
    const double frac = double(local.time().msecsSinceStartOfDay()) / double(kMsPerDay);
    // Before 1899-12-30 the whole part counts back and the fraction still
    // counts forward from midnight: -1.25 is 1899-12-29 06:00.
    return days < 0 ? days - frac : days + frac;
}

QDateTime FromTDateTime(TDateTime t)
{
    if (!std::isfinite(t) || std::fabs(t) > 3.0e6)
        return {};
    double whole = std::trunc(t);
    qint64 ms = std::llround(std::fabs(t - whole) * double(kMsPerDay));
    QDate date = kTDateTimeEpoch.addDays(qint64(whole));
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        date = date.addDays(1);
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

qint64 LocalUnixSeconds(const QDateTime &dt)
{
    const QDateTime local = dt.toLocalTime();
    return QDate(1970, 1, 1).daysTo(local.date()) * 86400
           + local.time().msecsSinceStartOfDay() / 1000;
}

} // namespace velmora
