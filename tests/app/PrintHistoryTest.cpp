// The history of printed documents read from the journal: one row per
// document whatever happened to it, and the file followed as it grows.
#include "engine/PrintHistory.h"
#include "engine/PrintedJournal.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "TestFiles.h"

using namespace velmora;

namespace {

using R = THistoryRow;

// Builds one journal line for client "12" with Members placed between client and time; for
// example, Line(R"("id":"7","failed":true)") gives
// {"client":"12","id":"7","failed":true,"at":"2026-12-14T12:04:00"} and a newline.
QByteArray Line(const QByteArray &Members, const char *At = "2026-12-14T12:04:00")
{
    return "{\"client\":\"12\"," + Members + ",\"at\":\"" + At + "\"}\n";
}

// The QFile closes when it goes out of scope, so the bytes are on disk before the next Follow.
void Append(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(Bytes);
}

TEST(PrintHistory, EachDocumentIsOneRowWithWhatBecameOfIt)
{
    const QByteArray intent = R"("id":"7","intent":"receipt","lastNumber":"56")";
    struct Expected {
        QString id;
        R::TState state;
        QString kind, number, text, source;
    };
    // Records with the same id and client merge into one row whose state comes from all of them, a
    // printed record outranks later failures, and the number is taken from printerMsg ("57" from
    // "57/14.12.2026", none from "-100"). The last two cases expect the row of a document without
    // an id to end at its outcome, so a further outcome forms a row of its own. They also expect
    // client 34's record for id 7 to form a separate row.
    struct Case {
        const char *name;
        QByteArray journal;
        QList<Expected> rows;
    } cases[] = {
        {"written by an older version", Line(R"("id":"7","printerMsg":"57/14.12.2026")"),
         {{"7", R::Printed, "", "57", "", ""}}},
        {"printed, reported with a warning",
         Line(intent) + Line(R"("id":"7","printerMsg":"-100")") +
             Line(R"("id":"7","outcome":"warning","kind":"receipt","text":"Szuflada: brak")"),
         {{"7", R::PrintedWithWarning, "receipt", "", "Szuflada: brak", ""}}},
        {"begun, nothing after", Line(intent), {{"7", R::Unsettled, "receipt", "", "", ""}}},
        {"failed, then printed on its next hand-out",
         Line(intent) + Line(R"("id":"7","failed":true)") + Line(R"("id":"7","outcome":"failed","text":"E")") +
             Line(intent) + Line(R"("id":"7","printerMsg":"57/14.12.2026")"),
         {{"7", R::Printed, "receipt", "57", "", ""}}},
        {"not known whether printed, the intent left open",
         Line(intent) + Line(R"("id":"7","outcome":"unknown","text":"Brak potwierdzenia")"),
         {{"7", R::Unknown, "receipt", "", "Brak potwierdzenia", ""}}},
        {"printed stays printed",
         Line(R"("id":"7","printerMsg":"57/1.1.2026")") + Line(intent) + Line(R"("id":"7","failed":true)") +
             Line(R"("id":"7","outcome":"printed","number":"57")"),
         {{"7", R::Printed, "", "57", "", ""}}},
        {"documents without an id are a row each",
         Line(R"("id":"","intent":"invoice","lastNumber":"3")") + Line(R"("id":"","outcome":"printed","number":"4")") +
             Line(R"("id":"","intent":"receipt","lastNumber":"9")") +
             Line(R"("id":"","outcome":"failed","text":"Brak pozycji")") +
             Line(R"("id":"","outcome":"failed","text":"Wczytany plik nie jest paragonem")"),
         {{"", R::Printed, "invoice", "4", "", ""}, {"", R::Failed, "receipt", "", "Brak pozycji", ""},
          {"", R::Failed, "", "", "Wczytany plik nie jest paragonem", ""}}},
        {"from the local API", Line(R"("id":"A1","printerMsg":"6/1.1.2026","source":"api")"),
         {{"A1", R::Printed, "", "6", "", "api"}}},
        {"other clients apart, damage skipped",
         Line(intent) + "not json\n" + "{\"client\":\"34\",\"id\":\"7\",\"failed\":true}\n",
         {{"7", R::Unsettled, "receipt", "", "", ""}, {"7", R::Failed, "", "", "", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reads its journal from a fresh directory, so no rows carry over from one case
        // to the next.
        QTemporaryDir dir;
        WriteFile(dir.filePath("printed.jsonl"), c.journal);
        TPrintHistory history(dir.filePath("printed.jsonl"));
        history.Follow();
        ASSERT_EQ(history.Rows().size(), c.rows.size());
        for (int i = 0; i < c.rows.size(); ++i) {
            const R &row = history.Rows()[i];
            const Expected &e = c.rows[i];
            EXPECT_EQ(row.DocumentID, e.id) << i;
            EXPECT_EQ(row.State, e.state) << i;
            EXPECT_EQ(row.Kind, e.kind) << i;
            EXPECT_EQ(row.Number, e.number) << i;
            EXPECT_EQ(row.Text, e.text) << i;
            EXPECT_EQ(row.Source, e.source) << i;
            // Only the three unsettled or bad states ask for attention; Printed and
            // PrintedWithWarning do not.
            EXPECT_EQ(row.NeedsAttention(), e.state == R::Failed || e.state == R::Unknown || e.state == R::Unsettled);
        }
    }
}

// Only what was appended is read; a line being written waits; a file cut
// down to its last records, or gone, is read anew.
TEST(PrintHistory, FollowsTheJournalAsItGrows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("printed.jsonl");
    TPrintHistory history(path);
    // A missing file is not an error here: Follow just reports no change.
    EXPECT_FALSE(history.Follow().Any());   // no file yet

    WriteFile(path, Line(R"("id":"1","printerMsg":"1/1.1.2026")") + Line(R"("id":"2","intent":"receipt","lastNumber":"1")"));
    TPrintHistory::TChange c = history.Follow();
    EXPECT_TRUE(c.Reset == false && c.Added == 2);
    EXPECT_FALSE(history.Follow().Any());   // nothing new

    // Half a line: nothing yet; its end: the row it changes.
    const QByteArray printed = Line(R"("id":"2","printerMsg":"2/1.1.2026")");
    // Twenty bytes with no newline are a line still being written, so Follow leaves them unread
    // until the newline arrives.
    Append(path, printed.left(20));
    EXPECT_FALSE(history.Follow().Any());
    Append(path, printed.mid(20) + Line(R"("id":"3","failed":true)"));
    c = history.Follow();
    EXPECT_FALSE(c.Reset);
    // Changed holds the indexes of rows already present that a new record updated; here the
    // completed printerMsg settles row 1 (id 2). Added counts the new rows, here id 3.
    EXPECT_EQ(c.Changed, QList<int>{1});
    EXPECT_EQ(c.Added, 1);
    ASSERT_EQ(history.Rows().size(), 3);
    EXPECT_EQ(history.Rows()[1].State, R::Printed);
    EXPECT_EQ(history.Rows()[1].Number, "2");

    // Cut down (written anew): read again from its start.
    WriteFile(path, Line(R"("id":"3","failed":true)") + Line(R"("id":"4","printerMsg":"4/1.1.2026")"));
    c = history.Follow();
    EXPECT_TRUE(c.Reset);
    ASSERT_EQ(history.Rows().size(), 2);
    EXPECT_EQ(history.Rows()[0].DocumentID, "3");
    // The same length, other records (a cut that happens to end where the last read did).
    WriteFile(path, Line(R"("id":"5","failed":true)") + Line(R"("id":"6","printerMsg":"6/1.1.2026")"));
    EXPECT_TRUE(history.Follow().Reset);
    EXPECT_EQ(history.Rows()[0].DocumentID, "5");

    // When the file is gone, Follow resets and drops every row.
    QFile::remove(path);
    EXPECT_TRUE(history.Follow().Reset);
    EXPECT_TRUE(history.Rows().isEmpty());
}

// A year of documents is more than the tab needs: it shows those of the
// journal's last part, beginning with a whole line, and reads that part
// anew once it has followed twice as much.
TEST(PrintHistory, ShowsTheJournalsLastPart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("printed.jsonl");
    // Every id from 100000 on has six digits and its number equals its id, so all lines are the
    // same length and first.Number can be checked against first.DocumentID.
    const auto lines = [](int From, int Count) {
        QByteArray b;
        for (int i = From; i < From + Count; ++i)
            b += Line(R"("id":")" + QByteArray::number(i) + R"(","printerMsg":")" + QByteArray::number(i) + R"(/1.1.2026")");
        return b;
    };
    // Counts how many such lines fit in kShownBytes; the file gets one and a half times that. For
    // instance, 80-byte lines and a kShownBytes of 8000 would give perPart 100 and a file of 150
    // lines.
    const int perPart = int(TPrintHistory::kShownBytes / lines(100000, 1).size());
    const QByteArray content = lines(100000, perPart * 3 / 2);
    WriteFile(path, content);
    // The shown part begins at the first whole line inside the last kShownBytes: it searches for a
    // newline from one byte before that window and starts just after it.
    const qsizetype start = content.indexOf('\n', content.size() - TPrintHistory::kShownBytes - 1) + 1;
    const QByteArray firstShown = content.mid(start, content.indexOf('\n', start) - start);

    TPrintHistory history(path);
    EXPECT_TRUE(history.Follow().Added > 0);
    ASSERT_FALSE(history.Rows().isEmpty());
    const R &first = history.Rows().first();
    EXPECT_TRUE(firstShown.contains("\"id\":\"" + first.DocumentID.toUtf8() + "\"")) << firstShown.toStdString();
    EXPECT_EQ(first.Number, first.DocumentID);
    EXPECT_EQ(history.Rows().last().DocumentID, QString::number(100000 + perPart * 3 / 2 - 1));
    const qsizetype shown = history.Rows().size();
    EXPECT_LT(shown, perPart * 3 / 2);

    // Appends 1.1 parts; this Follow still only adds the new rows.
    Append(path, lines(200000, perPart * 11 / 10));
    TPrintHistory::TChange c = history.Follow();
    EXPECT_FALSE(c.Reset);
    EXPECT_EQ(history.Rows().size(), shown + perPart * 11 / 10);
    // The test expects this single extra line, rather than the larger append before it, to make
    // Follow read the last part anew. After that, at most shown + 1 rows remain, ending with
    // 300000.
    Append(path, lines(300000, 1));
    c = history.Follow();
    EXPECT_TRUE(c.Reset);
    EXPECT_LE(history.Rows().size(), shown + 1);
    EXPECT_EQ(history.Rows().last().DocumentID, "300000");
}

TEST(PrintHistory, ThePrintersNumberInAFeedbackMessage)
{
    // Only the text before the slash is the number; a message without a slash, such as "-100" or
    // an empty one, has none.
    EXPECT_EQ(PrinterNumberOf("57/14.12.2026"), "57");
    EXPECT_EQ(PrinterNumberOf("-100"), "");
    EXPECT_EQ(PrinterNumberOf(""), "");
}

} // namespace
