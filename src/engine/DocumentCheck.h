#pragma once
// Checks a sale document must pass before any of it reaches the printer, and
// the reading of a document file's bytes. A document that fails is not
// printed at all: the error names the row and the field in Polish and goes
// back to the cloud with the document's id like any other print error. What
// the document itself gets wrong is refused as it is read (SaleDocument.h);
// what only the connected printer shows, here.
//
// Pure functions without state; any thread may call them.

#include "engine/SaleDocument.h"
#include "fiscal/FiscalTypes.h"
#include "support/Numbers.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <pugixml.hpp>

namespace velmora {

// The largest sale document taken, as bytes of a file or characters of a
// text: anything larger is refused before it is parsed.
inline constexpr qsizetype MaxSaleDocumentSize = 16 * 1024 * 1024;
// The error of a document over that size.
QString SaleDocumentTooLarge();

// What every printer here takes on one receipt: quantities up to
// 999 999.999 (the libraries pass thousandths as 32-bit numbers), unit
// prices, line values and the document total up to 9 999 999.99.
inline constexpr int64_t MaxSaleQuantity = 9999999990;     // Currency raw, 999 999.999
inline constexpr int64_t MaxSaleAmount = 99999999900;      // Currency raw, 9 999 999.99

// The rate a position marked "zw" (exempt) is sent with: the printers report
// their exempt rate as 100.00 and find it under that number.
inline constexpr double ExemptTaxRate = 100.0;
// A rate the printers report for a slot that is not programmed.
inline constexpr double UnusedTaxRate = 101.0;

// The VAT rates a connected printer has, read from the facade's TaxRates.
struct TPrinterTaxRates {
    bool Known = false;        // false: the printer told nothing; rates are not checked
    QList<double> Rates;       // percent, the exempt rate not among them
    bool Exempt = false;       // the printer has an exempt rate

    bool Has(double Rate) const;
};

// The driver's TaxRates as rates in percent. Protocol and Network say how the
// driver writes them: "23.00" (Thermal, Posnet, Emar, Elzab), "23.00=A"
// (Novitus XML), "2300" (Farex). An Elzab printer on a network address cannot
// tell its rates; its driver sends 23, 8, 5 and 0 % and the exempt rate to
// fixed slots, so those are what it has.
TPrinterTaxRates PrinterTaxRates(TFiscalProtocol Protocol, bool Network, const QStringList &TaxRates);

// The first fault only the connected printer shows, empty when there is
// none; the rest was checked when the document was read (SaleDocument.h).
// Per line, in order: a name that the printer's line width (RowSize; -1: not
// known) cuts to nothing; a VAT rate the printer does not have (with Rates
// known; the 23 % of an empty "stawka_vat" too, the exempt rate for "zw").
// Example: "Pozycja 2 (Woda), pole stawka_vat: drukarka nie ma stawki 7.00 %".
QString CheckSaleForPrinter(const TSaleDocument &Document, const TPrinterTaxRates &Rates, int RowSize = -1);

// The first fault of a document already parsed as XML: whatever
// ReadSaleDocument refuses, then with Rates what CheckSaleForPrinter
// refuses. Empty when there is none.
QString CheckSalePositions(const pugi::xml_node &Root, const TPrinterTaxRates *Rates = nullptr);

// A document file's bytes as text, as its XML declaration says they are
// written: UTF-8 (also with a byte order mark, or with no declaration),
// UTF-16 with a byte order mark, ISO-8859-2, Windows-1250, ISO-8859-1 or
// US-ASCII. Throws EFiscalError with a Polish message for a document over
// MaxSaleDocumentSize, an encoding it does not know, or bytes that are not
// valid in the encoding (say a Windows-1250 file that declares nothing).
QString DecodeSaleDocument(const QByteArray &Bytes);

} // namespace velmora
