// What the Farex printer maker's library hands back (through our stand-in,
// configured by the input after its first byte) read by the real Farex
// driver: connecting, then the operation the first byte picks.
#include "FuzzSupport.h"
#include "DriverOperations.h"
#include "MakerLibrary.h"

#include "drivers/FarexPrinter.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size < 1 || Size > 16 * 1024)
        return -1;
    fuzz::RunOnMakerLibrary<TvlFarexPrinter>(QStringLiteral("fprnuser"), fuzz::Bytes(Data + 1, Size - 1),
                                              Data[0] % fuzz::kCommonOperations, fuzz::RunCommonOperation);
    return 0;
}
