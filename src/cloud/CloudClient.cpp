/*
 * Builds the cloud's signed JSON requests, sends each as the single data argument of one SOAP
 * operation and reads the JSON reply. Each request fills an ordered member list;
 * BuildSignedRequest adds clientID, time and hash, RenderCloudJson writes it as ASCII text,
 * ExchangeData sends it, and ParseCloudReply with ReadMember reads the answer.
 */
#include "CloudClient.h"

#include "CloudConfig.h"
#include "CloudService.h"
#include "support/Crypt.h"
#include "support/Numbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <optional>

namespace velmora {

namespace {

QString Quote(const QString &s)
{
    static const char Hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(s.size() + 2);
    out += '"';
    for (QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (u < 0x20 || u > 0x7F) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += QLatin1Char(Hex[(u >> shift) & 0xF]);
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Replaces the value of the first member of that name in place, keeping the order, and appends the
// member when none has it.
void SetMember(TCloudMembers &Members, const QString &Name, const QString &Value)
{
    for (auto &m : Members)
        if (m.first == Name) {
            m.second = Value;
            return;
        }
    Members.append({Name, Value});
}

QString Excerpt(const QString &Text)
{
    return Text.size() > 300 ? Text.left(300) + "..." : Text;
}

} // namespace

QString RenderCloudJson(const TCloudMembers &Members)
{
    QString out = "{";
    for (const auto &m : Members) {
        // Empty values are dropped, so an empty PrinterMsg or Error leaves that member out of the
        // request altogether.
        if (m.second.isEmpty())
            continue;
        if (out.size() > 1)
            out += ',';
        out += Quote(m.first) + ':' + Quote(m.second);
    }
    return out + '}';
}

QString BuildSignedRequest(const QString &ClientID, const QString &HashTail, TCloudMembers &Members)
{
    // Read and checked before any member changes, so a missing secret raises without touching
    // Members.
    const QString secret = TCloudSettings::Required(TCloudSettings::Read().Secret, "secret");
    const QString time = QString::number(LocalUnixSeconds());
    SetMember(Members, "clientID", ClientID);
    SetMember(Members, "time", time);
    // The hash covers only time, secret and HashTail, not the other members; the polling and the
    // key check pass "0", and feedback passes the document id.
    SetMember(Members, "hash", MD5Hex(time + secret + HashTail));
    return RenderCloudJson(Members);
}

QString ExchangeData(const QString &JSON)
{
    return GetNimbrelServicePortType("api")->NimbrelService_breviodrukarkifiskalnej(JSON);
}

std::optional<QJsonObject> ParseCloudReply(const QString &Reply)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(Reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QString ReadMember(const QJsonObject &Reply, const QString &Name)
{
    const auto it = Reply.constFind(Name);
    if (it == Reply.constEnd())
        throw ECloudError(QString("Value '%1' not found").arg(Name));
    const QJsonValue v = it.value();
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    // A whole number converts without a fraction, so 200 reads as "200" and compares equal to the
    // status text.
    case QJsonValue::Double: return v.toVariant().toString();
    case QJsonValue::Bool: return v.toBool() ? "true" : "false";
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    default: return {};
    }
}

bool ReceiptReady(const QString &ClientID, QString &XML, QString &APIMessage)
{
    XML.clear();
    APIMessage.clear();
    TCloudMembers members{{"type", "0"}};
    const QString reply = ExchangeData(BuildSignedRequest(ClientID, "0", members));
    const auto parsed = ParseCloudReply(reply);
    if (!parsed)
        throw ECloudError(reply.isEmpty() ? QString("Pusta odpowiedź chmury")
                                          : "Niepoprawna odpowiedź chmury: " + Excerpt(reply));
    const QString status = ReadMember(*parsed, "response_status");
    // Any other status, including one that reads empty, is handed back in APIMessage with false.
    if (status == "200") {
        XML = ReadMember(*parsed, "xml");
        return true;
    }
    APIMessage = status;
    return false;
}

bool SendFeedback(const QString &ClientID, const QString &DocumentID, const QString &PrinterMsg,
                  const QString &Subdomain, const QString &Error)
{
    TCloudMembers members{{"printerMsg", PrinterMsg}, {"documentId", DocumentID}, {"subdomain", Subdomain},
                          {"type", "1"}};
    if (!Error.isEmpty())
        members.append({"error", Error});
    const QString reply = ExchangeData(BuildSignedRequest(ClientID, DocumentID, members));
    const auto parsed = ParseCloudReply(reply);
    // A missing response_status still raises from ReadMember; only an empty or unparsable reply
    // gives false.
    if (!parsed)
        return false;
    return ReadMember(*parsed, "response_status") == "200";
}

bool CheckCode(const QString &ClientID, const QString &Code, QString &Reply)
{
    Reply.clear();
    TCloudMembers members{{"checkcode", Code}, {"type", "2"}};
    const QString reply = ExchangeData(BuildSignedRequest(ClientID, "0", members));
    // An empty answer gives false with an empty Reply, rather than the parse error the other
    // requests raise.
    if (reply.isEmpty())
        return false;
    const auto parsed = ParseCloudReply(reply);
    // The raw reply becomes the error text, with configured values hidden by the ECloudError
    // constructor.
    if (!parsed)
        throw ECloudError(reply);
    const QString status = ReadMember(*parsed, "response_status");
    const bool ok = status == "200";
    Reply = ok ? ReadMember(*parsed, "subdomain") : status;
    return ok;
}

} // namespace velmora
