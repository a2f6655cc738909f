/*
 * Shared text helpers: splitting a delimited string into a list or a name/value record,
 * locale-independent number parsing that also takes a decimal comma, ASCII-only comparison and
 * lower-casing plus a Polish upper-caser, trimming, padding and edge-character edits, and saving
 * text with CR LF line ends in a chosen encoding. Both split entry points run splitParts, which
 * hides each '"' behind kQuot while parts are cut and trimmed; each caller restores the quotes
 * afterwards.
 */
#include "support/Text.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <charconv>

// Off unless a logging rule turns it on (QT_LOGGING_RULES="velmora.debug.debug=true",
// or a program's verbose switch): the drivers' polling traces are many.
Q_LOGGING_CATEGORY(lcVelmoraDebug, "velmora.debug", QtInfoMsg)

namespace velmora {

namespace {

// restoreQuotes turns every "&quot" back case-insensitively, so such text already present in the
// input also comes out as '"'.
const QString kQuot = QStringLiteral("&quot");

// Collects the parts of a split; the list and the record differ only in how
// a part is stored and whether duplicates are skipped.
template <typename AddPart, typename HasPart>
void splitParts(const QString &Text, const QString &Delimiter, bool KeepEmpty,
                AddPart addPart, HasPart skipPart)
{
    // With delimiter ';', "a; b ;c" gives 'a', 'b' and 'c', and ";a;b" gives 'a' and 'b' because
    // one leading delimiter is dropped first.
    QString s = Text;
    s.replace(QLatin1Char('"'), kQuot);
    if (Delimiter.isEmpty()) {
        if (!s.isEmpty())
            addPart(TrimText(s));
        return;
    }
    if (s.startsWith(Delimiter))
        s.remove(0, Delimiter.size());
    qsizetype p;
    while ((p = s.indexOf(Delimiter)) >= 0) {
        QString part = s.left(p);
        // Adjacent delimiters give an empty part: kept as an empty string with KeepEmpty;
        // otherwise the loop stops and the remaining text becomes the last part, so "a;;b" gives
        // 'a' and ';b'.
        if (part.isEmpty()) {
            if (!KeepEmpty)
                break;
            addPart(QString());
        } else {
            part = TrimText(part);
            // A part of only blanks trims to empty and is kept only with KeepEmpty; skipPart lets
            // the list drop duplicates.
            if ((!part.isEmpty() || KeepEmpty) && !skipPart(part))
                addPart(part);
        }
        s.remove(0, p + Delimiter.size());
    }
    if (!s.isEmpty())
        addPart(TrimText(s));
}

QString restoreQuotes(QString s)
{
    return s.replace(kQuot, QStringLiteral("\""), Qt::CaseInsensitive);
}

bool isBlank(QChar c)
{
    // Every code unit up to 0x20 counts, control characters as well as space.
    return c.unicode() <= 0x20;
}

bool asciiEqualChar(char16_t a, char16_t b)
{
    // Only A to Z fold, so accented letters such as 'Ą' and 'ą' compare unequal.
    if (a == b)
        return true;
    if (a >= 'A' && a <= 'Z')
        a += 32;
    if (b >= 'A' && b <= 'Z')
        b += 32;
    return a == b;
}

// Reads an invariant decimal number from the start of s (leading blanks,
// sign, digits, '.', decimals, exponent). Returns the index where reading
// stopped; value is set when at least one digit was read.
qsizetype readNumber(const QString &s, double &value, bool &ok)
{
    ok = false;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s.at(i) == QLatin1Char(' '))
        ++i;
    QByteArray digits;
    if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) {
        // A '+' is dropped because std::from_chars accepts no leading plus sign.
        if (s.at(i) == QLatin1Char('-'))
            digits.append('-');
        ++i;
    }
    // count covers digits on both sides of the point, so a lone sign or '.' reads no number and ok
    // stays false.
    int count = 0;
    while (i < n && s.at(i).unicode() >= '0' && s.at(i).unicode() <= '9') {
        digits.append(char(s.at(i).unicode()));
        ++i;
        ++count;
    }
    if (i < n && s.at(i) == QLatin1Char('.')) {
        digits.append('.');
        ++i;
        while (i < n && s.at(i).unicode() >= '0' && s.at(i).unicode() <= '9') {
            digits.append(char(s.at(i).unicode()));
            ++i;
            ++count;
        }
    }
    if (count == 0)
        return i;
    // The exponent is taken only when a digit follows it: "1e" stops at index 1 and reads 1.
    if (i < n && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        QByteArray exp("e");
        if (j < n && (s.at(j) == QLatin1Char('+') || s.at(j) == QLatin1Char('-'))) {
            exp.append(char(s.at(j).unicode()));
            ++j;
        }
        const qsizetype firstDigit = j;
        while (j < n && s.at(j).unicode() >= '0' && s.at(j).unicode() <= '9') {
            exp.append(char(s.at(j).unicode()));
            ++j;
        }
        if (j > firstDigit) {
            digits.append(exp);
            i = j;
        }
    }
    const char *b = digits.constData();
    const auto r = std::from_chars(b, b + digits.size(), value);
    // ok also requires from_chars to consume the whole buffer and report no range error.
    ok = r.ec == std::errc() && r.ptr == b + digits.size();
    return i;
}

