// What the Elzab printer maker's library hands back (through our stand-in,
// configured by the input after its first byte) read by the real Elzab
// driver: connecting, then the operation the first byte picks.
#include "FuzzSupport.h"
#include "DriverOperations.h"
#include "MakerLibrary.h"

#include "drivers/ElzabPrinter.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size < 1 || Size > 16 * 1024)
        return -1;
    fuzz::RunOnMakerLibrary<TvlElzabPrinter>(QStringLiteral("elzabdr"), fuzz::Bytes(Data + 1, Size - 1),
                                              Data[0] % fuzz::kCommonOperations, fuzz::RunCommonOperation);
    return 0;
}
