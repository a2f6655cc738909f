// Novitus XML replies through the driver's real exchange: the first byte picks
// the operation, the rest are the printer's replies, one for each write of
// the driver (separated by fuzz::kReplySeparator), each read by ReadUntil
// until it is whole (NovitusXMLReplyComplete) and parsed as XML, or the link
// gives up.
#include "FuzzSupport.h"
#include "DriverOperations.h"
#include "LoopbackPrinter.h"
#include "SeedRecorder.h"

#include "drivers/NovitusXMLPrinter.h"
#include "drivers/NovitusXMLWire.h"

using namespace velmora;

namespace {

class TFuzzPrinter : public fuzz::TLoopbackPrinter<TvlNovitusXMLPrinter> {
public:
    static constexpr int Operations = fuzz::kCommonOperations + 4;
    void Run(int Op)
    {
        if (fuzz::IsDocumentOperation(Op))
            ReadTaxRates();
        if (Op < fuzz::kCommonOperations)
            return fuzz::RunCommonOperation(*this, Op);
        switch (Op - fuzz::kCommonOperations) {
        case 0: ReadTaxRates(); break;
        case 1: RequestStatus(); break;
        case 2: SendCommand(NovitusXMLErrorQuery, true); break;
        default: ReadCheckoutInfo(QStringLiteral("nr")); break;
        }
    }
};

QStringList OperationNames()
{
    QStringList names;
    for (const char *op : fuzz::kCommonOperationNames)
        names << QString::fromLatin1(op);
    for (const char *op : {"ReadTaxRates", "RequestStatus", "error query", "ReadCheckoutInfo"})
        names << QString::fromLatin1(op);
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    fuzz::DeclareOperations(OperationNames());
    if (Size < 1 || Size > 8192)
        return -1;
    const int op = Data[0] % TFuzzPrinter::Operations;
    if (fuzz::FeedReplies<TFuzzPrinter>(op, fuzz::Bytes(Data + 1, Size - 1)))
        fuzz::Completed(op);
    return 0;
}

extern "C" int QmFuzzRecordSeeds(const char *PrinterPort, const char *Dir)
{
    fuzz::Start();
    return fuzz::RecordSeeds<TFuzzPrinter>(QString::fromLocal8Bit(PrinterPort), QString::fromLocal8Bit(Dir),
                                           OperationNames(), [](int op) { return op; });
}
