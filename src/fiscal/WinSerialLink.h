// The serial link on Windows: the COM port through the system's own calls,
// with blocking reads bounded by COMMTIMEOUTS on the link's own thread. No
// event thread and no wait for comm events (which a port that has no modem
// lines may never signal): the same settings as TvlComPort, the same faults
// as every link.
// Thread: the one that runs the printer's commands, like every TPrinterLink.
#pragma once

#include "fiscal/PrinterLink.h"

#include <QString>
#include <memory>

namespace velmora {

// Device: "COM3", or a name already in the form "\\.\COM12".
std::unique_ptr<TPrinterLink> MakeWinSerialLink(const QString &Device);

// "COM12" -> "\\.\COM12": the only form that opens COM10 and above.
QString WinDevicePath(const QString &Device);

} // namespace velmora
