#pragma once
// Carries a protocol's bytes over TCP (one host at a time) or a pseudo-terminal,
// and applies the transport faults: delay, noise, chunking, baud pacing, drop.

#include "SimProtocol.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QSocketNotifier;

namespace qmsim {

class SimServer : public QObject {
    Q_OBJECT
public:
    SimServer(SimContext &ctx, std::unique_ptr<SimProtocol> protocol, QObject *parent = nullptr);
    ~SimServer() override;

    bool ListenTcp(const QHostAddress &address, quint16 port, QString *error);
    quint16 TcpPort() const;
    // Creates a pseudo-terminal and makes linkPath a symbolic link to its
    // device, so a serial-port client opens it by that name.
    bool OpenPty(const QString &linkPath, QString *error);

private:
    void OnBytes(const QByteArray &bytes);
    void Send(const QByteArray &reply);
    void Pump();
    void WriteNow(const QByteArray &bytes);
    void DropConnection();
    void ReadPty();
    void WritePty(const QByteArray &bytes);
    void ClosePty();   // SimServer_unix.cpp, SimServer_win.cpp

    SimContext &ctx;
    std::unique_ptr<SimProtocol> protocol;
    QTcpServer *server = nullptr;
    QPointer<QTcpSocket> client;
    int ptyMaster = -1;
    int ptySlave = -1;
    QString ptyLink;
    QSocketNotifier *ptyNotifier = nullptr;
    qint64 received = 0;
    bool dropped = false;

    struct Piece {
        qint64 dueMs;
        QByteArray bytes;
    };
    QList<Piece> pending;
    QTimer pumpTimer;
    QElapsedTimer clock;
    qint64 lineFreeAtMs = 0;   // when the paced line finishes the last piece
};

} // namespace qmsim
