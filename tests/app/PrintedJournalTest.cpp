// The journal of printed documents: what it reads back, what a crash may
// leave in it, how it is cut by age, the index its readers share, and the
// document id it is keyed on.
#include "engine/JournalIndex.h"
#include "engine/PrintedJournal.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "TestFiles.h"

using namespace velmora;

namespace {

QByteArray Record(const QString &Client, const QString &Id, const QString &Msg)
{
    return QJsonDocument(QJsonObject{{"client", Client}, {"id", Id}, {"printerMsg", Msg}}).toJson(QJsonDocument::Compact);
}

std::string Opt(const std::optional<QString> &v) { return v ? v->toStdString() : "<none>"; }

TEST(PrintedJournal, RecordsReadBackPerClientAndDocument)
{
    QTemporaryDir dir;
    TPrintedJournal journal(dir.filePath("printed.jsonl"));
    EXPECT_EQ(Opt(journal.PrinterMsg("12", "4711")), "<none>");   // no file yet
    ASSERT_TRUE(journal.Add("12", "4711", "7/21.09.2021")) << journal.ErrorString().toStdString();
    ASSERT_TRUE(journal.Add("12", QString::fromUtf8("FV/1\"ą\n"), "-100"));
    ASSERT_TRUE(journal.Add("34", "4711", "9/22.09.2021"));

    // A fresh object reads what is on disk.
    const TPrintedJournal again(dir.filePath("printed.jsonl"));
    EXPECT_EQ(Opt(again.PrinterMsg("12", "4711")), "7/21.09.2021");
    EXPECT_EQ(Opt(again.PrinterMsg("34", "4711")), "9/22.09.2021");   // another shop's document 4711
    EXPECT_EQ(Opt(again.PrinterMsg("12", QString::fromUtf8("FV/1\"ą\n"))), "-100");
    EXPECT_EQ(Opt(again.PrinterMsg("", "4711")), "<none>");
    EXPECT_EQ(Opt(again.PrinterMsg("12", "471")), "<none>");
    EXPECT_EQ(Opt(again.PrinterMsg("12", "")), "<none>");

    // One line per record, each a JSON object with the time of the print.
    const QList<QByteArray> lines = ReadAll(dir.filePath("printed.jsonl")).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[3], "");
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first["client"], "12");
    EXPECT_EQ(first["id"], "4711");
    EXPECT_EQ(first["printerMsg"], "7/21.09.2021");
    EXPECT_FALSE(first["at"].toString().isEmpty());
}

