// The pure parts of the sale-document checks: the printer's rates as each
// driver writes them, the rate a position is printed with, and reading a
// document file in the encoding it declares.
#include "engine/DocumentCheck.h"
#include "ExceptionText.h"

#include <gtest/gtest.h>

#include <QList>

using namespace velmora;

namespace {


} // namespace

TEST(DocumentCheck, PrinterRatesAsEachDriverWritesThem)
{
    struct Case {
        const char *what;
        TFiscalProtocol protocol;
        bool network;
        QStringList taxRates;
        bool known;
        QList<double> rates;
        bool exempt;
    } cases[] = {
        {"Thermal: 100 exempt, 101 unused", fpThermal, false,
         {"23.00", "8.00", "5.00", "0.00", "100.00", "101.00", "101.00"}, true, {23, 8, 5, 0}, true},
        {"Posnet without exempt", fpPosnet, true, {"23.00", "8.00", "101.00"}, true, {23, 8}, false},
        {"Novitus XML: rate=letter", fpNovitusXML, true, {"23.00=A", "8.00=B", "100.00=E"}, true, {23, 8}, true},
        {"Farex: hundredths, slots not programmed", fpFarex, false,
         {"2300", "0800", "0500", "0000", "----", "----", "----"}, true, {23, 8, 5, 0}, false},
        {"Elzab on a serial port", fpElzab, false, {"23.00", "8.00", "0.00", "0.00"}, true, {23, 8, 0, 0}, false},
        {"Elzab on a network: fixed slots", fpElzab, true, QStringList(7, "0.00"), true, {23, 8, 5, 0}, true},
        {"exempt shown as text: no driver finds it", fpFarex, false, {"2300", "ZW"}, true, {23}, false},
        {"no rates read", fpThermal, false, {}, false, {}, false},
    };
    for (const Case &c : cases) {
        const TPrinterTaxRates r = PrinterTaxRates(c.protocol, c.network, c.taxRates);
        EXPECT_EQ(r.Known, c.known) << c.what;
        EXPECT_EQ(r.Rates, c.rates) << c.what;
        EXPECT_EQ(r.Exempt, c.exempt) << c.what;
    }
    // Has matches fractional rates such as 5.5 and refuses a rate that is not in the list.
    const TPrinterTaxRates thermal = PrinterTaxRates(fpThermal, false, {"23.00", "8.00", "5.50"});
    EXPECT_TRUE(thermal.Has(23));
    EXPECT_TRUE(thermal.Has(5.5));
    EXPECT_FALSE(thermal.Has(7));
}

TEST(DocumentCheck, RateAPositionIsPrintedWith)
{
    // A blank or whitespace-only field means 23. "zw" in any case and with padding maps to
    // ExemptTaxRate. A comma is read as the decimal point, so "5,5" is 5.5.
    const QList<QPair<QString, double>> cases = {
        {"", 23}, {"  ", 23}, {"zw", ExemptTaxRate}, {" ZW ", ExemptTaxRate}, {"8", 8}, {"5,5", 5.5}, {"0", 0},
    };
    for (const auto &[field, rate] : cases)
        EXPECT_EQ(SaleTaxRate(field), rate) << field.toStdString();
}

// Every case must decode to text ending in the same characters. The encoding may come from the XML
// declaration, from a UTF-8 byte order mark, or from the UTF-8 default when nothing is declared.
// Encoding names are matched loosely, as iso_8859-2 shows.
TEST(DocumentCheck, DocumentFileInItsDeclaredEncoding)
{
    auto declared = [](const char *encoding, const QByteArray &body) {
        return QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><a>" + body + "</a>";
    };
    const QString expected = QString::fromUtf8("<a>Żółć ś</a>");
    struct Case {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"ISO-8859-2", declared("ISO-8859-2", "\xAF\xF3\xB3\xE6 \xB6")},
        {"latin2 in another spelling", declared("iso_8859-2", "\xAF\xF3\xB3\xE6 \xB6")},
        {"Windows-1250", declared("windows-1250", "\xAF\xF3\xB3\xE6 \x9C")},
        {"UTF-8 declared", declared("UTF-8", QString::fromUtf8("Żółć ś").toUtf8())},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF<a>" + QString::fromUtf8("Żółć ś").toUtf8() + "</a>"},
        {"UTF-8 without a declaration", "<a>" + QString::fromUtf8("Żółć ś").toUtf8() + "</a>"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(DecodeSaleDocument(c.bytes).endsWith(expected)) << c.what;

    QByteArray utf16("\xFF\xFE");
    for (const QChar ch : QString::fromUtf8("<a>Ż</a>"))
        utf16 += char(ch.unicode() & 0xFF), utf16 += char(ch.unicode() >> 8);
    EXPECT_EQ(DecodeSaleDocument(utf16), QString::fromUtf8("<a>Ż</a>"));
    // The declaration is kept: the whole text comes back, declaration included.
    EXPECT_EQ(DecodeSaleDocument(declared("ISO-8859-1", "\xF3")), QString::fromUtf8("<?xml version=\"1.0\" "
                                                                                      "encoding=\"ISO-8859-1\"?><a>ó</a>"));

    // An unsupported encoding is refused, and the message names it in lower case.
    EXPECT_EQ(What([&] { DecodeSaleDocument(declared("KOI8-R", "x")); }),
              "Nieobsługiwane kodowanie dokumentu sprzedaży: koi8-r");
    // Undeclared bytes that are not valid UTF-8 are refused rather than guessed at.
    EXPECT_NE(What([&] { DecodeSaleDocument("<a>\xAF\xF3\xB3w</a>"); }).find("nie jest zapisany w UTF-8"),
              std::string::npos);
    // Bytes above 0x7F under a US-ASCII declaration are refused, and the message names the
    // declared encoding.
    EXPECT_NE(What([&] { DecodeSaleDocument(declared("US-ASCII", "\xC3\xB3")); }).find("US-ASCII"),
              std::string::npos);
    // One byte past MaxSaleDocumentSize is enough for a refusal. The message gives the limit in
    // megabytes.
    EXPECT_EQ(What([&] { DecodeSaleDocument(QByteArray(MaxSaleDocumentSize + 1, ' ')); }),
              "Dokument sprzedaży jest za duży (najwyżej 16 MB)");
}
