/*
 * Reads the cloud settings from the build configuration on each call, checks the service address,
 * hides configured values in error texts and keeps the process-wide call time-out. Every
 * ECloudError built from a message passes through HideCloudSecrets, which reads the settings
 * again.
 */
#include "CloudConfig.h"

#include "support/BuildConfig.h"

#include <QHostAddress>
#include <QList>
#include <QUrl>
#include <algorithm>
#include <atomic>

namespace velmora {

namespace {
// Atomic, so the time-out can be set and read from different threads without a lock.
std::atomic<int> gCloudTimeout{30000};
}

ECloudError::ECloudError(const QString &Message) : ECloudError(HideCloudSecrets(Message), 0) {}

// The tagged constructor takes text that is already hidden, so delegating to it keeps
// HideCloudSecrets to one pass.
ECloudError::ECloudError(const QString &Hidden, int) : std::runtime_error(Hidden.toStdString()), FMessage(Hidden) {}

TCloudSettings TCloudSettings::Read()
{
    TCloudSettings s;
    s.Domain = BuildConfigValue("domain");
    s.Endpoint = BuildConfigValue("endpoint");
    s.Secret = BuildConfigValue("secret");
    s.ServiceUser = BuildConfigValue("serviceuser");
    s.ServicePassword = BuildConfigValue("servicepassword");
    s.CaFile = BuildConfigValue("cafile");
    return s;
}

QString TCloudSettings::EndpointUrl(const QString &HostPrefix) const
{
    if (!Endpoint.isEmpty()) {
        CheckEndpoint(QUrl(Endpoint.trimmed()));
        return Endpoint;
    }
    return "https://" + Host(HostPrefix) + ":443/NimbrelAPI.php";
}

void CheckEndpoint(const QUrl &Url)
{
    if (!Url.isValid() || Url.host().isEmpty())
        throw ECloudError("Niepoprawny adres usługi chmury ('endpoint' w config.ini)");
    const QString scheme = Url.scheme().toLower();
    if (scheme == "https")
        return;
    if (scheme == "http") {
        const QString host = Url.host().toLower();
        if (host == "localhost" || host == "localhost." || QHostAddress(host).isLoopback())
            return;
    }
    // No address in the text: an endpoint never appears in messages.
    throw ECloudError("Adres usługi chmury ('endpoint' w config.ini) musi zaczynać się od https:// – "
                      "połączenie bez szyfrowania jest dozwolone tylko z tym komputerem "
                      "(127.0.0.1, ::1, localhost)");
}

const QString &TCloudSettings::Required(const QString &Value, const char *Key)
{
    // Only whitespace counts as missing, but the value is returned untrimmed.
    if (Value.trimmed().isEmpty())
        throw ECloudError(QString("Brak ustawienia '%1' w config.ini").arg(QLatin1String(Key)));
    return Value;
}

QString HideCloudSecrets(const QString &Text)
{
    const TCloudSettings s = TCloudSettings::Read();
    QList<QString> values{s.Secret, s.ServicePassword, s.ServiceUser, s.Endpoint,
                          QUrl(s.Endpoint).host(), s.CaFile, s.Domain};
    // Longer values first, so a domain inside the endpoint does not split it.
    std::sort(values.begin(), values.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString out = Text;
    for (const QString &v : values)
        if (v.size() >= 3)
            out.replace(v, "***", Qt::CaseInsensitive);
    return out;
}

int CloudTimeout() { return gCloudTimeout.load(); }

// Zero or a negative value restores the 30000 ms default.
void SetCloudTimeout(int Milliseconds) { gCloudTimeout.store(Milliseconds > 0 ? Milliseconds : 30000); }

} // namespace velmora
