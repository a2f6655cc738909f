// A small SOAP 1.1 RPC/encoded client over HTTP(S): the envelope the cloud's
// SoapServer expects, one synchronous POST, and the reading of the result.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

namespace velmora {

// One parameter (or record member) of a call.
struct TSoapValue {
    QString Name;
    QString Type;              // "int", "string", or a record type of the types namespace
    QString Text;              // simple values
    QList<TSoapValue> Members; // records

    static TSoapValue Int(const QString &Name, qint64 Value);
    static TSoapValue String(const QString &Name, const QString &Value);
    static TSoapValue Record(const QString &Name, const QString &Type, QList<TSoapValue> Members);
    bool IsRecord() const { return Type != "int" && Type != "string"; }
};

// The "return" of a response: its text, or its members when it is a record.
struct TSoapResult {
    QString Text;
    QMap<QString, QString> Members;
};

// The request body: operation element in OperationNamespace, parameters in
// order with their xsi:type; record types carry the prefix NS2 bound to TypesNamespace.
QByteArray BuildSoapEnvelope(const QString &Operation, const QString &OperationNamespace,
                             const QString &TypesNamespace, const QList<TSoapValue> &Params);

// Reads an HTTP answer. A SOAP fault raises its faultstring; any other status
// outside 2xx raises "Błąd HTTP <status> (<reason>)" with the server's text;
// a body that is not a SOAP response raises "Niepoprawna odpowiedź SOAP: ...".
TSoapResult ReadSoapResponse(int HttpStatus, const QString &HttpReason, const QByteArray &Body);

struct THttpAnswer {
    int Status = 0;
    QString Reason;
    QByteArray Body;
};

// One POST with a local event loop, ended after CloudTimeout() ms. https only
// with TLS 1.2 or newer and a verified peer; CaFile adds trusted CAs (PEM).
// Raises ECloudError on a time-out or when no HTTP answer arrived.
THttpAnswer PostSoapRequest(const QUrl &Url, const QByteArray &SoapAction, const QByteArray &Body,
                            const QString &CaFile);

class TSoapClient {
public:
    // SoapAction holds "%operationName%", replaced by each operation's name.
    TSoapClient(QUrl Endpoint, QString SoapAction, QString OperationNamespace,
                QString TypesNamespace, QString CaFile);

    TSoapResult Invoke(const QString &Operation, const QList<TSoapValue> &Params) const;

    QString SoapActionFor(const QString &Operation) const;
    const QString &TypesNamespace() const { return FTypesNamespace; }

private:
    QUrl FEndpoint;
    QString FSoapAction;
    QString FOperationNamespace;
    QString FTypesNamespace;
    QString FCaFile;
};

} // namespace velmora
