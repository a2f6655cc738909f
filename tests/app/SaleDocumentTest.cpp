// Reading a sale document once into the value the check, the printing, the
// journal and the API share: what it is refused for, and what it holds.
#include "engine/DocumentCheck.h"
#include "engine/PrintedJournal.h"
#include "engine/SaleDocument.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Builds one <row> with a <field> per pair, in the given order. Values are HTML-escaped, so a name
// holding &, < or quotes still gives well-formed XML, while field names go in as they are. An
// empty list gives "<row></row>".
QString Row(const QList<QPair<QString, QString>> &Fields)
{
    QString row = "<row>";
    for (const auto &[name, value] : Fields)
        row += QString("<field name=\"%1\">%2</field>").arg(name, value.toHtmlEscaped());
    return row + "</row>";
}

// Wraps the rows in a <table> with the given name. An empty Rows list gives a table with no rows
// at all, which the case of a skipped second position table relies on.
QString Table(const QString &Name, const QStringList &Rows)
{
    return QString("<table name=\"%1\">").arg(Name) + Rows.join("") + "</table>";
}

// Puts the tables under one <export> root, in the given order. The order is itself under test,
// since positions that come before the header are refused.
QString Document(const QStringList &Tables)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><export>" + Tables.join("") + "</export>";
}

// A position row with only name, quantity and gross price. With the defaults it is 1 piece at 2.
// It has no stawka_vat field, so it takes the rate an empty one gets, 23 % by the tests below.
QString Position(const QString &Name, const QString &Qty = "1", const QString &Price = "2")
{
    return Row({{"nazwa", Name}, {"sztuk", Qty}, {"s_cena_brutto", Price}});
}

// The shared header: one row with id 7 and a number. It has none of the id_dt/id_dl fields the
// invoice case sets, so it reads as a receipt and a date in it would not be read.
const QString kHeader = Table("dk_faktury", {Row({{"id", "7"}, {"nrdok", "PA/7"}})});

