// Thermal (and Emar) replies through the driver's real exchange: the first
// byte picks the operation (its high bit the Emar driver), the rest is
// what the printer sends back, read by ReadUntil until the reply frame is
// complete or the link gives up.
#include "FuzzSupport.h"
#include "DriverOperations.h"
#include "LoopbackPrinter.h"

#include "drivers/EmarPrinter.h"
#include "drivers/ThermalPrinter.h"

using namespace velmora;

namespace {

template <class Driver>
class TFuzzPrinter : public fuzz::TLoopbackPrinter<Driver> {
public:
    void Run(int Op)
    {
        // A receipt or invoice ends with the driver's fixed 300 ms pause for
        // the printer: too slow to fuzz. GetReceiptID reads the same reply.
        if (Op == 7 || Op == 8)
            Op = 2;
        if (Op < fuzz::kCommonOperations)
            return fuzz::RunCommonOperation(*this, Op);
        switch (Op - fuzz::kCommonOperations) {
        case 0: this->ReadTaxRates(); break;
        case 1: this->ReadErrorCode(); break;
        case 2: this->SendCommand(QStringLiteral("#v"), true); break;
        default: this->Report(rkShift); break;
        }
    }
    static constexpr int Operations = fuzz::kCommonOperations + 4;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size < 1 || Size > 8192)
        return -1;
    const QByteArray reply = fuzz::Bytes(Data + 1, Size - 1);
    if (Data[0] & 0x80)
        fuzz::FeedReply<TFuzzPrinter<TvlEmarPrinter>>(Data[0] & 0x7F, reply);
    else
        fuzz::FeedReply<TFuzzPrinter<TvlThermalPrinter>>(Data[0], reply);
    return 0;
}
