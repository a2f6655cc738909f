/*
 * Keeps the connection to the fiscal printer and the state shown for it. The session owns a
 * TvlFiscalizer. Use must come before Connect, Ensure or ForCommand, because they read the
 * settings through the stored pointer FStep. Ensure is the usual way in: it tests a live
 * connection, otherwise connects and tests again, and reports through whichever signals are set.
 * SetState mirrors the state into FShown and raises StatusChanged only when the status text
 * changes. FClosedByUs tells a disconnect made by the program from a connection that was lost.
 */
#include "engine/PrinterSession.h"

#include "engine/ErrorText.h"
#include "engine/AccessAdvice.h"
#include "engine/PrintJob.h"
#include "fiscal/Fiscalizer.h"
#include "support/Text.h"

namespace velmora {

QString PrinterStatusText(TPrinterState State, const QString &Port)
{
    // The port is added in parentheses only when it is not blank, such as " (COM3)".
    const QString port = Port.trimmed().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(Port.trimmed());
    switch (State) {
    // Unknown gives empty text, which SetState takes as nothing to show.
    case TPrinterState::Unknown:
        break;
    case TPrinterState::NotConfigured:
        return QStringLiteral("Drukarka nie jest skonfigurowana");
    case TPrinterState::Ready:
        return QStringLiteral("Drukarka gotowa") + port;
    case TPrinterState::Printing:
        return QStringLiteral("Drukarka drukuje") + port;
    case TPrinterState::NotConnected:
        return QStringLiteral("Drukarka: brak połączenia") + port;
    case TPrinterState::NoAccess:
        return QStringLiteral("Drukarka: brak uprawnień do portu") + port;
    case TPrinterState::SettingsChanged:
        return QStringLiteral("Zmieniono ustawienia drukarki");
    }
    return {};
}

TPrinterSession::TPrinterSession(TEngineOutput &Output, TSignals Signals, TPrinterShown &Shown,
                                 std::function<QStringList()> DeviceSource)
    : FOutput(Output), FSignals(std::move(Signals)), FSL(std::make_unique<TvlFiscalizer>()), FShown(Shown)
{
    // Without a device source the fiscalizer keeps its own.
    if (DeviceSource)
        FSL->SetDeviceSource(std::move(DeviceSource));
}

TPrinterSession::~TPrinterSession()
{
    // Exceptions from Disconnect are swallowed here, so none leaves the destructor.
    try {
        FSL->Disconnect();
    } catch (...) {
    }
    FShown.Connected = false;
}

void TPrinterSession::Use(const TJobSettings &Settings)
{
    // Only the address is kept, so the settings must live as long as the session reads them.
    FStep = &Settings;
    FSL->SetRowSize(Settings.RowSize);
}

bool TPrinterSession::Connect()
{
    if (!FStep->Configured)
        return false;
    // A negative protocol leaves the fiscalizer's protocol as it was.
    if (FStep->Protocol >= 0)
        FSL->SetProtocol(TFiscalProtocol(FStep->Protocol));
    FSL->SetPort(FStep->Port);
    const bool r = FSL->Connect();
    FShown.Connected = FSL->Connected();
    FShown.SetVersion(r ? FSL->Version() : QString());
    if (r) {
        // A new connection clears the advice, so the same advice is told again after a later
        // failure.
        FClosedByUs = false;
        FAdvised.clear();
        // A reconnection in the middle of a document keeps it "drukuje".
        if (FState != TPrinterState::Printing)
            SetState(TPrinterState::Ready);
        return true;
    }
    // A serial device this account may not open: say which group opens it.
    const QString advice = SerialPortAdvice(FStep->Port);
    if (advice.isEmpty()) {
        SetState(TPrinterState::NotConnected);
        return false;
    }
    SetState(TPrinterState::NoAccess);
    // The advice is logged and told once, until it changes or a connection succeeds, so repeated
    // attempts do not repeat it.
    if (advice != FAdvised) {
        FAdvised = advice;
        FOutput.Log(advice);
        FOutput.Tell(TEventKind::NeedsCashier, advice);
    }
    return false;
}

void TPrinterSession::Disconnect()
{
    // A printer that answered stays ready: it is connected again when needed.
    if (FSL->Connected())
        FClosedByUs = true;
    FSL->Disconnect();
    FShown.Connected = false;
}

void TPrinterSession::SetState(TPrinterState State)
{
    FState = State;
    FShown.State = int(State);
    const QString text = PrinterStatusText(State, FStep ? FStep->Port : QString());
    // With Unknown the state and FShown still change, but the text shown stays; the same text is
    // never signalled twice.
    if (text.isEmpty() || text == FStatusText)
        return;
    FStatusText = text;
    if (FSignals.StatusChanged)
        FSignals.StatusChanged(text);
}

void TPrinterSession::NoteConnection()
{
    const bool connected = FSL->Connected();
    FShown.Connected = connected;
    if (connected) {
        FClosedByUs = false;
        SetState(TPrinterState::Ready);
        return;
    }
    // Not connected: closed by the program (also "Rozłączaj drukarkę po
    // wydruku") the printer stays ready; lost on the way it is not.
    if (FState == TPrinterState::Printing)
        SetState(FClosedByUs ? TPrinterState::Ready : TPrinterState::NotConnected);
    else if (FState == TPrinterState::Ready && !FClosedByUs)
        SetState(TPrinterState::NotConnected);
}

void TPrinterSession::NoteDetected()
{
    FShown.Connected = FSL->Connected();
}

bool TPrinterSession::Test()
{
    QString t;
    bool r = false;
    if (FSL->Connected()) {
        QString v;
        // If Version throws, the link is gone: Test returns false without telling the cashier, so
        // Ensure connects again.
        try {
            v = FSL->Version();
        } catch (const std::exception &e) {
            // The connection went away since (a printer switched off): the
            // caller connects anew, as for the first command.
            FOutput.Log(QStringLiteral("Test drukarki fiskalnej - Komunikat: ") + ErrorText(e));
            return false;
        }
        // An empty version means the device answered, but not in the chosen protocol.
        if (!v.isEmpty()) {
            t = QStringLiteral("Połączono: ") + v + QStringLiteral(" - podłączona!");
            r = true;
        } else {
            t = QStringLiteral("Wskazane urządzenie nie obsługuje protokołu: ") + UpperTextPL(FStep->ProtocolName);
            // A quiet test only skips telling the cashier; the message is still logged below.
            if (!FQuietTest)
                FOutput.Tell(TEventKind::Failed, t);
        }
    } else {
        t = QStringLiteral("Nie udało się połączyć z drukarką fiskalną wybranego typu na wybranym porcie.");
        if (!FQuietTest)
            FOutput.Tell(TEventKind::Failed, t);
    }
    FOutput.Log(QStringLiteral("Test drukarki fiskalnej - Komunikat: ") + t);
    return r;
}

bool TPrinterSession::Ensure()
{
    // Test runs only on a connected printer. PrinterChecked gets the result of this first check,
    // not the result after connecting again.
    const bool r = FSL->Connected() && Test();
    if (FSignals.PrinterChecked)
        FSignals.PrinterChecked(r);
    if (r)
        return true;
    if (Connect()) {
        if (Test()) {
            if (FSignals.SettingsConfirmed)
                FSignals.SettingsConfirmed();
            return true;
        }
        // The printer connected but failed the test, so it is shown as not connected.
        SetState(TPrinterState::NotConnected);
        return false;
    }
    // Connect returns false at once when the printer is not configured; only then is NotConfigured
    // set and the cashier told.
    if (!FStep->Configured) {
        SetState(TPrinterState::NotConfigured);
        FOutput.Tell(TEventKind::NeedsCashier, QStringLiteral("Należy skonfigurować drukarkę fiskalną."));
    }
    return false;
}

bool TPrinterSession::EnsureQuietly()
{
    FQuietTest = true;
    // OnLeave resets the flag on any return or exception from Ensure.
    OnLeave loud{[this] { FQuietTest = false; }};
    return Ensure();
}

bool TPrinterSession::ForCommand()
{
    if (Ensure())
        return true;
    // Without a configuration, or without access to the port, Ensure has
    // said so already.
    if (FStep->Configured && FState != TPrinterState::NoAccess)
        FOutput.Tell(TEventKind::Failed, QStringLiteral("Brak połączonej drukarki"));
    return false;
}

} // namespace velmora
