/*
 * Implements two name=value lists. TStringListRecord keeps FNames and FValues as parallel lists
 * that must stay the same length, compares with the ASCII-only TextEquals and ignores bad indexes.
 * TIStringList stores only whole lines, derives each name and value by splitting at the first '=',
 * compares with Qt's case-insensitive compare, and throws std::out_of_range through checkIndex on
 * a bad index.
 */
#include "support/StringList.h"
#include "support/Text.h"

#include <stdexcept>

namespace velmora {

// ---- TStringListRecord ----------------------------------------------------

void TStringListRecord::Clear()
{
    FHasNames = false;
    FNames.clear();
    FValues.clear();
}

// The name is the text before the first '=', or empty when there is none: 'a=b=c' is named 'a' and
// its line is stored whole.
int TStringListRecord::Add(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    FNames.append(eq >= 0 ? line.left(eq) : QString());
    FValues.append(line);
    return Count() - 1;
}

// Both lists lose the same index so names stay aligned with lines.
void TStringListRecord::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    FNames.removeAt(index);
    FValues.removeAt(index);
}

// Entries added without '=' have an empty name, so an empty name finds the first of them.
int TStringListRecord::IndexOfName(const QString &name) const
{
    for (int i = 0; i < Count(); ++i)
        if (TextEquals(FNames.at(i), name))
            return i;
    return -1;
}

int TStringListRecord::IndexOfValue(const QString &value) const
{
    for (int i = 0; i < Count(); ++i)
        if (TextEquals(FValues.at(i), value))
            return i;
    return -1;
}

// The key depends on each entry: an unnamed entry compares its whole line; a named one compares
// its name alone, or, when value has '=', the name, '=' and the stored line. For entry 'a=b',
// IndexOf("A") returns its index.
int TStringListRecord::IndexOf(const QString &value) const
{
    const bool withEquals = value.contains(QLatin1Char('='));
    for (int i = 0; i < Count(); ++i) {
        const QString &name = FNames.at(i);
        QString key;
        if (name.isEmpty())
            key = FValues.at(i);
        else if (withEquals)
            key = name + QLatin1Char('=') + FValues.at(i);
        else
            key = name;
        if (TextEquals(key, value))
            return i;
    }
    return -1;
}

QString TStringListRecord::Lines(int i) const
{
    return i >= 0 && i < Count() ? FValues.at(i) : QString();
}

void TStringListRecord::SetLines(int i, const QString &line)
{
    if (i >= 0 && i < Count())
        FValues[i] = line;
}

QString TStringListRecord::Names(int i) const
{
    return i >= 0 && i < Count() ? FNames.at(i) : QString();
}

// Only the first '=' splits: for line 'a=b=c' the value is 'b=c'.
QString TStringListRecord::Values(const QString &name) const
{
    const int i = IndexOfName(name);
    if (i < 0)
        return {};
    const QString &line = FValues.at(i);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.mid(eq + 1, 999);
}

void TStringListRecord::SetValues(const QString &name, const QString &value)
{
    // Lookup goes through IndexOf, so a name without '=' matches a named entry by its name, or an
    // unnamed entry by its whole line.
    const int i = IndexOf(name);
    if (i >= 0) {
        FValues[i] = value;
    } else {
        FNames.append(name);
        FValues.append(value);
    }
}

// ---- TIStringList -----------------------------------------------------------

namespace {

bool sameText(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

void checkIndex(int index, int count)
{
    if (index < 0 || index >= count)
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

IStringListPtr TIStringList::Create()
{
    return std::make_shared<TIStringList>();
}

int TIStringList::Count() const
{
    return int(FList.size());
}

QString TIStringList::GetItems(int index) const
{
    checkIndex(index, Count());
    return FList.at(index);
}

QString TIStringList::GetName(int index) const
{
    checkIndex(index, Count());
    const QString &line = FList.at(index);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.left(eq);
}

// Lines with no '=' never match, not even an empty name; a line starting with '=' has the empty
// name.
int TIStringList::IndexOfName(const QString &name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString &line = FList.at(i);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && sameText(line.left(eq), name))
            return i;
    }
    return -1;
}

QString TIStringList::GetValues(const QString &name) const
{
    const int i = IndexOfName(name);
    if (i < 0)
        return {};
    const QString &line = FList.at(i);
    return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

// Every line, the last included, ends with CR LF; an empty list gives an empty string.
QString TIStringList::Text() const
{
    QString out;
    for (const QString &line : FList) {
        out += line;
        out += QLatin1String("\r\n");
    }
    return out;
}

void TIStringList::SetItems(int index, const QString &value)
{
    checkIndex(index, Count());
    FList[index] = value;
}

// An empty value removes the entry instead of storing 'name='. Otherwise the line is rebuilt with
// the caller's spelling: 'Port=1' set through ("port", "2") becomes 'port=2'.
void TIStringList::SetValues(const QString &name, const QString &value)
{
    const int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0)
            FList.removeAt(i);
        return;
    }
    const QString line = name + QLatin1Char('=') + value;
    if (i >= 0)
        FList[i] = line;
    else
        FList.append(line);
}

void TIStringList::SetText(const QString &value)
{
    // SplitToList keeps empty parts and duplicates and trims each part.
    FList = SplitToList(value, QStringLiteral(";"));
}

int TIStringList::Add(const QString &line)
{
    FList.append(line);
    return Count() - 1;
}

void TIStringList::Clear()
{
    FList.clear();
}

void TIStringList::Delete(int index)
{
    checkIndex(index, Count());
    FList.removeAt(index);
}

// Compares whole lines, so 'a=b' is not found by 'a'.
int TIStringList::IndexOf(const QString &value) const
{
    for (int i = 0; i < Count(); ++i)
        if (sameText(FList.at(i), value))
            return i;
    return -1;
}

} // namespace velmora
