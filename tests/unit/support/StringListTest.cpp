/*
 * Tests three list types. TStringListRecord keeps a line and a separate name for each entry,
 * TIStringList is a name=value list made through TIStringList::Create and used through
 * IStringListPtr, and TAssocList is a generic ordered list. Lookups by name and value ignore
 * letter case, Polish letters included. Out-of-range access either reads as empty or throws,
 * depending on the type.
 */
#include "support/StringList.h"

#include "SupportTestUtil.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(TStringListRecord, AddKeepsTheLineAndNamesIt)
{
    TStringListRecord r;
    EXPECT_EQ(r.Add("a=b"), 0);
    EXPECT_EQ(r.Add("plain"), 1);
    EXPECT_EQ(r.Names(0), "a");
    EXPECT_EQ(r.Lines(0), "a=b");
    EXPECT_EQ(r.Values("A"), "b");
    EXPECT_EQ(r.Names(1), "");
    EXPECT_EQ(r.Values("missing"), "");
    EXPECT_EQ(r.IndexOfName(""), 1);          // two empty names are equal
    EXPECT_EQ(r.IndexOfValue("PLAIN"), 1);
    EXPECT_EQ(r.IndexOf("A"), 0);              // a named entry is found by its name
    EXPECT_EQ(r.IndexOf("a=b"), -1);           // ... or by name=line, which is 'a=a=b'
    EXPECT_EQ(r.IndexOf("a=a=b"), 0);
    EXPECT_EQ(r.IndexOf("Plain"), 1);
    EXPECT_EQ(r.Lines(7), "");                 // out of range reads as empty
    // Writing past the end is ignored, so the count stays 2.
    r.SetLines(7, "ignored");
    EXPECT_EQ(r.Count(), 2);
}

TEST(TStringListRecord, WritingValuesAsTheProtocolListDoes)
{
    TStringListRecord r;
    // On a record, SetValues stores the name apart and makes the value the whole line.
    r.SetValues("0", "Thermal");
    r.SetValues("1", "Posnet=x");
    EXPECT_EQ(r.Names(0), "0");
    EXPECT_EQ(r.Lines(0), "Thermal");
    EXPECT_EQ(r.Values("0"), "Thermal");       // no '=': the whole line
    EXPECT_EQ(r.Values("1"), "x");             // from after the first '='
    // A second SetValues with the same name replaces that entry instead of adding one.
    r.SetValues("0", "Emar");
    EXPECT_EQ(r.Count(), 2);
    EXPECT_EQ(r.Values("0"), "Emar");
}

TEST(TStringListRecord, ValuesReadAtMost999Characters)
{
    TStringListRecord r;
    r.Add("k=" + QString(1200, 'v'));
    EXPECT_EQ(r.Values("k"), QString(999, 'v'));
}

TEST(TStringListRecord, ClearAndCopies)
{
    TStringListRecord r;
    r.Add("a=1");
    // The copy keeps its own entries, so clearing the original leaves it intact.
    TStringListRecord copy = r;
    r.Clear();
    EXPECT_EQ(r.Count(), 0);
    EXPECT_FALSE(r.FHasNames);
    EXPECT_EQ(copy.Values("a"), "1");
}

TEST(TIStringList, NameValueLines)
{
    IStringListPtr l = TIStringList::Create();
    // ';' separates lines on input, and Text ends every line with CRLF, the last one included.
    l->SetText("a=1;b=2");
    ASSERT_EQ(l->Count(), 2);
    EXPECT_EQ(l->Text(), "a=1\r\nb=2\r\n");
    EXPECT_EQ(l->Names(1), "b");
    EXPECT_EQ(l->Values("B"), "2");

    l->SetValues("B", "3");                     // replaces the line of the same name
    EXPECT_EQ(l->Items(1), "B=3");
    l->SetValues(QStringLiteral("Żółw"), "z");
    EXPECT_EQ(l->Values(QStringLiteral("żÓŁW")), "z");   // Polish letters fold too
    l->SetValues("a", "");                      // an empty value removes the line
    // The count stays 2: Żółw=z was added, and removing a leaves B=3 and Żółw=z.
    EXPECT_EQ(l->Count(), 2);
    EXPECT_EQ(l->Values("a"), "");
    // Item 0 is now B=3, which IndexOf finds even in a different case.
    EXPECT_EQ(l->IndexOf("b=3"), 0);
    EXPECT_EQ(l->IndexOf("nothing"), -1);

    l->Add("plain");
    EXPECT_EQ(l->Names(2), "");
    EXPECT_EQ(l->Values("plain"), "");
    l->SetItems(2, "x=y");
    EXPECT_EQ(l->Values("x"), "y");
    l->Delete(0);
    // The lines were B=3, Żółw=z and x=y; deleting the first leaves two.
    EXPECT_EQ(l->Count(), 2);
    EXPECT_THROW(l->GetItems(5), std::out_of_range);
    EXPECT_THROW(l->Delete(-1), std::out_of_range);
    l->Clear();
    EXPECT_EQ(l->Text(), "");
}

TEST(TAssocList, OrderedListBehaviour)
{
    struct Line { QString name; int qty; };
    TAssocList<Line> list;
    // Add returns the new index, and Delete shifts later elements down, so c moves to index 1.
    EXPECT_EQ(list.Add({"a", 1}), 0);
    EXPECT_EQ(list.Add({"b", 2}), 1);
    EXPECT_EQ(list.Add({"c", 3}), 2);
    list.Delete(1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1].name, "c");
    // operator[] gives a reference, so the sum becomes 5 + 3.
    list[0].qty = 5;
    int sum = 0;
    for (const Line &l : list)
        sum += l.qty;
    EXPECT_EQ(sum, 8);
    EXPECT_THROW(list.Delete(2), std::out_of_range);
    EXPECT_THROW(list[2], std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}