TEST(PrintedJournal, DamagedLinesAreSkippedAndATornLastLineSwallowsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("printed.jsonl");
    WriteFile(path, "\n"
                    "not json\n" +
                        Record("12", "1", "1/21.09.2021") + "\r\n" +   // edited on Windows
                        "[\"12\",\"2\"]\n" +
                        Record("12", "3", "") + "\n" +                 // no printed outcome
                        QByteArray(R"({"client":"12","id":"4","printerMsg":"4/2)"));   // cut off by a crash
    TPrintedJournal journal(path);
    EXPECT_EQ(Opt(journal.PrinterMsg("12", "1")), "1/21.09.2021");
    for (const char *id : {"2", "3", "4"})
        EXPECT_EQ(Opt(journal.PrinterMsg("12", id)), "<none>") << id;

    ASSERT_TRUE(journal.Add("12", "5", "5/21.09.2021"));
    EXPECT_EQ(Opt(journal.PrinterMsg("12", "5")), "5/21.09.2021");
    EXPECT_EQ(Opt(journal.PrinterMsg("12", "4")), "<none>");
    EXPECT_TRUE(ReadAll(path).contains(R"("printerMsg":"4/2)" "\n{")) << ReadAll(path).toStdString();
}

QByteArray At(int DaysAgo)
{
    return QDateTime::currentDateTime().addDays(-DaysAgo).toString(Qt::ISODate).toUtf8();
}

QByteArray Dated(const QByteArray &Members, int DaysAgo)
{
    return "{\"client\":\"12\"," + Members + ",\"at\":\"" + At(DaysAgo) + "\"}\n";
}

// The journal is cut by age only: thousands of documents stay; a document
// goes when its latest record is older than the keeping time, with all its
// records, and only once the oldest record is a week past it.
TEST(PrintedJournal, OnlyDocumentsPastTheKeepingTimeAreCut)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("printed.jsonl");
    const int keep = TPrintedJournal::kKeepDays;
    QByteArray content = "garbage\n";
    // Old: a printed document, and one whose only records are old.
    content += Dated(R"("id":"old","intent":"receipt","lastNumber":"1")", keep + 30);
    content += Dated(R"("id":"old","printerMsg":"2/1.1.2025")", keep + 30);
    content += Dated(R"("id":"","outcome":"failed","text":"bez id")", keep + 30);
    // Printed a little less than the keeping time ago: it stays.
    content += Dated(R"("id":"edge","printerMsg":"4/1.1.2025")", keep - 2);
    // Printed long ago, reported again lately: every record of it stays.
    content += Dated(R"("id":"again","printerMsg":"3/1.1.2025")", keep + 20);
    content += Dated(R"("id":"again","outcome":"printed","number":"3")", 10);
    // Begun lately and interrupted; the next receipt's intent, with a clock
    // set back, tells its number after.
    content += Dated(R"("id":"cut","intent":"receipt","lastNumber":"40")", 5);
    content += Dated(R"("id":"next","intent":"receipt","lastNumber":"41")", keep + 10);
    // Three thousand documents of the last weeks.
    for (int i = 0; i < 3000; ++i) {
        const QByteArray id = QByteArray::number(i);
        content += Dated(R"("id":")" + id + R"(","intent":"receipt","lastNumber":")" + id + "\"", 30 - i / 100);
        content += Dated(R"("id":")" + id + R"(","printerMsg":")" + id + "/1.1.2026\"", 30 - i / 100);
    }
    WriteFile(path, content);

    TPrintedJournal journal(path);
    EXPECT_EQ(Opt(journal.PrinterMsg("12", "old")), "2/1.1.2025");   // read, not cut by reading
    ASSERT_TRUE(journal.Add("12", "new", "9/1.1.2026"));
    const QByteArray cut = ReadAll(path);
    EXPECT_FALSE(cut.contains("garbage"));
    EXPECT_FALSE(cut.contains("\"old\""));
    EXPECT_FALSE(cut.contains("bez id"));
    EXPECT_EQ(cut.count('\n'), 1 + 2 + 1 + 1 + 6000 + 1);

    // A fresh index of the cut file knows every document kept.
    TJournalIndex fresh(path);
    EXPECT_EQ(fresh.Find("12", "old").State, TJournalEntry::Unknown);
    EXPECT_EQ(fresh.Find("12", "edge").PrinterMsg, "4/1.1.2025");
    EXPECT_EQ(fresh.Find("12", "again").PrinterMsg, "3/1.1.2025");
    const TJournalEntry interrupted = fresh.Find("12", "cut");
    EXPECT_EQ(interrupted.State, TJournalEntry::Interrupted);
    EXPECT_EQ(interrupted.NumberAfter, QString("41"));
    for (int i = 0; i < 3000; i += 999)
        EXPECT_EQ(fresh.Find("12", QString::number(i)).PrinterMsg, QString::number(i) + "/1.1.2026") << i;
    EXPECT_EQ(fresh.Find("12", "new").PrinterMsg, "9/1.1.2026");

    // Past the keeping time by less than a week: nothing is cut yet.
    WriteFile(path, Dated(R"("id":"old","printerMsg":"2/1.1.2025")", keep + 5));
    ASSERT_TRUE(journal.Add("12", "new", "9/1.1.2026"));
    EXPECT_EQ(Opt(journal.PrinterMsg("12", "old")), "2/1.1.2025");
    EXPECT_EQ(ReadAll(path).count('\n'), 2);
}

