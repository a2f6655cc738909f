/*
 * Builds SOAP 1.1 RPC/encoded request envelopes, sends each as one synchronous HTTP(S) POST, and
 * turns the reply into a TSoapResult or an ECloudError. TSoapClient::Invoke chains the three steps
 * in order: BuildSoapEnvelope writes the parameters through WriteValue with XmlText escaping,
 * PostSoapRequest waits for the reply in a local event loop with a timer and a size cap, and
 * ReadSoapResponse judges the reply with ParseResponse. TlsConfiguration supplies the https
 * settings, optionally trusting extra CAs from a PEM file.
 */
#include "Soap.h"

#include "CloudConfig.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QXmlStreamReader>
#include <memory>

namespace velmora {

namespace {

const char *const EnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
const char *const EncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
const char *const XsdNs = "http://www.w3.org/2001/XMLSchema";
const char *const XsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// Escapes the characters that would end or alter element text or a double-quoted attribute; single
// quotes stay as they are because every attribute written here is double-quoted.
QString XmlText(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        switch (c.unicode()) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break; // would become a line feed otherwise
        default: out += c;
        }
    }
    return out;
}

void WriteValue(QString &out, const TSoapValue &v)
{
    // Any type other than "int" or "string" counts as a record and gets the NS2 prefix, which the
    // envelope binds to TypesNamespace: Record("sessionData", "param_array_php", ...) is written
    // with xsi:type="NS2:param_array_php".
    const QString type = v.IsRecord() ? "NS2:" + v.Type : "xsd:" + v.Type;
    out += "<" + v.Name + " xsi:type=\"" + type + "\">";
    // Record members are written in list order, recursively, and a record's own Text is ignored.
    if (v.IsRecord())
        for (const TSoapValue &m : v.Members)
            WriteValue(out, m);
    else
        out += XmlText(v.Text);
    out += "</" + v.Name + ">";
}

// Collapses whitespace and keeps at most 300 characters plus "...", so a whole HTML error page
// does not end up in one error message.
QString Excerpt(const QByteArray &Body)
{
    QString text = QString::fromUtf8(Body).simplified();
    if (text.size() > 300)
        text = text.left(300) + "...";
    return text;
}

// Text or members of the element the reader stands on; leaves it on its end.
TSoapResult ReadValue(QXmlStreamReader &r)
{
    TSoapResult v;
    while (!r.atEnd()) {
        r.readNext();
        // A member's value is its whole text, nested elements included, so records inside records
        // flatten to text; a repeated member name keeps the last value.
        if (r.isCharacters())
            v.Text += r.text();
        else if (r.isStartElement())
            v.Members.insert(r.name().toString(), r.readElementText(QXmlStreamReader::IncludeChildElements));
        else if (r.isEndElement())
            break;
    }
    // The whitespace between members was collected as Text, so it is dropped:
    // <return><id>5</id><sessionId>ab</sessionId></return> gives Members {id: "5", sessionId:
    // "ab"} and an empty Text.
    if (!v.Members.isEmpty())
        v.Text.clear();
    return v;
}

struct TParsedResponse {
    bool Fault = false;
    QString FaultCode;
    QString FaultString;
    TSoapResult Result;
    // Only Fault with its two texts, or Result, is meaningful for a given response; Problem is
    // checked after both of them.
    QString Problem; // empty when the body is a well-formed response
};

