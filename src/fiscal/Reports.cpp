/*
 * Implements appending and bounds-checked access for the totalizer list, and keeps a daily
 * report's totalizer list always allocated.
 */
#include "fiscal/Reports.h"

namespace velmora {

TTotalizer *TTotalizers::Add()
{
    FItems.push_back(std::make_unique<TTotalizer>());
    return FItems.back().get();
}

TTotalizer *TTotalizers::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        return nullptr;
    return FItems[size_t(Index)].get();
}

void TTotalizers::SetItem(int Index, const TTotalizer &Value)
{
    // Writes through the item Items found, so pointers handed out earlier see the new values; an
    // index out of range does nothing.
    if (TTotalizer *item = Items(Index))
        *item = Value;
}

TFiscalDailyReport::TFiscalDailyReport()
    : FTotalizers(std::make_unique<TTotalizers>())
{
}

TFiscalDailyReport::~TFiscalDailyReport() = default;

void TFiscalDailyReport::SetTotalizers(std::unique_ptr<TTotalizers> v)
{
    // A null argument is replaced by a fresh empty list, so Totalizers() can dereference
    // FTotalizers without a check.
    FTotalizers = v ? std::move(v) : std::make_unique<TTotalizers>();
}

} // namespace velmora
