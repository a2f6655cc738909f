#pragma once
// TApiServer: Quillmark's local HTTP/JSON print API (docs/api.md), on this
// computer's loopback address only.
//
// Threads: the object is made, started and stopped on the UI thread. The
// server runs on a thread of its own ("API"), which owns the listening
// socket, every connection and the request handler (ApiHandler.h); a
// request never waits for the window, and the window never waits for a
// request. Work for the printer goes to the print-job engine through
// TApiBackend. Stop the engine before Stop(): its callbacks come to the
// handler, which must still be there.
//
// A gate of our own reads each request (ScanRequestHead, ApiProtocol.h)
// before the handler sees it: at most kApiMaxConnections connections at once
// (one more is answered 503), the whole request within kApiRequestTimeoutMs
// (else 408), a head of at most kApiMaxHead bytes (431), a body announced by
// Content-Length of at most kApiMaxBody bytes (413, before a byte of it is
// read; chunked bodies 411), at most kApiMaxBuffered bytes of bodies held at
// once (503). Each connection carries one request: the answer closes it, and
// whatever the client sent after that request (a pipelined next one) is
// dropped unread. Qt HttpServer's parser is not used for this reason: it
// reads all the connection holds, a pipelined next request too.

#include "api/ApiBackend.h"

#include <QHostAddress>
#include <QString>
#include <QThread>

namespace velmora {

class TApiWorker;

class TApiServer {
public:
    struct TConfig {
        QHostAddress Address = QHostAddress(QHostAddress::LocalHost);   // a loopback address, nothing else
        quint16 Port = kApiDefaultPort;   // 0: a free port the system picks
        QByteArray Token;                 // see ApiToken.h
        QString Domain;                   // the cloud's domain (config.ini): its pages may call
    };

    explicit TApiServer(TApiBackend &Backend);
    ~TApiServer();   // Stop()
    TApiServer(const TApiServer &) = delete;
    TApiServer &operator=(const TApiServer &) = delete;

    // Listens on Config's address and port; false (see ErrorString, in
    // Polish) for an address that is not loopback or a port that cannot be
    // had. Blocks until the server thread has answered.
    bool Start(const TConfig &Config);
    // Closes every connection and ends the thread. Blocks until then.
    void Stop();
    bool Listening() const { return FListening; }
    quint16 Port() const { return FPort; }
    QString ErrorString() const { return FError; }

private:
    TApiBackend &FBackend;
    QThread FThread;
    TApiWorker *FWorker = nullptr;   // lives on FThread
    bool FListening = false;
    quint16 FPort = 0;
    QString FError;
};

} // namespace velmora
