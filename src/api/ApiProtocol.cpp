/*
 * Reads and writes the local API's HTTP at the byte level and holds the checks that need no state.
 * ScanRequestHead is fed the bytes received so far and either waits for more, refuses with a
 * status, or reports a complete head with its size and Content-Length. ApiHeadError turns such a
 * refusal into a JSON error. The Host, Origin and bearer checks, the route table with
 * MatchApiRoute, and the response builders and serializer are pure functions the handler calls.
 * Every serialized response closes the connection and forbids caching.
 */
#include "api/ApiProtocol.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QUrl>

namespace velmora {

namespace {

bool IsTokenChar(char c)
{
    // RFC 9110 tchar
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool IsToken(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!IsTokenChar(c))
            return false;
    return true;
}

// The line must have exactly two single spaces, a token method, a printable ASCII target and
// HTTP/1.1 or HTTP/1.0. "GET /v1/status HTTP/1.1" passes; "GET  /x HTTP/1.1" fails because the
// second space directly follows the first.
bool ValidRequestLine(QByteArrayView line)
{
    const qsizetype a = line.indexOf(' ');
    if (a <= 0)
        return false;
    const qsizetype b = line.indexOf(' ', a + 1);
    if (b <= a + 1 || line.indexOf(' ', b + 1) >= 0)
        return false;
    const QByteArrayView target = line.sliced(a + 1, b - a - 1);
    for (char c : target)
        if (uchar(c) <= ' ' || uchar(c) >= 0x7F)
            return false;
    const QByteArrayView version = line.sliced(b + 1);
    return IsToken(line.first(a)) && (version == "HTTP/1.1" || version == "HTTP/1.0");
}

// Strips only spaces and tabs, the optional whitespace around a header value.
QByteArrayView TrimOws(QByteArrayView s)
{
    while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t'))
        s = s.sliced(1);
    while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t'))
        s.chop(1);
    return s;
}

// The length a Content-Length value names; -1 when it is not digits.
qint64 ParseLength(QByteArrayView value)
{
    if (value.isEmpty())
        return -1;
    qint64 n = 0;
    // The value saturates rather than overflows: once past kApiMaxBody it stops growing and the
    // result is kApiMaxBody + 1. An empty value returns -1, so "localhost:" with no port is
    // refused by ApiHostAllowed.
    for (char c : value) {
        if (c < '0' || c > '9')
            return -1;
        // Anything past the limit is too large, however large.
        n = n > kApiMaxBody ? n : n * 10 + (c - '0');
    }
    return n > kApiMaxBody ? kApiMaxBody + 1 : n;
}

QByteArray Digest(QByteArrayView s)
{
    return QCryptographicHash::hash(s, QCryptographicHash::Sha256);
}

// Order matters: MatchApiRoute returns the first matching route and lists Allowed in table order.
// The Open flag, true only for status and print-request, skips the bearer check.
const QList<TApiRouteInfo> kRoutes = {
    {TApiRoute::Status, "GET", "/v1/status", true},
    {TApiRoute::PrintRequest, "POST", "/v1/print-request", true},
    {TApiRoute::PostDocument, "POST", "/v1/documents", false},
    {TApiRoute::ListDocuments, "GET", "/v1/documents", false},
    {TApiRoute::GetDocument, "GET", "/v1/documents/{id}", false},
    {TApiRoute::DailyReport, "POST", "/v1/daily-report", false},
    {TApiRoute::Drawer, "POST", "/v1/drawer", false},
    {TApiRoute::Cash, "GET", "/v1/cash", false},
    {TApiRoute::CashIn, "POST", "/v1/cash/in", false},
    {TApiRoute::CashOut, "POST", "/v1/cash/out", false},
    {TApiRoute::OpenApi, "GET", "/v1/openapi.json", false},
};

} // namespace

TRequestHead ScanRequestHead(QByteArrayView Bytes)
{
    TRequestHead h;
    // Marks the head invalid and records the status and which limit was exceeded, for
    // ApiHeadError.
    const auto invalid = [&h](int status, TRequestHead::TTooLarge tooLarge = TRequestHead::tlNone) {
        h.State = TRequestHead::Invalid;
        h.Status = status;
        h.TooLarge = tooLarge;
        return h;
    };
    qsizetype at = 0;
    int lines = 0;
    bool lengthSeen = false;
    for (;;) {
        const qsizetype end = Bytes.indexOf('\n', at);
        // No full line yet. The head is refused at once if it can no longer fit, and otherwise the
        // caller waits for more bytes.
        if (end < 0) {
            // A head that cannot end within the limits is refused at once.
            if (Bytes.size() - at > kApiMaxHeadLine)
                return invalid(431, TRequestHead::tlLine);
            if (Bytes.size() > kApiMaxHead)
                return invalid(431, TRequestHead::tlHead);
            return h;
        }
        if (end - at > kApiMaxHeadLine)
            return invalid(431, TRequestHead::tlLine);
        if (end + 1 > kApiMaxHead)
            return invalid(431, TRequestHead::tlHead);
        QByteArrayView line = Bytes.sliced(at, end - at);
        // The CR is optional, so bare LF line ends are accepted.
        if (line.endsWith('\r'))
            line.chop(1);
        at = end + 1;
        if (lines == 0) {
            if (!ValidRequestLine(line))
                return invalid(400);
            const qsizetype a = line.indexOf(' '), b = line.indexOf(' ', a + 1);
            h.Method = line.first(a).toByteArray();
            h.Target = line.sliced(a + 1, b - a - 1).toByteArray();
            ++lines;
            continue;
        }
        // The blank line ends the head; because at is already past it, HeadSize includes it.
        if (line.isEmpty())
            break;
        // lines is 1 after the request line, and each header adds one. With a limit of N, the N-th
        // header brings lines to N+1 and passes, while the next one gives 431, so at most N
        // headers are read.
        if (++lines > kApiMaxHeaderLines + 1)
            return invalid(431, TRequestHead::tlLines);
        // A folded line or one without a name is no header this server reads.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !IsToken(line.first(colon)))
            return invalid(400);
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArrayView value = TrimOws(line.sliced(colon + 1));
        // Headers keep the name as sent; only the lowercase copy is used for the comparisons
        // below.
        h.Headers << qMakePair(line.first(colon).toByteArray(), value.toByteArray());
        // Any Transfer-Encoding, whatever its value, is refused with 411, so bodies are only ever
        // framed by Content-Length.
        if (name == "transfer-encoding")
            return invalid(411);
        if (name == "expect")
            h.ExpectContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
        // Repeated Content-Length headers must agree, otherwise the head is refused with 400.
        if (name == "content-length") {
            const qint64 length = ParseLength(value);
            if (length < 0 || (lengthSeen && length != h.ContentLength))
                return invalid(400);
            h.ContentLength = length;
            lengthSeen = true;
        }
    }
    h.State = TRequestHead::Complete;
    h.HeadSize = at;
    return h;
}

TApiError ApiHeadError(const TRequestHead &Head)
{
    switch (Head.Status) {
    case 411:
        return {411, "length_required",
                QStringLiteral("Treść żądania musi mieć nagłówek Content-Length (bez Transfer-Encoding)")};
    case 431:
        switch (Head.TooLarge) {
        case TRequestHead::tlLine:
            return {431, "headers_too_large",
                    QStringLiteral("Wiersz żądania albo nagłówka jest za długi (najwyżej %1 KB)").arg(kApiMaxHeadLine / 1024)};
        case TRequestHead::tlLines:
            return {431, "headers_too_large",
                    QStringLiteral("Żądanie ma za dużo nagłówków (najwyżej %1)").arg(kApiMaxHeaderLines)};
        default:
            return {431, "headers_too_large",
                    QStringLiteral("Nagłówki żądania są razem za duże (najwyżej %1 KB)").arg(kApiMaxHead / 1024)};
        }
    default:
        return {400, "bad_request", QStringLiteral("Niepoprawne żądanie HTTP")};
    }
}

bool ApiHostAllowed(const QByteArray &Host)
{
    // An absent or empty Host passes.
    QByteArray host = Host.trimmed().toLower();
    if (host.isEmpty())
        return true;
    // A bracketed host must be ::1, optionally followed by ":digits". "[::1]:8080" passes.
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0)
            return false;
        const QByteArray rest = host.mid(close + 1);
        if (!rest.isEmpty() && !(rest.startsWith(':') && ParseLength(rest.mid(1)) >= 0))
            return false;
        return QHostAddress(QString::fromLatin1(host.mid(1, close - 1))) == QHostAddress::LocalHostIPv6;
    }
    if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
        if (ParseLength(host.mid(colon + 1)) < 0)
            return false;
        host.truncate(colon);
    }
    if (host == "localhost" || host == "localhost.")
        return true;
    // Only a dotted IPv4 literal: a name that merely reads as a number is not one.
    const QHostAddress address(QString::fromLatin1(host));
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.isLoopback() && host.count('.') == 3;
}

