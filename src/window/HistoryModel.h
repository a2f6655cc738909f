#pragma once
// The "Wydruki" tab's table: the history of printed documents (PrintHistory.h)
// as a Qt model, and the filter in front of it that shows the newest first.
// Both live on the UI thread; Follow() reads what the journal gained.

#include "engine/PrintHistory.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

namespace velmora {

class THistoryModel : public QAbstractTableModel {
public:
    enum TColumn { colTime, colDocument, colKind, colNumber, colOutcome, colText, colCount };
    // True for a row that needs attention (failed, unknown, unsettled).
    static constexpr int AttentionRole = Qt::UserRole + 1;
    // Orders the rows: the time of the row's latest record, then its place.
    static constexpr int SortRole = Qt::UserRole + 2;

    explicit THistoryModel(const QString &JournalPath, QObject *Parent = nullptr);

    // Reads the records the journal gained since the last call.
    void Follow();
    // The row's cells, tab-separated, as copied for the user.
    QString RowText(int Row) const;
    const THistoryRow &Row(int Index) const { return FHistory.Rows()[Index]; }

    int rowCount(const QModelIndex &Parent = {}) const override;
    int columnCount(const QModelIndex &Parent = {}) const override;
    QVariant data(const QModelIndex &Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
    QString Cell(const THistoryRow &Row, int Column) const;

    TPrintHistory FHistory;
    int FCount = 0;   // rows the views know of
};

// Newest first; a text filter (any cell, any letter case) and, on demand,
// only the rows that need attention.
class THistoryFilter : public QSortFilterProxyModel {
public:
    explicit THistoryFilter(QObject *Parent = nullptr);
    void SetText(const QString &Text);
    void SetAttentionOnly(bool On);

protected:
    bool filterAcceptsRow(int SourceRow, const QModelIndex &SourceParent) const override;

private:
    QString FText;
    bool FAttentionOnly = false;
};

} // namespace velmora
