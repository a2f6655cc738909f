/*
 * Shows the rows of TPrintHistory to Qt views as a six-column table, with a sort and filter proxy
 * in front of it. The model keeps FCount, the number of rows the views have been told about.
 * Follow pulls new records from FHistory and turns the change into a model reset, dataChanged
 * notices or a row insertion, so that FCount catches up. data serves the cell text, tooltips, row
 * colours, a warning icon and two custom roles. The proxy sorts by SortRole and filters by
 * AttentionRole and by the display text of every column.
 */
#include "window/HistoryModel.h"

#include "engine/PrintedJournal.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QStyle>

namespace velmora {

THistoryModel::THistoryModel(const QString &JournalPath, QObject *Parent)
    : QAbstractTableModel(Parent), FHistory(JournalPath)
{
    // FCount starts at 0, so this first Follow announces every row already in the journal, either
    // by a reset or by one insertion.
    Follow();
}

void THistoryModel::Follow()
{
    const TPrintHistory::TChange change = FHistory.Follow();
    const int count = int(FHistory.Rows().size());
    // A reset makes the views re-read everything, so FCount may shrink here and the per-row
    // notices below are not needed.
    if (change.Reset) {
        beginResetModel();
        FCount = count;
        endResetModel();
        return;
    }
    // Only rows the views already know get dataChanged; changed rows at or past FCount are covered
    // by the insertion that follows.
    for (int row : change.Changed)
        if (row < FCount)
            emit dataChanged(index(row, 0), index(row, colCount - 1));
    // New rows are appended at the end: with FCount 10 and count 13, rows 10 to 12 are inserted.
    // FCount changes between begin and end so that rowCount already reports 13 when endInsertRows
    // notifies the views.
    if (count > FCount) {
        beginInsertRows({}, FCount, count - 1);
        FCount = count;
        endInsertRows();
    }
}

int THistoryModel::rowCount(const QModelIndex &Parent) const
{
    // A flat table: only the invisible root has rows.
    return Parent.isValid() ? 0 : FCount;
}

int THistoryModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : colCount;
}

QString THistoryModel::Cell(const THistoryRow &Row, int Column) const
{
    switch (Column) {
    case colTime:
        return Row.At.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    case colDocument: {
        QString id = Row.DocumentID.isEmpty() ? QStringLiteral("(bez numeru)") : Row.DocumentID;
        // Records that came through the API are marked in the cell, which also makes them findable
        // by the text filter.
        if (Row.Source == QLatin1String(kJournalSourceApi))
            id += QStringLiteral(" (API)");
        return id;
    }
    case colKind:
        if (Row.Kind == QLatin1String("invoice"))
            return QStringLiteral("Faktura");
        // Any kind other than invoice or receipt shows an empty cell.
        return Row.Kind == QLatin1String("receipt") ? QStringLiteral("Paragon") : QString();
    case colNumber:
        return Row.Number;
    case colOutcome:
        return HistoryStateText(Row.State);
    case colText:
        return Row.Text;
    }
    return {};
}

QString THistoryModel::RowText(int Row) const
{
    // An out-of-range row gives an empty string instead of indexing Rows.
    if (Row < 0 || Row >= FCount)
        return {};
    QStringList cells;
    for (int c = 0; c < colCount; ++c)
        cells << Cell(FHistory.Rows()[Row], c);
    return cells.join(QLatin1Char('\t'));
}

QVariant THistoryModel::data(const QModelIndex &Index, int Role) const
{
    // Rows past FCount may already exist in FHistory, but the views have not been told of them
    // yet, so they get nothing.
    if (!Index.isValid() || Index.row() >= FCount)
        return {};
    const THistoryRow &row = FHistory.Rows()[Index.row()];
    switch (Role) {
    case Qt::DisplayRole:
        return Cell(row, Index.column());
    case Qt::ToolTipRole:
        if (Index.column() == colText && !row.Text.isEmpty())
            return row.Text;
        if (Index.column() == colOutcome && row.NeedsAttention())
            return HistoryStateHint(row.State);
        if (Index.column() == colTime)
            return row.At.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        return {};
    case AttentionRole:
        return row.NeedsAttention();
    case SortRole:
        // Seconds times 100000 plus the row index keeps rows from the same second in journal
        // order: a row at second 1,700,000,000 with index 7 sorts as 170,000,000,000,007. Under
        // the descending sort the later row of that second comes first.
        return row.At.toSecsSinceEpoch() * 100000 + Index.row();
    case Qt::BackgroundRole:
        // Failed is checked first, so a failed row is red rather than the amber used for the other
        // rows that need attention.
        if (row.State == THistoryRow::Failed)
            return QBrush(QColor(0xF8, 0xC8, 0xC8));
        if (row.NeedsAttention())
            return QBrush(QColor(0xFF, 0xE0, 0xA0));
        return {};
    case Qt::DecorationRole:
        // The style is only used under a QApplication; under a plain QCoreApplication no icon is
        // returned.
        if (Index.column() == colOutcome && row.NeedsAttention() && qobject_cast<QApplication *>(QCoreApplication::instance()))
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        return {};
    }
    return {};
}

QVariant THistoryModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(Section, Orientation, Role);
    // Indexed by TColumn; the array size colCount keeps the names in step with the enum.
    static const char *const names[colCount] = {"Czas", "Dokument", "Rodzaj", "Numer", "Wynik", "Uwagi"};
    return Section >= 0 && Section < colCount ? QString::fromUtf8(names[Section]) : QString();
}

THistoryFilter::THistoryFilter(QObject *Parent) : QSortFilterProxyModel(Parent)
{
    // Descending by SortRole puts the newest row at proxy row 0. Dynamic sorting keeps the order
    // and the filter current as Follow inserts or changes rows.
    setSortRole(THistoryModel::SortRole);
    setDynamicSortFilter(true);
    sort(0, Qt::DescendingOrder);
}

void THistoryFilter::SetText(const QString &Text)
{
    // Trimming means text made only of spaces clears the filter.
    FText = Text.trimmed();
    invalidateFilter();
}

void THistoryFilter::SetAttentionOnly(bool On)
{
    FAttentionOnly = On;
    invalidateFilter();
}

bool THistoryFilter::filterAcceptsRow(int SourceRow, const QModelIndex &SourceParent) const
{
    const QAbstractItemModel *model = sourceModel();
    // AttentionRole depends only on the row, so column 0 serves for the whole row.
    if (FAttentionOnly && !model->index(SourceRow, 0, SourceParent).data(THistoryModel::AttentionRole).toBool())
        return false;
    if (FText.isEmpty())
        return true;
    // Compares the display text of each column without regard to case, so "api" matches the "
    // (API)" suffix of the document cell.
    for (int c = 0; c < model->columnCount(SourceParent); ++c)
        if (model->index(SourceRow, c, SourceParent).data().toString().contains(FText, Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace velmora