bool ApiOriginAllowed(const QByteArray &Origin, const QString &Domain)
{
    const QString domain = Domain.trimmed().toLower();
    if (domain.isEmpty() || domain.startsWith(QLatin1Char('.')))
        return false;
    const QUrl url(QString::fromLatin1(Origin.trimmed()), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() ||
        !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    if (url.port() != -1 && url.port() != 443)
        return false;
    const QString host = url.host().toLower();
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// The scheme is matched in any letter case. Both sides are hashed to SHA-256, so they are always
// 32 bytes long, and the loop visits every byte wherever they differ. An empty token never
// matches, so every closed route answers 401.
bool ApiBearerMatches(const QByteArray &Authorization, const QByteArray &Token)
{
    if (Token.isEmpty())
        return false;
    const QByteArray value = Authorization.trimmed();
    const qsizetype space = value.indexOf(' ');
    if (space < 0 || value.first(space).toLower() != "bearer")
        return false;
    const QByteArray given = Digest(value.mid(space + 1).trimmed());
    const QByteArray expected = Digest(Token);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        diff |= uchar(given[i]) ^ uchar(expected[i]);
    return diff == 0;
}

const QList<TApiRouteInfo> &ApiRoutes()
{
    return kRoutes;
}

TRouteMatch MatchApiRoute(const QByteArray &Method, const QByteArray &Path)
{
    TRouteMatch m;
    // Paths are compared by '/' segments. "/v1/documents/A%2F17" splits into four segments and
    // matches the {id} pattern with id "A/17". "/v1/status/" has an extra empty segment and
    // matches nothing, and an empty id is refused.
    const QList<QByteArray> segments = Path.split('/');
    for (const TApiRouteInfo &r : kRoutes) {
        const QList<QByteArray> pattern = QByteArray(r.Path).split('/');
        if (pattern.size() != segments.size())
            continue;
        bool same = true;
        QString id;
        for (qsizetype i = 0; i < pattern.size() && same; ++i) {
            if (pattern[i] == "{id}") {
                id = QString::fromUtf8(QByteArray::fromPercentEncoding(segments[i]));
                same = !id.isEmpty();
            } else {
                same = pattern[i] == segments[i];
            }
        }
        if (!same)
            continue;
        // The first route matching both path and method wins and clears Allowed. A route that
        // matches only the path adds its method to Allowed, each method once.
        if (Method == r.Method) {
            m.Route = &r;
            m.Id = id;
            m.Allowed.clear();
            return m;
        }
        if (!m.Allowed.contains(QLatin1String(r.Method)))
            m.Allowed << QLatin1String(r.Method);
    }
    return m;
}

QJsonObject ApiErrorObject(const TApiError &Error)
{
    return QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QString::fromLatin1(Error.Code)},
                                                             {QStringLiteral("message"), Error.Message}}}};
}

