/*
 * Carries a qmctl command to the running program's local HTTP API instead of the printer's port.
 * RunViaQuillmark reads the bearer token from the file chosen by TokenFolder or --token-file and
 * takes the base URL from --api or from the port that SettingsPort finds. It then makes one or
 * more blocking calls through TClient, which waits on a nested event loop. A print is posted with
 * a server-side wait and then polled by id while it stays queued or printing. FromDocument turns a
 * finished document into a TViaResult, and FromError turns any other answer into an error kind.
 */
#include "ViaQuillmark.h"

#include "api/ApiProtocol.h"
#include "engine/DataFolder.h"
#include "fiscal/FiscalTypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>

namespace velmora {

namespace {

// A print's answer waits this long on Quillmark's side; the queue may be
// long, so a document still waiting is asked about again.
constexpr int kPrintWaitS = 60;
// Pause between two status polls of a queued print, in milliseconds.
constexpr int kPollMs = 1000;
// Longest wait for one answer: the longest server-side wait and then some.
constexpr int kTransferTimeoutMs = (kApiCommandWaitS + 30) * 1000;

// One HTTP answer, cut down to what the mapping needs. A body that is not a JSON object leaves
// Json empty.
struct THttp {
    int Status = 0;           // 0: Quillmark did not answer
    QJsonObject Json;
    QString NetworkError;

    // Reads error.message from the body. When it is empty, FromError falls back to "HTTP
    // <status>".
    QString ErrorMessage() const
    {
        return Json.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    }
};

// The folder holding "api-token": qmctl's own (Quillmark writes there when it
// can), else the user's data folder.
QString TokenFolder()
{
    // The token file's mere presence picks qmctl's own folder; whether it can be read is only
    // found out later.
    const QString own = QCoreApplication::applicationDirPath();
    if (QFile::exists(QDir(own).filePath(QLatin1String(kApiTokenFile))))
        return own;
    return UserDataFolder();
}

// "apiport=N" of the settings.ini in Folder; kApiDefaultPort without one.
quint16 SettingsPort(const QString &Folder)
{
    // Lines are scanned without an ini parser, so an apiport key in any section counts. The key
    // match is trimmed and case-insensitive, and the first usable value wins. A value that is not
    // a number or lies outside 1..65535 is skipped, so "ApiPort = 0" is passed over and later
    // lines are still read.
    QFile f(QDir(Folder).filePath(QStringLiteral("settings.ini")));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0 && line.left(eq).trimmed().toLower() == "apiport") {
                bool ok = false;
                const uint port = line.mid(eq + 1).trimmed().toUInt(&ok);
                if (ok && port > 0 && port <= 65535)
                    return quint16(port);
            }
        }
    return kApiDefaultPort;
}

// Holds the base URL, the token and one network manager, which every call of a run reuses.
class TClient {
public:
    TClient(QUrl Base, QByteArray Token) : FBase(std::move(Base)), FToken(std::move(Token))
    {
        // Loopback only: a proxy from the environment has no business here.
        FNam.setProxy(QNetworkProxy::NoProxy);
    }

    // Blocks until the reply finishes, bounded by kTransferTimeoutMs. Status 0 means no HTTP
    // answer came (refused connection, timeout), and only then is NetworkError filled.
    THttp Call(const QByteArray &Method, const QString &Path, const QByteArray &Body = {},
               const QByteArray &Type = {})
    {
        QNetworkRequest request(QUrl(FBase.toString(QUrl::StripTrailingSlash) + Path));
        request.setRawHeader("Authorization", "Bearer " + FToken);
        if (!Type.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, Type);
        request.setTransferTimeout(kTransferTimeoutMs);
        QNetworkReply *reply = FNam.sendCustomRequest(request, Method, Body);
        // qmctl's only work: nothing else runs on this thread meanwhile.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        THttp h;
        h.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        h.Json = QJsonDocument::fromJson(reply->readAll()).object();
        if (h.Status == 0)
            h.NetworkError = reply->errorString();
        reply->deleteLater();
        return h;
    }

    QString Where() const { return FBase.toString(); }

private:
    QUrl FBase;
    QByteArray FToken;
    QNetworkAccessManager FNam;
};

// Builds a result that is not a success; Line, Value and Warning keep their defaults.
TViaResult Fail(TViaResult::TKind Kind, const QString &Error)
{
    TViaResult r;
    r.Kind = Kind;
    r.Error = Error;
    return r;
}

