/*
 * Builds the rows of the print-history tab from the printed-documents journal and holds the one
 * rule for what a journal record does to a document's state. Follow tails the file from FOffset
 * and detects a replaced file by re-reading FLastLine at its old place. It parses each complete
 * line with ScanJournalLine and hands the records to Apply. Apply finds or opens the row through
 * RowFor and writes in what HistoryStep decides. The returned TChange tells the model either to
 * reset or which rows changed and how many were appended.
 */
#include "engine/PrintHistory.h"

#include "engine/PrintedJournal.h"

#include <QFile>
#include <QSet>

namespace velmora {

QByteArrayView PrinterNumberBytes(QByteArrayView PrinterMsg)
{
    // Only the text before the first '/' counts, trimmed; a message without a slash is taken
    // whole. For example, "57/14.12.2026" gives "57".
    const qsizetype slash = PrinterMsg.indexOf('/');
    const QByteArrayView number = (slash < 0 ? PrinterMsg : PrinterMsg.first(slash)).trimmed();
    // The result is a view into PrinterMsg, so it is valid only while the caller's bytes live.
    // "-100" gives a null view.
    return number == "-100" ? QByteArrayView() : number;
}

QString PrinterNumberOf(const QString &PrinterMsg)
{
    // The temporary UTF-8 array lives until the end of the full expression, so fromUtf8 copies the
    // bytes before they are freed.
    return QString::fromUtf8(PrinterNumberBytes(PrinterMsg.toUtf8()));
}

THistoryStep HistoryStep(THistoryRow::TState Current, const TJournalLine &Record)
{
    // Applies stays false on every early return, which tells Apply to leave the row untouched.
    THistoryStep s;
    // As when a print is decided: once printed, a document stays printed.
    const bool printed = Current == THistoryRow::Printed || Current == THistoryRow::PrintedWithWarning;
    switch (Record.Kind) {
    case TJournalKind::Intent:
        // A new intent for a document already printed is ignored, so a reprint attempt cannot make
        // it look unfinished.
        if (printed)
            return s;
        s.State = THistoryRow::Unsettled;
        // An intent engages Number and Text with empty views, which clears both on the row. Kind
        // comes from the record's Invoice flag.
        s.Kind = Record.Invoice ? QByteArrayView("invoice") : QByteArrayView("receipt");
        s.Number = QByteArrayView();
        s.Text = QByteArrayView();
        break;
    case TJournalKind::Printed:
        // A Printed record keeps PrintedWithWarning rather than downgrading it to Printed, and
        // takes the number from the printer message.
        s.State = printed ? Current : THistoryRow::Printed;
        s.Number = PrinterNumberBytes(Record.PrinterMsg);
        break;
    case TJournalKind::Failed:
        if (printed)
            return s;
        s.State = THistoryRow::Failed;
        break;
    case TJournalKind::Outcome:
        // A warning outcome always sets PrintedWithWarning, even over Printed. A printed outcome
        // keeps an existing warning. Any other outcome for a printed document is ignored. The
        // failed value gives Failed, and every other value, recognised or not, gives Unknown.
        if (Record.Outcome == kOutcomeWarning)
            s.State = THistoryRow::PrintedWithWarning;
        else if (Record.Outcome == kOutcomePrinted)
            s.State = printed ? Current : THistoryRow::Printed;
        else if (printed)
            return s;
        else if (Record.Outcome == kOutcomeFailed)
            s.State = THistoryRow::Failed;
        else
            s.State = THistoryRow::Unknown;
        // Kind and Number change only when the record carries them, so an outcome without a number
        // keeps the one a Printed record set.
        if (!Record.DocumentKind.isEmpty())
            s.Kind = Record.DocumentKind;
        if (!Record.Number.isEmpty())
            s.Number = Record.Number;
        // A printed document reported again keeps what was said of it.
        if (!printed || !Record.Text.isEmpty())
            s.Text = Record.Text;
        break;
    }
    // This line is reached only through the breaks above, that is, whenever the record changes the
    // row.
    s.Applies = true;
    return s;
}

TPrintHistory::TPrintHistory(QString Path) : FPath(std::move(Path)) {}

void TPrintHistory::Clear()
{
    // With both offsets at zero, the next Follow reads the file from the start, or from its last
    // kShownBytes.
    FStart = 0;
    FOffset = 0;
    FLastLine.clear();
    FRows.clear();
    FByDocument.clear();
    FOpenWithoutId.clear();
}

TPrintHistory::TChange TPrintHistory::Follow()
{
    TChange change;
    QFile f(FPath);
    if (!f.open(QIODevice::ReadOnly)) {
        // A missing or unreadable file resets the rows only if something had been read before.
        // Otherwise the change stays empty.
        if (FOffset > 0 || !FRows.isEmpty()) {
            Clear();
            change.Reset = true;
        }
        return change;
    }
    // A file cut down (replaced as a whole) no longer holds what was read
    // where it was read: then everything is read anew. So is the shown part
    // once it has grown to twice its size.
    const qint64 size = f.size();
    // The file counts as replaced in two cases: it is shorter than what was read, or more than 2 ×
    // kShownBytes (2 MiB) has been followed since FStart. The second case drops old rows by
    // reading the shown part anew.
    bool replaced = size < FOffset || FOffset - FStart > 2 * kShownBytes;
    if (!replaced && !FLastLine.isEmpty()) {
        // The bytes just before FOffset are compared with the last line read. If they differ, the
        // file was replaced by one of equal or larger size.
        f.seek(FOffset - FLastLine.size());
        replaced = f.read(FLastLine.size()) != FLastLine;
    }
    if (replaced) {
        Clear();
        change.Reset = true;
    }
    // On a first read of a large file, reading starts one byte before the last kShownBytes and the
    // rest of that line is skipped. If that byte is '\n', readLine consumes only it, and rows
    // start exactly at size − kShownBytes.
    if (FOffset == 0 && size > kShownBytes) {
        // The shown part begins with the first whole line in it.
        f.seek(size - kShownBytes - 1);
        f.readLine();
        FStart = FOffset = f.pos();
    }
    f.seek(FOffset);
    const QByteArray fresh = f.readAll();
    // end is one past the last newline. If fresh holds no newline, end is 0, FOffset stays put,
    // and the partial line is read again next time.
    const qsizetype end = fresh.lastIndexOf('\n') + 1;   // a line not yet ended waits
    if (end == 0)
        return change;
    const QByteArray whole = fresh.left(end);
    FOffset += end;
    // This takes the last line with its '\n'. When whole holds a single line, lastIndexOf returns
    // −1 and the whole block is taken. A lone "\n" leaves FLastLine empty, which skips the
    // replacement check next time.
    FLastLine = end >= 2 ? whole.mid(whole.lastIndexOf('\n', end - 2) + 1) : QByteArray();
    const int before = int(FRows.size());
    std::string scratch;
    // Each line is trimmed before parsing. A line that ScanJournalLine does not accept is skipped,
    // and scratch is reused across lines.
    for (qsizetype from = 0; from < end;) {
        const qsizetype to = whole.indexOf('\n', from);
        TJournalLine record;
        if (ScanJournalLine(QByteArrayView(whole).sliced(from, to - from).trimmed(), record, scratch))
            Apply(record, change);
        from = to + 1;
    }
    // After a reset, Added and Changed carry nothing, because the model must rebuild from Rows().
    if (!change.Reset) {
        change.Added = int(FRows.size()) - before;
        // Rows added now are reported as added, not also as changed.
        QList<int> changed;
        QSet<int> seen;
        // Indices at or past before are new rows, counted in Added. Older ones are kept once each,
        // in the order they first changed.
        for (int row : std::as_const(change.Changed))
            if (row < before && !seen.contains(row)) {
                seen.insert(row);
                changed << row;
            }
        change.Changed = changed;
    } else {
        change.Changed.clear();
    }
    return change;
}

// The row of the document a record is about. A document without an id has
// no key: its intent opens a row of its own, which its outcome then closes.
int TPrintHistory::RowFor(const TJournalLine &Record, bool New)
{
    const QString client = QString::fromUtf8(Record.Client);
    const auto add = [this, &Record, &client] {
        THistoryRow row;
        row.Client = client;
        row.DocumentID = QString::fromUtf8(Record.DocumentID);
        FRows << row;
        return int(FRows.size()) - 1;
    };
    if (Record.DocumentID.isEmpty()) {
        // An intent without an id always opens a new row and becomes the client's open row. insert
        // overwrites any earlier open row, which then stays as its last record left it.
        if (New) {
            const int row = add();
            FOpenWithoutId.insert(client, row);
            return row;
        }
        // Any other record without an id closes the client's open row and takes it out of the map.
        // If no row is open, it gets a fresh row of its own.
        const auto open = FOpenWithoutId.find(client);
        if (open == FOpenWithoutId.end())
            return add();
        const int row = open.value();
        FOpenWithoutId.erase(open);
        return row;
    }
    // Documents with an id share one row per client and id, whatever the record's kind.
    const QString key = client + QLatin1Char('\n') + QString::fromUtf8(Record.DocumentID);
    const auto found = FByDocument.constFind(key);
    if (found != FByDocument.constEnd())
        return found.value();
    const int row = add();
    FByDocument.insert(key, row);
    return row;
}

void TPrintHistory::Apply(const TJournalLine &Record, TChange &Change)
{
    // Only an intent may open a new id-less row.
    const int index = RowFor(Record, Record.Kind == TJournalKind::Intent);
    THistoryRow &row = FRows[index];
    // The step is computed from the row's current state, so the order of records matters.
    const THistoryStep step = HistoryStep(row.State, Record);
    if (!step.Applies)
        return;
    row.State = step.State;
    // An engaged optional is written even when empty, which is how an intent clears Number and
    // Text.
    if (step.Kind)
        row.Kind = QString::fromUtf8(*step.Kind);
    if (step.Number)
        row.Number = QString::fromUtf8(*step.Number);
    if (step.Text)
        row.Text = QString::fromUtf8(*step.Text);
    // The time is updated only when the record's time converts to non-zero seconds.
    if (const qint64 at = JournalLocalSeconds(Record.At))
        row.At = JournalDateTime(at);
    // An empty Source in a record leaves the row's earlier Source in place.
    if (!Record.Source.isEmpty())
        row.Source = QString::fromUtf8(Record.Source);
    // A row is noted once per applying record, so it may appear more than once here. Follow
    // removes the duplicates.
    Change.Changed << index;
}

QString HistoryStateText(THistoryRow::TState State)
{
    switch (State) {
    case THistoryRow::Printed:
        return QStringLiteral("Wydrukowany");
    case THistoryRow::PrintedWithWarning:
        return QStringLiteral("Wydrukowany, z ostrzeżeniem");
    case THistoryRow::Failed:
        return QStringLiteral("Niewydrukowany");
    case THistoryRow::Unknown:
        return QStringLiteral("Wynik nieznany");
    case THistoryRow::Unsettled:
        break;
    }
    // Unsettled, and any value outside the enum, reads "Przerwany".
    return QStringLiteral("Przerwany");
}

// What an outcome that needs attention means and what to do.
QString HistoryStateHint(THistoryRow::TState State)
{
    switch (State) {
    case THistoryRow::Failed:
        return QStringLiteral("Dokument nie został wydrukowany; chmura o tym wie i może przekazać go ponownie.");
    case THistoryRow::Unknown:
        return QStringLiteral("Nie wiadomo, czy dokument został wydrukowany: sprawdź ostatni wydruk na drukarce. "
                              "Przy ponownym przekazaniu program najpierw sprawdzi licznik drukarki.");
    case THistoryRow::Unsettled:
        return QStringLiteral("Wydruk przerwany, gdy program został zatrzymany. Przy ponownym przekazaniu program "
                              "sprawdzi licznik drukarki, zanim wydrukuje dokument.");
    case THistoryRow::Printed:
    case THistoryRow::PrintedWithWarning:
        break;
    }
    // Printed states need no hint, so they return an empty string.
    return {};
}

} // namespace velmora
