// The fake cloud (tests/fixtures/cloud/cloud.php) for tests: PHP's built-in
// server with SoapServer on a free loopback port, an optional TLS front
// (socat with a throw-away CA), the control file and the request log.
// Needs a running QCoreApplication only for the client calls, not for itself.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace qmtest {

class FakeCloud {
public:
    // What the fake expects from the program; WriteConfigIni hands the same
    // values to the client. Change them before Start().
    QString Domain = "nimbrel.test";
    QString Secret = "Sekret1234";
    QString ServiceUser = "uslugi";
    QString ServicePassword = "Haslo123";
    QString Subdomain = "sklep";
    // Requests PHP's server works on at once (PHP_CLI_SERVER_WORKERS); with
    // more than one, a request made to hang leaves the others alone.
    int Workers = 1;

    FakeCloud();
    ~FakeCloud();
    FakeCloud(const FakeCloud &) = delete;
    FakeCloud &operator=(const FakeCloud &) = delete;

    // Writes the initial state and starts `php -S` on a free port; false with
    // ErrorText() when it does not come up.
    bool Start();
    // Stops the TLS front and the server by their pids.
    void Stop();
    QString ErrorText() const { return FError; }

    quint16 Port() const { return FPort; }
    qint64 Pid() const;
    QString Url() const;   // http://127.0.0.1:PORT/NimbrelAPI.php
    QString Dir() const { return FDir.path(); }

    // A TLS front to the running fake: a fresh CA and a server certificate
    // for the IP address 127.0.0.1 only (so https://localhost:PORT does not match).
    bool StartTls();
    QString TlsUrl(const QString &Host = "127.0.0.1") const;
    QString CaFile() const;

    // config.ini for the client: domain, secret, service account, and
    // endpoint (Url() when empty) and cafile when given.
    bool WriteConfigIni(const QString &Path, const QString &Endpoint = {}, const QString &CaFile = {}) const;

    // The control file, read and changed under its lock (see cloud.php).
    QJsonObject State() const;
    void UpdateState(const std::function<void(QJsonObject &)> &Change);
    void QueueDocument(const QString &Xml);
    QStringList QueuedDocuments() const;
    // {"mode": ..., "text": ..., plus filters: op, type, count, seconds}
    void SetFailure(const QJsonObject &Failure);
    void SetFailure(const QString &Mode, const QString &Text = {});
    void ClearFailure();

    // Every request received so far, oldest first (one object per log line).
    QList<QJsonObject> Requests() const;
    void ClearRequests();

private:
    bool StartProcess(QProcess &Process, const QString &Program, const QStringList &Args, quint16 Port,
                      const QString &LogName);

    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FServer;
    std::unique_ptr<QProcess> FTls;
    quint16 FPort = 0;
    quint16 FTlsPort = 0;
    QString FError;
};

} // namespace qmtest
