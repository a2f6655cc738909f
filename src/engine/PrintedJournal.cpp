/*
 * Reads and writes the lines of the journal of printed documents. A hand-written scanner turns one
 * line into a TJournalLine of views, without building JSON objects, and picks the record's kind
 * from the members it found; ParseJournalLine copies such a scan into owned QStrings. The time
 * helpers turn the "at" text into local wall-clock seconds since 1970 and back, with a fast path
 * for the fixed 19-character form. TPrintedJournal builds each record as a QJsonObject, and Append
 * adds the source and the current time before it hands one compact line to the shared index, which
 * also answers Find.
 */
#include "engine/PrintedJournal.h"

#include "engine/JournalIndex.h"
#include "engine/SaleDocument.h"

#include <QDate>
#include <QJsonDocument>
#include <QTime>
#include <cstring>

namespace velmora {

// ---------------------------------------------------------------- reading a line

namespace {

// N - 1 drops the literal's terminating NUL, so "id" matches only a word of exactly those two
// bytes, never a longer key that starts with it.
template <size_t N>
bool Is(QByteArrayView Word, const char (&Literal)[N])
{
    return Word.size() == qsizetype(N - 1) && std::memcmp(Word.data(), Literal, N - 1) == 0;
}

// A hand-written reader: the index reads a year of records at start-up, and
// a general JSON parser building objects takes several times as long.
class TLineScanner {
public:
    TLineScanner(QByteArrayView Line, std::string &Scratch)
        : FAt(Line.data()), FEnd(Line.data() + Line.size()), FScratch(Scratch)
    {
        // Unescaped text is never longer than its source: views into the
        // scratch buffer stay valid while it fills.
        if (FScratch.size() < size_t(Line.size()))
            FScratch.resize(size_t(Line.size()));
        // Every scan writes the scratch buffer from its start, so views into it from an earlier
        // scan with the same buffer are overwritten.
        FUsed = 0;
    }

    // Reads one flat object whose members are strings, kept as views, or any other value, which is
    // skipped; when a key repeats, its last value wins. The kind is chosen only after the closing
    // brace: {"id":"4711","failed":true} gives Failed, and {"id":"4711"} is refused because it has
    // no printerMsg.
    bool Scan(TJournalLine &Out)
    {
        bool intent = false, outcome = false, failed = false;
        Space();
        if (!Take('{'))
            return false;
        Space();
        if (!Take('}')) {
            for (;;) {
                QByteArrayView key;
                Space();
                if (!String(key))
                    return false;
                Space();
                if (!Take(':'))
                    return false;
                Space();
                QByteArrayView text;
                // A known key with a non-string value, such as "id":4711, leaves its field empty,
                // because text stays an empty view.
                const bool isText = Peek() == '"';
                if (isText) {
                    if (!String(text))
                        return false;
                } else if (!SkipValue(0)) {
                    return false;
                }
                // FLastLiteral is set only for a literal at this level, so "failed":[true] does
                // not read as true.
                const bool isTrue = !isText && FLastLiteral == "true";
                if (Is(key, "client"))
                    Out.Client = text;
                else if (Is(key, "id"))
                    Out.DocumentID = text;
                else if (Is(key, "source"))
                    Out.Source = text;
                else if (Is(key, "at"))
                    Out.At = text;
                else if (Is(key, "printerMsg"))
                    Out.PrinterMsg = text;
                else if (Is(key, "intent")) {
                    // The intent counts only as a string; any text other than exactly "invoice"
                    // reads as a receipt.
                    intent = isText;
                    Out.Invoice = text == "invoice";
                } else if (Is(key, "lastNumber"))
                    Out.LastNumber = text;
                else if (Is(key, "outcome")) {
                    outcome = isText;
                    Out.Outcome = text;
                } else if (Is(key, "kind"))
                    Out.DocumentKind = text;
                else if (Is(key, "number"))
                    Out.Number = text;
                else if (Is(key, "text"))
                    Out.Text = text;
                else if (Is(key, "failed"))
                    failed = isTrue;
                else if (Is(key, "refused"))
                    Out.Refused = isTrue;
                Space();
                if (Take(','))
                    continue;
                if (Take('}'))
                    break;
                return false;
            }
        }
        Space();
        // Bytes after the closing brace, such as two records run together on one line, refuse the
        // whole line.
        if (FAt != FEnd)
            return false;
        // Intent and outcome records are accepted before the id check, so the test receipt's
        // records without an id still read.
        if (intent) {
            Out.Kind = TJournalKind::Intent;
            return true;
        }
        if (outcome) {
            Out.Kind = TJournalKind::Outcome;
            return true;
        }
        if (Out.DocumentID.isEmpty())
            return false;
        if (failed) {
            Out.Kind = TJournalKind::Failed;
            return true;
        }
        Out.Kind = TJournalKind::Printed;
        // A line with an id and no member that names another kind counts as printed only when
        // printerMsg is non-empty.
        return !Out.PrinterMsg.isEmpty();
    }

private:
    // At the end it yields NUL, which Take never asks for, so reading stops at the line's end
    // instead of going past it.
    char Peek() const { return FAt < FEnd ? *FAt : '\0'; }
    bool Take(char C)
    {
        if (Peek() != C)
            return false;
        ++FAt;
        return true;
    }
    void Space()
    {
        while (FAt < FEnd && (*FAt == ' ' || *FAt == '\t' || *FAt == '\r' || *FAt == '\n'))
            ++FAt;
    }

