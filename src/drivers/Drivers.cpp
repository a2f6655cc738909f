// The one place that knows every driver family: programs call
// RegisterAllDrivers() once before the facade connects.
#include "drivers/ElzabPrinter.h"
#include "drivers/FarexPrinter.h"
#include "drivers/NovitusXMLPrinter.h"
#include "drivers/PosnetPrinter.h"
#include "drivers/ThermalPrinter.h"
#include "fiscal/Fiscalizer.h"

namespace velmora {

void RegisterAllDrivers()
{
    RegisterThermalPrinters();   // Thermal and Emar
    RegisterPosnetPrinter();
    RegisterNovitusXMLPrinter();
    RegisterElzabPrinter();
    RegisterFarexPrinter();
}

} // namespace velmora
