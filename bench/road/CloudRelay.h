#pragma once
// A TCP relay in front of the fake cloud that notes when each HTTP call
// starts (first request byte) and ends (last answer byte). The cloud's own
// request log has no times, so the program is pointed at this relay instead.
// Runs its own event loop on a thread, so the caller may block in
// QProcess::waitForFinished while calls go through.

#include <QByteArray>
#include <QList>
#include <QSemaphore>
#include <QThread>
#include <mutex>

// Wall-clock milliseconds since 1970 (UTC), with fractions; the same scale
// as the "at" of qmsim's journal once that is parsed.
double NowMs();

struct CloudCall {
    double start = 0;     // first byte of the request
    double end = 0;       // last byte of the answer so far; 0 = no answer yet
    bool closed = false;  // the connection is gone: the call is complete
    QByteArray request;   // the HTTP request as sent
    int Type() const;     // type of the signed JSON request, -1 if none
    QByteArray Op() const;
};

class CloudRelay : public QThread {
public:
    explicit CloudRelay(quint16 upstreamPort) : FUpstream(upstreamPort) {}
    ~CloudRelay() override;

    // Starts the thread and waits until it listens; 0 when it could not.
    quint16 Listen();
    QString Url() const;   // http://127.0.0.1:PORT/NimbrelAPI.php
    QList<CloudCall> Calls() const;

protected:
    void run() override;

private:
    const quint16 FUpstream;
    quint16 FPort = 0;
    QSemaphore FReady;
    mutable std::mutex FLock;
    QList<CloudCall> FCalls;
};
