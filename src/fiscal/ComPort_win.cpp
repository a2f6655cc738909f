#include "fiscal/ComPort.h"

#include <vector>
#include <windows.h>

namespace velmora {

// Every MS-DOS device name of the system (COM1, LPT1, drives and others), in
// the order the system gives them; the facade keeps those holding "com".
void TvlComPort::EnumDevices(QStringList &List)
{
    std::vector<wchar_t> buffer(65536);
    const DWORD n = QueryDosDeviceW(nullptr, buffer.data(), DWORD(buffer.size()));
    for (DWORD i = 0; i < n;) {
        const QString name = QString::fromWCharArray(buffer.data() + i);
        if (!name.isEmpty())
            List.append(name);
        i += DWORD(name.size()) + 1;
        if (name.isEmpty())
            break;
    }
}

} // namespace velmora