// Every journal object on a path shares one index, which follows the file:
// what another object, or another program, appended; a file replaced.
TEST(PrintedJournal, TheIndexFollowsEveryWriterOfTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("printed.jsonl");
    TPrintedJournal engine(path);
    TPrintedJournal api(dir.path() + "/./printed.jsonl", kJournalSourceApi);
    EXPECT_EQ(&engine.Index(), &api.Index());
    ASSERT_TRUE(engine.AddIntent("12", "1", false, "5"));
    EXPECT_EQ(api.Find("12", "1").State, TJournalEntry::Interrupted);
    ASSERT_TRUE(api.Add("12", "1", "6/1.1.2026"));
    EXPECT_EQ(Opt(engine.PrinterMsg("12", "1")), "6/1.1.2026");

    // Written by hand, half a line first.
    const QByteArray line = Record("12", "2", "7/1.1.2026") + "\n";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(line.left(15));
    f.flush();
    EXPECT_EQ(Opt(engine.PrinterMsg("12", "2")), "<none>");
    f.write(line.mid(15));
    f.close();
    EXPECT_EQ(Opt(engine.PrinterMsg("12", "2")), "7/1.1.2026");

    // Replaced by another file.
    WriteFile(path, ReadAll(path).replace("\"2\"", "\"3 \""));
    EXPECT_EQ(Opt(engine.PrinterMsg("12", "2")), "<none>");
    EXPECT_EQ(Opt(engine.PrinterMsg("12", "3 ")), "7/1.1.2026");
    QFile::remove(path);
    EXPECT_EQ(Opt(engine.PrinterMsg("12", "1")), "<none>");
}

// The index's own reading of a line: an object as a JSON reader reads it
// (json), and a record when it is one.
TEST(PrintedJournal, LinesAreReadAsJsonReadsThem)
{
    struct Case {
        QByteArray line;
        bool json, record;
        QString id, printerMsg;
    } cases[] = {
        {R"({"client":"12","id":"1","printerMsg":"1/1.1.2026"})", true, true, "1", "1/1.1.2026"},
        {R"(  { "client" : "12" , "id":"\u0105\"\\\/\ud83d\ude00","printerMsg":"x\ty" }  )", true, true,
         QString::fromUtf8("ą\"\\/😀"), "x\ty"},
        // Members it does not know, of any type, are skipped.
        {R"({"id":"1","n":-1.5e3,"o":{"a":[1,{"b":"}"}],"t":true},"printerMsg":"m","z":null})", true, true, "1", "m"},
        {R"({"id":"1","failed":{"x":true},"printerMsg":"m"})", true, true, "1", "m"},
        {R"({"id":"1","failed":"true"})", true, false},
        {R"({"id":"1","printerMsg":""})", true, false},
        {R"({"id":"1","printerMsg":"m"} x)", false, false},
        {R"({"id":"1","printerMsg":"m",})", false, false},
        {R"({"id":"1","printerMsg":"m)", false, false},
        {R"({"id":"1","printerMsg":"a\qb"})", true, true, "1", "aqb"},
        {"{\"id\":\"1\",\"printerMsg\":\"a\nb\"}", true, true, "1", "a\nb"},
        {R"({"id":"1","printerMsg":"m","n":1x})", false, false},
        {R"(["12","1"])", false, false},
        {"", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(QJsonDocument::fromJson(c.line.trimmed()).isObject(), c.json);
        const auto r = ParseJournalLine(c.line);
        ASSERT_EQ(r.has_value(), c.record);
        if (r) {
            EXPECT_EQ(r->Kind, TJournalRecord::jrPrinted);
            EXPECT_EQ(r->DocumentID, c.id);
            EXPECT_EQ(r->PrinterMsg, c.printerMsg);
        }
    }
}

