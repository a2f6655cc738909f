// The cloud's SOAP service NimbrelServicePortType: the operations the program
// calls, and the update check built on them.
#pragma once

#include "Soap.h"
#include "support/StringList.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace velmora {

struct param_array_php {
    qint32 id = 0;
    QString sessionId;
};

struct return_array_php {
    qint32 id = 0;
    QString sessionId;
    QString msgError;
};

// A client bound to the service endpoint; every call is one synchronous
// SOAP 1.1 RPC request and raises ECloudError on any failure.
class NimbrelServicePortType {
public:
    explicit NimbrelServicePortType(TSoapClient Client);

    return_array_php NimbrelService_login(qint32 id, const QString &login, const QString &pass);
    qint32 NimbrelService_logout(const return_array_php &sessionData);
    QString NimbrelService_downloadUrlBrevio(const param_array_php &sessionData, qint32 id_program,
                                             qint32 year, qint32 beta, qint32 priority);
    QString NimbrelService_breviodrukarkifiskalnej(const QString &data);

    const TSoapClient &Client() const { return FClient; }

private:
    TSoapClient FClient;
};

// A new client for the host HostPrefix + "." + domain (config.ini). Raises when
// the domain is not configured.
std::unique_ptr<NimbrelServicePortType> GetNimbrelServicePortType(const QString &HostPrefix = "api");

// Where the current setup program is: login with the service account,
// downloadUrlBrevio for this program and year, logout (also after a failure).
// The cloud's flat JSON object becomes name=value lines (see UpdateInfoLines).
// Errors of the cloud pass to the caller.
IStringListPtr GetUpdateInfo(bool Beta);

// {"url":"https:\/\/x\/s.exe","v":"2"} -> "url=https://x/s.exe", "v=2". Values
// holding a comma or an escaped quote do not survive.
QStringList UpdateInfoLines(const QString &Text);

} // namespace velmora
