#pragma once
// TPrintOnce: the only road to a fiscal close. Every document the engine
// prints — the cloud's, the local API's, the one-grosz test receipt — goes
// through Print, which keeps the journal of printed documents
// (PrintedJournal.h) in step with the printer:
//   1. a document the journal has printed is not printed again: its result
//      is the recorded one;
//   2. right before a document begins, its intent goes to disk with the
//      printer's last number of its kind — also for a document without an id
//      (the test receipt), so that no print moves the counter unseen;
//   3. an intent left open (the program stopped, or the close went
//      unconfirmed) is settled by that number before the document prints
//      again: the counter moved since → printed then, not printed again;
//   4. the moment the printer accepted the close, the document is recorded
//      printed, before the drawer and the feedback; a failure closes the
//      intent; an unknown outcome leaves it open for the next hand-out.
//
// Threads: made and used on the engine thread.

#include "engine/EngineOutput.h"
#include "engine/PrintedJournal.h"
#include "engine/ReceiptDocument.h"
#include "engine/SaleDocument.h"

#include <QString>

namespace velmora {

class TPrinterSession;

class TPrintOnce {
public:
    TPrintOnce(TPrinterSession &Session, TEngineOutput &Output, QString JournalPath);

    QString JournalPath() const { return FJournalPath; }

    // What the journal knows of the document now.
    TJournalEntry Known(const QString &Client, const QString &DocumentID) const;

    // Prints the document at most once by its id for Client ("the part of
    // the key before -", or the API's client), Source on its journal
    // records (empty: the cloud). Keyed false: a document whose id means
    // nothing (the test receipt) — printed every time, only its intent
    // recorded, under no id.
    TReceiptResult Print(const QString &XML, const QString &Client, const QString &Source,
                         const TReceiptOptions &Options, bool Keyed = true);
    // The same for a document read already (ReadSaleDocument).
    TReceiptResult Print(const TSaleRead &Read, const QString &Client, const QString &Source,
                         const TReceiptOptions &Options, bool Keyed = true);

    // Whether the last Print found the document printed by an earlier,
    // unsettled attempt (its counter moved): this one printed nothing.
    bool SettledAsPrinted() const { return FSettledAsPrinted; }

    // The kind of the document begun last: "receipt", "invoice", empty when
    // none began since the last Take.
    QString TakeKind();

private:
    TReceiptResult PrintDocument(const TSaleDocument &Document, const TReceiptOptions &Options,
                                 TReceiptDocument::TPrintedProc OnPrinted, TReceiptDocument::TBeginProc OnBeginning);

    TPrinterSession &FSession;
    TEngineOutput &FOutput;
    const QString FJournalPath;
    QString FKind;
    bool FSettledAsPrinted = false;
};

} // namespace velmora
