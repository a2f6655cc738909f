// Thermal (and Emar) replies through the driver's real exchange: the first
// byte picks the operation (its high bit the Emar driver), the rest are the
// printer's replies, one for each write of the driver (separated by
// fuzz::kReplySeparator), read by ReadUntil until the reply frame is
// complete or the link gives up. A receipt's or invoice's close waits the
// driver's fixed 300 ms before it asks for the number: those inputs are slow.
#include "FuzzSupport.h"
#include "DriverOperations.h"
#include "LoopbackPrinter.h"
#include "SeedRecorder.h"

#include "drivers/EmarPrinter.h"
#include "drivers/ThermalPrinter.h"

using namespace velmora;

namespace {

template <class Driver>
class TFuzzPrinter : public fuzz::TLoopbackPrinter<Driver> {
public:
    void Run(int Op)
    {
        if (fuzz::IsDocumentOperation(Op))
            this->ReadTaxRates();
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

using TThermal = TFuzzPrinter<TvlThermalPrinter>;
using TEmar = TFuzzPrinter<TvlEmarPrinter>;

QStringList OperationNames()
{
    QStringList names;
    for (const char *op : fuzz::kCommonOperationNames)
        names << QString::fromLatin1(op);
    names << QStringLiteral("ReadTaxRates") << QStringLiteral("ReadErrorCode") << QStringLiteral("#v")
          << QStringLiteral("Report");
    return names;
}

// Thermal's operations, then Emar's: each must be reached.
QStringList BothDrivers()
{
    QStringList names;
    for (const QString &op : OperationNames())
        names << QStringLiteral("Thermal ") + op;
    for (const QString &op : OperationNames())
        names << QStringLiteral("Emar ") + op;
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    fuzz::DeclareOperations(BothDrivers());
    if (Size < 1 || Size > 8192)
        return -1;
    const bool emar = Data[0] & 0x80;
    const int op = (Data[0] & 0x7F) % TThermal::Operations;
    const QByteArray replies = fuzz::Bytes(Data + 1, Size - 1);
    if (emar ? fuzz::FeedReplies<TEmar>(op, replies) : fuzz::FeedReplies<TThermal>(op, replies))
        fuzz::Completed(op + (emar ? TThermal::Operations : 0));
    return 0;
}

// PrinterPort: "THERMAL,EMAR", a qmsim of each protocol.
extern "C" int QmFuzzRecordSeeds(const char *PrinterPort, const char *Dir)
{
    fuzz::Start();
    const QStringList ports = QString::fromLocal8Bit(PrinterPort).split(QLatin1Char(','));
    if (ports.size() != 2)
        fuzz::Fail("--record-seeds", QStringLiteral("THERMAL_HOST:PORT,EMAR_HOST:PORT"));
    const QString dir = QString::fromLocal8Bit(Dir);
    const int thermal = fuzz::RecordSeeds<TThermal>(ports[0], dir, OperationNames(), [](int op) { return op; });
    const int emar = fuzz::RecordSeeds<TEmar>(ports[1], dir, OperationNames(), [](int op) { return op | 0x80; });
    return thermal | emar;
}
