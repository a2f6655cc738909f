/*
 * Turns request bodies of the local print API into what the program takes: a JSON sale document
 * into the XML export form with tables dk_faktury and dk_faktury_pr, an id into the reason it is
 * refused, and a cash body into an amount in 1/10000. SaleDocumentFromJson checks the header's id
 * and its "pozycje" array, then writes the header as the one row of dk_faktury and each position
 * as a row of dk_faktury_pr, through WriteRow and FieldText. A failure is a TApiError: 400 when
 * the body is not the JSON asked for, 422 when a document or amount fails a check.
 */
#include "api/ApiDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamWriter>
#include <cmath>

namespace velmora {

namespace {

const QString kPositions = QStringLiteral("pozycje");

TApiError BadRequest(const QString &Message)
{
    return {400, "bad_request", Message};
}

TApiError Invalid(const QString &Message)
{
    return {422, "invalid_document", Message};
}

// Characters XML 1.0 cannot carry; a tab, a line feed and a carriage return it can.
bool HasControl(const QString &Text)
{
    // Checks each UTF-16 unit: below 0x20 apart from the three XML allows, and the non-characters
    // U+FFFE and U+FFFF.
    for (const QChar c : Text)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r')) ||
            c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return true;
    return false;
}

// A field's text, or none with Error set. Null leaves the field out (empty text).
std::optional<QString> FieldText(const QJsonValue &Value, const QString &Where, TApiError &Error)
{
    // Every field's value goes through here. A string is kept as it is once it has no control
    // characters. A bool, array or object is refused with 422.
    if (Value.isString()) {
        if (HasControl(Value.toString())) {
            Error = Invalid(Where + QStringLiteral(": znaki sterujące nie są dozwolone"));
            return std::nullopt;
        }
        return Value.toString();
    }
    if (Value.isDouble()) {
        const double v = Value.toDouble();
        if (!std::isfinite(v)) {
            Error = Invalid(Where + QStringLiteral(": liczba poza zakresem"));
            return std::nullopt;
        }
        // Shortest form that reads back the same double: 3 gives "3", 12.5 gives "12.5".
        return QString::number(v, 'g', QLocale::FloatingPointShortest);
    }
    if (Value.isNull())
        return QString();
    Error = Invalid(Where + QStringLiteral(": wartość musi być tekstem albo liczbą"));
    return std::nullopt;
}

// Writes one row element with a field per key, in the order QJsonObject iterates (sorted by key).
// Stops at the first bad name or value with Error set; the caller then returns that error and
// drops the half-written output.
bool WriteRow(QXmlStreamWriter &Xml, const QJsonObject &Row, const QString &Where, TApiError &Error,
              bool SkipPositions)
{
    Xml.writeStartElement(QStringLiteral("row"));
    for (auto it = Row.begin(); it != Row.end(); ++it) {
        // The header's positions are written as their own table, not as a field of the header row.
        if (SkipPositions && it.key() == kPositions)
            continue;
        const QString name = it.key();
        if (name.isEmpty() || HasControl(name)) {
            Error = Invalid(Where + QStringLiteral(": niepoprawna nazwa pola"));
            return false;
        }
        const auto text = FieldText(it.value(), Where + QStringLiteral(", pole ") + name, Error);
        if (!text)
            return false;
        // Null or an empty string leaves the field out altogether.
        if (text->isEmpty())
            continue;
        Xml.writeStartElement(QStringLiteral("field"));
        Xml.writeAttribute(QStringLiteral("name"), name);
        Xml.writeCharacters(*text);
        Xml.writeEndElement();
    }
    Xml.writeEndElement();
    return true;
}

} // namespace

QString ApiIdProblem(const QString &Id)
{
    // Empty result means the id is accepted; otherwise it is the message for a 422.
    if (Id.trimmed().isEmpty())
        return QStringLiteral("Dokument musi mieć pole id (identyfikator nadany przez program, który go wysyła)");
    if (Id.size() > kApiMaxIdLength)
        return QStringLiteral("Pole id może mieć najwyżej %1 znaków (ma %2)").arg(kApiMaxIdLength).arg(Id.size());
    // HasControl lets a tab, a line feed and a carriage return through, so they are refused here
    // separately.
    if (HasControl(Id) || Id.contains(QLatin1Char('\n')) || Id.contains(QLatin1Char('\r')) ||
        Id.contains(QLatin1Char('\t')))
        return QStringLiteral("Pole id nie może zawierać znaków sterujących");
    return {};
}

std::variant<QByteArray, TApiError> SaleDocumentFromJson(const QByteArray &Body)
{
    QJsonParseError parse;
    const QJsonDocument json = QJsonDocument::fromJson(Body, &parse);
    if (parse.error != QJsonParseError::NoError)
        return BadRequest(QStringLiteral("Treść nie jest poprawnym JSON (znak %1: %2)")
                              .arg(parse.offset)
                              .arg(parse.errorString()));
    if (!json.isObject())
        return BadRequest(QStringLiteral("Dokument w JSON musi być obiektem"));
    const QJsonObject header = json.object();

    TApiError error;
    const QJsonValue idValue = header.value(QStringLiteral("id"));
    // A numeric id is accepted and becomes its text: 7001 gives "7001".
    const auto id = FieldText(idValue, QStringLiteral("Nagłówek, pole id"), error);
    if (!id)
        return error;
    if (const QString problem = ApiIdProblem(*id); !problem.isEmpty())
        return Invalid(problem);
    const QJsonValue positions = header.value(kPositions);
    // Refused before anything is written: a missing, non-array or empty "pozycje" gives 422.
    if (!positions.isArray() || positions.toArray().isEmpty())
        return Invalid(QStringLiteral("Dokument musi mieć pozycje: tablicę \"pozycje\" z co najmniej jedną pozycją"));

    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("export"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("auto"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("table"), QStringLiteral("dk_faktury"));
    xml.writeStartElement(QStringLiteral("table"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("dk_faktury"));
    if (!WriteRow(xml, header, QStringLiteral("Nagłówek"), error, true))
        return error;
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("table"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("dk_faktury_pr"));
    int row = 0;
    for (const QJsonValue &p : positions.toArray()) {
        // Counts from 1, so an error in the second element names "Pozycja 2".
        const QString where = QStringLiteral("Pozycja %1").arg(++row);
        if (!p.isObject())
            return Invalid(where + QStringLiteral(": pozycja musi być obiektem"));
        if (!WriteRow(xml, p.toObject(), where, error, false))
            return error;
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

// Takes the amount as a JSON number or a string, in units of 1/10000. Worked example: 12.5 becomes
// "12.500000", integer part 12, decimals "500000" trimmed to "50", so 12*10000 + 50*100 = 125000.
// The string "3" gives 30000. "12.345" keeps three decimals and is refused.
std::variant<qint64, TApiError> ApiAmount(const QByteArray &Body)
{
    QJsonParseError parse;
    const QJsonDocument json = QJsonDocument::fromJson(Body, &parse);
    if (parse.error != QJsonParseError::NoError || !json.isObject())
        return TApiError{400, "bad_request",
                         QStringLiteral("Treść musi być obiektem JSON z kwotą, na przykład {\"amount\": 12.50}")};
    const QJsonValue value = json.object().value(QStringLiteral("amount"));
    const TApiError invalid{422, "invalid_amount",
                            QStringLiteral("Kwota musi być liczbą większą od zera, z najwyżej dwoma miejscami po "
                                           "przecinku, nie większą niż 9999999.99")};
    QString text;
    if (value.isDouble())
        text = QString::number(value.toDouble(), 'f', 6);
    else if (value.isString())
        text = value.toString().trimmed();
    else
        return invalid;
    // Digits, a point and at most two decimals (the double's six written
    // above must end in zeros).
    static const QRegularExpression form(QStringLiteral("^(\\d{1,7})(?:\\.(\\d{1,6}))?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return invalid;
    QString decimals = m.captured(2);
    // Trailing zeros past the second decimal are dropped, so "1.500" passes but "1.505" does not.
    while (decimals.size() > 2 && decimals.endsWith(QLatin1Char('0')))
        decimals.chop(1);
    if (decimals.size() > 2)
        return invalid;
    const qint64 amount = m.captured(1).toLongLong() * 10000 + decimals.leftJustified(2, QLatin1Char('0')).toLongLong() * 100;
    // A zero amount, such as "0.00", is refused here, as is anything above kApiMaxAmount.
    if (amount <= 0 || amount > kApiMaxAmount)
        return invalid;
    return amount;
}

} // namespace velmora
