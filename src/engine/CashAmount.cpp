/*
 * Checks a typed cash amount and turns it into grosze. It accepts spaces, an optional "zł" suffix
 * and a comma or a dot before the decimals, and enforces the printer's upper limit. It also
 * formats grosze back into the window's zloty text.
 */
#include "engine/CashAmount.h"

#include <QRegularExpression>

namespace velmora {

TCashInput ParseCashInput(const QString &Text)
{
    TCashInput r;
    QString t = Text.trimmed();
    // The suffix is removed before spaces, so "7 zł" loses both.
    if (t.endsWith(QStringLiteral("zł"), Qt::CaseInsensitive))
        t.chop(2);
    // Group separators as people type them: spaces, also the non-breaking one.
    t.remove(QLatin1Char(' ')).remove(QChar(0x00A0)).remove(QChar(0x202F));
    if (t.isEmpty())
        return r;
    // Up to 12 whole digits and at most two decimals, with no sign. "-5" and "1,005" therefore
    // fail to match.
    static const QRegularExpression amount(QStringLiteral("^(\\d{1,12})(?:[.,](\\d{0,2}))?$"));
    const QRegularExpressionMatch m = amount.match(t);
    if (!m.hasMatch()) {
        r.Kind = TCashInput::Invalid;
        r.Error = QStringLiteral("Niepoprawna kwota „%1”: podaj liczbę większą od zera, z najwyżej dwoma "
                                 "miejscami po przecinku, np. 12,50.")
                      .arg(Text.trimmed());
        return r;
    }
    // Decimals are padded on the right. "12,5" gives 1200 + 50 = 1250, and "7." gives 700.
    const qint64 grosze = m.captured(1).toLongLong() * 100 + m.captured(2).leftJustified(2, QLatin1Char('0')).toInt();
    if (grosze == 0)
        return r;
    if (grosze > kMaxCashGrosze) {
        r.Kind = TCashInput::Invalid;
        r.Error = QStringLiteral("Kwota %1 jest większa, niż przyjmuje drukarka (najwyżej %2).")
                      .arg(FormatZloty(grosze), FormatZloty(kMaxCashGrosze));
        return r;
    }
    r.Kind = TCashInput::Amount;
    r.Grosze = grosze;
    return r;
}

QString FormatZloty(qint64 Grosze)
{
    const QString sign = Grosze < 0 ? QStringLiteral("-") : QString();
    // The sign is written separately, so -5 gives "-0,05 zł".
    const qint64 a = Grosze < 0 ? -Grosze : Grosze;
    return sign + QString::number(a / 100) + QLatin1Char(',') + QStringLiteral("%1").arg(a % 100, 2, 10, QLatin1Char('0')) +
           QStringLiteral(" zł");
}

} // namespace velmora
