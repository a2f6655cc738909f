// A sale document from the cloud, printed through the real receipt document
// and the real facade onto a printer that records what it is asked to print.
// Besides crashes, it stops on an amount that is not a finite number when it
// reaches the printer: a document must be refused before that.
#include "FuzzSupport.h"

#include "engine/PrintedJournal.h"
#include "engine/ReceiptDocument.h"
#include "fiscal/Fiscalizer.h"

#include <cmath>

using namespace velmora;

namespace {

class TRecordingPrinter : public TvlFiscalPrinter {
public:
    bool Connect() override { return fOpen = true; }
    void Disconnect() override { fOpen = false; }
    bool IsConnected() override { return fOpen; }
    QString ReadVersion() override { return fVersion = QStringLiteral("REC 1.0"); }
    bool IsInTransaction() override { return fProducts.Count() > 0; }
    void CancelReceipt() override { ClearDocument(); }
    void CancelInvoice() override { ClearDocument(); }
    void Barcode(const QString &) override {}
    void OpenDrawer() override {}

    void AddProduct(const QString &Name, double Qty, const QString &QtyUnit, double PTU, double Price,
                    double Value, const QString &Desc, const QString &PLU, double Charge, bool Storno) override
    {
        Amounts({Qty, PTU, Price, Value, Charge});
        TvlFiscalPrinter::AddProduct(Name, Qty, QtyUnit, PTU, Price, Value, Desc, PLU, Charge, Storno);
    }
    using TvlFiscalPrinter::AddProduct;
    void AddPayment(TPaymentMethod Method, const QString &Name, double Value, double Rate) override
    {
        Amounts({Value, Rate});
        TvlFiscalPrinter::AddPayment(Method, Name, Value, Rate);
    }
    QString CloseReceipt(const QString &, double Charge) override { return Close(Charge); }
    QString CloseInvoice(const QString &, double Charge) override { return Close(Charge); }

private:
    static void Amounts(std::initializer_list<double> Values)
    {
        for (double v : Values)
            if (!std::isfinite(v))
                fuzz::Fail("amount sent to the printer", QString::number(v));
    }
    QString Close(double Charge)
    {
        Amounts({Charge, DocumentTotal(), PaymentsTotal(), CashTotal(), ChangeTotal()});
        ClearDocument();
        return QStringLiteral("17");
    }
    bool fOpen = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    static TvlFiscalizer *facade = [] {
        RegisterPrinterClass(fpThermal, [] { return std::make_unique<TRecordingPrinter>(); });
        auto *f = new TvlFiscalizer;
        f->SetProtocol(fpThermal);
        f->SetPort(QStringLiteral("COM1"));
        return f;
    }();
    if (Size > 64 * 1024)
        return -1;
    // The first byte picks the options, as the window's settings would.
    TReceiptOptions options;
    if (Size > 0) {
        options.Barcode = Data[0] & 1;
        options.PrintSymbol = Data[0] & 2;
        options.AutoDisconnect = Data[0] & 4;
        ++Data;
        --Size;
    }
    const QString xml = QString::fromUtf8(fuzz::Bytes(Data, Size));
    TReceiptDocument document(*facade, options);
    const TReceiptResult result = document.Print(xml);
    if (result.Printed && !result.Error.isEmpty())
        fuzz::Fail("printed with an error", result.Error);
    // The journal of printed documents reads the id the same way: a print
    // it could not match to its record would be printed again.
    if (ReceiptDocumentID(xml) != result.DocumentID)
        fuzz::Fail("journal id differs from the printed id", ReceiptDocumentID(xml) + " / " + result.DocumentID);
    return 0;
}