    static int Hex(char C)
    {
        if (C >= '0' && C <= '9')
            return C - '0';
        if (C >= 'a' && C <= 'f')
            return C - 'a' + 10;
        if (C >= 'A' && C <= 'F')
            return C - 'A' + 10;
        return -1;
    }
    // Exactly four hex digits, as in "00e9" giving 0xE9; on a bad digit the cursor does not move.
    bool Hex4(char32_t &Unit)
    {
        if (FEnd - FAt < 4)
            return false;
        Unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = Hex(FAt[i]);
            if (h < 0)
                return false;
            Unit = Unit * 16 + char32_t(h);
        }
        FAt += 4;
        return true;
    }
    void Put(char C) { FScratch[FUsed++] = C; }
    // Standard UTF-8: U+00E9 gives C3 A9, and U+1F600 gives F0 9F 98 80.
    void PutUtf8(char32_t C)
    {
        if (C < 0x80) {
            Put(char(C));
        } else if (C < 0x800) {
            Put(char(0xC0 | (C >> 6)));
            Put(char(0x80 | (C & 0x3F)));
        } else if (C < 0x10000) {
            Put(char(0xE0 | (C >> 12)));
            Put(char(0x80 | ((C >> 6) & 0x3F)));
            Put(char(0x80 | (C & 0x3F)));
        } else {
            Put(char(0xF0 | (C >> 18)));
            Put(char(0x80 | ((C >> 12) & 0x3F)));
            Put(char(0x80 | ((C >> 6) & 0x3F)));
            Put(char(0x80 | (C & 0x3F)));
        }
    }

    // A string at the cursor: a view of the line when it has no escapes,
    // of the scratch buffer otherwise. Like Qt's reader it takes control
    // characters as they are and an unknown escape as its letter.
    bool String(QByteArrayView &Out)
    {
        if (!Take('"'))
            return false;
        // A string with no backslash becomes a view into the line itself and writes nothing to the
        // scratch buffer.
        const char *begin = FAt;
        while (FAt < FEnd && *FAt != '"' && *FAt != '\\')
            ++FAt;
        if (FAt == FEnd)
            return false;
        if (*FAt == '"') {
            Out = QByteArrayView(begin, FAt - begin);
            ++FAt;
            return true;
        }
        // Once an escape is met, the bytes already passed are copied first; start marks this
        // string's place, so the escaped strings of one line sit one after another in the buffer.
        const size_t start = FUsed;
        for (const char *p = begin; p < FAt; ++p)
            Put(*p);
        while (FAt < FEnd && *FAt != '"') {
            const char c = *FAt++;
            if (c != '\\') {
                Put(c);
                continue;
            }
            if (FAt == FEnd)
                return false;
            switch (const char e = *FAt++) {
            case '"': case '\\': case '/': Put(e); break;
            case 'b': Put('\b'); break;
            case 'f': Put('\f'); break;
            case 'n': Put('\n'); break;
            case 'r': Put('\r'); break;
            case 't': Put('\t'); break;
            case 'u': {
                char32_t unit = 0;
                if (!Hex4(unit))
                    return false;
                if (unit >= 0xD800 && unit < 0xDC00 && FEnd - FAt >= 6 && FAt[0] == '\\' && FAt[1] == 'u') {
                    const char *back = FAt;
                    FAt += 2;
                    char32_t low = 0;
                    if (Hex4(low) && low >= 0xDC00 && low < 0xE000)
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    else
                        FAt = back;
                }
                // A surrogate left unpaired is written as U+FFFD.
                PutUtf8(unit >= 0xD800 && unit < 0xE000 ? char32_t(0xFFFD) : unit);
                break;
            }
            default:   // as lenient as Qt's reader
                Put(e);
                break;
            }
        }
        if (!Take('"'))
            return false;
        Out = QByteArrayView(FScratch.data() + start, qsizetype(FUsed - start));
        return true;
    }