TParsedResponse ParseResponse(const QByteArray &Body)
{
    TParsedResponse p;
    QXmlStreamReader r(Body);
    // The reader's own parse error, when there is one, is preferred over the given reason; the
    // lambda returns the filled copy so each check can end with return fail(...).
    auto fail = [&](const QString &why) {
        p.Problem = r.hasError() ? r.errorString() : why;
        return p;
    };
    // Elements are matched by local name only; their namespaces are not checked.
    if (!r.readNextStartElement() || r.name() != QLatin1String("Envelope"))
        return fail("brak elementu Envelope");
    bool body = false;
    // Header and any other element before Body are skipped whole.
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("Body")) {
            body = true;
            break;
        }
        r.skipCurrentElement();
    }
    if (!body)
        return fail("brak elementu Body");
    if (!r.readNextStartElement())
        return fail("brak odpowiedzi w elemencie Body");
    // Only faultcode and faultstring are read; the fault is returned without reading the rest of
    // the document, so a malformed tail does not hide it.
    if (r.name() == QLatin1String("Fault")) {
        p.Fault = true;
        while (r.readNextStartElement()) {
            if (r.name() == QLatin1String("faultstring"))
                p.FaultString = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            else if (r.name() == QLatin1String("faultcode"))
                p.FaultCode = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            else
                r.skipCurrentElement();
        }
        return p;
    }
    // RPC response: the part named "return", else the first part.
    bool found = false, foundReturn = false;
    while (r.readNextStartElement()) {
        const bool isReturn = r.name() == QLatin1String("return");
        // The first part is taken, and a later part named "return" replaces it once:
        // <a>1</a><return>2</return><return>3</return> gives "2".
        if (!found || (isReturn && !foundReturn)) {
            // The nil attribute is read before ReadValue moves the reader past the element's
            // start.
            const QStringView nil = r.attributes().value(QLatin1String(XsiNs), QLatin1String("nil"));
            p.Result = ReadValue(r);
            if (nil == QLatin1String("true") || nil == QLatin1String("1"))
                p.Result = {};
            found = true;
            foundReturn = isReturn;
        } else {
            r.skipCurrentElement();
        }
    }
    // Reads the rest of the document so that a broken tail still shows up as a reader error.
    while (!r.atEnd())
        r.readNext();
    if (r.hasError())
        return fail({});
    if (!found)
        return fail("brak wartości return");
    return p;
}

QSslConfiguration TlsConfiguration(const QString &CaFile)
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_2OrLater);
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!CaFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(CaFile, QSsl::Pem);
        if (extra.isEmpty())
            throw ECloudError("Nie można wczytać certyfikatów CA z pliku podanego jako 'cafile'");
        // The extra certificates are added to the system ones rather than replacing them; a file
        // that yields no certificate throws instead of quietly trusting only the system list.
        c.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
    return c;
}

} // namespace

TSoapValue TSoapValue::Int(const QString &Name, qint64 Value)
{
    return {Name, "int", QString::number(Value), {}};
}

TSoapValue TSoapValue::String(const QString &Name, const QString &Value)
{
    return {Name, "string", Value, {}};
}

TSoapValue TSoapValue::Record(const QString &Name, const QString &Type, QList<TSoapValue> Members)
{
    return {Name, Type, {}, std::move(Members)};
}

QByteArray BuildSoapEnvelope(const QString &Operation, const QString &OperationNamespace,
                             const QString &TypesNamespace, const QList<TSoapValue> &Params)
{
    QString out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    out += QString("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"%1\" xmlns:SOAP-ENC=\"%2\" xmlns:xsd=\"%3\" "
                   "xmlns:xsi=\"%4\" xmlns:NS2=\"%5\">")
               .arg(EnvelopeNs, EncodingNs, XsdNs, XsiNs, XmlText(TypesNamespace));
    out += QString("<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"%1\">").arg(EncodingNs);
    out += "<NS1:" + Operation + " xmlns:NS1=\"" + XmlText(OperationNamespace) + "\">";
    for (const TSoapValue &p : Params)
        WriteValue(out, p);
    out += "</NS1:" + Operation + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return out.toUtf8();
}

TSoapResult ReadSoapResponse(int HttpStatus, const QString &HttpReason, const QByteArray &Body)
{
    TParsedResponse p = ParseResponse(Body);
    // A fault is checked before the status, so a fault sent with HTTP 500 reports its faultstring;
    // a 2xx reply with a broken body falls through to the Problem check.
    if (p.Fault)
        throw ECloudError(!p.FaultString.isEmpty() ? p.FaultString
                          : !p.FaultCode.isEmpty() ? "SOAP fault " + p.FaultCode
                                                   : QString("SOAP fault"));
    if (HttpStatus < 200 || HttpStatus > 299) {
        QString text = QString("Błąd HTTP %1").arg(HttpStatus);
        if (!HttpReason.isEmpty())
            text += " (" + HttpReason + ")";
        if (!Body.trimmed().isEmpty())
            text += ": " + Excerpt(Body);
        throw ECloudError(text);
    }
    if (!p.Problem.isEmpty())
        throw ECloudError("Niepoprawna odpowiedź SOAP: " + p.Problem);
    return p.Result;
}