bool parseWhole(const QString &s, double &value)
{
    bool ok = false;
    const qsizetype stop = readNumber(s, value, ok);
    return ok && stop == s.size();
}

// A whole-text parse comes first; if reading stopped at a ',', that comma becomes '.' and the text
// is parsed again, so "12,5" gives 12.5 while "1,234.5" fails.
bool tryParseFloat(const QString &Text, double &value)
{
    bool ok = false;
    const qsizetype stop = readNumber(Text, value, ok);
    if (ok && stop == Text.size())
        return true;
    if (Text.isEmpty())
        return false;
    QString again = Text;
    if (stop < again.size() && again.at(stop) == QLatin1Char(','))
        again[stop] = QLatin1Char('.');
    return parseWhole(again, value);
}

} // namespace

// Unlike QString::trimmed, this removes every code unit up to 0x20 at both ends and nothing above
// it.
QString TrimText(const QString &Text)
{
    qsizetype b = 0;
    qsizetype e = Text.size();
    while (b < e && isBlank(Text.at(b)))
        ++b;
    while (e > b && isBlank(Text.at(e - 1)))
        --e;
    return Text.mid(b, e - b);
}

void SplitToRecord(const QString &Text, const QString &Delimiter, bool KeepEmpty,
                   TStringListRecord &Out)
{
    // Out is emptied first, so no earlier entry survives; no part is skipped as a duplicate.
    Out.Clear();
    splitParts(Text, Delimiter, KeepEmpty,
               [&](const QString &part) { Out.Add(part); },
               [](const QString &) { return false; });
    // Names are restored too, so a quoted name is found by its real text.
    for (int i = 0; i < Out.Count(); ++i) {
        Out.FValues[i] = restoreQuotes(Out.FValues[i]);
        Out.FNames[i] = restoreQuotes(Out.FNames[i]);
    }
}

TStringListRecord SplitToRecord(const QString &Text, const QString &Delimiter, bool KeepEmpty)
{
    TStringListRecord r;
    SplitToRecord(Text, Delimiter, KeepEmpty, r);
    return r;
}

// The duplicate test is case-insensitive and runs against parts already added, still in their
// kQuot form.
QStringList SplitToListEx(const QString &Text, const QString &Delimiter, bool KeepEmpty,
                          bool AllowDuplicates)
{
    QStringList list;
    splitParts(Text, Delimiter, KeepEmpty,
               [&](const QString &part) { list.append(part); },
               [&](const QString &part) {
                   return !AllowDuplicates && list.contains(part, Qt::CaseInsensitive);
               });
    for (QString &line : list)
        line = restoreQuotes(line);
    return list;
}