// Each case goes through ReadSaleDocument and is judged on four things: the fault kind, the exact
// error text, whether a document came out and which id was read. Error texts name the position by
// its 1-based number, add its name when it has one, and name the table or field at issue.
TEST(SaleDocument, WhatReadingRefuses)
{
    // An error of "*" accepts any text. The id defaults to "7", the header's id, which is read
    // even from documents that are then refused; only the not-XML and too-large cases expect no
    // id.
    struct Case {
        const char *what;
        QString xml;
        TSaleFault fault;
        QString error;
        QString id = "7";
    } cases[] = {
        {"one header, one position table", Document({kHeader, Table("dk_faktury_pr", {Position("Chleb")})}),
         TSaleFault::None, ""},
        // Printed, the second table's lines would join the first's while the
        // payment covered the second alone: the printer refuses the close.
        {"two position tables",
         Document({kHeader, Table("dk_faktury_pr", {Position("Chleb"), Position("Mleko")}),
                   Table("dk_faktury_pr", {Position("Kawa")})}),
         TSaleFault::NotASale,
         "Pozycja 3 (Kawa), tabela dk_faktury_pr: druga tabela pozycji (dokument sprzedaży ma jedną tabelę "
         "dk_faktury_pr)"},
        {"a second position table without rows is skipped, as printing skips it",
         Document({kHeader, Table("dk_faktury_pr", {Position("Chleb")}), Table("dk_faktury_pr", {})}),
         TSaleFault::None, ""},
        {"a position table in capitals is another table",
         Document({kHeader, Table("DK_FAKTURY_PR", {Position("Kawa")}), Table("dk_faktury_pr", {Position("Chleb")})}),
         TSaleFault::None, ""},
        {"two header tables", Document({kHeader, kHeader, Table("dk_faktury_pr", {Position("Chleb")})}),
         TSaleFault::NotASale,
         "Nagłówek, tabela dk_faktury: druga tabela nagłówka (dokument sprzedaży ma jedną tabelę dk_faktury)"},
        {"positions before the header",
         Document({Table("dk_faktury_pr", {Position("Chleb")}), kHeader, Table("dk_faktury_pr", {Position("Kawa")})}),
         TSaleFault::NotASale, "Wczytany plik nie jest paragonem: brak nagłówka dk_faktury przed pozycjami"},
        {"no name field", Document({kHeader, Table("dk_faktury_pr", {Position("Chleb"), Row({{"sztuk", "1"}})})}),
         TSaleFault::Content, "Pozycja 2, pole nazwa: brak nazwy towaru"},
        {"a blank name", Document({kHeader, Table("dk_faktury_pr", {Position(" \n ")})}), TSaleFault::Content,
         "Pozycja 1, pole nazwa: brak nazwy towaru"},
        {"a name the cleaning empties",
         Document({kHeader, Table("dk_faktury_pr", {Position(QString::fromUtf8("€ * \t ★"))})}), TSaleFault::Content,
         QString::fromUtf8("Pozycja 1 (€ * \t ★), pole nazwa: nazwa \"€ * \t ★\" nie ma żadnego znaku, który "
                           "drukarka drukuje (litery, cyfry, spacja, \"-\", \".\", \"_\")")},
        {"Polish letters become ASCII and stay",
         Document({kHeader, Table("dk_faktury_pr", {Position(QString::fromUtf8("Żółć"))})}), TSaleFault::None, ""},
        {"the name is checked before the quantity",
         Document({kHeader, Table("dk_faktury_pr", {Position("", "-1")})}), TSaleFault::Content,
         "Pozycja 1, pole nazwa: brak nazwy towaru"},
        {"an invoice's date",
         Document({Table("dk_faktury", {Row({{"id", "7"}, {"id_dt", "0"}, {"id_dl", "1"}, {"data_sprzedazy", "jutro"}})}),
                   Table("dk_faktury_pr", {Position("Chleb")})}),
         TSaleFault::Content, "Niepoprawna data 'jutro' (oczekiwana np. 2021-09-21)"},
        {"a receipt's date is not read",
         Document({Table("dk_faktury", {Row({{"id", "7"}, {"data_sprzedazy", "jutro"}})}),
                   Table("dk_faktury_pr", {Position("Chleb")})}),
         TSaleFault::None, ""},
        {"not XML", "<export><table name=\"dk_faktury\"><row><field name=\"id\">7</field>", TSaleFault::NotXML, "*",
         ""},
        {"too large", QString(MaxSaleDocumentSize + 1, QLatin1Char(' ')), TSaleFault::TooLarge,
         QString::fromUtf8("Dokument sprzedaży jest za duży (najwyżej 16 MB)"), ""},
    };
    for (const Case &c : cases) {
        // One TSaleRead carries fault, error, optional document and id together, so every check
        // below works on the same read.
        const TSaleRead r = ReadSaleDocument(c.xml);
        EXPECT_EQ(r.Fault, c.fault) << c.what;
        // Only the not-XML case gives "*" and leaves its message unchecked; every other case pins
        // the text exactly.
        if (c.error != "*")
            EXPECT_EQ(r.Error.toStdString(), c.error.toStdString()) << c.what;
        // A document comes out exactly when the fault is None, so a refusal never hands over a
        // partly read document.
        EXPECT_EQ(r.Document.has_value(), c.fault == TSaleFault::None) << c.what;
        // The id is expected even from refused documents, e.g. "7" for two header tables. Only
        // input that cannot be read at all gives an empty id.
        EXPECT_EQ(r.DocumentID.toStdString(), c.id.toStdString()) << c.what;
        // The journal reads the same id, and the check refuses the same.
        EXPECT_EQ(ReceiptDocumentID(c.xml).toStdString(), c.id.toStdString()) << c.what;
    }
}

