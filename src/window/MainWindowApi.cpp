// The window's part in the local print API: started after the engine, from
// settings.ini ("api", "apiport", "apiaddress"), stopped after the engine;
// its key shown on the "Start" page, read-only and copyable.
#include "window/MainWindow.h"

#include "api/ApiServer.h"
#include "api/ApiToken.h"
#include "engine/ApiBridge.h"
#include "engine/SettingsFile.h"
#include "cloud/CloudConfig.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

void TfMain::CreateApiControls(QWidget *Page, QVBoxLayout *Layout)
{
    lbApiToken = new QLabel(QStringLiteral("Klucz lokalnego API (dla programów, które drukują przez Quillmark):"), Page);
    lbApiToken->setObjectName(QStringLiteral("lbApiToken"));
    lbApiToken->setAlignment(Qt::AlignCenter);
    lbApiToken->setWordWrap(true);
    edApiToken = new QLineEdit(Page);
    edApiToken->setObjectName(QStringLiteral("edApiToken"));
    edApiToken->setReadOnly(true);
    edApiToken->setAlignment(Qt::AlignCenter);
    btnCopyApiToken = new QPushButton(QStringLiteral("Kopiuj"), Page);
    btnCopyApiToken->setObjectName(QStringLiteral("btnCopyApiToken"));
    connect(btnCopyApiToken, &QPushButton::clicked, this, [this] {
        if (!FApiToken.isEmpty())
            QGuiApplication::clipboard()->setText(QString::fromLatin1(FApiToken));
    });
    auto *row = new QHBoxLayout;
    row->addWidget(edApiToken, 1);
    row->addWidget(btnCopyApiToken);
    Layout->addSpacing(12);
    Layout->addWidget(lbApiToken);
    Layout->addLayout(row);
}

void TfMain::StartApi()
{
    const auto value = [this](const char *name) { return FSettings->Value(name).trimmed(); };
    const auto off = [this](const QString &Why) {
        edApiToken->setPlaceholderText(Why);
        btnCopyApiToken->setEnabled(false);
    };
    const QString enabled = value("api").toLower();
    if (enabled == QLatin1String("false") || enabled == QLatin1String("0")) {
        off(QStringLiteral("lokalne API wyłączone (api=false w settings.ini)"));
        return;
    }
    TApiServer::TConfig config;
    if (const QString port = value("apiport"); !port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        if (!ok || number > 65535) {
            AddLog(QStringLiteral("Lokalne API nie zostało uruchomione: apiport=%1 w settings.ini nie jest numerem "
                                  "portu (0–65535)")
                       .arg(port));
            off(QStringLiteral("lokalne API nie działa (zobacz Logi)"));
            return;
        }
        config.Port = quint16(number);
    }
    if (const QString address = value("apiaddress"); !address.isEmpty()) {
        if (address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            config.Address = QHostAddress(QHostAddress::LocalHost);
        else if (!config.Address.setAddress(address))
            config.Address = QHostAddress();   // refused below with the others
    }
    const TApiToken token = LoadApiToken(DataDir());
    if (!token.Note.isEmpty())
        AddLog(token.Note);
    if (token.Token.isEmpty()) {
        AddLog(QStringLiteral("Lokalne API nie zostało uruchomione: ") + token.Error);
        off(QStringLiteral("lokalne API nie działa (zobacz Logi)"));
        return;
    }
    FApiToken = token.Token;
    edApiToken->setText(QString::fromLatin1(FApiToken));
    config.Token = token.Token;
    config.Domain = TCloudSettings::Read().Domain;
    FApiBridge = std::make_unique<TApiBridge>(*FJob, DataDir(), [this](const QString &Text) { AddLog(Text); });
    FApi = std::make_unique<TApiServer>(*FApiBridge);
    if (!config.Address.isNull() && FApi->Start(config)) {
        const QString host = config.Address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + config.Address.toString() + QLatin1Char(']')
                                 : config.Address.toString();
        AddLog(QStringLiteral("Lokalne API: http://%1:%2/v1").arg(host).arg(FApi->Port()));
        edApiToken->setToolTip(QStringLiteral("http://%1:%2/v1").arg(host).arg(FApi->Port()));
        return;
    }
    // Not shown in a dialog: the cloud's print requests still reach the
    // window; a port another program holds is for the log.
    AddLog(QStringLiteral("Lokalne API nie zostało uruchomione: ") +
           (config.Address.isNull() ? QStringLiteral("apiaddress=%1 w settings.ini nie jest adresem").arg(value("apiaddress"))
                                    : FApi->ErrorString()));
    edApiToken->setToolTip(QStringLiteral("lokalne API nie działa (zobacz Logi)"));
    FApi.reset();
    FApiBridge.reset();
}

void TfMain::StopApi()
{
    if (FApi)
        FApi->Stop();
    FApi.reset();
    FApiBridge.reset();
}

quint16 TfMain::ApiPort() const
{
    return FApi && FApi->Listening() ? FApi->Port() : 0;
}

} // namespace velmora
