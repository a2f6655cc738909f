/*
 * Builds and parses the one-line JSON request of the local IPC protocol, and derives the per-user
 * server name. Encoding writes the object by hand and escapes each string with Qt's own JSON
 * writer. Decoding uses Qt's parser and accepts a line with or without its ending.
 */
#include "IpcMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace velmora {

namespace {

// A JSON string literal as Qt's writer escapes it.
QByteArray JsonString(const QString &text)
{
    // A one-element array lets Qt do the escaping. For example, the text a"b becomes ["a\"b"], and
    // cutting off the first and last byte leaves "a\"b" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);   // strip the [ ]
}

} // namespace

QString UserIpcServerName()
{
#ifdef Q_OS_WIN
    return QString::fromLatin1(kIpcServerName);
#else
    // Appending the effective user id gives each account a name of its own.
    return QString::fromLatin1(kIpcServerName) + QLatin1Char('-') + QString::number(::geteuid());
#endif
}

QByteArray EncodeIpcRequest(const QString &id, const QString &command)
{
    // Written by hand so that the members keep this order on the wire.
    return "{\"id\":" + JsonString(id) + ",\"Command\":" + JsonString(command) + "}\n";
}

std::optional<std::pair<QString, QString>> DecodeIpcRequest(const QByteArray &line)
{
    QByteArray body = line;
    // The "\n" is stripped first and then a "\r", so lines ending in "\r\n" parse too.
    if (body.endsWith('\n'))
        body.chop(1);
    if (body.endsWith('\r'))
        body.chop(1);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue command = o.value(QStringLiteral("Command"));
    const QJsonValue id = o.value(QStringLiteral("id"));
    // A present id that is not a string, such as a number, rejects the whole request.
    if (!command.isString() || !(id.isString() || id.isUndefined()))
        return std::nullopt;
    // An absent id converts to an empty string.
    return std::make_pair(id.toString(), command.toString());
}

} // namespace velmora
