#pragma once
// The local print API's rules for one HTTP request, as pure functions: the
// limits, who may call (host, browser origin, bearer token), the routes, the
// error body and the bytes of an answer. No state and no sockets; any thread
// may call them (the server calls them on its own thread, the fuzz target
// feeds them any bytes).

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

namespace velmora {

// ---- limits

inline constexpr quint16 kApiDefaultPort = 48765;
// The largest body taken: a sale document's largest size. Announced larger,
// the request is refused before a byte of its body is read.
inline constexpr qint64 kApiMaxBody = 16 * 1024 * 1024;
// The request line and the headers together.
inline constexpr qint64 kApiMaxHead = 64 * 1024;
// One line of them.
inline constexpr qint64 kApiMaxHeadLine = 8 * 1024;
inline constexpr int kApiMaxHeaderLines = 100;
// Connections open at once; one more is answered 503 and closed.
inline constexpr int kApiMaxConnections = 256;
// Bodies held in memory at once, over all connections still arriving.
inline constexpr qint64 kApiMaxBuffered = 64 * 1024 * 1024;
// The whole request must arrive within this time, or the client is dropped.
inline constexpr int kApiRequestTimeoutMs = 10000;
// An answer the client does not take within this time is dropped.
inline constexpr int kApiAnswerTimeoutMs = 10000;
// How long an answer waits for a document's outcome, unless the request
// says "?wait=SECONDS" (0 to kApiMaxWaitS); later the client asks
// GET /v1/documents/{id}.
inline constexpr int kApiDefaultWaitS = 30;
inline constexpr int kApiMaxWaitS = 120;
// The utility commands wait longer: there is no resource to ask later.
inline constexpr int kApiCommandWaitS = 120;
// The token's file in the user's data folder.
inline constexpr char kApiTokenFile[] = "api-token";

// ---- the request head, as the connection gate reads it before the body

// What the bytes received so far tell of a request's head.
struct TRequestHead {
    enum TState {
        NeedMore,   // no blank line yet
        Complete,   // the head is whole; HeadSize and the body's length are known
        Invalid     // not a request this server takes (Status says which answer)
    };
    TState State = NeedMore;
    qsizetype HeadSize = 0;      // bytes up to and including the blank line
    qint64 ContentLength = 0;    // 0 without the header; kApiMaxBody + 1 for anything larger
    int Status = 400;            // Invalid: 400, 411 (a body without a length), 431 (head too large)
    // 431: which limit the head broke.
    enum TTooLarge { tlNone, tlHead, tlLine, tlLines };
    TTooLarge TooLarge = tlNone;
    bool ExpectContinue = false; // "Expect: 100-continue": the client waits for a go before its body
    // Complete: the request line's method and target, the header lines
    // (name as sent, value without the white space around it), in order.
    QByteArray Method;
    QByteArray Target;
    QList<QPair<QByteArray, QByteArray>> Headers;
};

// Reads the head of the first request in Bytes: the request line, at most
// kApiMaxHeaderLines header lines of at most kApiMaxHeadLine bytes each,
// kApiMaxHead bytes in all, lines ended by
// CR LF or LF. A body must be announced by one Content-Length of digits
// (repeated only with the same value); a chunked body is refused (411), as
// is a folded header line or a line without a colon (400).
//   "GET /v1/status HTTP/1.1\r\nHost: x\r\n\r\n"             -> Complete, HeadSize 39, length 0
//   "POST /v1/documents HTTP/1.1\r\nContent-Length: 5\r\n\r\n" -> Complete, length 5
//   "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"    -> Invalid, 411
TRequestHead ScanRequestHead(QByteArrayView Bytes);

// ---- who may call

// Whether the Host header names this computer: absent, "127.x.y.z",
// "localhost" or "[::1]", with or without a port. Any other name is a page of
// another site that made its name point here (DNS rebinding).
bool ApiHostAllowed(const QByteArray &Host);

// Whether a browser page of Origin may call the API: the sales service's own
// pages, https://Domain or https://<name>.Domain on the default port. Nothing
// is allowed without a Domain.
//   ("https://sklep.nimbrel.pl", "nimbrel.pl") -> true
//   ("http://sklep.nimbrel.pl", "nimbrel.pl")  -> false (not https)
//   ("https://nimbrel.pl.evil.com", "nimbrel.pl") -> false
bool ApiOriginAllowed(const QByteArray &Origin, const QString &Domain);

// Whether Authorization is "Bearer <Token>" (the scheme in any letter case).
// Compares digests of both in constant time, so the time taken tells
// nothing of the token. An empty Token matches nothing.
bool ApiBearerMatches(const QByteArray &Authorization, const QByteArray &Token);

// ---- routes

enum class TApiRoute {
    Status, PrintRequest, PostDocument, ListDocuments, GetDocument, DailyReport, Drawer, Cash, CashIn, CashOut,
    OpenApi
};

struct TApiRouteInfo {
    TApiRoute Route;
    const char *Method;   // "GET" or "POST"
    const char *Path;     // as the OpenAPI description names it: "/v1/documents/{id}"
    bool Open;            // answered without a token
};

// Every route the server answers, in the order the description lists them.
const QList<TApiRouteInfo> &ApiRoutes();

// The route of a request. Path is the URL's path as sent (percent-encoded);
// a "{id}" segment is decoded into Id.
struct TRouteMatch {
    const TApiRouteInfo *Route = nullptr;   // none: see Allowed
    QString Id;
    QStringList Allowed;   // no route: the methods the path has (empty: no such path)
};
TRouteMatch MatchApiRoute(const QByteArray &Method, const QByteArray &Path);

// ---- answers

struct TApiError {
    int Status = 500;
    QByteArray Code;     // machine-readable, say "invalid_document"
    QString Message;     // Polish, for people
};

// {"error": {"code": Code, "message": Message}}
QJsonObject ApiErrorObject(const TApiError &Error);

// The answer to an Invalid head, saying which rule it broke.
TApiError ApiHeadError(const TRequestHead &Head);

struct TApiResponse {
    int Status = 200;
    QByteArray ContentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;

    static TApiResponse Json(int Status, const QJsonObject &Object);
    static TApiResponse Error(const TApiError &Error);
    QByteArray Header(const QByteArray &Name) const;
};

// The answer's bytes: status line, the headers given, Content-Type,
// Content-Length, "Cache-Control: no-store" and "Connection: close" (one
// request per connection), the blank line and the body.
QByteArray SerializeApiResponse(const TApiResponse &Response);

// The reason phrase of a status: 200 "OK", 413 "Content Too Large", ...
QByteArray ApiReasonPhrase(int Status);

} // namespace velmora
