// Posnet replies through the driver's real exchange: the first byte picks the
// operation, the rest is what the printer sends back, read by ReadUntil until
// the reply is whole (PosnetReplyComplete) or the link gives up.
#include "FuzzSupport.h"
#include "DriverOperations.h"
#include "LoopbackPrinter.h"

#include "drivers/PosnetPrinter.h"

using namespace velmora;

namespace {

class TFuzzPrinter : public fuzz::TLoopbackPrinter<TvlPosnetPrinter> {
public:
    static constexpr int Operations = fuzz::kCommonOperations + 3;
    void Run(int Op)
    {
        if (Op < fuzz::kCommonOperations)
            return fuzz::RunCommonOperation(*this, Op);
        switch (Op - fuzz::kCommonOperations) {
        case 0: ReadTaxRates(); break;
        case 1: SendCommand(QStringLiteral("sid"), true); break;
        default: Report(rkShift); break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size < 1 || Size > 8192)
        return -1;
    fuzz::FeedReply<TFuzzPrinter>(Data[0], fuzz::Bytes(Data + 1, Size - 1));
    return 0;
}
