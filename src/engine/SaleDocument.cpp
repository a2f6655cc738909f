/*
 * Reads a sale document exported as XML into a TSaleDocument, or refuses it with a TSaleFault and
 * a Polish message. ReadSaleDocument checks the text's size and parses it. TSaleReader then walks
 * the tables: it collects every dk_faktury header into one list and requires a header before the
 * positions and exactly one position table. Each position row becomes a TSaleLine through
 * ReadLine, which also sums the total. The header is filled last and, for a receipt, receives one
 * payment covering that total. The number, tax-rate, name and date helpers outside the anonymous
 * namespace are also usable elsewhere.
 */
#include "engine/SaleDocument.h"

#include "engine/DocumentCheck.h"
#include "engine/ErrorText.h"

#include "support/StringList.h"
#include "support/Text.h"
#include "support/XML.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

namespace velmora {

namespace {

const QString kHeaderTable = QStringLiteral("dk_faktury");
const QString kPositionTable = QStringLiteral("dk_faktury_pr");
constexpr int kNameInMessage = 40;   // characters of a product name quoted in an error
// Used when a position's rate field is empty or cannot be read as a number.
constexpr double kDefaultRate = 23.0;

// Returns def when the text is not a whole number, so both "" and "4.0" give def.
int IntDef(const QString &text, int def)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : def;
}

// A dot in the two-decimal text becomes a comma, as Polish messages write amounts.
QString Amount(Currency Value)
{
    QString text = FormatDecimal(2, Value.ToDouble());
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

bool IsExempt(const QString &Field)
{
    return TextEquals(TrimText(Field), QStringLiteral("zw"));
}

// Skips non-element nodes such as text and comments between siblings, and returns a null node past
// the last element.
pugi::xml_node NextElement(pugi::xml_node node)
{
    do
        node = node.next_sibling();
    while (node && node.type() != pugi::node_element);
    return node;
}

// Fields of one row into a list: names without regard to case, the last of a
// repeated name wins, an empty text removes the field.
void ReadFields(const pugi::xml_node &Row, IStringList &Fields)
{
    for (pugi::xml_node field = Row.first_child(); field; field = field.next_sibling())
        if (field.type() == pugi::node_element)
            Fields.SetValues(XMLAttrDef(field, QStringLiteral("name")), XMLText(field));
}

QString Quoted(const QString &Text)
{
    return QLatin1Char('"') + Text + QLatin1Char('"');
}

// "Pozycja 2 (Woda)": the row, and its name as far as it helps.
QString PositionLabel(int Row, const QString &Name)
{
    // A name longer than 40 characters is cut to 40 plus "…". An empty name leaves just "Pozycja
    // 3".
    QString name = TrimText(Name);
    if (name.size() > kNameInMessage)
        name = name.left(kNameInMessage) + QStringLiteral("…");
    return QStringLiteral("Pozycja %1").arg(Row) + (name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name));
}

// Whether the header's fields make the document a fiscal invoice.
bool IsInvoice(const IStringList &Header)
{
    // A missing or unreadable id_dt counts as 0, and a missing id_dl counts as 4. So id_dt 0 with
    // id_dl 1 is an invoice, while a header with neither field is a receipt.
    const int idDt = IntDef(Header.Values(QStringLiteral("id_dt")), 0);
    const int idDl = IntDef(Header.Values(QStringLiteral("id_dl")), 4);
    return (idDt == 0 || idDt == -1) && idDl != 4;
}

// What ReadAll returns in place of a document: the fault's kind and the message the caller shows.
struct TRefusal {
    TSaleFault Fault;
    QString Error;
};

} // namespace

