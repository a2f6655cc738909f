#pragma once
// TPrinterSession: the printer as the engine holds it — the facade (and
// through it the printer link), the connection, the test that it answers,
// and the printer's state as the status line tells it.
//
// Threads: made, used and destroyed on the engine thread. What other threads
// may read of it lives in a TPrinterShown its owner keeps.

#include "engine/EngineOutput.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

class TvlFiscalizer;
struct TJobSettings;

// The printer as the status line tells it. Ready means the printer answered
// at the last contact: with "Rozłączaj drukarkę po wydruku" it stays ready
// between documents although the link is closed.
enum class TPrinterState {
    Unknown,           // not tried yet
    NotConfigured,     // no protocol or no port chosen
    Ready,             // gotowa
    Printing,          // drukuje
    NotConnected,      // brak połączenia: the last attempt did not reach it
    NoAccess,          // this account may not open the serial device
    SettingsChanged    // another protocol chosen; connects on the next use
};

// The status line for the state, with the port where it matters:
//   Ready, "COM3" -> "Drukarka gotowa (COM3)"
//   NotConnected, "10.0.0.5:6001" -> "Drukarka: brak połączenia (10.0.0.5:6001)"
QString PrinterStatusText(TPrinterState State, const QString &Port);

// The printer as other threads see it; written by the session.
struct TPrinterShown {
    std::atomic<bool> Connected{false};
    std::atomic<int> State{int(TPrinterState::Unknown)};

    QString Version() const
    {
        std::lock_guard lock(FLock);
        return FVersion;
    }
    void SetVersion(const QString &Version)
    {
        std::lock_guard lock(FLock);
        FVersion = Version;
    }

private:
    mutable std::mutex FLock;
    QString FVersion;
};

class TPrinterSession {
public:
    // What the session tells besides the output's log and events.
    struct TSignals {
        std::function<void(const QString &Text)> StatusChanged;
        std::function<void(bool Ready)> PrinterChecked;   // the one-grosz receipt button's state
        std::function<void()> SettingsConfirmed;          // a new connection worked: save the settings
    };

    TPrinterSession(TEngineOutput &Output, TSignals Signals, TPrinterShown &Shown,
                    std::function<QStringList()> DeviceSource);
    ~TPrinterSession();

    // The settings of the running step (the engine hands them over at its start).
    void Use(const TJobSettings &Settings);
    TvlFiscalizer &Printer() { return *FSL; }

    bool Connect();
    void Disconnect();
    // Connected and answering, or connected anew; says what is wrong when not.
    bool Ensure();
    // A fresh connection: the settings tester's own (says nothing itself).
    bool EnsureQuietly();
    // Ensure for a utility command: also says "Brak połączonej drukarki".
    bool ForCommand();
    // After a step: keeps Connected and the state up with the facade (a link
    // closed by the program keeps a ready printer ready).
    void NoteConnection();
    void SetState(TPrinterState State);
    // The printer's connection was replaced by a search for printers.
    void NoteDetected();

    // Asks the connected printer for its version (the window's test):
    // false, and said, when it does not answer as the protocol should.
    bool Test();

private:
    TEngineOutput &FOutput;
    const TSignals FSignals;
    std::unique_ptr<TvlFiscalizer> FSL;
    const TJobSettings *FStep = nullptr;
    TPrinterState FState = TPrinterState::Unknown;
    bool FClosedByUs = false;   // the link was closed by the program while the printer answered
    bool FQuietTest = false;    // Test says nothing (the settings tester speaks for it)
    QString FAdvised;           // the access advice shown last, not repeated until the printer answers
    QString FStatusText;
    TPrinterShown &FShown;
};

} // namespace velmora