    // Any other value, nested ones too; a literal is kept for "true".
    bool SkipValue(int Depth)
    {
        // Nesting deeper than 64 refuses the line instead of recursing further.
        FLastLiteral = {};
        if (Depth > 64)
            return false;
        const char c = Peek();
        if (c == '"') {
            QByteArrayView ignored;
            return String(ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++FAt;
            Space();
            if (Take(close))
                return true;
            for (;;) {
                Space();
                if (c == '{') {
                    QByteArrayView ignored;
                    if (!String(ignored))
                        return false;
                    Space();
                    if (!Take(':'))
                        return false;
                    Space();
                }
                if (!SkipValue(Depth + 1))
                    return false;
                // Cleared after each nested element, so a literal inside an array or object never
                // reports itself to the member.
                FLastLiteral = {};
                Space();
                if (Take(','))
                    continue;
                return Take(close);
            }
        }
        const char *begin = FAt;
        while (FAt < FEnd && ((*FAt >= 'a' && *FAt <= 'z') || (*FAt >= '0' && *FAt <= '9') || *FAt == '-' ||
                              *FAt == '+' || *FAt == '.' || *FAt == 'E'))
            ++FAt;
        const QByteArrayView word(begin, FAt - begin);
        if (word == "true" || word == "false" || word == "null") {
            FLastLiteral = word;
            return true;
        }
        if (word.isEmpty() || !((word[0] >= '0' && word[0] <= '9') || word[0] == '-'))
            return false;
        bool ok = false;
        QByteArray(word.data(), word.size()).toDouble(&ok);
        return ok;
    }

    const char *FAt;
    const char *FEnd;
    std::string &FScratch;
    size_t FUsed = 0;
    QByteArrayView FLastLiteral;
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
qint64 DaysFromCivil(qint64 Y, unsigned M, unsigned D)
{
    // The year is counted from March so that the leap day falls last, and era counts 400-year
    // cycles of 146097 days, floored for negative years. For 1970-01-01: Y = 1969, era = 4, yoe =
    // 369, doy = 306, doe = 135080, and 584388 + 135080 - 719468 = 0.
    Y -= M <= 2;
    const qint64 era = (Y >= 0 ? Y : Y - 399) / 400;
    const unsigned yoe = unsigned(Y - era * 400);
    const unsigned doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

int DaysInMonth(int Y, int M)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule; M must be in 1..12, which JournalLocalSeconds checks before calling.
    return M == 2 && Y % 4 == 0 && (Y % 100 != 0 || Y % 400 == 0) ? 29 : days[M - 1];
}

qint64 LocalSecondsOf(const QDateTime &T)
{
    // An invalid time gives 0, the value used for "no time" throughout.
    if (!T.isValid())
        return 0;
    // The local date and time are counted as if they were UTC, so no offset or summer time enters
    // the number.
    const QDateTime local = T.toLocalTime();
    const QDate d = local.date();
    return DaysFromCivil(d.year(), unsigned(d.month()), unsigned(d.day())) * 86400 +
           local.time().msecsSinceStartOfDay() / 1000;
}

} // namespace

bool ScanJournalLine(QByteArrayView Line, TJournalLine &Out, std::string &Scratch)
{
    // Out is reset, so no member of an earlier scan carries over into this one.
    Out = TJournalLine{};
    return TLineScanner(Line, Scratch).Scan(Out);
}

qint64 JournalLocalSeconds(QByteArrayView At)
{
    // The form every record of this program has, read without QDateTime.
    const auto digits = [&At](int From, int Count) {
        int v = 0;
        for (int i = From; i < From + Count; ++i) {
            if (At[i] < '0' || At[i] > '9')
                return -1;
            v = v * 10 + (At[i] - '0');
        }
        return v;
    };
    // A non-digit makes digits return -1, which the range checks refuse. A date that fails them,
    // such as "2026-02-30T10:00:00", gives 0 without trying the general ISO reader.
    if (At.size() == 19 && At[4] == '-' && At[7] == '-' && At[10] == 'T' && At[13] == ':' && At[16] == ':') {
        const int y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
                  s = digits(17, 2);
        if (y >= 0 && mo >= 1 && mo <= 12 && d >= 1 && h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60 &&
            d <= DaysInMonth(y, mo))
            return DaysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s;
        return 0;
    }
    // Other ISO forms, such as ones with an offset, go through QDateTime and then local time.
    if (At.isEmpty())
        return 0;
    return LocalSecondsOf(QDateTime::fromString(QString::fromUtf8(At), Qt::ISODate));
}

QDateTime JournalDateTime(qint64 LocalSeconds)
{
    if (LocalSeconds == 0)
        return {};
    // Floor division puts a negative value on the day before: -1 gives days = -1 and 86399
    // seconds, that is 1969-12-31T23:59:59.
    const qint64 days = LocalSeconds >= 0 ? LocalSeconds / 86400 : (LocalSeconds - 86399) / 86400;
    return QDateTime(QDate(1970, 1, 1).addDays(days), QTime::fromMSecsSinceStartOfDay(int(LocalSeconds - days * 86400) * 1000));
}

qint64 JournalLocalSeconds(const QDateTime &At)
{
    return LocalSecondsOf(At);
}

qint64 JournalNow()
{
    return LocalSecondsOf(QDateTime::currentDateTime());
}

std::optional<TJournalRecord> ParseJournalLine(const QByteArray &Line)
{
    TJournalLine l;
    std::string scratch;
    // Trimming drops the line end and surrounding spaces. The scratch buffer is local, so every
    // view is copied into a QString before it goes out of scope.
    const QByteArray line = Line.trimmed();
    if (!ScanJournalLine(line, l, scratch))
        return std::nullopt;
    const auto text = [](QByteArrayView v) { return QString::fromUtf8(v); };
    TJournalRecord r;
    r.Kind = l.Kind;
    r.Client = text(l.Client);
    r.DocumentID = text(l.DocumentID);
    r.Source = text(l.Source);
    // Read by Qt's ISO reader; it is invalid when the record has no "at".
    r.At = QDateTime::fromString(text(l.At), Qt::ISODate);
    r.PrinterMsg = text(l.PrinterMsg);
    r.Invoice = l.Invoice;
    r.LastNumber = text(l.LastNumber);
    r.Outcome = text(l.Outcome);
    r.DocumentKind = text(l.DocumentKind);
    r.Number = text(l.Number);
    r.Text = text(l.Text);
    r.Refused = l.Refused;
    return r;
}

// ---------------------------------------------------------------- the journal

TPrintedJournal::TPrintedJournal(const QString &Path, const QString &Source)
    : FIndex(TJournalIndex::Of(Path)), FSource(Source)
{
}

std::optional<QString> TPrintedJournal::PrinterMsg(const QString &Client, const QString &DocumentID) const
{
    const TJournalEntry e = Find(Client, DocumentID);
    // Only the Printed state yields a message; Unknown and Interrupted both give none.
    return e.State == TJournalEntry::Printed ? std::optional<QString>(e.PrinterMsg) : std::nullopt;
}

TJournalEntry TPrintedJournal::Find(const QString &Client, const QString &DocumentID) const
{
    return FIndex->Find(Client, DocumentID);
}

bool TPrintedJournal::Add(const QString &Client, const QString &DocumentID, const QString &PrinterMsg)
{
    return Append(QJsonObject{{QStringLiteral("client"), Client},
                              {QStringLiteral("id"), DocumentID},
                              {QStringLiteral("printerMsg"), PrinterMsg}});
}

bool TPrintedJournal::AddIntent(const QString &Client, const QString &DocumentID, bool Invoice,
                                const QString &LastNumber)
{
    return Append(QJsonObject{{QStringLiteral("client"), Client},
                              {QStringLiteral("id"), DocumentID},
                              {QStringLiteral("intent"), Invoice ? QStringLiteral("invoice") : QStringLiteral("receipt")},
                              {QStringLiteral("lastNumber"), LastNumber}});
}

bool TPrintedJournal::AddFailed(const QString &Client, const QString &DocumentID)
{
    return Append(QJsonObject{{QStringLiteral("client"), Client},
                              {QStringLiteral("id"), DocumentID},
                              {QStringLiteral("failed"), true}});
}

bool TPrintedJournal::AddOutcome(const QString &Client, const QString &DocumentID, const QString &Outcome,
                                 const QString &Kind, const QString &Number, const QString &Text, bool Refused)
{
    QJsonObject record{{QStringLiteral("client"), Client},
                       {QStringLiteral("id"), DocumentID},
                       {QStringLiteral("outcome"), Outcome}};
    if (!Kind.isEmpty())
        record.insert(QStringLiteral("kind"), Kind);
    if (!Number.isEmpty())
        record.insert(QStringLiteral("number"), Number);
    if (!Text.isEmpty())
        record.insert(QStringLiteral("text"), Text);
    if (Refused)
        record.insert(QStringLiteral("refused"), true);
    return Append(record);
}

bool TPrintedJournal::Append(const QJsonObject &Record)
{
    // Cleared first, so ErrorString tells only of this append.
    FError.clear();
    QJsonObject record = Record;
    // Records from the cloud carry no source member at all.
    if (!FSource.isEmpty())
        record.insert(QStringLiteral("source"), FSource);
    // The current local time in Qt's ISO form, which JournalLocalSeconds reads back.
    record.insert(QStringLiteral("at"), QDateTime::currentDateTime().toString(Qt::ISODate));
    // Compact JSON escapes line breaks inside strings, so each record stays on one line.
    return FIndex->Append(QJsonDocument(record).toJson(QJsonDocument::Compact), FError);
}

QString ReceiptDocumentID(const QString &XML)
{
    return ReadSaleDocument(XML).DocumentID;
}

} // namespace velmora
