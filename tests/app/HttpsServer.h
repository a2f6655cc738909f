#pragma once
// A small HTTPS server on loopback for the update download: a throw-away CA
// (openssl) and a server certificate for 127.0.0.1, fixed answers per path.
// Served by the event loop of the thread that created it.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

class QSslServer;

struct HttpAnswer {
    int Status = 200;
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
};

class HttpsServer : public QObject {
public:
    HttpsServer();
    ~HttpsServer() override;

    bool Start();
    QString ErrorText() const { return FError; }
    QString Url(const QString &Path) const;   // https://127.0.0.1:PORT/Path
    QString CaFile() const;                   // PEM of the CA that signed the server
    QMap<QString, HttpAnswer> Answers;        // by path; other paths get 404
    QStringList Requested;                    // paths asked for, in order

private:
    void Serve();

    QTemporaryDir FDir;
    QSslServer *FServer = nullptr;
    QString FError;
};
