#include "fiscal/ComPort.h"

#include <QCollator>
#include <QDir>
#include <algorithm>

namespace velmora {

// No MS-DOS device names here: the serial device files, in natural order.
void TvlComPort::EnumDevices(QStringList &List)
{
    QCollator natural;
    natural.setNumericMode(true);
    const QDir dev(QStringLiteral("/dev"));
    for (const char *pattern : {"ttyS*", "ttyUSB*", "ttyACM*", "ttyAMA*", "rfcomm*"}) {
        QStringList names = dev.entryList({QLatin1String(pattern)}, QDir::System | QDir::Files);
        std::sort(names.begin(), names.end(), natural);
        for (const QString &name : names)
            List.append(dev.filePath(name));
    }
}

} // namespace velmora
