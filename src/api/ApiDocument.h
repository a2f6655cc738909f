#pragma once
// Bodies of the local print API that are more than bytes: a sale document
// given as JSON, turned into the cloud's XML so that it takes exactly the
// road of a cloud document, and an amount of money. Pure functions; any
// thread.

#include "api/ApiProtocol.h"

#include <QByteArray>
#include <variant>

namespace velmora {

// The longest document id taken (the journal keeps it on every record).
inline constexpr int kApiMaxIdLength = 100;
// The largest amount the cash commands take, in units of 1/10000: 9 999 999.99.
inline constexpr qint64 kApiMaxAmount = 99999999900;

// A sale document given as JSON: the fields of the header (the cloud's table
// "dk_faktury") at the top, the positions (table "dk_faktury_pr") as the array
// "pozycje" of objects, field names as the cloud names them:
//   {"id": "A-17", "nrdok": "PAR/17/2026", "forma_platnosci": "gotówka",
//    "pozycje": [{"nazwa": "Chleb", "sztuk": 2, "s_cena_brutto": "4.50", "stawka_vat": "8"}]}
// A value is a string or a number (written as it reads: 4.5 -> "4.5"); null
// leaves the field out. Returns the document as the cloud's XML in UTF-8, or
// the error (400 for a body that is no JSON object, 422 naming the field or
// position otherwise). The id must be there: 1 to kApiMaxIdLength characters
// without control characters.
std::variant<QByteArray, TApiError> SaleDocumentFromJson(const QByteArray &Body);

// Whether Id can be a document's id (see above); the error's message when not.
QString ApiIdProblem(const QString &Id);

// The amount of a cash command: {"amount": 12.5} or {"amount": "12.50"}, a
// number above 0 with at most two decimals, at most kApiMaxAmount. In units
// of 1/10000, or the error (400 or 422).
std::variant<qint64, TApiError> ApiAmount(const QByteArray &Body);

} // namespace velmora
