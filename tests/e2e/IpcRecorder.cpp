// A stand-in for Quillmark in the hub's end-to-end tests: serves the user's IPC
// server name and appends each Command it receives to "requests.txt" beside
// itself. When "hangup-after" beside it holds N, it answers N requests and
// then dies without answering the next, as a crashing Quillmark would.
#include "shell/IpcMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <csignal>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    const QDir here(QCoreApplication::applicationDirPath());
    int hangupAfter = -1;
    QFile limit(here.filePath("hangup-after"));
    if (limit.open(QIODevice::ReadOnly))
        hangupAfter = limit.readAll().trimmed().toInt();

    QFile started(here.filePath("started.txt"));
    if (started.open(QIODevice::Append))
        started.write(QCoreApplication::arguments().mid(1).join(' ').toUtf8() + '\n');
    started.close();

    QLocalServer::removeServer(velmora::UserIpcServerName());
    QLocalServer server;
    if (!server.listen(velmora::UserIpcServerName()))
        return 1;
    int answered = 0;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        QLocalSocket *c = server.nextPendingConnection();
        QObject::connect(c, &QLocalSocket::readyRead, [&, c] {
            if (!c->canReadLine())
                return;
            const auto request = velmora::DecodeIpcRequest(c->readLine());
            QFile log(here.filePath("requests.txt"));
            if (log.open(QIODevice::Append))
                log.write((request ? request->second : QStringLiteral("<bad request>")).toUtf8() + '\n');
            log.close();
            if (hangupAfter >= 0 && answered >= hangupAfter) {
                server.close();
                c->abort();
                QCoreApplication::exit(3);
                return;
            }
            ++answered;
            c->write(velmora::IpcReply());
            c->flush();
            c->disconnectFromServer();
        });
        QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);   // never outlive a test
    return app.exec();
}
