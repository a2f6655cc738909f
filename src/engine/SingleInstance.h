#pragma once
// One Quillmark per user. The first one holds a lock file for its whole run
// (UI thread, before the window exists). A second one starts no window and
// touches neither the printer nor the cloud: it hands its start argument
// "\print" to the running one as the IPC command "/print" and ends.

#include <QLockFile>
#include <QString>
#include <QStringList>

namespace velmora {

class TSingleInstance {
public:
    TSingleInstance();

    // True when this process is the user's only Quillmark; keep the object
    // alive for the whole run. A lock left by a program that died is taken over.
    bool Acquire();

    // For a second Quillmark: when Arguments are exactly "\print" (any
    // letter case), "/print" goes to the running one's server, waiting for
    // it to listen for up to TimeoutMs. False when that did not reach it.
    static bool HandOver(const QStringList &Arguments, const QString &ServerName, int TimeoutMs = 5000);

private:
    QLockFile FLock;
};

} // namespace velmora