// Returns nullopt when ParseFloat throws on the trimmed text, or when it gives infinity or NaN.
std::optional<double> SaleNumber(const QString &Text)
{
    try {
        const double v = ParseFloat(TrimText(Text));
        if (std::isfinite(v))
            return v;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// An empty field gives 23 and "zw" gives ExemptTaxRate. ReadLine refuses an unreadable rate first,
// so on its path the default comes only from an empty field.
double SaleTaxRate(const QString &Field)
{
    if (TrimText(Field).isEmpty())
        return kDefaultRate;
    if (IsExempt(Field))
        return ExemptTaxRate;
    return SaleNumber(Field).value_or(kDefaultRate);
}

QString TSaleLine::PrintedName(bool WithSymbol) const
{
    // The symbol is prefixed only when asked for and present, as in "AB1 - Woda".
    return WithSymbol && !Symbol.isEmpty() ? Symbol + QStringLiteral(" - ") + Name : Name;
}

QString TSaleLine::Label() const
{
    return PositionLabel(Row, Name);
}

QString SaleNameFault(const QString &Name, int RowSize)
{
    // What every driver does to a name before it goes out: the cleaning, and
    // TAB, LF and CR dropped (Thermal, Posnet) or blank to the printer.
    QString cleaned = CleanPrinterText(Name, RowSize >= 0, RowSize);
    cleaned.remove(QLatin1Char('\t')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    if (!TrimText(cleaned).isEmpty())
        return {};
    // A negative RowSize means no width is known (ReadLine passes -1), so the only possible fault
    // is a name with nothing printable.
    if (RowSize < 0)
        return QStringLiteral("nazwa %1 nie ma żadnego znaku, który drukarka drukuje "
                              "(litery, cyfry, spacja, \"-\", \".\", \"_\")")
            .arg(Quoted(TrimText(Name)));
    return QStringLiteral("nazwa przycięta do szerokości wiersza drukarki (%1 znaków) jest pusta").arg(RowSize);
}

TDateTime ParseDocumentDate(const QString &Text)
{
    // Each parsing step below runs only while dt is still invalid, so the first format that
    // matches wins. The order is: full ISO, two fixed formats, a bare 10-character ISO date at
    // midnight, then the locale formats.
    const QString t = TrimText(Text);
    QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
    for (const char *format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        if (!dt.isValid())
            dt = QDateTime::fromString(t, QString::fromLatin1(format));
    }
    if (!dt.isValid() && t.size() == 10) {
        if (const QDate d = QDate::fromString(t, Qt::ISODate); d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    // The system's formats, and the Polish ones the shops' computers use.
    for (const QLocale &locale : {QLocale::system(), QLocale(QLocale::Polish, QLocale::Poland)}) {
        for (QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
            for (const QString &format : {locale.dateFormat(type), locale.dateTimeFormat(type)}) {
                // This break ends only the innermost loop, but once dt is valid, every later inner
                // loop breaks at once.
                if (dt.isValid())
                    break;
                // A date-only format gives midnight, just as the bare ISO date does.
                if (format == locale.dateFormat(type)) {
                    if (const QDate d = locale.toDate(t, format); d.isValid())
                        dt = QDateTime(d, QTime(0, 0));
                } else {
                    dt = locale.toDateTime(t, format);
                }
                // Two-digit years count from 1900; take the century nearest today.
                if (dt.isValid() && !format.contains(QLatin1String("yyyy")) &&
                    dt.date().year() < QDate::currentDate().year() - 50)
                    dt = dt.addYears(100);
            }
        }
    }
    // Only ReadHeader calls this here, for an invoice's non-empty dates, and its catch in ReadAll
    // turns the throw into a Content refusal.
    if (!dt.isValid())
        throw EConvertError(QStringLiteral("Niepoprawna data '%1' (oczekiwana np. 2021-09-21)").arg(t).toStdString());
    return ToTDateTime(dt);
}

// Reads a document into TSaleDocument; the only maker of one.
class TSaleReader {
public:
    // Exactly one side is set: Document when ReadAll found no refusal, Fault and Error otherwise.
    // DocumentID is filled in either case.
    static TSaleRead Read(const pugi::xml_node &Root)
    {
        TSaleRead out;
        TSaleReader reader;
        if (const std::optional<TRefusal> refusal = reader.ReadAll(Root, out.DocumentID)) {
            out.Fault = refusal->Fault;
            out.Error = refusal->Error;
        } else {
            out.Document = std::move(reader.FDocument);
        }
        return out;
    }

private:
    std::optional<TRefusal> ReadAll(const pugi::xml_node &Root, QString &DocumentID)
    {
        const TRefusal notASale{TSaleFault::NotASale, QStringLiteral("Wczytany plik nie jest paragonem")};
        // A null root comes from XML with no document element.
        if (!Root)
            return notASale;
        // The tables: from the first "table", every element after it.
        const IStringListPtr header = TIStringList::Create();
        int headerTables = 0, positionTables = 0, rowsBefore = 0;
        bool positionsFirst = false;
        pugi::xml_node firstPosition;
        QString second;
        // Starts at the first "table" child and visits every following element whatever its name.
        // An element without a "row" child is skipped and counts for nothing.
        for (pugi::xml_node table = Root.child("table"); table; table = NextElement(table)) {
            const pugi::xml_node row = table.child("row");
            if (!row)
                continue;
            const QString name = XMLAttrDef(table, QStringLiteral("name"));
            // Only the first row of a header table is read, and a second header table's fields
            // overwrite the first's where the names repeat.
            if (name == kHeaderTable) {
                // Every header table adds to one list: the id of a refused
                // document is read as the journal has always read it.
                ReadFields(row, *header);
                // Only the first problem found is kept in second and reported.
                if (++headerTables == 2 && second.isEmpty())
                    second = QStringLiteral("Nagłówek, tabela dk_faktury: druga tabela nagłówka (dokument sprzedaży ma "
                                            "jedną tabelę dk_faktury)");
            } else if (name == kPositionTable) {
                // Positions met before any header mark the document for refusal after the walk.
                positionsFirst = positionsFirst || headerTables == 0;
                if (++positionTables == 1) {
                    firstPosition = row;
                } else if (second.isEmpty()) {
                    // Printed, its lines would join the first table's on the
                    // receipt while the payment covered this table alone: the
                    // printer would refuse the close.
                    const IStringListPtr fields = TIStringList::Create();
                    ReadFields(row, *fields);
                    // The row number counts the rows of every earlier position table. After a
                    // first table of 3 rows, the second table's first row is labelled "Pozycja 4".
                    second = PositionLabel(rowsBefore + 1, fields->Values(QStringLiteral("nazwa"))) +
                             QStringLiteral(", tabela dk_faktury_pr: druga tabela pozycji (dokument sprzedaży ma "
                                            "jedną tabelę dk_faktury_pr)");
                }
                for (pugi::xml_node r = row; r; r = NextElement(r))
                    ++rowsBefore;
            }
        }
        // Read before any refusal, so a refused document still reports its id.
        DocumentID = header->Values(QStringLiteral("id"));
        if (headerTables == 0 || positionsFirst)
            return TRefusal{TSaleFault::NotASale,
                            notASale.Error + QStringLiteral(": brak nagłówka dk_faktury przed pozycjami")};
        if (positionTables == 0)
            return TRefusal{TSaleFault::NotASale, notASale.Error + QStringLiteral(": brak pozycji dk_faktury_pr")};
        if (!second.isEmpty())
            return TRefusal{TSaleFault::NotASale, second};

        // Lines come only from the first position table, and they are numbered 1, 2, 3… in the
        // order they are read.
        for (pugi::xml_node row = firstPosition; row; row = NextElement(row)) {
            const IStringListPtr fields = TIStringList::Create();
            ReadFields(row, *fields);
            const QString fault = ReadLine(int(FDocument.FLines.size()) + 1, *fields);
            if (!fault.isEmpty())
                return TRefusal{TSaleFault::Content, fault};
            // Each line is at most MaxSaleAmount, so the sum is checked
            // before it could leave the range.
            FDocument.FTotal += FDocument.FLines.last().Value;
            if (FDocument.FTotal.Value > MaxSaleAmount)
                return TRefusal{TSaleFault::Content,
                                QStringLiteral("Suma dokumentu %1 jest większa niż przyjmuje drukarka (%2)")
                                    .arg(Amount(FDocument.FTotal), Amount(Currency::FromRaw(MaxSaleAmount)))};
        }
        // The total is refused when it rounds to zero or below, for example when every price is
        // empty or 0.
        const Currency total = RoundAmount(FDocument.FTotal, 2);
        if (total.Value <= 0)
            return TRefusal{TSaleFault::Content,
                            QStringLiteral("Suma dokumentu wynosi %1: drukarka nie wydrukuje dokumentu bez wartości")
                                .arg(Amount(total))};

        try {
            // Read after the lines because the receipt's payment takes the finished FTotal.
            ReadHeader(*header);
        } catch (const std::exception &e) {
            return TRefusal{TSaleFault::Content, ErrorText(e)};
        }
        return std::nullopt;
    }

    // One position into the document, or the first fault of its fields.
    QString ReadLine(int Row, const IStringList &Fields)
    {
        const auto value = [&](const char *field) { return Fields.Values(QString::fromLatin1(field)); };
        const QString name = value("nazwa");
        const QString where = PositionLabel(Row, name);
        const auto field = [&](const char *Field, const QString &What) {
            return where + QStringLiteral(", pole ") + QLatin1String(Field) + QStringLiteral(": ") + What;
        };

        // The printer refuses a line without a name.
        if (TrimText(name).isEmpty())
            return field("nazwa", QStringLiteral("brak nazwy towaru"));
        if (const QString fault = SaleNameFault(name, -1); !fault.isEmpty())
            return field("nazwa", fault);

        const QString qtyText = value("sztuk");
        if (TrimText(qtyText).isEmpty())
            return field("sztuk", QStringLiteral("brak ilości"));
        const std::optional<double> qtyNumber = SaleNumber(qtyText);
        if (!qtyNumber)
            return field("sztuk", Quoted(qtyText) + QStringLiteral(" nie jest liczbą"));
        if (*qtyNumber <= 0)
            return field("sztuk", QStringLiteral("ilość musi być większa od zera (jest %1)").arg(Quoted(qtyText)));
        // The quantity limit is kept in raw units of ten-thousandths, as the division by 10000
        // shows, and is compared here in pieces.
        if (*qtyNumber > double(MaxSaleQuantity) / 10000.0)
            return field("sztuk", QStringLiteral("ilość %1 jest większa niż przyjmuje drukarka (999999,999)")
                                      .arg(Quoted(qtyText)));
        const Currency qty = Currency::FromDouble(*qtyNumber);
        // Raw ten-thousandths must end in 0, and the conversion must not have lost digits.
        // "1.0001" becomes raw 10001 and fails the first test, while "1.00001" fails one test or
        // the other, however FromDouble rounds it.
        if (qty.Value % 10 != 0 || std::fabs(qty.ToDouble() - *qtyNumber) > 1e-9 * std::fmax(1.0, *qtyNumber))
            return field("sztuk", QStringLiteral("ilość może mieć najwyżej trzy miejsca po przecinku (jest %1)")
                                      .arg(Quoted(qtyText)));

        const QString priceText = value("s_cena_brutto");
        Currency price;
        // An empty price is not refused; the line keeps the default-constructed price.
        if (!TrimText(priceText).isEmpty()) {
            const std::optional<double> priceNumber = SaleNumber(priceText);
            if (!priceNumber)
                return field("s_cena_brutto", Quoted(priceText) + QStringLiteral(" nie jest liczbą"));
            if (*priceNumber < 0)
                return field("s_cena_brutto",
                             QStringLiteral("cena nie może być ujemna (jest %1)").arg(Quoted(priceText)));
            if (*priceNumber > double(MaxSaleAmount) / 10000.0)
                return field("s_cena_brutto", QStringLiteral("cena %1 jest większa niż przyjmuje drukarka (%2)")
                                                  .arg(Quoted(priceText), Amount(Currency::FromRaw(MaxSaleAmount))));
            price = Currency::FromDouble(*priceNumber);
        }
        // Both are bounded, so the product stays far inside the range.
        const Currency lineValue = price * qty;
        if (lineValue.Value > MaxSaleAmount)
            return where + QStringLiteral(": wartość pozycji %1 jest większa niż przyjmuje drukarka (%2)")
                               .arg(Amount(lineValue), Amount(Currency::FromRaw(MaxSaleAmount)));

        const QString rateText = value("stawka_vat");
        // An empty field or "zw" passes. Any other value must be a number from 0 up to, but not
        // including, ExemptTaxRate.
        if (!TrimText(rateText).isEmpty() && !IsExempt(rateText)) {
            const std::optional<double> rate = SaleNumber(rateText);
            if (!rate || *rate < 0 || *rate >= ExemptTaxRate)
                return field("stawka_vat",
                             Quoted(rateText) + QStringLiteral(" nie jest stawką VAT (liczba albo \"zw\")"));
        }

        TSaleLine line;
        line.Row = Row;
        // The name and symbol are stored trimmed, while the checks above ran on the untrimmed
        // name.
        line.Name = TrimText(name);
        line.Symbol = TrimText(value("symbol"));
        line.Qty = qty;
        line.Price = price;
        line.Value = lineValue;
        line.TaxRate = SaleTaxRate(rateText);
        FDocument.FLines.append(line);
        return {};
    }

    // The header, as the printing passes it on. Throws EConvertError for an
    // invoice's date that is not one.
    void ReadHeader(const IStringList &Fields)
    {
        const auto value = [&](const char *field) { return Fields.Values(QString::fromLatin1(field)); };
        TSaleHeader &h = FDocument.FHeader;
        h.ID = value("id");
        h.Invoice = IsInvoice(Fields);
        h.Number = value("nrdok");
        h.TaxNo = value("a_nip");
        h.PaymentForm = value("forma_platnosci");
        if (h.Invoice) {
            // The customer falls back from a_nazwa to first and last name, and finally to "Brak".
            h.Customer = value("a_nazwa");
            if (TrimText(h.Customer).isEmpty())
                h.Customer = TrimText(value("a_imie") + QLatin1Char(' ') + value("a_nazwisko"));
            if (TrimText(h.Customer).isEmpty())
                h.Customer = QStringLiteral("Brak");
            if (TrimText(h.TaxNo).isEmpty())
                h.TaxNo = QStringLiteral("0000000000");
            // Non-digits are stripped, and the account is kept only when more than 25 digits
            // remain; otherwise Account stays empty and no account line is printed.
            const QString account = DigitsOnly(value("konto_bankowe"));
            if (account.size() > 25)
                h.Account = account;
            // Two address lines: street and building, then postcode and city. "&nbsp;" is replaced
            // before "nbsp" so that no stray "&" or ";" is left behind.
            h.Address = TrimText(value("a_ulica") + QLatin1Char(' ') + value("a_numer_budynku") + QLatin1Char('\n') +
                                 value("a_kod_pocztowy") + QLatin1Char(' ') + value("a_miejscowosc"));
            h.Address = TextReplace(h.Address, QStringLiteral("&nbsp;"), QStringLiteral(" "));
            h.Address = TextReplace(h.Address, QStringLiteral("nbsp"), QStringLiteral(" "));
            const QString due = value("termin_p_data");
            const QString sold = value("data_sprzedazy");
            // An empty date gives 0. Any other text must parse, or ParseDocumentDate throws and
            // the document is refused.
            h.PaymentDate = due.isEmpty() ? 0 : ParseDocumentDate(due);
            h.SellDate = sold.isEmpty() ? 0 : ParseDocumentDate(sold);
        } else if (LowerText(h.PaymentForm).contains(QLatin1String("got"))) {
            FDocument.FPayments.append(TSalePayment{pmCash, QString(), FDocument.FTotal});
        } else {
            FDocument.FPayments.append(TSalePayment{pmCard, QStringLiteral("platnicza/ONLINE"), FDocument.FTotal});
        }
    }

    TSaleDocument FDocument;
};

TSaleRead ReadSaleDocument(const pugi::xml_node &Root)
{
    return TSaleReader::Read(Root);
}

TSaleRead ReadSaleDocument(const QString &Text)
{
    TSaleRead out;
    // Checked before parsing, on the text's length in UTF-16 units, so an oversized document is
    // never parsed.
    if (Text.size() > MaxSaleDocumentSize) {
        out.Fault = TSaleFault::TooLarge;
        out.Error = SaleDocumentTooLarge();
        return out;
    }
    TXMLDocumentPtr doc;
    try {
        doc = TXML::CreateFromString(Text);
    } catch (const std::exception &e) {
        out.Fault = TSaleFault::NotXML;
        out.Error = ErrorText(e);
        return out;
    }
    // A null document gives a null root, which Read refuses as not a sale.
    return TSaleReader::Read(doc ? doc->DocumentElement() : pugi::xml_node());
}

} // namespace velmora