TEST(SaleDocument, AReceiptAsThePrinterGetsIt)
{
    // Numbers with blanks around them are read as the check reads them (a
    // price of "4.50\n" is 4.50, not 0).
    const TSaleRead r = ReadSaleDocument(Document(
        {Table("dk_faktury", {Row({{"id", "7"}, {"nrdok", "PA/7"}, {"a_nip", "526-025-02-74"},
                                    {"forma_platnosci", QString::fromUtf8("Gotówka")}, {"a_nazwa", "Nie czytane"}}),
                               Row({{"id", "8"}})}),
         Table("dk_faktury_pr",
               {Row({{"nazwa", "  Ser "}, {"symbol", " S1 "}, {"sztuk", "0,5"}, {"s_cena_brutto", "3,33"},
                     {"stawka_vat", ""}}),
                Row({{"nazwa", "Woda"}, {"sztuk", " 3 "}, {"s_cena_brutto", "1.99\n"}, {"stawka_vat", " ZW "}})})}));
    // Stops this test if reading refused, and prints the refusal so the cause is shown.
    ASSERT_TRUE(r.Document) << r.Error.toStdString();
    const TSaleDocument &d = *r.Document;
    // The header's second row (id 8) changes nothing: the id comes from the first row.
    EXPECT_EQ(d.ID(), "7");
    // With no id_dt or id_dl the document is a receipt, so a_nazwa is not turned into a customer
    // name.
    EXPECT_FALSE(d.Invoice());
    EXPECT_EQ(d.Header().Number, "PA/7");
    EXPECT_EQ(d.Header().TaxNo, "526-025-02-74");
    EXPECT_EQ(d.Header().Customer, "");   // a receipt names no buyer
    ASSERT_EQ(d.Lines().size(), 2);
    const TSaleLine &ser = d.Lines()[0];
    // Positions are numbered from 1 in document order.
    EXPECT_EQ(ser.Row, 1);
    // Names are trimmed. With the symbol flag on, the trimmed symbol comes first, joined by " - ".
    EXPECT_EQ(ser.PrintedName(false), "Ser");
    EXPECT_EQ(ser.PrintedName(true), "S1 - Ser");
    EXPECT_EQ(ser.Label(), "Pozycja 1 (Ser)");
    // Quantities and prices are fixed-point with four decimals, and a comma counts as the decimal
    // point: "0,5" gives 5000 and "3,33" gives 33300.
    EXPECT_EQ(ser.Qty.Value, 5000);
    EXPECT_EQ(ser.Price.Value, 33300);
    // The line value is quantity times price, brought back to four decimals: 5000 × 33300 / 10000
    // = 16650.
    EXPECT_EQ(ser.Value.Value, 16650);   // 1.665: four decimals
    // An empty stawka_vat reads as the 23 % rate.
    EXPECT_EQ(ser.TaxRate, 23);
    const TSaleLine &woda = d.Lines()[1];
    // " 3 " is trimmed before reading, giving 3 × 10000 = 30000. The price "1.99\n" gives 19900.
    EXPECT_EQ(woda.Qty.Value, 30000);
    EXPECT_EQ(woda.Price.Value, 19900);
    // " ZW " is trimmed and read as the exempt rate, capitals included.
    EXPECT_EQ(woda.TaxRate, ExemptTaxRate);
    // The total is the sum of line values: 1.665 plus 3 × 1.99 = 5.97, that is 16650 + 59700.
    EXPECT_EQ(d.Total().Value, 16650 + 59700);
    ASSERT_EQ(d.Payments().size(), 1);
    // A cash payment form gives one unnamed payment covering the whole total.
    EXPECT_EQ(d.Payments()[0].Method, pmCash);
    EXPECT_EQ(d.Payments()[0].Name, "");
    EXPECT_EQ(d.Payments()[0].Value.Value, d.Total().Value);
}

