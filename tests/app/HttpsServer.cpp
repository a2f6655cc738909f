/*
 * Runs a throw-away HTTPS server on loopback. Start makes a CA and server certificate in its own
 * temporary folder, loads the PEM certificate and EC key, and listens on a port chosen by the
 * system. Serve collects each socket's bytes in a dynamic property until the blank line that ends
 * the headers. It then records the path and writes the fixed answer for that path, or 404, and
 * closes the connection. Url builds addresses from the chosen port.
 */
#include "HttpsServer.h"
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

HttpsServer::HttpsServer() = default;
HttpsServer::~HttpsServer() = default;

bool HttpsServer::Start()
{
    if (!MakeTestCertificates(FDir.path(), "Update test CA", "updates", FError))
        return false;
    QFile certFile(FDir.filePath("server.pem")), keyFile(FDir.filePath("server.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    FServer = new QSslServer(this);
    FServer->setSslConfiguration(tls);
    connect(FServer, &QTcpServer::pendingConnectionAvailable, this, [this] { Serve(); });
    if (!FServer->listen(QHostAddress::LocalHost, 0)) {
        FError = FServer->errorString();
        return false;
    }
    return true;
}

void HttpsServer::Serve()
{
    while (QTcpSocket *plain = FServer->nextPendingConnection()) {
        auto *socket = static_cast<QSslSocket *>(plain);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            QByteArray request = socket->property("request").toByteArray() + socket->readAll();
            socket->setProperty("request", request);
            if (!request.contains("\r\n\r\n"))
                return;
            // The path is the second space-separated word of the request line: "GET /a.bin
            // HTTP/1.1" gives "/a.bin". Any request body is not read.
            const QString path = QString::fromLatin1(request.split(' ').value(1));
            Requested << path;
            const HttpAnswer answer = Answers.value(path, HttpAnswer{404, "not found", {}});
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.Status) + " X\r\nContent-Length: " +
                               QByteArray::number(answer.Body.size()) + "\r\nConnection: close\r\n";
            for (const auto &h : answer.Headers)
                reply += h.first + ": " + h.second + "\r\n";
            socket->write(reply + "\r\n" + answer.Body);
            socket->disconnectFromHost();
        });
    }
}

QString HttpsServer::Url(const QString &Path) const
{
    // Before a successful Start there is no server, and the port shows as 0.
    return QString("https://127.0.0.1:%1/%2").arg(FServer ? FServer->serverPort() : 0).arg(Path);
}

QString HttpsServer::CaFile() const
{
    return FDir.filePath("ca.pem");
}
