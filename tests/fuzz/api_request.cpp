// One request as the local print API receives it on a connection: the gate's
// reading of its head, then the request handler with every route, header and
// body, behind a backend that prints nothing and answers at once. Besides
// crashes: every request gets exactly one answer, a JSON body with a Polish
// message for every error, a browser origin other than the sales service's
// never gets CORS headers, a closed route never answers 2xx without the key,
// and a JSON sale document always becomes well-formed XML.
#include "FuzzSupport.h"

#include "api/ApiDocument.h"
#include "api/ApiHandler.h"
#include "api/ApiProtocol.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QUrl>
#include <QXmlStreamReader>

using namespace velmora;

namespace {

const QByteArray kToken = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
const QString kDomain = QStringLiteral("nimbrel.test");

// Prints nothing; every outcome is known at once (a printed document, a done
// command), so that each answer comes within the run.
class TQuietBackend : public TApiBackend {
public:
    QJsonObject Status() override { return QJsonObject{{QStringLiteral("version"), QStringLiteral("fuzz")}}; }
    void RequestCloudPrint() override {}
    std::variant<TApiDocument, TApiError> Prepare(const QByteArray &XmlBytes) override
    {
        QXmlStreamReader xml(XmlBytes);
        QString id;
        while (xml.readNextStartElement() || (!xml.atEnd() && !xml.hasError()))
            if (xml.isStartElement() && xml.name() == QLatin1String("field") &&
                xml.attributes().value(QLatin1String("name")) == QLatin1String("id") && id.isEmpty())
                id = xml.readElementText();
        if (xml.hasError() || !ApiIdProblem(id).isEmpty())
            return TApiError{422, "invalid_document", QStringLiteral("Dokument nie jest poprawnym XML")};
        return TApiDocument{id, QString::fromUtf8(XmlBytes)};
    }
    void Print(const TApiDocument &, std::function<void()> Started, std::function<void(const TApiOutcome &)> Done) override
    {
        Started();
        TApiOutcome o;
        o.State = TApiOutcome::Printed;
        o.Number = QStringLiteral("1");
        o.PrinterMsg = QStringLiteral("1/14.12.2026");
        Done(o);
    }
    QJsonArray History(int, const QDateTime &) override { return {}; }
    std::optional<TApiOutcome> Recorded(const QString &) override { return std::nullopt; }
    void Command(TApiCommand, qint64, std::function<void(const TApiCommandResult &)> Done) override
    {
        Done(TApiCommandResult{});
    }
    void Log(const QString &) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size > 1024 * 1024)
        return -1;
    const QByteArray bytes = fuzz::Bytes(Data, Size);
    const TRequestHead head = ScanRequestHead(bytes);
    if (head.State == TRequestHead::Complete &&
        (head.HeadSize <= 0 || head.HeadSize > bytes.size() || head.ContentLength < 0 || head.ContentLength > kApiMaxBody + 1))
        fuzz::Fail("head read out of its bytes", QString::number(head.HeadSize));
    if (head.State != TRequestHead::Complete || head.ContentLength > kApiMaxBody)
        return 0;
    if (head.Method.isEmpty() || head.Target.isEmpty())
        fuzz::Fail("a complete head without a request line", QString::fromLatin1(bytes.left(200)));
    const std::optional<TApiRequest> request = TApiRequest::Read(head, bytes.left(head.HeadSize + head.ContentLength));

    // A JSON sale document becomes XML that reads back.
    if (const auto xml = SaleDocumentFromJson(request->Body); std::holds_alternative<QByteArray>(xml)) {
        QXmlStreamReader reader(std::get<QByteArray>(xml));
        while (!reader.atEnd())
            reader.readNext();
        if (reader.hasError())
            fuzz::Fail("JSON document written as bad XML", reader.errorString());
    }
    ApiAmount(request->Body);

    TQuietBackend backend;
    int answers = 0;
    TApiResponse answer;
    {
        TApiHandler handler(backend, {kToken, kDomain, kApiDefaultPort});
        handler.Handle(*request, [&](const TApiResponse &Response) {
            ++answers;
            answer = Response;
        });
        // The outcomes the backend gave come to the handler as queued calls.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    if (answers != 1)
        fuzz::Fail("not exactly one answer", QString::number(answers));
    const QByteArray serialized = SerializeApiResponse(answer);
    if (!serialized.startsWith("HTTP/1.1 " + QByteArray::number(answer.Status) + ' '))
        fuzz::Fail("status line", QString::fromLatin1(serialized.left(40)));
    if (answer.Status != 204) {
        QJsonParseError error;
        const QJsonDocument body = QJsonDocument::fromJson(answer.Body, &error);
        if (error.error != QJsonParseError::NoError || !body.isObject())
            fuzz::Fail("answer is no JSON object", QString::fromUtf8(answer.Body.left(200)));
        if (answer.Status >= 400 && !body.object().contains(QStringLiteral("status"))) {
            const QJsonObject e = body.object().value(QStringLiteral("error")).toObject();
            if (e.value(QStringLiteral("code")).toString().isEmpty() || e.value(QStringLiteral("message")).toString().isEmpty())
                fuzz::Fail("error without code or message", QString::fromUtf8(answer.Body.left(200)));
        }
    }
    const QByteArray allowOrigin = answer.Header("Access-Control-Allow-Origin");
    if (!allowOrigin.isEmpty() && !ApiOriginAllowed(request->Header("origin"), kDomain))
        fuzz::Fail("CORS for a foreign origin", QString::fromLatin1(request->Header("origin")));
    const TRouteMatch route = MatchApiRoute(request->Method, request->Path);
    if (answer.Status >= 200 && answer.Status < 300 && request->Method != "OPTIONS" &&
        (!route.Route || (!route.Route->Open && !ApiBearerMatches(request->Header("authorization"), kToken))))
        fuzz::Fail("2xx without a route or the key", QString::fromLatin1(request->Method + ' ' + request->Path));
    return 0;
}