TApiResponse TApiResponse::Json(int Status, const QJsonObject &Object)
{
    TApiResponse r;
    r.Status = Status;
    // Compact JSON; the content type is whatever TApiResponse sets by default.
    r.Body = QJsonDocument(Object).toJson(QJsonDocument::Compact);
    return r;
}

TApiResponse TApiResponse::Error(const TApiError &Error)
{
    return Json(Error.Status, ApiErrorObject(Error));
}

QByteArray TApiResponse::Header(const QByteArray &Name) const
{
    for (const auto &h : Headers)
        if (h.first.compare(Name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QByteArray ApiReasonPhrase(int Status)
{
    switch (Status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Statuses the server does not name fall back to a generic phrase.
    default: return "Status";
    }
}

QByteArray SerializeApiResponse(const TApiResponse &Response)
{
    // The Content-Type comes from Response.ContentType, so non-JSON bodies keep their own type.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(Response.Status) + ' ' + ApiReasonPhrase(Response.Status) + "\r\n";
    for (const auto &h : Response.Headers)
        out += h.first + ": " + h.second + "\r\n";
    // A 204 has no body and says nothing of one.
    if (Response.Status != 204)
        out += "Content-Type: " + Response.ContentType + "\r\nContent-Length: " +
               QByteArray::number(Response.Body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return out + Response.Body;
}

} // namespace velmora
