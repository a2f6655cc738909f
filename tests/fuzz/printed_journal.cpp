// "printed.jsonl" as the program finds it in its folder (torn by a crash,
// edited by hand, grown past its limit): looked up, added to and cut down by
// the real journal, and read by the window's history. Besides crashes:
// records just added are found again, and the history follows them.
#include "FuzzSupport.h"

#include "engine/PrintHistory.h"
#include "engine/PrintedJournal.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size > 256 * 1024)
        return -1;
    const QString path = fuzz::ScratchDir() + QLatin1Char('/') + QLatin1String(kPrintedJournalFile);
    if (!fuzz::WriteFile(path, fuzz::Bytes(Data, Size)))
        fuzz::Fail("scratch file", path);
    TPrintHistory history(path);
    history.Follow();
    TPrintedJournal journal(path);
    journal.PrinterMsg(QStringLiteral("abc"), QStringLiteral("1"));
    journal.Find(QStringLiteral("abc"), QStringLiteral("7"));
    // An intent just recorded is an interrupted print; a failure closes it.
    if (!journal.AddIntent(QStringLiteral("abc"), QStringLiteral("7"), Size % 2, QStringLiteral("16")))
        fuzz::Fail("intent not added", journal.ErrorString());
    const TJournalEntry begun = journal.Find(QStringLiteral("abc"), QStringLiteral("7"));
    if (begun.State != TJournalEntry::Printed &&
        (begun.State != TJournalEntry::Interrupted || begun.LastNumber != QStringLiteral("16") || begun.NumberAfter))
        fuzz::Fail("intent just added not found", begun.LastNumber);
    if (!journal.AddFailed(QStringLiteral("abc"), QStringLiteral("7")))
        fuzz::Fail("failure not added", journal.ErrorString());
    if (!journal.Add(QStringLiteral("abc"), QStringLiteral("42"), QStringLiteral("17/13.12.2026")))
        fuzz::Fail("record not added", journal.ErrorString());
    const auto found = journal.PrinterMsg(QStringLiteral("abc"), QStringLiteral("42"));
    if (found != QStringLiteral("17/13.12.2026"))
        fuzz::Fail("record just added not found", found.value_or(QStringLiteral("(none)")));
    history.Follow();
    for (const THistoryRow &row : history.Rows())
        if (row.Client == QStringLiteral("abc") && row.DocumentID == QStringLiteral("42") &&
            (row.State == THistoryRow::Printed || row.State == THistoryRow::PrintedWithWarning) &&
            row.Number == QStringLiteral("17"))
            return 0;
    fuzz::Fail("history did not follow the record just added", QString());
    return 0;
}
