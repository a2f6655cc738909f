#pragma once
// A sale document from the cloud (an export of the tables "dk_faktury", the
// header, and "dk_faktury_pr", the positions) printed through the facade as a
// fiscal receipt or a fiscal invoice. Shared by the window and qmctl.

#include "fiscal/Fiscalizer.h"

#include <QDate>
#include <QString>
#include <functional>

namespace velmora {

struct TReceiptOptions {
    bool AutoDisconnect = false;   // make sure of the printer first, disconnect afterwards
    bool Barcode = false;          // print the document number as a bar code
    bool PrintSymbol = false;      // "symbol - name" as the product name
};

struct TReceiptResult {
    bool Printed = false;
    QString DocumentID;   // header id, as far as the document was read
    QString PrinterMsg;   // printer's number + "/" + today's short date, or "-100"
    QString Error;        // text of the first error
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

    // Checks the document (DocumentCheck.h) before anything reaches the
    // printer; a document that fails is refused with the reason in Error.
    TReceiptResult Print(const QString &XML);
    // A document file's bytes, read in the encoding its declaration names.
    TReceiptResult PrintBytes(const QByteArray &Bytes);

    // The built-in one-grosz test receipt.
    static QString TestDocument();

private:
    TvlFiscalizer &FSL;
    TReceiptOptions FOptions;
    TLogProc FLog;
    TPrinterProc FEnsurePrinter;
    TPrinterProc FDisconnectPrinter;
};

// A date text as the cloud may send it: ISO (2021-09-21, with or without a
// time) or one of the system's date formats. Throws EConvertError
// "'<text>' is not a valid date" for anything else.
TDateTime ParseDocumentDate(const QString &Text);

} // namespace velmora
