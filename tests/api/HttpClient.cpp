/*
 * Builds raw HTTP/1.1 request bytes, sends them over a loopback TCP socket and parses what comes
 * back. HttpRequest assembles the bytes. THttpCall connects in its constructor, writes the request
 * once connected, and gathers everything the socket delivers until the server disconnects or some
 * other error occurs; at that point Done turns true. Reply then splits the gathered bytes into a
 * THttpReply. Http runs the event loop through WaitUntil until Done or the timeout, then parses.
 */
#include "HttpClient.h"

#include "WaitUntil.h"

#include <QJsonDocument>

QByteArray THttpReply::Header(const QByteArray &Name) const
{
    // The name is matched without regard to case. The first header with that name wins. No match
    // gives an empty array, which looks the same as an empty value.
    for (const auto &h : Headers)
        if (h.first.compare(Name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QJsonObject THttpReply::Json() const
{
    // A body that is not a JSON object (empty, an array or invalid) yields an empty object, so
    // ErrorCode and ErrorMessage then return empty strings.
    return QJsonDocument::fromJson(Body).object();
}

QString THttpReply::ErrorCode() const
{
    return Json()["error"].toObject()["code"].toString();
}

QString THttpReply::ErrorMessage() const
{
    return Json()["error"].toObject()["message"].toString();
}

QByteArray HttpRequest(const QByteArray &Method, const QByteArray &Path, const THeaders &Headers,
                       const QByteArray &Body)
{
    QByteArray out = Method + ' ' + Path + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto &h : Headers) {
        out += h.first + ": " + h.second + "\r\n";
        host = host || h.first.compare("host", Qt::CaseInsensitive) == 0;
    }
    // Host is added only when the caller gave none, so a test can send its own Host or an odd one.
    if (!host)
        out += "Host: 127.0.0.1\r\n";
    // An empty body gets no Content-Length line at all.
    if (!Body.isEmpty())
        out += "Content-Length: " + QByteArray::number(Body.size()) + "\r\n";
    return out + "\r\n" + Body;
}

THttpCall::THttpCall(quint16 Port, const QByteArray &Request)
{
    QObject::connect(&FSocket, &QTcpSocket::connected, this, [this, Request] { FSocket.write(Request); });
    QObject::connect(&FSocket, &QTcpSocket::readyRead, this, [this] { FReceived += FSocket.readAll(); });
    QObject::connect(&FSocket, &QTcpSocket::disconnected, this, [this] {
        FReceived += FSocket.readAll();
        FDone = true;
    });
    // RemoteHostClosedError is left to the disconnected handler. Any other error ends the call
    // here with whatever bytes have arrived.
    QObject::connect(&FSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError) {
            FReceived += FSocket.readAll();
            FDone = true;
        }
    });
    FSocket.connectToHost(QStringLiteral("127.0.0.1"), Port);
}

THttpReply THttpCall::Reply() const
{
    THttpReply r;
    r.Raw = FReceived;
    QByteArray rest = FReceived;
    // Interim answers ("100 Continue") come before the real one.
    while (rest.startsWith("HTTP/1.1 1")) {
        const qsizetype end = rest.indexOf("\r\n\r\n");
        if (end < 0)
            return r;
        rest = rest.mid(end + 4);
    }
    const qsizetype end = rest.indexOf("\r\n\r\n");
    if (!rest.startsWith("HTTP/1.1 ") || end < 0)
        return r;
    const QList<QByteArray> lines = rest.left(end).split('\n');
    // Status is the three characters after "HTTP/1.1 " (offset 9): "HTTP/1.1 404 Not Found" gives
    // 404, and anything that is not a number gives 0.
    r.Status = lines[0].mid(9, 3).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting on LF leaves each line's CR, which trimmed removes. A line with no colon, or
        // with one at its start, is dropped.
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            r.Headers << qMakePair(line.left(colon), line.mid(colon + 1).trimmed());
    }
    r.Body = rest.mid(end + 4);
    return r;
}

THttpReply Http(quint16 Port, const QByteArray &Request, int Ms)
{
    THttpCall call(Port, Request);
    // The reply is parsed whether or not WaitUntil timed out. A timed-out call gives the bytes
    // received so far, with Status 0 if no complete header block arrived.
    WaitUntil([&] { return call.Done(); }, Ms);
    return call.Reply();
}
