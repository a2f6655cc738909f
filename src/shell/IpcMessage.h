#pragma once
// The request qmhub hands to Quillmark over local IPC.
//
// Wire format (one request per connection, on a QLocalSocket / named pipe):
//   client -> server: one line of UTF-8 JSON, an object with two string
//                     members, then "\n":
//                       {"id":"<send time as text>","Command":"<argument>"}\n
//   server -> client: an empty line "\n" (the reply carries no values), then
//                     the server closes the connection.
// JSON escapes every control character, so the request never holds a raw "\n"
// before its end.

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

namespace velmora {

// The name every Quillmark's server starts from.
inline constexpr char kIpcServerName[] = "{86E327D2-43BD-4AB6-810F-392F76C4B8C2}";

// The name of the calling user's server, the one qmhub and Quillmark use. On
// Linux (any Unix) kIpcServerName + "-" + the user id: the socket lives in
// the temporary folder, which several accounts may share, and each account
// runs a Quillmark of its own. On Windows kIpcServerName.
//   uid 1000 -> "{86E327D2-43BD-4AB6-810F-392F76C4B8C2}-1000"
QString UserIpcServerName();

// Longest request a server reads before it gives up on the connection.
inline constexpr int kIpcMaxRequestSize = 64 * 1024;

// The request line, "\n" included.
QByteArray EncodeIpcRequest(const QString &id, const QString &command);

// {id, command} from one request line (the trailing "\n" is optional); none
// when the bytes are not such an object or "Command" is missing or not a
// string. A missing "id" reads as empty.
std::optional<std::pair<QString, QString>> DecodeIpcRequest(const QByteArray &line);

// The reply line.
inline QByteArray IpcReply() { return QByteArrayLiteral("\n"); }

} // namespace velmora
