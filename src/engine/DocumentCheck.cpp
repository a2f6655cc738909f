#include "engine/DocumentCheck.h"

#include "support/CodePage.h"
#include "support/StringList.h"
#include "support/Text.h"
#include "support/XML.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>
#include <optional>

namespace velmora {

namespace {

const QString kPositionTable = QStringLiteral("dk_faktury_pr");
constexpr double kDefaultRate = 23.0;
constexpr int kNameInMessage = 40;   // characters of a product name quoted in an error

QString Amount(Currency Value)
{
    QString text = FormatDecimal(2, Value.ToDouble());
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

// A number as the document writes it ("." or "," as separator); nothing for
// text that is not a finite number.
std::optional<double> Number(const QString &Text)
{
    try {
        const double v = ParseFloat(TrimText(Text));
        if (std::isfinite(v))
            return v;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

bool IsExempt(const QString &Field)
{
    return TextEquals(TrimText(Field), QStringLiteral("zw"));
}

bool SameRate(double A, double B)
{
    return FormatDecimal(2, A) == FormatDecimal(2, B);
}

pugi::xml_node NextElement(pugi::xml_node node)
{
    do
        node = node.next_sibling();
    while (node && node.type() != pugi::node_element);
    return node;
}

// One position row's fields, read as the printing walk reads them: names
// without regard to case, the last of a repeated name wins, an empty text is
// no field.
IStringListPtr ReadFields(const pugi::xml_node &Row)
{
    const IStringListPtr fields = TIStringList::Create();
    for (pugi::xml_node field = Row.first_child(); field; field = field.next_sibling())
        if (field.type() == pugi::node_element)
            fields->SetValues(XMLAttrDef(field, QStringLiteral("name")), XMLText(field));
    return fields;
}

class TPositionError {
public:
    TPositionError(int Row, const QString &Name) : fRow(Row), fName(TrimText(Name))
    {
        if (fName.size() > kNameInMessage)
            fName = fName.left(kNameInMessage) + QStringLiteral("…");
    }
    // "Pozycja 2 (Woda), pole sztuk: <what>"
    QString Field(const char *Field, const QString &What) const
    {
        return Row() + QStringLiteral(", pole ") + QLatin1String(Field) + QStringLiteral(": ") + What;
    }
    QString Row() const
    {
        return QStringLiteral("Pozycja %1").arg(fRow) +
               (fName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(fName));
    }

private:
    int fRow;
    QString fName;
};

QString Quoted(const QString &Text)
{
    return QLatin1Char('"') + Text + QLatin1Char('"');
}

QString CheckPosition(const TPositionError &E, const IStringListPtr &Fields, const TPrinterTaxRates *Rates,
                      Currency &LineValue)
{
    const auto value = [&](const char *field) { return Fields->Values(QString::fromLatin1(field)); };

    const QString qtyText = value("sztuk");
    if (TrimText(qtyText).isEmpty())
        return E.Field("sztuk", QStringLiteral("brak ilości"));
    const std::optional<double> qtyNumber = Number(qtyText);
    if (!qtyNumber)
        return E.Field("sztuk", Quoted(qtyText) + QStringLiteral(" nie jest liczbą"));
    if (*qtyNumber <= 0)
        return E.Field("sztuk", QStringLiteral("ilość musi być większa od zera (jest %1)").arg(Quoted(qtyText)));
    if (*qtyNumber > double(MaxSaleQuantity) / 10000.0)
        return E.Field("sztuk", QStringLiteral("ilość %1 jest większa niż przyjmuje drukarka (999999,999)")
                                    .arg(Quoted(qtyText)));
    const Currency qty = Currency::FromDouble(*qtyNumber);
    if (qty.Value % 10 != 0 || std::fabs(qty.ToDouble() - *qtyNumber) > 1e-9 * std::fmax(1.0, *qtyNumber))
        return E.Field("sztuk", QStringLiteral("ilość może mieć najwyżej trzy miejsca po przecinku (jest %1)")
                                    .arg(Quoted(qtyText)));

    const QString priceText = value("s_cena_brutto");
    Currency price;
    if (!TrimText(priceText).isEmpty()) {
        const std::optional<double> priceNumber = Number(priceText);
        if (!priceNumber)
            return E.Field("s_cena_brutto", Quoted(priceText) + QStringLiteral(" nie jest liczbą"));
        if (*priceNumber < 0)
            return E.Field("s_cena_brutto",
                           QStringLiteral("cena nie może być ujemna (jest %1)").arg(Quoted(priceText)));
        if (*priceNumber > double(MaxSaleAmount) / 10000.0)
            return E.Field("s_cena_brutto", QStringLiteral("cena %1 jest większa niż przyjmuje drukarka (%2)")
                                                .arg(Quoted(priceText), Amount(Currency::FromRaw(MaxSaleAmount))));
        price = Currency::FromDouble(*priceNumber);
    }
    // Both are bounded, so the product stays far inside the range.
    LineValue = price * qty;
    if (LineValue.Value > MaxSaleAmount)
        return E.Row() + QStringLiteral(": wartość pozycji %1 jest większa niż przyjmuje drukarka (%2)")
                             .arg(Amount(LineValue), Amount(Currency::FromRaw(MaxSaleAmount)));

    const QString rateText = value("stawka_vat");
    if (TrimText(rateText).isEmpty())
        return {};   // 23 %, as the document format says
    if (IsExempt(rateText)) {
        if (Rates && Rates->Known && !Rates->Exempt)
            return E.Field("stawka_vat", QStringLiteral("drukarka nie ma stawki zwolnionej (zw)"));
        return {};
    }
    const std::optional<double> rate = Number(rateText);
    if (!rate || *rate < 0 || *rate >= ExemptTaxRate)
        return E.Field("stawka_vat", Quoted(rateText) + QStringLiteral(" nie jest stawką VAT (liczba albo \"zw\")"));
    if (Rates && Rates->Known && !Rates->Has(*rate))
        return E.Field("stawka_vat", QStringLiteral("drukarka nie ma stawki %1 %").arg(FormatDecimal(2, *rate)));
    return {};
}

} // namespace

bool TPrinterTaxRates::Has(double Rate) const
{
    for (double r : Rates)
        if (SameRate(r, Rate))
            return true;
    return false;
}

TPrinterTaxRates PrinterTaxRates(TFiscalProtocol Protocol, bool Network, const QStringList &TaxRates)
{
    TPrinterTaxRates result;
    if (Protocol == fpElzab && Network) {
        result.Known = true;
        result.Rates = {23.0, 8.0, 5.0, 0.0};
        result.Exempt = true;
        return result;
    }
    for (QString entry : TaxRates) {
        if (Protocol == fpNovitusXML)
            entry = entry.left(entry.indexOf(QLatin1Char('=')));   // "23.00=A"
        entry = TrimText(entry);
        if (entry.isEmpty())
            continue;
        result.Known = true;
        // The drivers find a rate by its number only: a slot shown as text
        // ("----", or "zw" on some printers) is one no position can reach.
        std::optional<double> rate = Number(entry);
        if (!rate)
            continue;
        if (Protocol == fpFarex)
            *rate /= 100.0;   // "2300", "0800"
        if (SameRate(*rate, ExemptTaxRate))
            result.Exempt = true;
        else if (*rate >= 0 && *rate < ExemptTaxRate)
            result.Rates.append(*rate);
    }
    return result;
}

double SaleTaxRate(const QString &Field)
{
    if (TrimText(Field).isEmpty())
        return kDefaultRate;
    if (IsExempt(Field))
        return ExemptTaxRate;
    return Number(Field).value_or(kDefaultRate);
}

QString CheckSalePositions(const pugi::xml_node &Root, const TPrinterTaxRates *Rates)
{
    int row = 0;
    Currency total;
    for (pugi::xml_node table = Root.child("table"); table; table = NextElement(table)) {
        if (XMLAttrDef(table, QStringLiteral("name")) != kPositionTable)
            continue;
        for (pugi::xml_node position = table.child("row"); position; position = NextElement(position)) {
            ++row;
            const IStringListPtr fields = ReadFields(position);
            const TPositionError error(row, fields->Values(QStringLiteral("nazwa")));
            Currency lineValue;
            const QString fault = CheckPosition(error, fields, Rates, lineValue);
            if (!fault.isEmpty())
                return fault;
            // Each line is at most MaxSaleAmount, so the sum is checked
            // before it could leave the range.
            total += lineValue;
            if (total.Value > MaxSaleAmount)
                return QStringLiteral("Suma dokumentu %1 jest większa niż przyjmuje drukarka (%2)")
                    .arg(Amount(total), Amount(Currency::FromRaw(MaxSaleAmount)));
        }
    }
    if (RoundAmount(total, 2).Value <= 0)
        return QStringLiteral("Suma dokumentu wynosi %1: drukarka nie wydrukuje dokumentu bez wartości")
            .arg(Amount(RoundAmount(total, 2)));
    return {};
}

QString SaleDocumentTooLarge()
{
    return QStringLiteral("Dokument sprzedaży jest za duży (najwyżej %1 MB)").arg(MaxSaleDocumentSize / (1024 * 1024));
}

QString DecodeSaleDocument(const QByteArray &Bytes)
{
    if (Bytes.size() > MaxSaleDocumentSize)
        throw EFiscalError(SaleDocumentTooLarge());
    if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(Bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        const QString text = decoder.decode(Bytes.mid(2));
        if (decoder.hasError())
            throw EFiscalError(QStringLiteral("Dokument sprzedaży nie jest poprawnym tekstem UTF-16"));
        return text;
    }

    QString encoding = QStringLiteral("utf-8");
    if (Bytes.startsWith("<?xml")) {
        static const QRegularExpression declared(QStringLiteral("encoding\\s*=\\s*[\"']([^\"']*)[\"']"));
        const qsizetype end = Bytes.indexOf("?>");
        const QRegularExpressionMatch m =
            declared.match(QString::fromLatin1(Bytes.left(end < 0 ? 0 : end)));
        if (m.hasMatch())
            encoding = m.captured(1).trimmed().toLower();
    }

    if (encoding == QLatin1String("iso-8859-2") || encoding == QLatin1String("iso8859-2") ||
        encoding == QLatin1String("iso_8859-2") || encoding == QLatin1String("latin2") ||
        encoding == QLatin1String("l2"))
        return FromIso88592(Bytes);
    if (encoding == QLatin1String("windows-1250") || encoding == QLatin1String("cp1250") ||
        encoding == QLatin1String("x-cp1250"))
        return FromWin1250(Bytes);
    if (encoding == QLatin1String("iso-8859-1") || encoding == QLatin1String("iso8859-1") ||
        encoding == QLatin1String("iso_8859-1") || encoding == QLatin1String("latin1") ||
        encoding == QLatin1String("l1"))
        return QString::fromLatin1(Bytes);
    const bool ascii = encoding == QLatin1String("us-ascii") || encoding == QLatin1String("ascii");
    if (encoding != QLatin1String("utf-8") && encoding != QLatin1String("utf8") && !ascii)
        throw EFiscalError(QStringLiteral("Nieobsługiwane kodowanie dokumentu sprzedaży: %1").arg(encoding));

    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(Bytes.startsWith("\xEF\xBB\xBF") ? Bytes.mid(3) : Bytes);
    if (utf8.hasError())
        throw EFiscalError(QStringLiteral("Dokument sprzedaży nie jest zapisany w UTF-8, a nie podaje innego "
                                          "kodowania (na przykład encoding=\"windows-1250\")"));
    if (ascii)
        for (const QChar c : text)
            if (c.unicode() > 0x7F)
                throw EFiscalError(QStringLiteral("Dokument sprzedaży podaje kodowanie US-ASCII, a ma inne znaki"));
    return text;
}

} // namespace velmora
