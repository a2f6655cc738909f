#include "engine/PrintHistory.h"

#include "engine/PrintedJournal.h"

#include <QFile>
#include <QSet>

namespace velmora {

QString PrinterNumberOf(const QString &PrinterMsg)
{
    const QString number = PrinterMsg.section(QLatin1Char('/'), 0, 0).trimmed();
    return number == QLatin1String("-100") ? QString() : number;
}

TPrintHistory::TPrintHistory(QString Path) : FPath(std::move(Path)) {}

void TPrintHistory::Clear()
{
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
        if (FOffset > 0 || !FRows.isEmpty()) {
            Clear();
            change.Reset = true;
        }
        return change;
    }
    // A file cut down (replaced as a whole) no longer holds what was read
    // where it was read: then everything is read anew.
    bool replaced = f.size() < FOffset;
    if (!replaced && !FLastLine.isEmpty()) {
        f.seek(FOffset - FLastLine.size());
        replaced = f.read(FLastLine.size()) != FLastLine;
    }
    if (replaced) {
        Clear();
        change.Reset = true;
    }
    f.seek(FOffset);
    const QByteArray fresh = f.readAll();
    const qsizetype end = fresh.lastIndexOf('\n') + 1;   // a line not yet ended waits
    if (end == 0)
        return change;
    const QByteArray whole = fresh.left(end);
    FOffset += end;
    FLastLine = end >= 2 ? whole.mid(whole.lastIndexOf('\n', end - 2) + 1) : QByteArray();
    const int before = int(FRows.size());
    for (const QByteArray &line : whole.split('\n'))
        if (const auto record = ParseJournalLine(line.trimmed()))
            Apply(*record, change);
    if (!change.Reset) {
        change.Added = int(FRows.size()) - before;
        // Rows added now are reported as added, not also as changed.
        QList<int> changed;
        QSet<int> seen;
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
int TPrintHistory::RowFor(const TJournalRecord &Record, bool New)
{
    const auto add = [this, &Record] {
        THistoryRow row;
        row.Client = Record.Client;
        row.DocumentID = Record.DocumentID;
        FRows << row;
        return int(FRows.size()) - 1;
    };
    if (Record.DocumentID.isEmpty()) {
        if (New) {
            const int row = add();
            FOpenWithoutId.insert(Record.Client, row);
            return row;
        }
        const auto open = FOpenWithoutId.find(Record.Client);
        if (open == FOpenWithoutId.end())
            return add();
        const int row = open.value();
        FOpenWithoutId.erase(open);
        return row;
    }
    const QString key = Record.Client + QLatin1Char('\n') + Record.DocumentID;
    const auto found = FByDocument.constFind(key);
    if (found != FByDocument.constEnd())
        return found.value();
    const int row = add();
    FByDocument.insert(key, row);
    return row;
}

void TPrintHistory::Apply(const TJournalRecord &Record, TChange &Change)
{
    const int index = RowFor(Record, Record.Kind == TJournalRecord::jrIntent);
    THistoryRow &row = FRows[index];
    // As when a print is decided: once printed, a document stays printed.
    const bool printed = row.State == THistoryRow::Printed || row.State == THistoryRow::PrintedWithWarning;
    switch (Record.Kind) {
    case TJournalRecord::jrIntent:
        if (printed)
            return;
        row.State = THistoryRow::Unsettled;
        row.Kind = Record.Invoice ? QStringLiteral("invoice") : QStringLiteral("receipt");
        row.Number.clear();
        row.Text.clear();
        break;
    case TJournalRecord::jrPrinted:
        if (!printed)
            row.State = THistoryRow::Printed;
        row.Number = PrinterNumberOf(Record.PrinterMsg);
        break;
    case TJournalRecord::jrFailed:
        if (printed)
            return;
        row.State = THistoryRow::Failed;
        break;
    case TJournalRecord::jrOutcome:
        if (Record.Outcome == QLatin1String(kOutcomeWarning))
            row.State = THistoryRow::PrintedWithWarning;
        else if (Record.Outcome == QLatin1String(kOutcomePrinted))
            row.State = printed ? row.State : THistoryRow::Printed;
        else if (printed)
            return;
        else if (Record.Outcome == QLatin1String(kOutcomeFailed))
            row.State = THistoryRow::Failed;
        else
            row.State = THistoryRow::Unknown;
        if (!Record.DocumentKind.isEmpty())
            row.Kind = Record.DocumentKind;
        if (!Record.Number.isEmpty())
            row.Number = Record.Number;
        // A printed document reported again keeps what was said of it.
        if (!printed || !Record.Text.isEmpty())
            row.Text = Record.Text;
        break;
    }
    if (Record.At.isValid())
        row.At = Record.At;
    if (!Record.Source.isEmpty())
        row.Source = Record.Source;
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
    return {};
}

} // namespace velmora
