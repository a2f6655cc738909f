#pragma once
// A sale document from the cloud (an export of the tables "dk_faktury", the
// header, and "dk_faktury_pr", the positions), read once into a value that
// owns its data. The check, the printing, the journal's id and the local
// API's glue all take this value, so they cannot read a document apart.
//
// What reading takes as a sale: the document element's children from the
// first "table" on, each with a "name"; a table without a "row" child is
// skipped, and so is one of another name (compared exactly). Exactly one
// "dk_faktury" table (only its first row is read) before exactly one
// "dk_faktury_pr" table (its first row and every element after it). The
// fields of a row: names without regard to case, the last of a repeated name
// wins, an empty text is no field.
//
// A document is refused whole when any of it would be refused by the printing
// or the printer: the error names the row and the field in Polish, and goes
// back with the document's id like any other print error.
//
// Values without threads or state; any thread may read documents.

#include "fiscal/FiscalTypes.h"
#include "support/Numbers.h"

#include <QList>
#include <QString>
#include <optional>
#include <pugixml.hpp>

namespace velmora {

// The header as the printing passes it to the printer.
struct TSaleHeader {
    QString ID;                 // "id": the document's identifier
    bool Invoice = false;       // ("id_dt" 0 or -1) and "id_dl" not 4; otherwise a receipt
    QString Number;             // "nrdok": invoice symbol, closing symbol, bar code
    QString TaxNo;              // "a_nip" as written; an invoice's blank one is "0000000000"
    QString PaymentForm;        // "forma_platnosci"
    // Invoices only (empty or 0 on a receipt):
    QString Customer;           // "a_nazwa", else "a_imie a_nazwisko", else "Brak"
    QString Address;            // street and building, LF, postcode and town; "&nbsp;" as spaces
    QString Account;            // the digits of "konto_bankowe" when more than 25, else empty
    TDateTime SellDate = 0;     // "data_sprzedazy", 0 when none
    TDateTime PaymentDate = 0;  // "termin_p_data", 0 when none
};

// One position; amounts with four decimals.
struct TSaleLine {
    int Row = 0;                // 1 for the first position, as errors count them
    QString Name;               // "nazwa", trimmed; never blank
    QString Symbol;             // "symbol", trimmed
    Currency Qty;               // "sztuk": above 0, at most three decimals
    Currency Price;             // "s_cena_brutto": 0 or more (none given: 0)
    Currency Value;             // Price × Qty
    double TaxRate = 23;        // "stawka_vat" in percent (none: 23); ExemptTaxRate for "zw"

    // The product name the printer gets: "symbol - nazwa" when the symbol is
    // asked for and there is one.
    QString PrintedName(bool WithSymbol) const;
    // How errors name the line: "Pozycja 2 (Woda)".
    QString Label() const;
};

// A payment at the close of a receipt (an invoice is not paid at the printer).
struct TSalePayment {
    TPaymentMethod Method = pmCard;   // pmCash when "forma_platnosci" has "got" in it
    QString Name;                     // "platnicza/ONLINE" for a card, empty for cash
    Currency Value;                   // the document's total
};

class TSaleDocument {
public:
    const QString &ID() const { return FHeader.ID; }
    bool Invoice() const { return FHeader.Invoice; }
    const TSaleHeader &Header() const { return FHeader; }
    const QList<TSaleLine> &Lines() const { return FLines; }   // at least one
    const QList<TSalePayment> &Payments() const { return FPayments; }
    // The sum of the line values: above 0, at most MaxSaleAmount.
    Currency Total() const { return FTotal; }

private:
    friend class TSaleReader;
    TSaleDocument() = default;

    TSaleHeader FHeader;
    QList<TSaleLine> FLines;
    QList<TSalePayment> FPayments;
    Currency FTotal;
};

// Why a document was refused, by the step that refused it.
enum class TSaleFault {
    None,
    TooLarge,   // over MaxSaleDocumentSize: not parsed at all
    NotXML,     // Error is the XML parser's own text
    NotASale,   // no header before the positions, no positions, a second table of either
    Content,    // a field the printing cannot print (row and field named)
};

// What reading a document gave: the document, or the refusal. DocumentID is
// the header's "id" as far as it could be read (every "dk_faktury" table
// adds to one field list), also for a refused document: the cloud hears
// which document failed.
struct TSaleRead {
    std::optional<TSaleDocument> Document;
    QString DocumentID;
    TSaleFault Fault = TSaleFault::None;
    QString Error;   // empty when read
};

// The one reading of a sale document's text. Examples of refusals:
// "Pozycja 2 (Woda), pole sztuk: ilość musi być większa od zera (jest "-1")",
// "Pozycja 3 (Kawa), tabela dk_faktury_pr: druga tabela pozycji (…)",
// "Pozycja 1, pole nazwa: brak nazwy towaru".
TSaleRead ReadSaleDocument(const QString &Text);
// The same for a document already parsed as XML (its document element).
TSaleRead ReadSaleDocument(const pugi::xml_node &Root);

// A number as a document writes it ("." or "," as separator, blanks around
// it allowed); nothing for text that is not a finite number.
std::optional<double> SaleNumber(const QString &Text);

// The rate a position's "stawka_vat" is printed with: 23 when it is empty,
// ExemptTaxRate for "zw", otherwise the number (23 when it is none, which
// reading the document refuses).
double SaleTaxRate(const QString &Field);

// Why a product name reaches the printer as nothing, once cleaned the way
// every driver cleans it (CleanPrinterText, then TAB, LF and CR dropped);
// empty when something is left. RowSize is the printer's line width, or -1
// when no printer is known (the name is then not cut).
QString SaleNameFault(const QString &Name, int RowSize);

// A date text as the cloud may send it: ISO (2021-09-21, with or without a
// time) or one of the system's date formats. Throws EConvertError
// "Niepoprawna data '<text>' (oczekiwana np. 2021-09-21)" for anything else
// (the text reaches the cloud as the document's error).
TDateTime ParseDocumentDate(const QString &Text);

} // namespace velmora
