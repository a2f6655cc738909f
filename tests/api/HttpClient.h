#pragma once
// HTTP/1.1 over a real TCP connection, each request written by hand so that a
// test can send what a browser, a script or a broken client sends. The
// answer is read until the server closes the connection (one request per
// connection). Runs on the test's thread through its event loop, so that
// many calls can be open at once.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpSocket>

using THeaders = QList<QPair<QByteArray, QByteArray>>;

struct THttpReply {
    int Status = 0;          // 0: no answer
    THeaders Headers;
    QByteArray Body;
    QByteArray Raw;

    QByteArray Header(const QByteArray &Name) const;
    QJsonObject Json() const;
    QString ErrorCode() const;      // error.code
    QString ErrorMessage() const;   // error.message
};

// The bytes of a request: the request line, Host (unless Headers has one),
// Headers, Content-Length for a body, the blank line and the body.
QByteArray HttpRequest(const QByteArray &Method, const QByteArray &Path, const THeaders &Headers = {},
                       const QByteArray &Body = {});

class THttpCall : public QObject {
public:
    // Connects to 127.0.0.1:Port and sends Request (all of it, or Partial of it).
    THttpCall(quint16 Port, const QByteArray &Request);
    bool Done() const { return FDone; }
    THttpReply Reply() const;
    QTcpSocket &Socket() { return FSocket; }

private:
    QTcpSocket FSocket;
    QByteArray FReceived;
    bool FDone = false;
};

// Sends one request and waits (events delivered) for the whole answer.
THttpReply Http(quint16 Port, const QByteArray &Request, int Ms = 60000);
