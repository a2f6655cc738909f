// The signed JSON requests to the cloud: key check (type 2), polling for a
// waiting sale document (type 0) and the print outcome (type 1). Every call
// is synchronous and raises ECloudError (CloudConfig.h) on failure.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace velmora {

// Ordered name/value members of one request.
using TCloudMembers = QList<QPair<QString, QString>>;

// The request text: members in order, empty ones left out, no white space,
// 7-bit ASCII ('"', '\' and '/' escaped; \b \t \n \f \r; \uXXXX for the rest
// below U+0020 or above U+007F).
QString RenderCloudJson(const TCloudMembers &Members);

// Appends clientID, time (local wall-clock seconds since 1970) and hash (MD5
// of time + secret + HashTail) to Members and renders them.
QString BuildSignedRequest(const QString &ClientID, const QString &HashTail, TCloudMembers &Members);

// Result text of the cloud operation breviodrukarkifiskalnej called with JSON.
QString ExchangeData(const QString &JSON);

// The reply text as a JSON object; none when it is not one.
std::optional<QJsonObject> ParseCloudReply(const QString &Reply);

// The member Name of a reply as text (the number 200 reads as "200");
// raises "Value '<Name>' not found" when it is missing.
QString ReadMember(const QJsonObject &Reply, const QString &Name);

// Type 0. True with XML when the cloud answers status "200"; else false with
// the status in APIMessage. A reply that is not a JSON object raises.
bool ReceiptReady(const QString &ClientID, QString &XML, QString &APIMessage);

// Type 1. True when the cloud answers status "200"; false also for an empty
// or unparsable reply. PrinterMsg and Error: exactly one of them is set.
bool SendFeedback(const QString &ClientID, const QString &DocumentID, const QString &PrinterMsg,
                  const QString &Subdomain, const QString &Error);

// Type 2. True with the subdomain in Reply when the key is accepted; false
// with the status in Reply otherwise; false with an empty Reply for an empty
// answer. An answer that does not parse raises its own text.
bool CheckCode(const QString &ClientID, const QString &Code, QString &Reply);

} // namespace velmora