// Histories of one document (4711 of client 12) and what a new hand-out of
// it finds: an intent without an outcome is an interrupted print, settled
// by the number the next document of the same kind found before it began.
TEST(PrintedJournal, IntentsWithoutAnOutcomeAreInterruptedPrints)
{
    using S = TJournalEntry;
    struct Step {
        enum { Intent, InvoiceIntent, Printed, Failed, Outcome } kind;
        QString client, id, value;
    };
    struct Case {
        const char *name;
        QList<Step> history;
        S::TState state;
        QString lastNumber;
        std::optional<QString> numberAfter;
        bool invoice = false;
    } cases[] = {
        {"nothing", {}, S::Unknown, ""},
        {"begun only", {{Step::Intent, "12", "4711", "10"}}, S::Interrupted, "10"},
        {"begun, printed", {{Step::Intent, "12", "4711", "10"}, {Step::Printed, "12", "4711", "11/1.1.2026"}},
         S::Printed, ""},
        {"begun, failed", {{Step::Intent, "12", "4711", "10"}, {Step::Failed, "12", "4711", ""}}, S::Unknown, ""},
        {"failed, begun again",
         {{Step::Intent, "12", "4711", "10"}, {Step::Failed, "12", "4711", ""}, {Step::Intent, "12", "4711", "12"}},
         S::Interrupted, "12"},
        {"printed wins over later records",
         {{Step::Printed, "12", "4711", "11/1.1.2026"}, {Step::Intent, "12", "4711", "12"}}, S::Printed, ""},
        {"another client's intent",
         {{Step::Intent, "34", "4711", "10"}}, S::Unknown, ""},
        {"later receipts of any client and without an id tell the number after",
         {{Step::Intent, "12", "4711", "10"}, {Step::InvoiceIntent, "12", "5", "3"}, {Step::Intent, "34", "", ""},
          {Step::Intent, "34", "", "11"}, {Step::Intent, "12", "6", "12"}},
         S::Interrupted, "10", QString("11")},
        // The outcome records are the history's: they settle nothing.
        {"begun, outcome unknown",
         {{Step::Intent, "12", "4711", "10"}, {Step::Outcome, "12", "4711", kOutcomeUnknown}}, S::Interrupted, "10"},
        {"begun, failed, its outcome",
         {{Step::Intent, "12", "4711", "10"}, {Step::Failed, "12", "4711", ""}, {Step::Outcome, "12", "4711", kOutcomeFailed}},
         S::Unknown, ""},
        {"an invoice counts its own numbers",
         {{Step::InvoiceIntent, "12", "4711", "7"}, {Step::Intent, "12", "5", "30"}},
         S::Interrupted, "7", std::nullopt, true},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        TPrintedJournal journal(dir.filePath("printed.jsonl"));
        for (const Step &s : c.history) {
            const bool ok = s.kind == Step::Printed   ? journal.Add(s.client, s.id, s.value)
                            : s.kind == Step::Failed  ? journal.AddFailed(s.client, s.id)
                            : s.kind == Step::Outcome ? journal.AddOutcome(s.client, s.id, s.value, "receipt", "", "x")
                                                      : journal.AddIntent(s.client, s.id, s.kind == Step::InvoiceIntent, s.value);
            ASSERT_TRUE(ok) << c.name;
        }
        const TJournalEntry e = TPrintedJournal(dir.filePath("printed.jsonl")).Find("12", "4711");
        EXPECT_EQ(e.State, c.state) << c.name;
        if (c.state == S::Interrupted) {
            EXPECT_EQ(e.LastNumber, c.lastNumber) << c.name;
            EXPECT_EQ(e.NumberAfter, c.numberAfter) << c.name;
            EXPECT_EQ(e.Invoice, c.invoice) << c.name;
        }
        // Only a printed record is a printed document.
        EXPECT_EQ(journal.PrinterMsg("12", "4711").has_value(), c.state == S::Printed) << c.name;
    }
}

