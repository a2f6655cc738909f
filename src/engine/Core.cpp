/*
 * Reads the engine's settings from settings.ini and runs the core's life cycle. The constructor
 * picks the data folder first and builds the log, the settings and the engine around it, passing
 * the engine's log lines and events straight through on the engine's thread. FStarted guards Start
 * and Stop, so repeated calls do nothing. The API is set up from settings.ini on each Start; every
 * refusal leaves FApiOff holding the reason ApiOffReason reports, while ApiPort and ApiUrl stay
 * empty.
 */
#include "engine/Core.h"

#include "api/ApiServer.h"
#include "api/ApiToken.h"
#include "cloud/CloudConfig.h"
#include "engine/AccessAdvice.h"
#include "engine/ApiBridge.h"
#include "engine/IpcServer.h"
#include "engine/Log.h"
#include "engine/SettingsFile.h"
#include "fiscal/Fiscalizer.h"
#include "shell/IpcMessage.h"
#include "support/BuildConfig.h"

#include <QCoreApplication>
#include <mutex>

namespace velmora {

namespace {

// Appends '/' unless the path is empty or already ends in one: "C:/app" becomes "C:/app/", and an
// empty path stays empty.
QString WithSlash(QString Dir)
{
    if (!Dir.isEmpty() && !Dir.endsWith(QLatin1Char('/')))
        Dir += QLatin1Char('/');
    return Dir;
}

} // namespace

TJobSettings JobSettingsFrom(const TSettingsFile &Settings)
{
    TJobSettings s;
    s.AuthKey = Settings.Value("authkey");
    s.ProtocolName = Settings.Value("protocol");
    // The name is matched without regard to case and rewritten in the registry's spelling. With no
    // match, Protocol keeps the default TJobSettings gives it and ProtocolName stays as the user
    // wrote it. An empty name skips the loop.
    for (int i = 0; i < FiscalProtocolCount && !s.ProtocolName.isEmpty(); ++i)
        if (ProtocolNames[i].compare(s.ProtocolName, Qt::CaseInsensitive) == 0) {
            s.Protocol = i;
            s.ProtocolName = ProtocolNames[i];
        }
    // A serial port chosen from the list is "port"; a typed address is "ip".
    s.Port = Settings.Value("port");
    if (s.Port.isEmpty())
        s.Port = Settings.Value("ip");
    // Both a matched protocol and a port or address that is not blank are needed; a port of "  "
    // leaves the settings unconfigured.
    s.Configured = s.Protocol >= 0 && !s.Port.trimmed().isEmpty();
    s.AutoDisconnect = Settings.Flag("autodisconnect");
    s.Barcode = Settings.Flag("barcode");
    s.PrintSymbol = Settings.Flag("symbol");
    // When Number gives no value, the row size keeps its default.
    s.RowSize = Settings.Number("linewidth").value_or(s.RowSize);
    return s;
}

TCore::TCore(TCoreOptions Options, QObject *Parent) : QObject(Parent), FOptions(std::move(Options))
{
    // The metatype is registered by every instance, but the driver registry is filled only by the
    // first TCore in the process, since the once_flag is static.
    qRegisterMetaType<TEngineEvent>();
    static std::once_flag registered;
    std::call_once(registered, [] { RegisterAllDrivers(); });

    // Where settings, error files and the journal go: chosen before the
    // engine exists, since it writes error files and the journal there.
    FData = ChooseDataFolder(AppDir());
    FLog = std::make_unique<TRunningLog>(DataDir());
    FSettings = std::make_unique<TSettingsFile>(DataDir() + QLatin1String(kSettingsFile));

    TPrintJob::TOptions job;
    job.AppDir = DataDir();
    job.DeviceSource = FOptions.DeviceSource;
    // Only a single argument equal to "\print", in any case, asks for a job; "\print" next to any
    // other argument does not.
    job.PrintArgument = FOptions.Arguments.size() == 1 &&
                        FOptions.Arguments.first().compare(QLatin1String("\\print"), Qt::CaseInsensitive) == 0;
    FEngine = std::make_unique<TPrintJob>(job);
    // The log line is written to its file on the engine's thread.
    connect(FEngine.get(), &TPrintJob::Logged, FLog.get(), &TRunningLog::AddLine, Qt::DirectConnection);
    // TCore::Event is re-emitted directly on the emitting thread, so its receivers run on the
    // engine's thread.
    connect(FEngine.get(), &TPrintJob::Event, this, &TCore::Event, Qt::DirectConnection);
}

TCore::~TCore()
{
    // Returns at once when Start never ran or Stop already ran.
    Stop();
}

QString TCore::AppDir() const
{
    return WithSlash(FOptions.AppDir.isEmpty() ? QCoreApplication::applicationDirPath() : FOptions.AppDir);
}

QString TCore::DataDir() const
{
    // When ChooseDataFolder gave no path, the data files go to the program folder.
    return FData.Path.isEmpty() ? AppDir() : FData.Path;
}

void TCore::AddLog(const QString &Text)
{
    FLog->Add(Text);
}

void TCore::Notice(TEventKind Kind, const QString &Text)
{
    // Logged first, then raised as a window-origin event, so a face shows it the way it shows the
    // engine's own events.
    AddLog(Text);
    emit Event(TEngineEvent{Kind, Text, TEventOrigin::Window});
}

void TCore::Start()
{
    if (FStarted)
        return;
    FStarted = true;
    if (const QString where = FData.Description(); !where.isEmpty())
        AddLog(where);
    // Without config.ini the cloud cannot be reached: the reason comes first.
    if (const QString advice = ConfigFileAdvice(BuildConfigPath()); !advice.isEmpty())
        Notice(TEventKind::NeedsCashier, advice);
    StartIpc();
    FEngine->Start();
    StartApi();
    emit Started();
}

void TCore::Stop()
{
    if (!FStarted)
        return;
    FStarted = false;
    FEngine->Stop();
    StopApi();   // after the engine, whose callbacks go to the API
    // FIpc is reset even when it never listened, so a later Start builds a new server.
    if (FIpc) {
        if (FIpc->Listening())
            FIpc->Stop();
        FIpc.reset();
    }
}

bool TCore::IpcListening() const
{
    return FIpc && FIpc->Listening();
}

void TCore::StartIpc()
{
    TPrintJob *engine = FEngine.get();
    // Each request's id and command go straight to the engine through a captured pointer. FEngine
    // outlives FIpc: Stop resets FIpc, and FIpc is declared after FEngine, so it is destroyed
    // first.
    FIpc = std::make_unique<TIpcServer>(
        [engine](const QString &Id, const QString &Command) { engine->IPCExecuteRequest(Id, Command); });
    FIpc->SetServerName(FOptions.IpcServerName.isEmpty() ? UserIpcServerName() : FOptions.IpcServerName);
    // Start is tried only when the server is not listening yet. A failure becomes a notice, not an
    // abort, so the engine and the API still start.
    if (!FIpc->Listening() && !FIpc->Start())
        // Print requests cannot reach the program: that is for the user to see.
        Notice(TEventKind::Failed, QStringLiteral("Serwer IPC nie został uruchomiony: ") + FIpc->ErrorString());
}

// The local print API, from settings.ini ("api", "apiport", "apiaddress").
// A port another program holds is for the log: the cloud's print requests
// still reach the program.
void TCore::StartApi()
{
    // Values are trimmed, so " 8080 " reads as "8080".
    const auto value = [this](const char *name) { return FSettings->Value(name).trimmed(); };
    const QString notRunning = QStringLiteral("lokalne API nie działa (zobacz Logi)");
    FSettings->Load();
    const QString enabled = value("api").toLower();
    // Only "false" or "0", in any case, turns the API off; an absent or different value leaves it
    // on.
    if (enabled == QLatin1String("false") || enabled == QLatin1String("0")) {
        FApiOff = QStringLiteral("lokalne API wyłączone (api=false w settings.ini)");
        return;
    }
    TApiServer::TConfig config;
    // An empty apiport keeps the config's default port. A value toUInt cannot read, or one over
    // 65535 such as "70000", logs the error and stops the API; "0" is passed on to the server as
    // it is.
    if (const QString port = value("apiport"); !port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        if (!ok || number > 65535) {
            AddLog(QStringLiteral("Lokalne API nie zostało uruchomione: apiport=%1 w settings.ini nie jest numerem "
                                  "portu (0–65535)")
                       .arg(port));
            FApiOff = notRunning;
            return;
        }
        config.Port = quint16(number);
    }
    // "localhost" maps to the loopback address. An address that does not parse is set to a null
    // address, which the check before Start turns into the apiaddress error.
    if (const QString address = value("apiaddress"); !address.isEmpty()) {
        if (address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            config.Address = QHostAddress(QHostAddress::LocalHost);
        else if (!config.Address.setAddress(address))
            config.Address = QHostAddress();   // refused below with the others
    }
    // The loader's note is logged even when a token was loaded. An empty token means no API, with
    // the loader's error as the reason.
    const TApiToken token = LoadApiToken(DataDir());
    if (!token.Note.isEmpty())
        AddLog(token.Note);
    if (token.Token.isEmpty()) {
        AddLog(QStringLiteral("Lokalne API nie zostało uruchomione: ") + token.Error);
        FApiOff = notRunning;
        return;
    }
    FApiToken = token.Token;
    config.Token = token.Token;
    config.Domain = TCloudSettings::Read().Domain;
    // The bridge and the server are made only once the token is known. Both are dropped again when
    // the server does not start, so FApi exists only after a successful Start.
    FApiBridge = std::make_unique<TApiBridge>(*FEngine, DataDir(), [this](const QString &Text) { AddLog(Text); });
    FApi = std::make_unique<TApiServer>(*FApiBridge);
    if (!config.Address.isNull() && FApi->Start(config)) {
        const QString host = config.Address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + config.Address.toString() + QLatin1Char(']')
                                 : config.Address.toString();
        FApiUrl = QStringLiteral("http://%1:%2/v1").arg(host).arg(FApi->Port());
        AddLog(QStringLiteral("Lokalne API: ") + FApiUrl);
        return;
    }
    // The reason logged is the bad apiaddress when parsing failed, and otherwise the server's own
    // error.
    AddLog(QStringLiteral("Lokalne API nie zostało uruchomione: ") +
           (config.Address.isNull() ? QStringLiteral("apiaddress=%1 w settings.ini nie jest adresem").arg(value("apiaddress"))
                                    : FApi->ErrorString()));
    FApiOff = notRunning;
    FApi.reset();
    FApiBridge.reset();
}

void TCore::StopApi()
{
    // The server is stopped and dropped before the bridge it was built on.
    if (FApi)
        FApi->Stop();
    FApi.reset();
    FApiBridge.reset();
}

quint16 TCore::ApiPort() const
{
    // Gives 0 once the server stops listening, even while FApi still exists. ApiUrl follows it, so
    // the URL is given only while the server listens.
    return FApi && FApi->Listening() ? FApi->Port() : 0;
}

QString TCore::ApiUrl() const
{
    return ApiPort() != 0 ? FApiUrl : QString();
}

} // namespace velmora
