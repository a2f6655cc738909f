#pragma once
// The local IPC server qmhub talks to (request format and the per-user server
// name in shell/IpcMessage.h).
// It runs on a thread of its own, so a request is accepted and answered even
// while the window is busy with the printer or the cloud; the handler is
// called on that thread.
//
// Only the user who runs Quillmark may connect: the socket is created for the
// owner only, and on Linux each peer's user id is checked as well.
//
// A socket left behind by a crashed Quillmark does not block the next start:
// when nothing answers on the name it is removed and taken over; when another
// server answers, the name stays with it and Start fails.

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

namespace velmora {

class TIpcWorker;

class TIpcServer : public QObject {
    Q_OBJECT
public:
    using THandler = std::function<void(const QString &Id, const QString &Command)>;

    explicit TIpcServer(THandler Handler, QObject *Parent = nullptr);
    ~TIpcServer() override;

    QString ServerName() const { return FServerName; }
    void SetServerName(const QString &Name) { FServerName = Name; }

    // Listens under ServerName; false (see ErrorString) when the name belongs
    // to a live server or listening fails.
    bool Start();
    void Stop();
    bool Listening() const { return FListening; }
    QString ErrorString() const { return FError; }

private:
    THandler FHandler;
    QString FServerName;
    QString FError;
    bool FListening = false;
    QThread FThread;
    TIpcWorker *FWorker = nullptr;   // lives on FThread
};

} // namespace velmora
