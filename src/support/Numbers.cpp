#include "support/Numbers.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmora {

namespace {

using i128 = __int128;

constexpr i128 kInt64Min = std::numeric_limits<int64_t>::min();
constexpr i128 kInt64Max = std::numeric_limits<int64_t>::max();

int64_t checked(i128 v)
{
    if (v < kInt64Min || v > kInt64Max)
        throw std::overflow_error("Currency overflow");
    return int64_t(v);
}

// n / d rounded to nearest, ties to even; d != 0.
i128 divRoundEven(i128 n, i128 d)
{
    if (d < 0) {
        n = -n;
        d = -d;
    }
    i128 q = n / d;
    i128 r = n % d;          // same sign as n
    const i128 twice = (r < 0 ? -r : r) * 2;
    if (twice > d || (twice == d && (q % 2 != 0)))
        q += (n < 0) ? -1 : 1;
    return q;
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
    // Long double keeps d * 10000 exact for every amount a receipt can hold;
    // the rounding is done by hand so no FPU mode can change it.
    const long double x = static_cast<long double>(d) * 10000.0L;
    if (!std::isfinite(x) || x >= 9223372036854775807.0L || x <= -9223372036854775808.0L)
        throw std::overflow_error("Currency overflow");
    long double f = std::floor(x);
    const long double frac = x - f;
    if (frac > 0.5L || (frac == 0.5L && std::fmod(f, 2.0L) != 0))
        f += 1;
    return Currency{int64_t(f)};
}

Currency Currency::operator*(Currency o) const
{
    return Currency{checked(divRoundEven(i128(Value) * o.Value, 10000))};
}

Currency Currency::operator/(Currency o) const
{
    if (o.Value == 0)
        throw std::domain_error("Division by zero");
    return Currency{checked(divRoundEven(i128(Value) * 10000, o.Value))};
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
    return Currency{checked(i128(q) * unit)};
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
