#pragma once
// TCore: Quillmark without a face. main() makes it and hands it to the face
// it starts — the window, or the window-less service — and tests make it
// without either. It owns, for the whole run: the driver registry (filled
// once), the data folder, the running log, settings.ini, the print-job engine
// (which owns the printer and talks to the cloud on its own thread), the IPC
// server that qmhub talks to, and the local HTTP API with its glue.
//
// Start and Stop keep one order. Start: the IPC server listens first (a
// request sent while the printer connects waits its turn in the engine's
// queue), then the engine starts (its first step connects the printer and
// checks the key), then the API listens. Stop: the engine ends after its
// current step and disconnects the printer, then the API (whose callbacks
// come from the engine) and the IPC server stop.
//
// Threads: made, started, stopped and destroyed on the main thread; the
// getters may be called from any thread once Start returned. Events come
// from the engine's thread (Event) or, for the start-up's notices, from
// Start itself on the main thread.

#include "engine/DataFolder.h"
#include "engine/EngineEvent.h"
#include "engine/PrintJob.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace velmora {

class TApiBridge;
class TApiServer;
class TIpcServer;
class TRunningLog;
class TSettingsFile;

struct TCoreOptions {
    QString AppDir;                              // empty: the executable's folder
    QStringList Arguments;                       // the program's arguments ("\print" asks for a job at once)
    QString IpcServerName;                       // empty: UserIpcServerName()
    std::function<QStringList()> DeviceSource;   // none: the system's serial ports
};

// The engine's settings as settings.ini holds them, for a face without
// controls (the window reads its controls instead).
TJobSettings JobSettingsFrom(const TSettingsFile &Settings);

class TCore : public QObject {
    Q_OBJECT
public:
    explicit TCore(TCoreOptions Options, QObject *Parent = nullptr);
    ~TCore() override;   // Stop()

    void Start();
    // Blocks until the engine's step in progress ended. Safe to call twice.
    void Stop();

    QString AppDir() const;    // with a trailing '/'
    QString DataDir() const;   // settings.ini, printed.jsonl, log/ (see DataFolder.h); trailing '/'
    const TDataFolder &DataFolder() const { return FData; }
    const TCoreOptions &Options() const { return FOptions; }

    TPrintJob &Engine() { return *FEngine; }
    TRunningLog &Log() { return *FLog; }
    TSettingsFile &Settings() { return *FSettings; }
    // A stamped line for the running log (file and faces), from any thread.
    void AddLog(const QString &Text);

    bool IpcListening() const;
    // The local API: its port (0 when it does not listen), its key, and when
    // it does not listen why, in the user's words.
    quint16 ApiPort() const;
    QByteArray ApiToken() const { return FApiToken; }
    QString ApiUrl() const;
    QString ApiOffReason() const { return FApiOff; }

signals:
    // Everything the engine reports, and the start-up's notices (a missing
    // config.ini, an IPC server that did not start).
    void Event(const velmora::TEngineEvent &Event);
    // Start has ended: the API's key and port are known.
    void Started();

private:
    void StartIpc();
    void StartApi();
    void StopApi();
    void Notice(TEventKind Kind, const QString &Text);

    const TCoreOptions FOptions;
    TDataFolder FData;
    std::unique_ptr<TRunningLog> FLog;
    std::unique_ptr<TSettingsFile> FSettings;
    std::unique_ptr<TPrintJob> FEngine;
    std::unique_ptr<TIpcServer> FIpc;
    std::unique_ptr<TApiBridge> FApiBridge;   // after FEngine: goes before it
    std::unique_ptr<TApiServer> FApi;
    QByteArray FApiToken;
    QString FApiOff;
    QString FApiUrl;
    bool FStarted = false;
};

} // namespace velmora
