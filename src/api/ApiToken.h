#pragma once
// The bearer token of the local print API. Made at the first start from the
// system's random source (32 bytes, base64url: 43 characters) and kept in
// the user's data folder as "api-token", readable by its owner only (0600 on
// Unix); every later start reads the same token. The window shows it so that
// it can be copied into the program that prints through the API.
//
// A plain function without state; it blocks on the file system only.

#include <QByteArray>
#include <QString>

namespace velmora {

struct TApiToken {
    QByteArray Token;   // empty when it could be neither read nor made (see Error)
    QString Error;      // Polish, for the log
    QString Note;       // something worth a log line: made now, permissions tightened
};

// The token in Dir (the data folder, with or without a trailing '/'),
// made when missing or unreadable as a token.
TApiToken LoadApiToken(const QString &Dir);

// Whether Text has the form of a token this program makes.
bool ApiTokenWellFormed(const QByteArray &Text);

} // namespace velmora