// An answer that is an error, in qmctl's terms.
TViaResult FromError(const THttp &h, const TClient &Client, const QString &TokenPath)
{
    // Checked first: with no HTTP status there is no server to blame for the content, so the URL
    // and the network error are reported.
    if (h.Status == 0)
        return Fail(TViaResult::Unreachable,
                    QStringLiteral("Quillmark nie odpowiada pod adresem %1 (%2). Czy działa i ma włączone lokalne API?")
                        .arg(Client.Where(), h.NetworkError));
    // 401 means the token was rejected; the message names the token file that was read, default or
    // --token-file.
    if (h.Status == 401)
        return Fail(TViaResult::Failure,
                    QStringLiteral("Quillmark nie przyjął klucza lokalnego API z pliku %1").arg(TokenPath));
    const QString message = h.ErrorMessage().isEmpty() ? QStringLiteral("HTTP %1").arg(h.Status) : h.ErrorMessage();
    // 422 and 413 concern the sent document itself. 502 maps to Refused, and any other status,
    // such as 404 or 500, is a plain Failure.
    if (h.Status == 422 || h.Status == 413)
        return Fail(TViaResult::BadDocument, message);
    if (h.Status == 502)
        return Fail(TViaResult::Refused, message);
    return Fail(TViaResult::Failure, message);
}

// A document's final state as qmctl tells it.
TViaResult FromDocument(const QJsonObject &Doc)
{
    // The kind follows status: "refused" gives BadDocument, "unknown" gives Unknown, and anything
    // else except "printed" gives Refused, including a status this code does not know.
    const QString status = Doc.value(QStringLiteral("status")).toString();
    const QString error = Doc.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    if (status == QLatin1String("refused"))
        return Fail(TViaResult::BadDocument, error);
    // Printed or not, the printer could not tell: never reported as refused.
    if (status == QLatin1String("unknown"))
        return Fail(TViaResult::Unknown, error);
    if (status != QLatin1String("printed"))
        return Fail(TViaResult::Refused, error);
    TViaResult r;
    r.Kind = TViaResult::Success;
    const QString id = Doc.value(QStringLiteral("id")).toString();
    const QString printer = Doc.value(QStringLiteral("printerMsg")).toString();
    r.Warning = Doc.value(QStringLiteral("warning")).toString();
    // The text form is id, a tab, then the printer's message. The JSON form adds "repeated", plus
    // "warning" only when there is one.
    r.Line = id + QLatin1Char('\t') + printer;
    QJsonObject value{{QStringLiteral("document"), id},
                      {QStringLiteral("printer"), printer},
                      {QStringLiteral("repeated"), Doc.value(QStringLiteral("repeated")).toBool()}};
    if (!r.Warning.isEmpty())
        value.insert(QStringLiteral("warning"), r.Warning);
    r.Value = value;
    return r;
}

} // namespace

// RunViaQuillmark handles exactly these seven commands: version and print have their own branches,
// the other five sit in its commands table.
bool ViaQuillmarkCommand(const QString &Command)
{
    return QStringList{QStringLiteral("version"), QStringLiteral("daily-report"), QStringLiteral("drawer"),
                       QStringLiteral("cash"), QStringLiteral("pay-in"), QStringLiteral("pay-out"),
                       QStringLiteral("print")}
        .contains(Command);
}

