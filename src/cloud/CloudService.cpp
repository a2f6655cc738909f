/*
 * Wraps the cloud's SOAP operations, each named with the "NimbrelService." prefix, over a
 * TSoapClient built from the cloud settings. GetNimbrelServicePortType builds a new client on each
 * call for a host prefix. The JSON exchange goes through breviodrukarkifiskalnej, while the update
 * check logs in with the service account, asks downloadUrlBrevio for this year's download data and
 * logs out again. UpdateInfoLines turns the flat JSON answer into name=value lines.
 */
#include "CloudService.h"

#include "CloudConfig.h"

#include <QDate>
#include <QRegularExpression>

namespace velmora {

namespace {

const char *const ServicePrefix = "NimbrelService.";
constexpr qint32 ServiceAccountId = 5;
constexpr qint32 ProgramId = 2000;

QString Operation(const char *Name) { return QLatin1String(ServicePrefix) + QLatin1String(Name); }

// Only whole numbers pass after trimming; "12 " gives 12, while "12.0" or an empty text raises.
qint32 ToInt(const QString &Text, const char *What)
{
    bool ok = false;
    const qint32 v = Text.trimmed().toInt(&ok);
    if (!ok)
        throw ECloudError(QString("Niepoprawna odpowiedź SOAP: %1 nie jest liczbą").arg(QLatin1String(What)));
    return v;
}

} // namespace

NimbrelServicePortType::NimbrelServicePortType(TSoapClient Client) : FClient(std::move(Client)) {}

return_array_php NimbrelServicePortType::NimbrelService_login(qint32 id, const QString &login,
                                                              const QString &pass)
{
    const TSoapResult r = FClient.Invoke(Operation("login"), {TSoapValue::Int("id", id),
                                                              TSoapValue::String("login", login),
                                                              TSoapValue::String("pass", pass)});
    return_array_php a;
    // A reply without an id member gives 0 rather than raising; an id that is present but not
    // numeric raises.
    a.id = r.Members.contains("id") ? ToInt(r.Members.value("id"), "id") : 0;
    a.sessionId = r.Members.value("sessionId");
    a.msgError = r.Members.value("msgError");
    return a;
}

qint32 NimbrelServicePortType::NimbrelService_logout(const return_array_php &sessionData)
{
    const TSoapResult r = FClient.Invoke(
        Operation("logout"),
        {TSoapValue::Record("sessionData", "return_array_php",
                            {TSoapValue::Int("id", sessionData.id),
                             TSoapValue::String("sessionId", sessionData.sessionId),
                             TSoapValue::String("msgError", sessionData.msgError)})});
    // An empty result reads as 0; any other text must be a whole number.
    return r.Text.trimmed().isEmpty() ? 0 : ToInt(r.Text, "logout");
}

QString NimbrelServicePortType::NimbrelService_downloadUrlBrevio(const param_array_php &sessionData,
                                                                 qint32 id_program, qint32 year,
                                                                 qint32 beta, qint32 priority)
{
    return FClient
        .Invoke(Operation("downloadUrlBrevio"),
                {TSoapValue::Record("sessionData", "param_array_php",
                                    {TSoapValue::Int("id", sessionData.id),
                                     TSoapValue::String("sessionId", sessionData.sessionId)}),
                 TSoapValue::Int("id_program", id_program), TSoapValue::Int("year", year),
                 TSoapValue::Int("beta", beta), TSoapValue::Int("priority", priority)})
        .Text;
}

QString NimbrelServicePortType::NimbrelService_breviodrukarkifiskalnej(const QString &data)
{
    return FClient.Invoke(Operation("breviodrukarkifiskalnej"), {TSoapValue::String("data", data)}).Text;
}

std::unique_ptr<NimbrelServicePortType> GetNimbrelServicePortType(const QString &HostPrefix)
{
    const TCloudSettings s = TCloudSettings::Read();
    // Domain is required even with an endpoint set, since the second and fourth client arguments
    // below are built from the host.
    TCloudSettings::Required(s.Domain, "domain");
    const QString host = s.Host(HostPrefix);
    return std::make_unique<NimbrelServicePortType>(
        TSoapClient(QUrl(s.EndpointUrl(HostPrefix)), "https://" + host + "/NimbrelAPI.php/%operationName%",
                    "Array", "http://" + host + "/soap/NimbrelService", s.CaFile));
}

QStringList UpdateInfoLines(const QString &Text)
{
    QString t = Text;
    t.remove('{');
    t.remove('}');
    t.replace("\":\"", "=");
    t.replace("\\/", "/");
    t.remove('"');
    t.replace(',', "\r\n");
    // Empty text gives no lines, and the empty piece after a final break is dropped.
    if (t.isEmpty())
        return {};
    QStringList lines = t.split(QRegularExpression("\r\n|\r|\n"));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

IStringListPtr GetUpdateInfo(bool Beta)
{
    const TCloudSettings s = TCloudSettings::Read();
    const QString &user = TCloudSettings::Required(s.ServiceUser, "serviceuser");
    const QString &pass = TCloudSettings::Required(s.ServicePassword, "servicepassword");
    auto client = GetNimbrelServicePortType("api");
    // A login failure raises before the try, so no logout is attempted for a session that never
    // opened.
    const return_array_php account = client->NimbrelService_login(ServiceAccountId, user, pass);
    QString text;
    try {
        param_array_php params;
        params.id = account.id;
        params.sessionId = account.sessionId;
        text = client->NimbrelService_downloadUrlBrevio(params, ProgramId, QDate::currentDate().year(),
                                                        Beta ? 1 : 0, 0);
    } catch (...) {
        // The session is closed all the same; the first error is the one to report.
        try {
            client->NimbrelService_logout(account);
        } catch (...) {
        }
        // The error of downloadUrlBrevio is rethrown, and any error from the logout is swallowed.
        throw;
    }
    // On success a failing logout raises, and the download answer is lost.
    client->NimbrelService_logout(account);

    IStringListPtr list = TIStringList::Create();
    for (const QString &line : UpdateInfoLines(text))
        list->Add(line);
    return list;
}

} // namespace velmora
