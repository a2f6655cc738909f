/*
 * Windows variants of the access advice: a serial port never gets any, and a configuration file
 * gets a Polish message only when it exists but cannot be opened for reading.
 */
#include "engine/AccessAdvice.h"

#include <QFile>
#include <QFileInfo>

namespace velmora {

// COM ports have no groups to join.
QString SerialPortAdvice(const QString &)
{
    return {};
}

QString ConfigFileAdvice(const QString &Path)
{
    if (Path.isEmpty() || !QFileInfo::exists(Path))
        return {};
    QFile f(Path);
    if (f.open(QIODevice::ReadOnly))
        return {};
    return QStringLiteral("Nie można odczytać pliku %1 (%2), a bez niego program nie połączy się z chmurą. "
                          "Administrator musi nadać temu kontu prawo odczytu tego pliku.")
        .arg(Path, f.errorString());
}

} // namespace velmora
