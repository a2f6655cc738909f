#include "engine/SingleInstance.h"

#include "shell/ForwardCommand.h"
#include "shell/UserLock.h"

namespace velmora {

TSingleInstance::TSingleInstance() : FLock(UserLockPath(QStringLiteral("Quillmark")))
{
    // Held as long as the program runs: only a dead owner makes it stale.
    FLock.setStaleLockTime(0);
}

bool TSingleInstance::Acquire()
{
    return FLock.isLocked() || FLock.tryLock(0);
}

bool TSingleInstance::HandOver(const QStringList &Arguments, const QString &ServerName, int TimeoutMs)
{
    if (!(Arguments.size() == 1 && Arguments.first().compare(QLatin1String("\\print"), Qt::CaseInsensitive) == 0))
        return true;
    try {
        ForwardCommand(QStringLiteral("/print"), TimeoutMs, ServerName);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace velmora
