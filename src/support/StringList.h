// Name/value string lists and the ordered list used for document lines.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmora {

// A value-type list of lines with names. An entry added as 'a=b' has the
// name 'a', the stored line 'a=b' and the value 'b'. Names and lines compare
// ASCII case-insensitively. Copies are independent values.
struct TStringListRecord {
    bool FHasNames = false;   // cleared by Create and Clear; nothing sets it
    QStringList FNames;       // name part per entry (empty when none)
    QStringList FValues;      // stored line per entry

    void Create(const QString &Source = {}) { Q_UNUSED(Source); Clear(); }
    void Clear();
    int Add(const QString &line);
    void Delete(int index);
    int IndexOfName(const QString &name) const;
    int IndexOfValue(const QString &value) const;
    int IndexOf(const QString &value) const;
    int Count() const { return int(FValues.size()); }

    // Out-of-range indexes read as empty and are ignored on write.
    QString Lines(int i) const;
    void SetLines(int i, const QString &line);
    QString Names(int i) const;
    // At most 999 characters after the first '=' of the named entry's line
    // (the whole line when it has no '='); empty when no entry has that name.
    QString Values(const QString &name) const;
    // Replaces the line of the entry found by IndexOf(name), or appends an
    // entry named name whose line is value (no '=' is inserted).
    void SetValues(const QString &name, const QString &value);
};

// A reference-counted name=value string list; names compare case-insensitively
// (Unicode case folding, so Polish capitals match small letters).
class IStringList {
public:
    virtual ~IStringList() = default;
    virtual int Count() const = 0;
    virtual QString GetItems(int index) const = 0;
    virtual QString GetName(int index) const = 0;
    virtual QString GetValues(const QString &name) const = 0;
    virtual QString Text() const = 0;                 // lines each ended by CR LF
    virtual void SetItems(int index, const QString &value) = 0;
    virtual void SetValues(const QString &name, const QString &value) = 0; // empty value removes
    virtual void SetText(const QString &value) = 0;    // lines are the parts between ';'
    virtual int Add(const QString &line) = 0;
    virtual void Clear() = 0;
    virtual void Delete(int index) = 0;
    virtual int IndexOf(const QString &value) const = 0;

    QString Items(int index) const { return GetItems(index); }
    QString Names(int index) const { return GetName(index); }
    QString Values(const QString &name) const { return GetValues(name); }
};
using IStringListPtr = std::shared_ptr<IStringList>;

class TIStringList : public IStringList {
public:
    static IStringListPtr Create();

    int Count() const override;
    QString GetItems(int index) const override;
    QString GetName(int index) const override;
    QString GetValues(const QString &name) const override;
    QString Text() const override;
    void SetItems(int index, const QString &value) override;
    void SetValues(const QString &name, const QString &value) override;
    void SetText(const QString &value) override;
    int Add(const QString &line) override;
    void Clear() override;
    void Delete(int index) override;
    int IndexOf(const QString &value) const override;
    int IndexOfName(const QString &name) const;

private:
    QStringList FList;
};

// The ordered list of document records (products, payments, containers).
template <typename T>
class TAssocList {
public:
    int Add(const T &item) { FItems.push_back(item); return int(FItems.size()) - 1; }
    int Add(T &&item) { FItems.push_back(std::move(item)); return int(FItems.size()) - 1; }
    void Delete(int index)
    {
        if (index < 0 || index >= Count())
            throw std::out_of_range("TAssocList::Delete: index out of range");
        FItems.erase(FItems.begin() + index);
    }
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    T &operator[](int index) { return FItems.at(size_t(index)); }
    const T &operator[](int index) const { return FItems.at(size_t(index)); }
    T &First() { return FItems.front(); }
    T &Last() { return FItems.back(); }
    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<T> FItems;
};

} // namespace velmora
