#pragma once
// A sale document from the cloud (an export of the tables "dk_faktury", the
// header, and "dk_faktury_pr", the positions) printed through the facade as a
// fiscal receipt or a fiscal invoice. Shared by the window and qmctl.

#include "engine/SaleDocument.h"
#include "fiscal/Fiscalizer.h"

#include <QDate>
#include <QString>
#include <functional>
#include <optional>

namespace velmora {

struct TReceiptOptions {
    bool AutoDisconnect = false;   // make sure of the printer first, disconnect afterwards
    bool Barcode = false;          // print the document number as a bar code
    bool PrintSymbol = false;      // "symbol - name" as the product name
};

// How printing a document ended.
enum class TPrintOutcome {
    Failed,               // not printed: Error says why
    Printed,              // printed, number read, nothing went wrong
    PrintedWithWarning,   // printed (the printer accepted the fiscal close), but
                          // reading the number, the footer or the drawer failed
    Unknown               // the close was sent, its confirmation lost, and the
                          // printer's counter could not be read: the cloud hears
                          // "not printed", the journal keeps the intent open so
                          // the next hand-out settles it by the counter first
};

struct TReceiptResult {
    bool Printed = false; // the printer closed the document (also with a warning)
    bool Unknown = false; // not known whether it printed (then Error says why)
    QString DocumentID;   // header id, as far as the document was read
    QString Number;       // the printer's number of the printed document; empty when it gave none
    QString PrinterMsg;   // printer's number + "/" + today's short date, or "-100"
                          // when the printer gave no number (then Warning says so)
    QString Error;        // text of the first error (only when not printed, or unknown)
    QString Warning;      // what failed after the fiscal close, when something did

    TPrintOutcome Outcome() const
    {
        if (Unknown)
            return TPrintOutcome::Unknown;
        if (!Printed)
            return TPrintOutcome::Failed;
        return Warning.isEmpty() ? TPrintOutcome::Printed : TPrintOutcome::PrintedWithWarning;
    }
};

class TReceiptDocument {
public:
    using TLogProc = std::function<void(const QString &Text)>;
    using TPrinterProc = std::function<void()>;

    // EnsurePrinter connects (or re-connects) the printer the way the caller
    // does it; DisconnectPrinter disconnects it. Both default to the facade's
    // own Connect / Disconnect.
    TReceiptDocument(TvlFiscalizer &Fiscalizer, const TReceiptOptions &Options, TLogProc Log = {},
                     TPrinterProc EnsurePrinter = {}, TPrinterProc DisconnectPrinter = {});

    // Prints a document read by ReadSaleDocument. What only the connected
    // printer shows (DocumentCheck.h) is checked before anything reaches it;
    // a document that fails is refused with the reason in Error.
    TReceiptResult Print(const TSaleDocument &Document);
    // The document's text, read first: a document that cannot be read is
    // refused the same way, its id in the result as far as it was read.
    TReceiptResult Print(const QString &XML);
    // A document file's bytes, read in the encoding its declaration names.
    TReceiptResult PrintBytes(const QByteArray &Bytes);

    // Called the moment the printer has accepted the fiscal close (before the
    // drawer opens), with the result as far as it is known then: Printed is
    // true, PrinterMsg set. The place to record the document as printed.
    using TPrintedProc = std::function<void(const TReceiptResult &Result)>;
    void SetOnPrinted(TPrintedProc Value) { FOnPrinted = std::move(Value); }

    // Called once the printer is connected and the document checked, right
    // before it begins on the printer, with its kind. Throwing stops the
    // document with that error, nothing sent (EOutcomeUnknown: its outcome
    // stays unknown). Returning a number says the
    // printer printed this document before (a print that was cut off):
    // the result is then printed with that number, and nothing is sent.
    using TBeginProc = std::function<std::optional<QString>(bool Invoice)>;
    void SetOnBeginning(TBeginProc Value) { FOnBeginning = std::move(Value); }

    // The built-in one-grosz test receipt.
    static QString TestDocument();

private:
    TReceiptResult PrintRead(const TSaleDocument &Document);
    void NotifyPrinted(const TReceiptResult &Result);

    TvlFiscalizer &FSL;
    TReceiptOptions FOptions;
    TLogProc FLog;
    TPrinterProc FEnsurePrinter;
    TPrinterProc FDisconnectPrinter;
    TPrintedProc FOnPrinted;
    TBeginProc FOnBeginning;
};

} // namespace velmora