// Records of documents from the local API carry their source; outcome
// records carry what the history shows, without any member an older version
// reads (it skips them), and every record reads back as written.
TEST(PrintedJournal, SourcesAndOutcomesReadBackAndStayOutOfOlderReadersWay)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("printed.jsonl");
    TPrintedJournal api(path, kJournalSourceApi);
    ASSERT_TRUE(api.Add("12", "A1", "6/1.1.2026"));
    ASSERT_TRUE(api.AddOutcome("12", "A1", kOutcomeWarning, "invoice", "6", "Szuflada: brak"));
    TPrintedJournal cloud(path);
    ASSERT_TRUE(cloud.AddOutcome("12", "", kOutcomeFailed, "", "", "Wczytany plik nie jest paragonem", true));
    EXPECT_EQ(Opt(cloud.PrinterMsg("12", "A1")), "6/1.1.2026");

    const QList<QByteArray> lines = ReadAll(path).split('\n');
    ASSERT_EQ(lines.size(), 4);
    const QJsonObject printed = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(printed["source"], "api");
    const auto warning = ParseJournalLine(lines[1]);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->Kind, TJournalRecord::jrOutcome);
    EXPECT_EQ(warning->Outcome, kOutcomeWarning);
    EXPECT_EQ(warning->DocumentKind, "invoice");
    EXPECT_EQ(warning->Number, "6");
    EXPECT_EQ(warning->Text, "Szuflada: brak");
    EXPECT_EQ(warning->Source, "api");
    EXPECT_TRUE(warning->At.isValid());
    const auto failed = ParseJournalLine(lines[2]);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->DocumentID, "");
    EXPECT_EQ(failed->Source, "");
    EXPECT_FALSE(QJsonDocument::fromJson(lines[2]).object().contains("source"));
    EXPECT_TRUE(failed->Refused);
    EXPECT_FALSE(warning->Refused);
    for (const QByteArray &line : {lines[1], lines[2]}) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        for (const char *member : {"printerMsg", "failed", "intent"})
            EXPECT_FALSE(o.contains(member)) << member << " in " << line.constData();
    }
}

TEST(PrintedJournal, AFileThatCannotBeWrittenIsReported)
{
    QTemporaryDir dir;
    TPrintedJournal journal(dir.filePath("missing/printed.jsonl"));
    EXPECT_FALSE(journal.Add("12", "1", "1/21.09.2021"));
    EXPECT_FALSE(journal.ErrorString().isEmpty());
}

TEST(PrintedJournal, DocumentIdIsTheHeaderIdAsPrinted)
{
    const auto doc = [](const QString &Tables) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><export>" + Tables + "</export>";
    };
    const QString positions = "<table name=\"dk_faktury_pr\"><row><field name=\"id\">99</field></row></table>";
    struct Case {
        QString xml;
        QString id;
    } cases[] = {
        {doc("<table name=\"dk_faktury\"><row><field name=\"id\">4711</field></row></table>" + positions), "4711"},
        // Field names without regard to case, the last of a repeated name wins.
        {doc("<table name=\"dk_faktury\"><row><field name=\"ID\">1</field><field name=\"id\">2</field></row>"
             "<row><field name=\"id\">3</field></row></table>"),
         "2"},
        // Header tables add to one list; an empty text removes the field.
        {doc("<table name=\"dk_faktury\"><row><field name=\"id\">1</field></row></table>" + positions +
             "<table name=\"dk_faktury\"><row><field name=\"id\">5</field></row></table>"),
         "5"},
        {doc("<table name=\"dk_faktury\"><row><field name=\"id\">1</field></row></table>"
             "<table name=\"dk_faktury\"><row><field name=\"id\"></field></row></table>"),
         ""},
        {doc("<table name=\"DK_FAKTURY\"><row><field name=\"id\">1</field></row></table>" + positions), ""},
        {doc("<table name=\"dk_faktury\"/>" + positions), ""},
        {doc(positions), ""},
        {"<export><table name=\"dk_faktury\"><row><field name=\"id\">1</field>", ""},   // does not parse
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReceiptDocumentID(c.xml).toStdString(), c.id.toStdString()) << c.xml.toStdString();
}

} // namespace
