// Fixed-point money and day-count dates as the fiscal printers and the cloud see them.
#pragma once

#include <QDateTime>
#include <compare>
#include <cstdint>

namespace velmora {

// Signed fixed point with four decimals: Value is the amount times 10 000.
// Every operation that makes a new amount is checked: a result outside the
// 64-bit range throws std::overflow_error("Currency overflow") and leaves the
// operands unchanged. The arithmetic is exact and needs no wider integer or
// floating type than 64 bits, so it gives the same results on every compiler.
struct Currency {
    int64_t Value = 0;

    static Currency FromDouble(double d);    // nearest 1/10000, ties to even
    static Currency FromRaw(int64_t v) { return Currency{v}; }
    static Currency FromInt(int64_t units);
    double ToDouble() const { return double(Value) / 10000.0; }

    Currency operator+(Currency o) const;
    Currency operator-(Currency o) const;
    Currency operator-() const;
    Currency &operator+=(Currency o) { return *this = *this + o; }
    Currency &operator-=(Currency o) { return *this = *this - o; }
    // Exact product / quotient rounded to 1/10000, ties to even.
    Currency operator*(Currency o) const;
    Currency operator/(Currency o) const;   // throws std::domain_error on zero
    bool operator==(const Currency &) const = default;
    auto operator<=>(const Currency &) const = default;
};

// Cuts toward zero to the given number of decimals (0 or less: whole units).
Currency TruncDecimals(Currency v, int decimals);
inline Currency TruncDecimals(int decimals, Currency v) { return TruncDecimals(v, decimals); }

// Rounds to the given number of decimals, halves away from zero. The double
// variant goes through Currency first, so 12.345 gives 12.35 and -1.005 gives -1.01.
double RoundAmount(double v, int decimals = 2);
Currency RoundAmount(Currency v, int decimals = 2);

// Days since 1899-12-30, the fraction being the time of day (local wall clock).
using TDateTime = double;
TDateTime ToTDateTime(const QDateTime &dt);   // dt is taken as local time
QDateTime FromTDateTime(TDateTime t);         // a local-time QDateTime; invalid for NaN/inf
// Local wall-clock seconds since 1970-01-01 with no conversion to UTC.
qint64 LocalUnixSeconds(const QDateTime &dt = QDateTime::currentDateTime());

} // namespace velmora
