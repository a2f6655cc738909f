/*
 * Implements the shared fiscal helpers: the protocol and tax-letter tables, the error types that
 * carry message text, the comparison of a printer's document counter before and after a close,
 * decimal formatting for printer commands, and the filtering of text for printing. CounterMove and
 * FormatDecimal both work on strings of decimal digits, so neither depends on integer width or on
 * the last bit of a double.
 */
#include "fiscal/FiscalTypes.h"

#include "support/CodePage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora {

const QString ProtocolNames[FiscalProtocolCount] = {
    QStringLiteral("Thermal"), QStringLiteral("Posnet"), QStringLiteral("Novitus XML"),
    QStringLiteral("Elzab"),   QStringLiteral("Farex"),  QStringLiteral("Emar"),
};

const QString TaxLetters[7] = {
    QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
    QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G"),
};

EFiscalError::EFiscalError(const QString &Message)
    : std::runtime_error(Message.toStdString())
{
}

EAbstractError::EAbstractError(const char *Operation)
    : EFiscalError(Operation ? QStringLiteral("Abstract Error (%1)").arg(QLatin1String(Operation))
                             : QStringLiteral("Abstract Error"))
{
}

TCounterMove CounterMove(const QString &Before, const QString &After)
{
    const QString before = Before.trimmed();
    const QString after = After.trimmed();
    // Blank or whitespace-only input gives no reading, so it proves nothing.
    if (before.isEmpty() || after.isEmpty())
        return cmUnsettled;
    const auto digits = [](const QString &Text) {
        return std::all_of(Text.begin(), Text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
    };
    // Two identical non-numeric texts, such as "A1" and "A1", count as unchanged; any other
    // non-numeric pair is unsettled.
    if (!digits(before) || !digits(after))
        return before == after ? cmUnchanged : cmUnsettled;
    // Compared as digit strings: no number is too long to compare.
    const auto significant = [](const QString &Text) {
        qsizetype i = 0;
        // The loop stops one character short, so "000" keeps "0" rather than becoming empty.
        while (i + 1 < Text.size() && Text[i] == '0')
            ++i;
        return Text.mid(i);
    };
    const QString b = significant(before), a = significant(after);
    if (a == b)
        return cmUnchanged;
    // A longer significant string is the larger number ("100" beats "99"). Equal lengths compare
    // character by character, which matches numeric order ("57" > "56").
    const bool higher = a.size() != b.size() ? a.size() > b.size() : a > b;
    return higher ? cmForward : cmUnsettled;
}

// Rounds on the value's 15 significant decimal digits, as a person reading
// the amount would: 1.005 gives 1.01 although the double is 1.00499999...
QString FormatDecimal(int Digits, double Value)
{
    if (Digits < 0)
        Digits = 0;
    if (!std::isfinite(Value))
        return QString::number(Value);
    const bool negative = std::signbit(Value);
    char buf[64];
    // This gives one digit, a point and 14 digits: 1.005 becomes "1.00500000000000e+00", which has
    // mantissa "100500000000000" and exponent 0.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(Value));
    std::string mantissa;
    mantissa += buf[0];
    mantissa.append(buf + 2, 14);                        // 15 significant digits
    const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
    // Value = 0.<mantissa> * 10^(exponent + 1); keep this many digits:
    const int keep = exponent + 1 + Digits;
    std::string n;                                       // round(|Value| * 10^Digits)
    // With 1.005 and Digits 2, keep is 3, so n is "100". The fourth mantissa digit is '5', so n
    // rounds up to "101". A negative keep leaves n empty, which means the value is below half of
    // the last kept place.
    if (keep >= 0) {
        n = mantissa.substr(0, size_t(std::min(keep, 15)));
        if (keep > 15)
            n.append(size_t(keep - 15), '0');
        if (keep < 15 && mantissa[size_t(keep)] >= '5') {
            int i = int(n.size()) - 1;
            // The carry turns trailing 9s into 0s. An all-9 string such as "99" becomes "100".
            while (i >= 0 && n[size_t(i)] == '9')
                n[size_t(i--)] = '0';
            if (i < 0)
                n.insert(n.begin(), '1');
            else
                ++n[size_t(i)];
        }
    }
    const size_t first = n.find_first_not_of('0');
    n = first == std::string::npos ? std::string() : n.substr(first);
    const bool zero = n.empty();
    // This padding guarantees at least one integer digit: "5" with Digits 2 becomes "005" and then
    // "0.05".
    if (n.size() < size_t(Digits) + 1)
        n.insert(0, size_t(Digits) + 1 - n.size(), '0');
    if (Digits > 0)
        n.insert(n.size() - size_t(Digits), 1, '.');
    // A negative value that rounds to zero prints "0.00", never "-0.00".
    if (negative && !zero)
        n.insert(n.begin(), '-');
    return QString::fromLatin1(n.c_str());
}

namespace {

bool SafeChar(char16_t c)
{
    return c == 9 || c == 10 || c == 13 || c == ' ' || c == '-' || c == '.' || c == '_'
        || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

QString CleanPrinterText(const QString &Text, bool Truncate, int RowSize)
{
    const QString ascii = ToAscii(Text);
    QString result;
    result.reserve(ascii.size());
    for (QChar ch : ascii)
        if (SafeChar(ch.unicode()))
            result.append(ch);
    if (Truncate && RowSize >= 0) {
        // A RowSize of 0 leaves an empty result.
        result.truncate(RowSize);
        int begin = 0, end = int(result.size());
        // The test `<= 32` treats space, TAB, LF and CR alike as blanks at both ends.
        while (begin < end && result.at(begin).unicode() <= 32)
            ++begin;
        while (end > begin && result.at(end - 1).unicode() <= 32)
            --end;
        result = result.mid(begin, end - begin);
    }
    return result;
}

} // namespace velmora