// With this id_dt and id_dl the header counts as an invoice, so buyer, account, address and
// payment term are read from it.
TEST(SaleDocument, AnInvoiceAsThePrinterGetsIt)
{
    const TSaleRead r = ReadSaleDocument(
        Document({Table("dk_faktury", {Row({{"id", "9"},
                                            {"id_dt", "-1"},
                                            {"id_dl", "2"},
                                            {"nrdok", "FV/9"},
                                            {"a_nip", " "},
                                            {"a_imie", "Jan"},
                                            {"a_nazwisko", "Kowalski"},
                                            {"konto_bankowe", "PL 61 1090 1014 0000 0712 1981 2874"},
                                            {"a_ulica", "Dluga&nbsp;Nowa"},
                                            {"a_numer_budynku", "5"},
                                            {"a_kod_pocztowy", "00-001"},
                                            {"a_miejscowosc", "Warszawa"},
                                            {"termin_p_data", "2021-10-05"},
                                            {"forma_platnosci", "przelew"}})}),
                  Table("dk_faktury_pr", {Position("Usługa", "1", "100")})}));
    ASSERT_TRUE(r.Document) << r.Error.toStdString();
    const TSaleHeader &h = r.Document->Header();
    EXPECT_TRUE(h.Invoice);
    // A tax number made only of blanks becomes ten zeros.
    EXPECT_EQ(h.TaxNo, "0000000000");
    // First and last name are joined with one space.
    EXPECT_EQ(h.Customer, "Jan Kowalski");
    // Only the account's digits are kept; its letters and spaces are dropped.
    EXPECT_EQ(h.Account, "61109010140000071219812874");
    // Row escapes the ampersand, so the reader gets the text "&nbsp;" and turns it into a space.
    // Street and building number share the first line; postcode and town form the second.
    EXPECT_EQ(h.Address, "Dluga Nowa 5\n00-001 Warszawa");
    // The term goes through the same ParseDocumentDate the test calls. With no data_sprzedazy
    // field the sale date stays 0.
    EXPECT_EQ(h.PaymentDate, ParseDocumentDate("2021-10-05"));
    EXPECT_EQ(h.SellDate, 0);
    EXPECT_EQ(h.PaymentForm, "przelew");
    EXPECT_TRUE(r.Document->Payments().isEmpty());   // not paid at the printer
}

TEST(SaleDocument, WhatOnlyTheConnectedPrinterRefuses)
{
    // This document reads cleanly. Its three lines carry an empty, an exempt ("zw") and an 8 %
    // rate, and the second name is a star and spaces before "Woda".
    const TSaleRead r = ReadSaleDocument(Document(
        {kHeader, Table("dk_faktury_pr", {Row({{"nazwa", "Chleb"}, {"sztuk", "1"}, {"s_cena_brutto", "2"}}),
                                          Row({{"nazwa", "*     Woda"}, {"sztuk", "1"}, {"stawka_vat", "zw"}}),
                                          Row({{"nazwa", "Kawa"}, {"sztuk", "1"}, {"stawka_vat", "8"}})})}));
    ASSERT_TRUE(r.Document) << r.Error.toStdString();
    // The printer's rates for the thermal protocol: 23 %, 8 % and the "100.00" entry. Leaving out
    // "100.00" is what gives the no-exempt-rate refusal below.
    const TPrinterTaxRates all = PrinterTaxRates(fpThermal, false, {"23.00", "8.00", "100.00"});
    // One case: the rate table, the row width in characters (-1 when unknown) and the expected
    // refusal, which is empty when the printer takes the sale.
    struct Case {
        const char *what;
        TPrinterTaxRates rates;
        int rowSize;
        QString error;
    } cases[] = {
        {"everything there", all, 30, ""},
        {"rates not known, width not known", TPrinterTaxRates{}, -1, ""},
        {"the width cuts a name to blanks", all, 5,
         "Pozycja 2 (*     Woda), pole nazwa: nazwa przycięta do szerokości wiersza drukarki (5 znaków) jest pusta"},
        {"no exempt rate", PrinterTaxRates(fpThermal, false, {"23.00", "8.00"}), 30,
         "Pozycja 2 (*     Woda), pole stawka_vat: drukarka nie ma stawki zwolnionej (zw)"},
        {"no 8 %", PrinterTaxRates(fpThermal, false, {"23.00", "100.00"}), 30,
         "Pozycja 3 (Kawa), pole stawka_vat: drukarka nie ma stawki 8.00 %"},
        // An empty rate prints at 23 %, which the driver looks up like any other.
        {"no 23 % for an empty rate", PrinterTaxRates(fpThermal, false, {"8.00", "100.00"}), 30,
         "Pozycja 1 (Chleb), pole stawka_vat: drukarka nie ma stawki 23.00 %"},
    };
    // Every case checks the same read document, so only the rates and the width differ. At a width
    // of 5 the second name is cut to "*" and four spaces; the star is not among the printable
    // characters, so nothing is left.
    for (const Case &c : cases)
        EXPECT_EQ(CheckSaleForPrinter(*r.Document, c.rates, c.rowSize).toStdString(), c.error.toStdString())
            << c.what;
}

} // namespace