TViaResult RunViaQuillmark(const TViaRequest &Request)
{
    // The folder is needed even with --token-file, because the default port comes from that
    // folder's settings.ini, not from the token file's folder.
    const QString folder = TokenFolder();
    const QString tokenPath = Request.TokenFile.isEmpty() ? QDir(folder).filePath(QLatin1String(kApiTokenFile))
                                                          : Request.TokenFile;
    QFile tokenFile(tokenPath);
    if (!tokenFile.open(QIODevice::ReadOnly))
        return Fail(TViaResult::Failure, QStringLiteral("Nie można odczytać klucza lokalnego API z pliku %1: %2")
                                             .arg(tokenPath, tokenFile.errorString()));
    // At most 1024 bytes are read, then trimmed, so a trailing newline in the file never reaches
    // the Authorization header.
    const QByteArray token = tokenFile.read(1024).trimmed();
    const QUrl base = Request.Api.isEmpty() ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(SettingsPort(folder)))
                                            : QUrl(Request.Api);
    // Only plain http with a host passes; anything else is a usage error that shows the --api text
    // given.
    if (!base.isValid() || base.scheme() != QLatin1String("http") || base.host().isEmpty())
        return Fail(TViaResult::Usage, QStringLiteral("bad --api address: %1 (give http://127.0.0.1:PORT)").arg(Request.Api));
    TClient client(base, token);

    TViaResult r;
    r.Kind = TViaResult::Success;
    const QString &c = Request.Command;
    if (c == QLatin1String("version")) {
        // Needs 200 and a non-empty printer.version. A 200 without a version means the server
        // answers but has no printer, which is reported as Unreachable.
        const THttp h = client.Call("GET", QStringLiteral("/v1/status"));
        if (h.Status != 200)
            return FromError(h, client, tokenPath);
        const QJsonObject printer = h.Json.value(QStringLiteral("printer")).toObject();
        const QString version = printer.value(QStringLiteral("version")).toString();
        if (version.isEmpty())
            return Fail(TViaResult::Unreachable, QStringLiteral("Quillmark nie jest połączony z drukarką fiskalną."));
        r.Line = version;
        r.Value = version;
        return r;
    }
    if (c == QLatin1String("print")) {
        // The server holds this POST for up to kPrintWaitS seconds; 202 means the document is
        // still waiting, and its id is in the body.
        THttp h = client.Call("POST", QStringLiteral("/v1/documents?wait=%1").arg(kPrintWaitS), Request.Document,
                              "application/xml");
        // Waiting in Quillmark's queue: asked about until it has an outcome.
        while (h.Status == 202) {
            // The id comes from the latest 202 body: the POST's answer first, then each poll's
            // body, which is rewritten to 202 below.
            const QString id = h.Json.value(QStringLiteral("id")).toString();
            QThread::msleep(kPollMs);
            h = client.Call("GET", QStringLiteral("/v1/documents/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
            // The id is percent-encoded so that characters like "/" stay within one path segment.
            if (h.Status == 200 && !QStringList{QStringLiteral("queued"), QStringLiteral("printing")}.contains(
                                       h.Json.value(QStringLiteral("status")).toString()))
                return FromDocument(h.Json);
            // A 200 whose status is still queued or printing is turned back into 202 so the loop
            // asks again. Any other poll answer ends the loop and is judged by the checks below.
            if (h.Status == 200)
                h.Status = 202;
        }
        // 200 and 201, and a 502 or 422 that still carries a document status, are finished
        // documents. A 422 or 502 without a status falls through to FromError.
        if (h.Status == 200 || h.Status == 201 || (h.Status == 502 && h.Json.contains(QStringLiteral("status"))))
            return FromDocument(h.Json);
        if (h.Status == 422 && h.Json.contains(QStringLiteral("status")))
            return FromDocument(h.Json);
        return FromError(h, client, tokenPath);
    }
    // Verb and path for the remaining commands. A command missing here, such as detect or rates,
    // is a usage error.
    static const QHash<QString, QPair<QByteArray, QString>> commands{
        {QStringLiteral("daily-report"), {"POST", QStringLiteral("/v1/daily-report")}},
        {QStringLiteral("drawer"), {"POST", QStringLiteral("/v1/drawer")}},
        {QStringLiteral("cash"), {"GET", QStringLiteral("/v1/cash")}},
        {QStringLiteral("pay-in"), {"POST", QStringLiteral("/v1/cash/in")}},
        {QStringLiteral("pay-out"), {"POST", QStringLiteral("/v1/cash/out")}},
    };
    if (!commands.contains(c))
        return Fail(TViaResult::Usage, QStringLiteral("%1 cannot go through Quillmark").arg(c));
    const auto &[method, path] = commands.value(c);
    QByteArray body;
    // Only pay-in and pay-out carry a body: {"amount": ...} with the amount formatted to two
    // decimals and sent as application/json.
    if (c.startsWith(QLatin1String("pay-")))
        body = QJsonDocument(QJsonObject{{QStringLiteral("amount"), FormatDecimal(2, Request.Amount)}})
                   .toJson(QJsonDocument::Compact);
    const THttp h = client.Call(method, path, body, body.isEmpty() ? QByteArray() : QByteArray("application/json"));
    // Sent to the printer, its answer not read (Posnet's daily report waits
    // for the operator): said as such, not as done.
    if (h.Status == 202 && h.Json.value(QStringLiteral("status")).toString() == QLatin1String("sent")) {
        r.Line = QStringLiteral("sent");
        r.Value = QStringLiteral("sent");
        return r;
    }
    // Any other 202 is a command the server has not finished; its message becomes the error.
    if (h.Status == 202)
        return Fail(TViaResult::Failure, h.Json.value(QStringLiteral("message")).toString());
    if (h.Status != 200)
        return FromError(h, client, tokenPath);
    // Only cash has a value to show. daily-report, drawer and the pay commands succeed with Line
    // empty.
    if (c == QLatin1String("cash")) {
        const QString cash = FormatDecimal(2, h.Json.value(QStringLiteral("cash")).toDouble());
        r.Line = cash;
        r.Value = cash;
    }
    return r;
}

} // namespace velmora
