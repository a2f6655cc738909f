#pragma once
// A scripted printer on the far end of a real link: a TCP server on
// 127.0.0.1 or the peer side of a PtyPair opened with the Qt serial port.
// It runs on its own thread, so the code under test may block on the
// test's thread. It records every byte it receives and answers by rules:
// when the bytes received since the last answer contain a rule's request,
// they are consumed through that request and the reply is sent (whole, or
// in pieces with a pause between them).
//
//   auto peer = ScriptedPeer::ListenTcp();          // or OpenSerial(pty.PeerSide())
//   peer->On("V?\r", "VERSION 1\n");
//   peer->On({.Request = "X", .Reply = {"AB", "C\n"}, .PauseMs = 40});
//   driver.SetPort(peer->Address());
//
// Compile tests/common/ScriptedPeer.cpp into the test.

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class ScriptedPeer {
public:
    struct Rule {
        QByteArray Request;          // empty: matches on any received byte
        QList<QByteArray> Reply;     // sent in order
        int PauseMs = 0;             // between two pieces of Reply
        bool Close = false;          // close the connection after replying
        int Times = -1;              // how often the rule may fire; -1 always
    };

    static std::unique_ptr<ScriptedPeer> ListenTcp();
    static std::unique_ptr<ScriptedPeer> OpenSerial(const QString &Device);
    ~ScriptedPeer();

    bool Ok() const;                 // listening / port open
    QString Error() const;
    // What the driver's Port is set to: "127.0.0.1:PORT" (TCP) or the device.
    QString Address() const;
    quint16 TcpPort() const;

    void On(const QByteArray &Request, const QByteArray &Reply);
    void On(const Rule &R);
    void ClearRules();
    void Send(const QByteArray &Bytes);      // unsolicited bytes

    QByteArray Received() const;             // everything received, all connections
    void ClearReceived();
    // Waits (up to TimeoutMs) until Received() contains Bytes.
    bool WaitForReceived(const QByteArray &Bytes, int TimeoutMs = 5000) const;
    int Connections() const;                 // TCP connections accepted so far
    bool ClientConnected() const;            // a TCP client is connected now
    // Waits (up to TimeoutMs) until no TCP client is connected.
    bool WaitForNoClient(int TimeoutMs = 5000) const;
    void DropClient();                       // close the current connection
    void StopListening();                    // refuse new TCP connections
    bool ResumeListening();                  // accept them again, on the same port

    class Core;

private:
    ScriptedPeer();
    std::unique_ptr<Core> core;
    class Thread;
    std::unique_ptr<Thread> thread;
};
