// TvlEmarPrinter: an Emar printer speaks Thermal with a shorter check value
// (hex without a leading zero); everything else is TvlThermalPrinter's.
#pragma once

#include "drivers/ThermalPrinter.h"

namespace velmora {

class TvlEmarPrinter : public TvlThermalPrinter {
public:
    QByteArray Checksum(const QByteArray &Data) override;
};

} // namespace velmora
