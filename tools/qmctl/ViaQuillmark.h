#pragma once
// qmctl --via-quillmark: the command goes to a running Quillmark's local
// print API instead of the printer's port, so that scripts work while the
// window holds the printer, and a sale document goes through Quillmark's
// queue, checks and journal (one print per document id).
//
// Where: --api URL, else http://127.0.0.1:<apiport> with apiport from the
// settings.ini beside the token (48765 when none). The token: --token-file
// FILE, else "api-token" in qmctl's own folder (Quillmark's folder when it
// can write there), else in the user's data folder.
//
// Blocks until Quillmark has answered (a print: until its outcome, asking
// again while it waits in the queue).

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace velmora {

struct TViaRequest {
    QString Command;       // version, daily-report, drawer, cash, pay-in, pay-out, print
    double Amount = 0;     // pay-in, pay-out
    QByteArray Document;   // print: the file's bytes, sent as they are
    QString Api;           // empty: found as said above
    QString TokenFile;     // empty: found as said above
};

struct TViaResult {
    enum TKind { Success, Failure, Usage, Unreachable, Refused, BadDocument, Unknown };
    TKind Kind = Failure;
    QString Error;
    QString Line;          // the result as a line of text
    QJsonValue Value;      // the result for --json
    QString Warning;       // printed, but: ...
};

// The commands that can go through Quillmark.
bool ViaQuillmarkCommand(const QString &Command);

TViaResult RunViaQuillmark(const TViaRequest &Request);

} // namespace velmora
