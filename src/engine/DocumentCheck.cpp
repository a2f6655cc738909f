/*
 * Checks a parsed sale document against the rates a printer reports, and turns a document file's
 * bytes into text. PrinterTaxRates turns each protocol's rate strings into percent numbers.
 * CheckSaleForPrinter walks the lines against them, and CheckSalePositions runs the XML reading
 * first, then that walk. Rates are compared by their two-decimal text throughout. Line refusals
 * are returned as Polish text naming the line and field, while decoding failures throw
 * EFiscalError.
 */
#include "engine/DocumentCheck.h"

#include "support/CodePage.h"
#include "support/Text.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>
#include <optional>

namespace velmora {

namespace {

bool SameRate(double A, double B)
{
    // Comparing the two-decimal text instead of the doubles avoids testing floating-point values
    // for exact equality.
    return FormatDecimal(2, A) == FormatDecimal(2, B);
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
    // A networked Elzab gets a fixed set, whatever TaxRates holds.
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
        // Any entry that is not blank sets Known, even one that is not a number. A printer that
        // lists only "----" slots is therefore known to have no rates, and every line it gets is
        // refused.
        result.Known = true;
        // The drivers find a rate by its number only: a slot shown as text
        // ("----", or "zw" on some printers) is one no position can reach.
        std::optional<double> rate = SaleNumber(entry);
        if (!rate)
            continue;
        if (Protocol == fpFarex)
            *rate /= 100.0;   // "2300", "0800"
        // 100.00 marks the exempt slot. Other values at or over 100, such as the unused 101.00,
        // and negative values are dropped.
        if (SameRate(*rate, ExemptTaxRate))
            result.Exempt = true;
        else if (*rate >= 0 && *rate < ExemptTaxRate)
            result.Rates.append(*rate);
    }
    return result;
}

QString CheckSaleForPrinter(const TSaleDocument &Document, const TPrinterTaxRates &Rates, int RowSize)
{
    for (const TSaleLine &line : Document.Lines()) {
        const auto field = [&](const char *Field, const QString &What) {
            return line.Label() + QStringLiteral(", pole ") + QLatin1String(Field) + QStringLiteral(": ") + What;
        };
        // A RowSize of -1 skips the name check; 0 is still checked.
        if (RowSize >= 0)
            if (const QString fault = SaleNameFault(line.Name, RowSize); !fault.isEmpty())
                return field("nazwa", fault);
        // The drivers find a rate by its number and refuse a line whose rate
        // the printer lacks, the receipt already begun.
        if (!Rates.Known)
            continue;
        // An exempt line needs the printer's exempt slot. Any other rate must be in Rates: 7 %
        // against {23, 8, 5, 0} is refused.
        if (SameRate(line.TaxRate, ExemptTaxRate)) {
            if (!Rates.Exempt)
                return field("stawka_vat", QStringLiteral("drukarka nie ma stawki zwolnionej (zw)"));
        } else if (!Rates.Has(line.TaxRate)) {
            return field("stawka_vat", QStringLiteral("drukarka nie ma stawki %1 %").arg(FormatDecimal(2, line.TaxRate)));
        }
    }
    return {};
}

QString CheckSalePositions(const pugi::xml_node &Root, const TPrinterTaxRates *Rates)
{
    // Reading errors come first. Without Rates only the reading is checked, and names are never
    // checked here because RowSize keeps its default of -1.
    const TSaleRead read = ReadSaleDocument(Root);
    if (!read.Document)
        return read.Error;
    return Rates ? CheckSaleForPrinter(*read.Document, *Rates) : QString();
}

QString SaleDocumentTooLarge()
{
    return QStringLiteral("Dokument sprzedaży jest za duży (najwyżej %1 MB)").arg(MaxSaleDocumentSize / (1024 * 1024));
}

QString DecodeSaleDocument(const QByteArray &Bytes)
{
    // The size is checked before any decoding, so a document that is too large is never converted.
    if (Bytes.size() > MaxSaleDocumentSize)
        throw EFiscalError(SaleDocumentTooLarge());
    // A UTF-16 byte order mark decides the encoding whatever the declaration says. The mark is
    // stripped, and invalid sequences throw.
    if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(Bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        const QString text = decoder.decode(Bytes.mid(2));
        if (decoder.hasError())
            throw EFiscalError(QStringLiteral("Dokument sprzedaży nie jest poprawnym tekstem UTF-16"));
        return text;
    }

    QString encoding = QStringLiteral("utf-8");
    // The declaration is searched only when the bytes begin exactly with "<?xml", and only up to
    // the first "?>". Without "?>" the search text is empty and UTF-8 stays. A file starting with
    // a UTF-8 byte order mark is read as UTF-8, whatever it declares.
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
    // US-ASCII is decoded as UTF-8, then any character above 0x7F is refused.
    const bool ascii = encoding == QLatin1String("us-ascii") || encoding == QLatin1String("ascii");
    if (encoding != QLatin1String("utf-8") && encoding != QLatin1String("utf8") && !ascii)
        throw EFiscalError(QStringLiteral("Nieobsługiwane kodowanie dokumentu sprzedaży: %1").arg(encoding));

    QStringDecoder utf8(QStringConverter::Utf8);
    // A UTF-8 byte order mark is dropped before decoding.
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
