// Where the cloud is and how the program signs in: values of the build read
// from config.ini (never compiled in, never logged), the error type of the
// cloud client and the time-out of one cloud call.
#pragma once

#include <QString>
#include <QUrl>
#include <stdexcept>

namespace velmora {

// Every failure of a cloud call: transport, TLS, HTTP, SOAP fault, bad reply,
// missing configuration. The text never holds a configured secret, password,
// domain or endpoint.
class ECloudError : public std::runtime_error {
public:
    explicit ECloudError(const QString &Message);
    QString Message() const { return FMessage; }

private:
    ECloudError(const QString &Hidden, int);
    QString FMessage;
};

// config.ini keys:
//   domain           the cloud's domain; the service is on its "api" host
//   endpoint         optional full URL of the service replacing the one built from domain;
//                    https, or plain http to a loopback address only (a test cloud on this computer)
//   secret           the signing secret of the JSON requests
//   serviceuser      service account of the update check
//   servicepassword  its password
//   cafile           optional PEM file with extra CA certificates for the endpoint
struct TCloudSettings {
    QString Domain;
    QString Endpoint;
    QString Secret;
    QString ServiceUser;
    QString ServicePassword;
    QString CaFile;

    static TCloudSettings Read();

    // "api" for the only host the program uses.
    QString Host(const QString &HostPrefix) const { return HostPrefix + "." + Domain; }
    // Endpoint when set, else "https://" + host + ":443/NimbrelAPI.php".
    // Raises before anything is sent when Endpoint is no https address and
    // no plain http address of this computer (see CheckEndpoint).
    QString EndpointUrl(const QString &HostPrefix) const;
    // Value itself; raises "Brak ustawienia '<Key>' w config.ini" when it is empty.
    static const QString &Required(const QString &Value, const char *Key);
};

// Whether Url may carry the key and the buyers' data: https to any host, plain
// http only to a loopback host (127.0.0.0/8, ::1, "localhost"), where nothing
// leaves the computer. Raises ECloudError with the reason otherwise:
//   https://api.nimbrel.pl/x, http://127.0.0.1:8080/x, http://[::1]/x  -> accepted
//   http://api.nimbrel.pl/x, http://10.0.0.5/x, ftp://host/x           -> raised
void CheckEndpoint(const QUrl &Url);

// Replaces every configured confidential value found in Text by "***".
QString HideCloudSecrets(const QString &Text);

// Longest wait for one cloud call, in milliseconds (30000 unless changed).
int CloudTimeout();
void SetCloudTimeout(int Milliseconds);

} // namespace velmora