QStringList SplitToList(const QString &Text, const QString &Delimiter)
{
    return SplitToListEx(Text, Delimiter, true, true);
}

QString DigitsOnly(const QString &Text)
{
    QString out;
    for (QChar c : Text)
        if (c.unicode() >= '0' && c.unicode() <= '9')
            out.append(c);
    return out;
}

// Throws EConvertError naming the text when neither the plain nor the comma form parses.
double ParseFloat(const QString &Text)
{
    double v = 0;
    if (!tryParseFloat(Text, v))
        throw EConvertError(("StrToFloat invalid Float value " + Text).toStdString());
    return v;
}

double ParseFloatDef(const QString &Text, double Default)
{
    double v = 0;
    return tryParseFloat(Text, v) ? v : Default;
}

bool TextContains(const QString &Sub, const QString &Text)
{
    // An empty Sub is never reported as contained, though QString::contains would find it.
    return !Sub.isEmpty() && Text.contains(Sub, Qt::CaseInsensitive);
}

int TextIndex(const QString &Text, const QStringList &Values)
{
    for (int i = 0; i < Values.size(); ++i)
        if (QString::compare(Text, Values.at(i), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool TextEquals(const QString &A, const QString &B)
{
    // Strings of different lengths never match; otherwise each code unit compares with only A to Z
    // folded.
    if (A.size() != B.size())
        return false;
    for (qsizetype i = 0; i < A.size(); ++i)
        if (!asciiEqualChar(A.at(i).unicode(), B.at(i).unicode()))
            return false;
    return true;
}

bool TextEqualsAny(const QString &Text, const QStringList &Values)
{
    for (const QString &v : Values)
        if (TextEquals(Text, v))
            return true;
    return false;
}

int CharIndex(const QString &Chars, QChar Ch)
{
    return int(Chars.indexOf(Ch));
}

QString TextBefore(const QString &Text, QChar Ch)
{
    const qsizetype p = Text.indexOf(Ch);
    return p < 0 ? QString() : Text.left(p);
}

// At most 999 characters after the first Ch; empty when Ch is absent, and also when it is last.
QString TextAfter(const QString &Text, QChar Ch)
{
    const qsizetype p = Text.indexOf(Ch);
    return p < 0 ? QString() : Text.mid(p + 1, 999);
}

void TrimLastChar(QString &Text, QChar Ch)
{
    if (Text.endsWith(Ch))
        Text.chop(1);
}

void DeleteLastChar(QString &Text)
{
    if (!Text.isEmpty())
        Text.chop(1);
}

QString EnsureLastChar(const QString &Text, QChar Ch)
{
    return !Text.isEmpty() && !Text.endsWith(Ch) ? Text + Ch : Text;
}

void TrimFirstChar(QString &Text, QChar Ch)
{
    if (Text.startsWith(Ch))
        Text.remove(0, 1);
}

void DeleteFirstChar(QString &Text)
{
    if (!Text.isEmpty())
        Text.remove(0, 1);
}

// Text is trimmed first, and a multi-character Pad can overshoot Len: "ab" padded with "xy" to 5
// gives "abxyxy".
QString PadRightWith(const QString &Text, const QString &Pad, int Len)
{
    QString s = TrimText(Text);
    if (Pad.isEmpty())   // nothing to pad with: would never reach Len
        return s;
    while (s.size() < Len)
        s += Pad;
    return s;
}

QString PadLeftWith(const QString &Text, const QString &Pad, int Len)
{
    QString s = TrimText(Text);
    if (Pad.isEmpty())
        return s;
    while (s.size() < Len)
        s.prepend(Pad);
    return s;
}

void DeleteThrough(QString &Text, const QString &Sub)
{
    Text = TrimText(Text);
    if (Text.isEmpty() || Sub.isEmpty())
        return;
    const qsizetype p = Text.indexOf(Sub);
    // Removes through the first character of the match: trimmed "key=val" with "=" gives "val".
    if (p >= 0)
        Text.remove(0, p + 1);
}

QString TextReplace(const QString &Text, const QString &Old, const QString &New,
                    const QString &Flags)
{
    if (Old.isEmpty())
        return Text;
    // Empty Flags means replace all, ignoring case; otherwise "ra" asks for all matches and "ic"
    // for ignoring case, so "ra" alone replaces every match case-sensitively.
    const bool all = Flags.isEmpty() || Flags.contains(QLatin1String("ra"));
    const Qt::CaseSensitivity cs = (Flags.isEmpty() || Flags.contains(QLatin1String("ic")))
                                       ? Qt::CaseInsensitive
                                       : Qt::CaseSensitive;
    QString out = Text;
    if (all)
        return out.replace(Old, New, cs);
    const qsizetype p = out.indexOf(Old, 0, cs);
    if (p >= 0)
        out.replace(p, Old.size(), New);
    return out;
}

QChar LowerChar(QChar Ch)
{
    const char16_t c = Ch.unicode();
    return (c >= 'A' && c <= 'Z') ? QChar(char16_t(c + 32)) : Ch;
}

QString LowerText(const QString &Text)
{
    QString out = Text;
    for (QChar &c : out)
        c = LowerChar(c);
    return out;
}

// ASCII a to z plus the nine Polish lower-case letters are raised; anything else is kept.
QChar UpperCharPL(QChar Ch)
{
    const char16_t c = Ch.unicode();
    if (c >= 'a' && c <= 'z')
        return QChar(char16_t(c - 32));
    switch (c) {
    case u'ę': return QChar(u'Ę');
    case u'ó': return QChar(u'Ó');
    case u'ą': return QChar(u'Ą');
    case u'ś': return QChar(u'Ś');
    case u'ł': return QChar(u'Ł');
    case u'ż': return QChar(u'Ż');
    case u'ź': return QChar(u'Ź');
    case u'ć': return QChar(u'Ć');
    case u'ń': return QChar(u'Ń');
    default: return Ch;
    }
}

QString UpperTextPL(const QString &Text)
{
    QString out = Text;
    for (QChar &c : out)
        c = UpperCharPL(c);
    return out;
}

void SaveTextFile(const QString &Text, const QString &FileName, TTextEncoding Encoding)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    // Any of CR LF, CR or LF splits lines, so mixed endings all become CR LF: "a\nb" is saved as
    // "a\r\nb\r\n", and empty text gives an empty body.
    QStringList lines = Text.split(lineBreak);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();   // a final line break ends the last line, it adds none
    QString body;
    for (const QString &line : lines) {
        body += line;
        body += QLatin1String("\r\n");
    }
    QByteArray bytes;
    switch (Encoding) {
    case TTextEncoding::UTF8:
        // UTF8 prefixes the UTF-8 byte-order mark; UTF8NoBOM writes the same bytes without it.
        bytes = QByteArray("\xEF\xBB\xBF") + body.toUtf8();
        break;
    case TTextEncoding::UTF8NoBOM:
        bytes = body.toUtf8();
        break;
    case TTextEncoding::Win1250:
        bytes = ToWin1250(body);
        break;
    }
    // QSaveFile writes to a temporary file and replaces FileName only on commit, so a failed save
    // leaves the old file in place; any failure throws EFileError.
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EFileError(("Cannot create file \"" + FileName + "\". " + f.errorString()).toStdString());
}

void DebugLog(const QString &Text)
{
    // noquote prints Text without the quotes and escaping that qDebug adds to strings.
    qCDebug(lcVelmoraDebug).noquote() << Text;
}

} // namespace velmora