// No answer of the service comes near this; a larger one is not read to its
// end, so a broken or hostile server cannot fill the memory.
constexpr qint64 kMaxReplySize = 16 * 1024 * 1024;

THttpAnswer PostSoapRequest(const QUrl &Url, const QByteArray &SoapAction, const QByteArray &Body,
                            const QString &CaFile)
{
    if (!Url.isValid() || (Url.scheme() != "https" && Url.scheme() != "http") || Url.host().isEmpty())
        throw ECloudError("Niepoprawny adres usługi chmury");
    QNetworkRequest request(Url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/xml; charset=utf-8"));
    // SOAP 1.1 puts the action in double quotes.
    request.setRawHeader("SOAPAction", "\"" + SoapAction + "\"");
    // A redirected POST would lose its body; a move of the service is an error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (Url.scheme() == "https")
        request.setSslConfiguration(TlsConfiguration(CaFile));

    // The reply is declared after the manager, so it is destroyed first.
    QNetworkAccessManager manager;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    std::unique_ptr<QNetworkReply> reply(manager.post(request, Body));
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The flag is set before abort so that the finished signal the abort causes can be told apart
    // from a real answer.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
        loop.quit();
    });
    bool tooLarge = false;
    // total is -1 when the size is unknown, so received is checked as it grows; the flag keeps the
    // reply from being aborted twice.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        if (!tooLarge && (received > kMaxReplySize || total > kMaxReplySize)) {
            tooLarge = true;
            reply->abort();
            loop.quit();
        }
    });
    timer.start(CloudTimeout());
    // The loop is entered only when the reply has not finished yet; user input is excluded while
    // waiting.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.stop();

    // Size is checked before time because both flags quit the same loop; kMaxReplySize >> 20 gives
    // 16 (MB).
    if (tooLarge)
        throw ECloudError(QString("Odpowiedź chmury jest za duża (ponad %1 MB)").arg(kMaxReplySize >> 20));
    if (timedOut)
        throw ECloudError(QString("Przekroczono czas oczekiwania na odpowiedź chmury (%1 s)")
                              .arg(CloudTimeout() / 1000.0));
    // A missing status means no HTTP answer arrived (connection, name or TLS failure); any status,
    // 4xx or 5xx included, is returned for ReadSoapResponse to judge.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw ECloudError("Błąd połączenia z chmurą: " + reply->errorString());
    THttpAnswer a;
    a.Status = status.toInt();
    a.Reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    a.Body = reply->readAll();
    return a;
}

TSoapClient::TSoapClient(QUrl Endpoint, QString SoapAction, QString OperationNamespace,
                         QString TypesNamespace, QString CaFile)
    : FEndpoint(std::move(Endpoint)), FSoapAction(std::move(SoapAction)),
      FOperationNamespace(std::move(OperationNamespace)), FTypesNamespace(std::move(TypesNamespace)),
      FCaFile(std::move(CaFile))
{
}

QString TSoapClient::SoapActionFor(const QString &Operation) const
{
    // Every "%operationName%" in the template is replaced; a template of just "%operationName%"
    // gives the bare operation name.
    return QString(FSoapAction).replace("%operationName%", Operation);
}

TSoapResult TSoapClient::Invoke(const QString &Operation, const QList<TSoapValue> &Params) const
{
    const QByteArray envelope = BuildSoapEnvelope(Operation, FOperationNamespace, FTypesNamespace, Params);
    const THttpAnswer a = PostSoapRequest(FEndpoint, SoapActionFor(Operation).toUtf8(), envelope, FCaFile);
    return ReadSoapResponse(a.Status, a.Reason, a.Body);
}

} // namespace velmora
