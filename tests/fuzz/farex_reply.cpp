// What the Farex printer maker's library hands back (through our stand-in,
// configured by the input after its first byte) read by the real Farex
// driver: connecting, then the operation the first byte picks.
#include "FuzzSupport.h"
#include "DriverOperations.h"
#include "MakerLibrary.h"

#include "drivers/FarexPrinter.h"

using namespace velmora;

namespace {

// Farex keeps no daily report record and prints no invoices: those
// operations are refused by design.
QStringList OperationNames()
{
    QStringList names = fuzz::CommonOperationNames();
    names[5] = names[8] = names[14] = QString();
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    fuzz::DeclareOperations(OperationNames());
    if (Size < 1 || Size > 16 * 1024)
        return -1;
    const int op = Data[0] % fuzz::kCommonOperations;
    if (fuzz::RunOnMakerLibrary<TvlFarexPrinter>(QStringLiteral("fprnuser"), fuzz::Bytes(Data + 1, Size - 1), op,
                                         fuzz::RunCommonOperation))
        fuzz::Completed(op);
    return 0;
}

// The stand-in is the printer: PrinterPort is not used.
extern "C" int QmFuzzRecordSeeds(const char *, const char *Dir)
{
    fuzz::Start();
    return fuzz::RecordMakerLibrarySeeds<TvlFarexPrinter>(QStringLiteral("fprnuser"), QString::fromLocal8Bit(Dir),
                                                          OperationNames());
}
