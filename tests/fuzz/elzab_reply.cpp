// What the Elzab printer maker's library hands back (through our stand-in,
// configured by the input after its first byte) read by the real Elzab
// driver: connecting, then the operation the first byte picks.
#include "FuzzSupport.h"
#include "DriverOperations.h"
#include "MakerLibrary.h"

#include "drivers/ElzabPrinter.h"

using namespace velmora;

namespace {

QStringList OperationNames()
{
    return fuzz::CommonOperationNames();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    fuzz::DeclareOperations(OperationNames());
    if (Size < 1 || Size > 16 * 1024)
        return -1;
    const int op = Data[0] % fuzz::kCommonOperations;
    if (fuzz::RunOnMakerLibrary<TvlElzabPrinter>(QStringLiteral("elzabdr"), fuzz::Bytes(Data + 1, Size - 1), op,
                                         fuzz::RunCommonOperation))
        fuzz::Completed(op);
    return 0;
}

// The stand-in is the printer: PrinterPort is not used.
extern "C" int QmFuzzRecordSeeds(const char *, const char *Dir)
{
    fuzz::Start();
    return fuzz::RecordMakerLibrarySeeds<TvlElzabPrinter>(QStringLiteral("elzabdr"), QString::fromLocal8Bit(Dir),
                                                          OperationNames());
}
