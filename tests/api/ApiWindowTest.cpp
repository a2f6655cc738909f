// The local print API as another program of the shop meets it: the real
// window (offscreen) with its engine, HTTP over real loopback connections,
// qmsim as the printer over TCP and the PHP fake cloud beside it. Each
// window listens on a free port (apiport=0 in settings.ini).
#include "FakeCloud.h"
#include "HttpClient.h"
#include "QmctlRun.h"
#include "SimProcess.h"
#include "TestFiles.h"
#include "WaitUntil.h"

#include "api/ApiProtocol.h"
#include "window/MainWindow.h"
#include "RunningWindow.h"
#include "drivers/ElzabLibrary.h"
#include "fiscal/Fiscalizer.h"
#include "support/BuildConfig.h"

#include <QDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace velmora;

// Exercises the local print API end to end: tests write config.ini and settings.ini into a
// temporary program folder, usually start a printer simulator over TCP, open the real main window
// on that folder and talk to its API through loopback HTTP requests. The ApiTest fixture owns the
// folder, the simulator, the fake cloud and the captured dialog texts, and its helpers build
// requests that carry the bearer key read from the token file the window creates. Each test then
// checks the HTTP answers against what the simulator received or printed, the journal file, the
// log pane and the window's widgets. The required order is StartSim before Configure, so that the
// printer's port lands in settings.ini, and WriteConfig and Configure before Make. Destroying a
// window and calling Make again on the same folder is how a restart of the program is tested.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
// Lets gtest show a failing QJsonValue as JSON text. The value is wrapped in a one-element array
// because QJsonDocument serialises only objects and arrays, so a bare string shows as ["printed"]
// and a number as [1].
void PrintTo(const QJsonValue &v, std::ostream *os)
{
    *os << QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}
// Values read as obj["key"] from a non-const object are QJsonValueRef, so they are converted here
// to print in the same bracketed form as a QJsonValue.
void PrintTo(const QJsonValueRef &v, std::ostream *os) { PrintTo(QJsonValue(v), os); }

namespace {

// The only page origin the tests expect the API to accept and echo back in
// Access-Control-Allow-Origin. It is the https form of a host under the domain written to
// config.ini; the same host over http is refused in the access test.
const QByteArray kAllowedOrigin = "https://sklep.nimbrel.test";

// A sale document as JSON; Qty of the second position ("Woda").
QByteArray JsonDocument(const QString &Id, const QString &Qty = "1")
{
    // The first position gives sztuk as a JSON number and the price as a string, the second gives
    // the price as a JSON number and the quantity as the given string, so one document covers both
    // value forms. nrdok is "PAR/" plus the id, the symbol PrintedTimes looks for;
    // JsonDocument("B-1", "-1") makes position 2 carry quantity "-1", which the refusal names as
    // position 2.
    return QJsonDocument(
               QJsonObject{{"id", Id},
                           {"nrdok", "PAR/" + Id},
                           {"forma_platnosci", QString::fromUtf8("gotówka")},
                           {"pozycje", QJsonArray{QJsonObject{{"nazwa", "Chleb"}, {"sztuk", 2}, {"s_cena_brutto", "4.50"},
                                                              {"stawka_vat", "8"}},
                                                  QJsonObject{{"nazwa", "Woda"}, {"sztuk", Qty}, {"s_cena_brutto", 1.99},
                                                              {"stawka_vat", "23"}}}}})
        .toJson(QJsonDocument::Compact);
}

// An XML export with a header table (dk_faktury) and one position table (dk_faktury_pr) that holds
// one item. Price and Rate let a test make a bad price ("tanio") or a rate the printer lacks
// ("zw"), and an empty Id gives an empty id field for the "no id" case.
QByteArray XmlDocument(const QString &Id, const QString &Price = "7.99", const QString &Rate = "5")
{
    // arg(Id, Price, Rate) fills %1 in both places, so XmlDocument("X-1") carries id X-1 and nrdok
    // PAR/X-1.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><export type=\"auto\" version=\"1\">"
                          "<table name=\"dk_faktury\"><row><field name=\"id\">%1</field><field name=\"nrdok\">PAR/%1</field>"
                          "<field name=\"forma_platnosci\">karta</field></row></table>"
                          "<table name=\"dk_faktury_pr\"><row><field name=\"nazwa\">Masło</field><field name=\"sztuk\">1</field>"
                          "<field name=\"s_cena_brutto\">%2</field><field name=\"stawka_vat\">%3</field></row></table></export>")
        .arg(Id, Price, Rate)
        .toUtf8();
}

// Per-test fixture: each test gets a fresh program folder, IPC folder and fake cloud. The
// constructor and TearDown set and clear the process-wide paths that point into that folder, so
// one test never reads another test's files.
class ApiTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;      // the program's folder
    // A separate temporary folder, so the IPC server name of each test's window is a fresh path.
    QTemporaryDir IpcDir;
    // Text of every dialog the window would have shown; the hook records it and returns at once,
    // and most tests expect this list to stay empty.
    QStringList Dialogs;
    // Null until StartSim or a test's own make_unique. Configure checks it to decide whether to
    // write the printer lines, and Printed and PrintedTimes dereference it, so only tests that
    // started a simulator may call them.
    std::unique_ptr<SimProcess> Sim;
    // Listens only after WriteConfig(true) starts it; the other tests leave it idle.
    qmtest::FakeCloud Cloud;

    // Drivers are registered once for the whole suite, before any window is made.
    static void SetUpTestSuite() { RegisterAllDrivers(); }
    // Set in the constructor so it is in place before any Make; Dir is a member, so it already
    // exists when this body runs.
    ApiTest() { SetMakerLibraryFolder(Dir.path()); }
    void TearDown() override
    {
        // Clears both process-wide paths, because Dir is removed with the fixture and the next
        // test must not read a stale folder.
        SetBuildConfigPath(QString());
        SetMakerLibraryFolder(QString());
    }

    // Replaces any earlier simulator. An ASSERT inside a void helper leaves only the helper: the
    // test is marked failed but the caller carries on.
    void StartSim(const QStringList &Extra = {})
    {
        // Extra passes simulator options through, such as --rates, --fail, --die and --delay used
        // by the tests below.
        Sim = std::make_unique<SimProcess>("thermal", SimProcess::Link::Tcp, Extra);
        ASSERT_TRUE(Sim->Started()) << Sim->Error().toStdString();
    }

    // config.ini: the cloud's domain; with the fake cloud, its endpoint too.
    void WriteConfig(bool WithCloud = false)
    {
        // With the cloud, its Start must succeed before its endpoint is written to config.ini;
        // without it only the domain is written.
        if (WithCloud) {
            ASSERT_TRUE(Cloud.Start()) << Cloud.ErrorText().toStdString();
            ASSERT_TRUE(Cloud.WriteConfigIni(Dir.filePath("config.ini")));
        } else {
            WriteFile(Dir.filePath("config.ini"), "domain=nimbrel.test\r\n");
        }
        // Set after the file is written, so the program reads the fresh contents.
        SetBuildConfigPath(Dir.filePath("config.ini"));
    }

    // settings.ini: Thermal on qmsim when it runs, the API on a free port, and Extra.
    void Configure(const QByteArray &Extra = {})
    {
        // apiport=0 is added unless Extra sets a port itself; Configure("apiport=70000\r\n")
        // writes only that line (plus printer lines when a simulator runs).
        QByteArray s = Extra.contains("apiport=") ? QByteArray() : QByteArray("apiport=0\r\n");
        // The simulator's Port() goes under the ip key, together with protocol=Thermal; without a
        // simulator no printer is configured.
        if (Sim)
            s += "ip=" + Sim->Port().toUtf8() + "\r\nprotocol=Thermal\r\n";
        // Extra goes last; every line ends in CRLF.
        WriteFile(Dir.filePath("settings.ini"), s + Extra);
    }

    // The error files (log/log<N>.log) that name the document.
    int ErrorFilesNaming(const QString &Id) const
    {
        // Counts files, not occurrences: a file naming the id three times still adds 1, and a file
        // that fails to open adds 0 because && stops before the read.
        int n = 0;
        const QDir log(Dir.filePath("log"));
        for (const QString &name : log.entryList({"log*.log"}, QDir::Files)) {
            QFile f(log.filePath(name));
            n += f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(Id);
        }
        return n;
    }

    // Each call makes a new window on the same Dir, so after the previous window is reset the new
    // one finds the same token file and journal.
    TRunningWindow Make()
    {
        TCoreOptions o;
        TMainHooks h;
        o.AppDir = Dir.path();
        o.Arguments = QStringList();
        // The IPC server name lies in the fixture's own temporary folder.
        o.IpcServerName = IpcDir.filePath("ipc");
        // A fixed device list with one entry, so the window's device list does not depend on the
        // machine.
        o.DeviceSource = [] { return QStringList{"COM1"}; };
        // Records the text and answers 0 at once, so no dialog ever waits for a click.
        h.Dialog = [this](const QString &Text, TMsgButtons) {
            Dialogs << Text;
            return 0;
        };
        // A no-op, so a request to end the program does not end the test process.
        h.Terminate = [] {};
        return TRunningWindow(o, std::move(h));
    }

    // Reads the key file the window wrote, trimmed of surrounding whitespace; a missing file gives
    // an empty key.
    QByteArray Token() const { return ReadAll(Dir.filePath(kApiTokenFile)).trimmed(); }
    // One Authorization header; Auth() + Auth() gives two such headers, which the access test
    // expects to be refused.
    THeaders Auth() const { return {{"Authorization", "Bearer " + Token()}}; }

    // Each Get and Post opens its own connection to the window's current port and waits for the
    // whole reply.
    THttpReply Get(TfMain &W, const QByteArray &Path) { return Http(W.ApiPort(), HttpRequest("GET", Path, Auth())); }
    THttpReply Post(TfMain &W, const QByteArray &Path, const QByteArray &Body,
                    const QByteArray &Type = "application/json")
    {
        // JSON is the default body type; XML tests pass application/xml and the refusal tests pass
        // others.
        return Http(W.ApiPort(), HttpRequest("POST", Path, Auth() + THeaders{{"Content-Type", Type}}, Body));
    }

    // Counts the documents the simulator reports as printed, across restarts of the same
    // simulator.
    int Printed() const { return int(Sim->Documents().size()); }
    // How often the printer printed a document with this symbol ("PAR/<id>").
    int PrintedTimes(const QString &Symbol) const
    {
        // A document counts once if its symbol equals Symbol or its text contains Symbol followed
        // by a newline; the newline keeps "PAR/C-1" from matching "PAR/C-10". Each bool adds 0 or
        // 1.
        int n = 0;
        for (const QJsonObject &d : Sim->Documents())
            n += d["symbol"].toString() == Symbol || d["text"].toString().contains(Symbol + "\n");
        return n;
    }
    // The log pane's whole text; the window writes to it as events happen, so tests poll it with
    // WaitUntil.
    static QString Log(TfMain &W) { return W.findChild<QPlainTextEdit *>("mLog")->toPlainText(); }
    template <typename T>
    static T *Control(TfMain &W, const char *Name)
    {
        // Looks the child up by object name and records a non-fatal failure naming it when absent;
        // the returned pointer may then be null.
        T *c = W.findChild<T *>(QString::fromLatin1(Name));
        EXPECT_NE(c, nullptr) << Name;
        return c;
    }
};

// ------------------------------------------------------------------ documents

TEST_F(ApiTest, PrintsByJsonAndByXmlOnceEachAndTellsTheHistory)
{
    // Order matters: the simulator first, so Configure can write its port into settings.ini, then
    // the window.
    StartSim();
    WriteConfig();
    Configure();
    auto w = Make();
    // A port of 0 means the API is not listening, which would make every request below
    // meaningless.
    ASSERT_NE(w->ApiPort(), 0);
    // The key: made at the first start, owner-only, shown read-only and copyable.
    ASSERT_FALSE(Token().isEmpty());
    // Neither the group nor others may read the key file; both bits must be zero.
    EXPECT_EQ(QFile::permissions(Dir.filePath(kApiTokenFile)) & (QFile::ReadGroup | QFile::ReadOther), 0);
    QLineEdit *shown = Control<QLineEdit>(*w, "edApiToken");
    // The window shows exactly the key stored in the file.
    EXPECT_EQ(shown->text().toLatin1(), Token());
    EXPECT_TRUE(shown->isReadOnly());
    // Clicking the copy button must put the same key on the clipboard.
    Control<QPushButton>(*w, "btnCopyApiToken")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toLatin1(), Token());

    // A new id prints: 201, status printed, repeated false and a Location pointing at the
    // document's own address.
    const THttpReply json = Post(*w, "/v1/documents", JsonDocument("J-1"));
    ASSERT_EQ(json.Status, 201) << json.Raw.toStdString();
    EXPECT_EQ(json.Json()["status"], "printed");
    EXPECT_EQ(json.Json()["repeated"], false);
    EXPECT_EQ(json.Header("Location"), "/v1/documents/J-1");
    const QString number = json.Json()["number"].toString();
    EXPECT_FALSE(number.isEmpty());
    // The printer's message begins with the receipt number and a slash; with number "1" it starts
    // "1/".
    EXPECT_TRUE(json.Json()["printerMsg"].toString().startsWith(number + "/"));
    EXPECT_EQ(Printed(), 1);

    // The same id again: the first outcome, nothing printed.
    const THttpReply again = Post(*w, "/v1/documents", JsonDocument("J-1", "5"));
    // Quantity 5 changes the body, but the id alone decides: 200 instead of 201, the first receipt
    // number, and no second print.
    ASSERT_EQ(again.Status, 200) << again.Raw.toStdString();
    EXPECT_EQ(again.Json()["repeated"], true);
    EXPECT_EQ(again.Json()["number"], number);
    EXPECT_EQ(Printed(), 1);

    // The same address accepts the XML export when it is sent as application/xml.
    const THttpReply xml = Post(*w, "/v1/documents", XmlDocument("X-1"), "application/xml");
    ASSERT_EQ(xml.Status, 201) << xml.Raw.toStdString();
    EXPECT_EQ(Printed(), 2);
    // Each symbol reached the printer exactly once.
    EXPECT_EQ(PrintedTimes("PAR/J-1"), 1);
    EXPECT_EQ(PrintedTimes("PAR/X-1"), 1);

    const THttpReply one = Get(*w, "/v1/documents/J-1");
    EXPECT_EQ(one.Status, 200);
    EXPECT_EQ(one.Json()["status"], "printed");
    EXPECT_EQ(one.Json()["number"], number);
    // The history with limit=5 holds just the two printed ids, not the repeat.
    const THttpReply history = Get(*w, "/v1/documents?limit=5");
    ASSERT_EQ(history.Status, 200);
    const QJsonArray documents = history.Json()["documents"].toArray();
    ASSERT_EQ(documents.size(), 2);
    EXPECT_EQ(documents[0].toObject()["id"], "X-1");   // newest first
    EXPECT_EQ(documents[1].toObject()["id"], "J-1");
    // The document's source, status, outcome text, kind and number are each kept in the history
    // entry.
    EXPECT_EQ(documents[1].toObject()["source"], "api");
    EXPECT_EQ(documents[1].toObject()["status"], "printed");
    EXPECT_EQ(documents[1].toObject()["outcome"], "Wydrukowany");
    EXPECT_EQ(documents[1].toObject()["kind"], "receipt");
    EXPECT_EQ(documents[1].toObject()["number"], number);
    // limit=1 cuts the list to one entry; limit=0 is refused with 400 rather than giving an empty
    // list.
    EXPECT_EQ(Get(*w, "/v1/documents?limit=1").Json()["documents"].toArray().size(), 1);
    EXPECT_EQ(Get(*w, "/v1/documents?limit=0").Status, 400);
    // A since date in the future gives an empty list; a since that is no date gives 400.
    EXPECT_EQ(Get(*w, "/v1/documents?since=2999-01-01").Json()["documents"].toArray().size(), 0);
    EXPECT_EQ(Get(*w, "/v1/documents?since=wczoraj").Status, 400);
    // Every line of the journal carries source api: the count of that text equals the count of
    // newlines.
    const QByteArray journal = ReadAll(Dir.filePath("printed.jsonl"));
    EXPECT_EQ(journal.count("\"source\":\"api\""), journal.count('\n'));
    EXPECT_TRUE(journal.contains("\"client\":\"api\""));

    // No Authorization header: the status route answers without the key.
    const QJsonObject status = Http(w->ApiPort(), HttpRequest("GET", "/v1/status")).Json();
    EXPECT_EQ(status["printer"].toObject()["connected"], true);
    EXPECT_EQ(status["printer"].toObject()["protocol"], "Thermal");
    // The version string is the simulator's own, read from the printer.
    EXPECT_EQ(status["printer"].toObject()["version"], "QMSIM Thermal 1.0");
    EXPECT_EQ(status["lastDocument"].toObject()["id"], "X-1");
    // The log line is written after the answer, so the test waits for it.
    EXPECT_TRUE(WaitUntil([&] { return Log(*w).contains("API: dokument J-1 wydrukowany"); }));
    // The window's "Wydruki" tab shows them as documents of the API.
    QTableView *table = Control<QTableView>(*w, "tvHistory");
    // Column 1 of the window's history table shows each API document's id followed by " (API)".
    EXPECT_TRUE(WaitUntil([&] {
        QStringList ids;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            ids << table->model()->index(r, 1).data().toString();
        return ids.contains("J-1 (API)") && ids.contains("X-1 (API)");
    }));
    // The repeat of J-1 is logged too, not only the print.
    EXPECT_TRUE(Log(*w).contains("API: dokument J-1 był już wydrukowany"));
    // Dialogs.join shows every dialog text if any appeared.
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

TEST_F(ApiTest, BadDocumentsAreRefusedWithRowAndFieldBeforeThePrinter)
{
    // The printer has no exempt rate, so "zw" passes the program's own checks but is refused by
    // the printer.
    StartSim({"--rates", "23,8,5,0,--,--,--"});   // no exempt rate
    WriteConfig();
    Configure();
    auto w = Make();
    ASSERT_NE(w->ApiPort(), 0);
    // Waits until the printer is connected and no step runs, so the frame count below is not taken
    // in the middle of start-up traffic.
    ASSERT_TRUE(WaitUntil([&] { return w->Job().PrinterConnected() && !w->Job().StepRunning(); }));
    struct Case {
        const char *name;
        QByteArray type, body;
        int status;
        // Only a part of the message is compared, so the rest of the wording may change.
        const char *message;   // a part of it
    };
    const Case cases[] = {
        {"a quantity below zero", "application/json", JsonDocument("B-1", "-1"), 422,
         "Pozycja 2 (Woda), pole sztuk: ilość musi być większa od zera"},
        {"a price that is no number", "application/xml", XmlDocument("B-2", "tanio"), 422,
         "Pozycja 1 (Masło), pole s_cena_brutto"},
        {"no id", "application/xml", XmlDocument(""), 422, "pole id"},
        {"no positions", "application/json", R"({"id": "B-3", "pozycje": []})", 422, "pozycje"},
        {"not XML", "application/xml", "<export><table", 422, "XML"},
        {"two position tables", "application/xml",
         QByteArray(XmlDocument("B-6")).replace("</export>", "<table name=\"dk_faktury_pr\"><row><field name=\"nazwa\">"
                                                           "Kawa</field><field name=\"sztuk\">1</field></row></table>"
                                                           "</export>"),
         422, "Pozycja 2 (Kawa), tabela dk_faktury_pr: druga tabela pozycji"},
        {"an empty name", "application/json",
         R"({"id": "B-7", "pozycje": [{"nazwa": "", "sztuk": 1, "s_cena_brutto": "2"}]})", 422,
         "Pozycja 1, pole nazwa: brak nazwy towaru"},
        {"a name the printer cannot print", "application/json",
         R"({"id": "B-8", "pozycje": [{"nazwa": "***", "sztuk": 1, "s_cena_brutto": "2"}]})", 422,
         "Pozycja 1 (***), pole nazwa"},
        {"not JSON", "application/json", "{\"id\": ", 400, "JSON"},
        {"no type", "text/plain", XmlDocument("B-4"), 415, "application/json"},
    };
    // The count of frames the simulator received before the bad documents, to prove none of them
    // was sent on.
    const qsizetype frames = Sim->FramesIn().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is one POST; 422 for a document that parses but breaks a rule, 400 for broken
        // JSON and 415 for a type the API does not take.
        const THttpReply r = Post(*w, "/v1/documents", c.body, c.type);
        EXPECT_EQ(r.Status, c.status) << r.Raw.toStdString();
        // The message is compared in UTF-8 because some expected parts hold Polish letters.
        EXPECT_TRUE(r.ErrorMessage().contains(QString::fromUtf8(c.message))) << r.ErrorMessage().toStdString();
    }
    // Nothing of them reached the printer.
    EXPECT_EQ(Sim->FramesIn().size(), frames);

    // A rate only the printer can refuse: refused before the document begins.
    const THttpReply rate = Post(*w, "/v1/documents", XmlDocument("B-5", "7.99", "zw"), "application/xml");
    // The refusal comes before the receipt opens: 422 with status refused and the rate field
    // named, and nothing printed.
    EXPECT_EQ(rate.Status, 422) << rate.Raw.toStdString();
    EXPECT_EQ(rate.Json()["status"], "refused");
    EXPECT_TRUE(rate.ErrorMessage().contains("pole stawka_vat")) << rate.ErrorMessage().toStdString();
    EXPECT_EQ(Printed(), 0);
    // Corrected, the same id prints.
    EXPECT_EQ(Post(*w, "/v1/documents", XmlDocument("B-5"), "application/xml").Status, 201);
    EXPECT_EQ(Printed(), 1);
}

TEST_F(ApiTest, AFailedPrintTellsWhyAndPrintsWhenSentAgain)
{
    // The simulator refuses the opening of the first receipt only; later receipts print.
    StartSim({"--fail", "1:\\$h:1037"});   // the first receipt's opening is refused
    WriteConfig();
    Configure();
    auto w = Make();
    const THttpReply failed = Post(*w, "/v1/documents", JsonDocument("F-1"));
    // A failed print answers 502 with status failed and error code print_failed, and GET tells the
    // same status.
    ASSERT_EQ(failed.Status, 502) << failed.Raw.toStdString();
    EXPECT_EQ(failed.Json()["status"], "failed");
    EXPECT_EQ(failed.ErrorCode(), "print_failed");
    EXPECT_FALSE(failed.ErrorMessage().isEmpty());
    EXPECT_EQ(Get(*w, "/v1/documents/F-1").Json()["status"], "failed");
    EXPECT_EQ(Printed(), 0);

    // A failed id is not a repeat: the same id sent again prints, with 201 and repeated false.
    const THttpReply printed = Post(*w, "/v1/documents", JsonDocument("F-1"));
    EXPECT_EQ(printed.Status, 201) << printed.Raw.toStdString();
    EXPECT_EQ(printed.Json()["repeated"], false);
    EXPECT_EQ(Printed(), 1);
    EXPECT_TRUE(WaitUntil([&] { return Log(*w).contains("API: dokument F-1 nie został wydrukowany"); }));
    // Its error got a file of its own, as a cloud document's does.
    EXPECT_EQ(ErrorFilesNaming("F-1"), 1);
}

TEST_F(ApiTest, APrintWhoseOutcomeThePrinterCannotTellIsToldAsUnknown)
{
    // The simulator goes off while the first receipt is being closed, so the program cannot tell
    // whether it printed.
    StartSim({"--die", "1:\\$y"});   // the printer goes off at the receipt's close
    WriteConfig();
    Configure();
    auto w = Make();
    const THttpReply unknown = Post(*w, "/v1/documents", JsonDocument("U-1"));
    // An unknown outcome answers 502, status unknown and code outcome_unknown, and the same status
    // is kept for GET.
    ASSERT_EQ(unknown.Status, 502) << unknown.Raw.toStdString();
    EXPECT_EQ(unknown.Json()["status"], "unknown");
    EXPECT_EQ(unknown.ErrorCode(), "outcome_unknown");
    EXPECT_TRUE(unknown.ErrorMessage().startsWith("Nie wiadomo, czy dokument został wydrukowany"))
        << unknown.ErrorMessage().toStdString();
    EXPECT_EQ(Get(*w, "/v1/documents/U-1").Json()["status"], "unknown");
    EXPECT_TRUE(WaitUntil([&] { return Log(*w).contains("API: nie wiadomo, czy dokument U-1 został wydrukowany"); }));
    EXPECT_EQ(ErrorFilesNaming("U-1"), 1);

    // The printer back on, the same id again: settled by its counter (it did
    // not print), then printed once.
    ASSERT_TRUE(Sim->Restart());
    // The resend is settled first, then printed: 201 with one document in total, and the log tells
    // the earlier attempt did not print.
    const THttpReply settled = Post(*w, "/v1/documents", JsonDocument("U-1"));
    EXPECT_EQ(settled.Status, 201) << settled.Raw.toStdString();
    EXPECT_EQ(Printed(), 1);
    EXPECT_TRUE(Log(*w).contains("Dokument U-1 nie został wydrukowany przed przerwaniem programu"));
}

// qmctl says "printed or not" (6), never "refused", for such a print.
TEST_F(ApiTest, QmctlTellsAnUnknownOutcomeAsSuch)
{
    // The same shutdown at the first receipt's close as in the test above.
    StartSim({"--die", "1:\\$y"});
    WriteConfig();
    Configure();
    auto w = Make();
    const QString document = Dir.filePath("dokument.xml");
    WriteFile(document, XmlDocument("U-2"));
    // The command-line client prints through the running window's API with the window's own key
    // file.
    const QmctlRun r = Qmctl({"--via-quillmark", "--api", QStringLiteral("http://127.0.0.1:%1").arg(w->ApiPort()),
                              "--token-file", Dir.filePath(kApiTokenFile), "print", document});
    // Exit code 6 and the same opening of the message as the API's answer.
    EXPECT_EQ(r.code, 6) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Nie wiadomo, czy dokument został wydrukowany")) << r.err.toStdString();
}

TEST_F(ApiTest, AnAnswerThatWaitsNoLongerIsAskedForLater)
{
    // The simulator answers slowly, so wait=0 returns before the print ends.
    StartSim({"--delay", "30"});   // a slow printer: the document is still on its way
    WriteConfig();
    Configure();
    auto w = Make();
    // wait=0 answers at once with 202 and a Location to poll.
    const THttpReply queued = Post(*w, "/v1/documents?wait=0", JsonDocument("W-1"));
    ASSERT_EQ(queued.Status, 202) << queued.Raw.toStdString();
    EXPECT_EQ(queued.Header("Location"), "/v1/documents/W-1");
    // Either status is allowed, because the job may already have begun when the answer is made.
    EXPECT_TRUE(queued.Json()["status"] == "queued" || queued.Json()["status"] == "printing");
    // Sent again while it waits or prints: no second print, told so.
    const THttpReply meanwhile = Post(*w, "/v1/documents?wait=0", JsonDocument("W-1"));
    EXPECT_EQ(meanwhile.Status, 202);
    EXPECT_EQ(meanwhile.Json()["repeated"], true);

    QJsonObject polled;
    // Polls the document's own address until it reads printed; the last answer is kept to compare
    // the number after a restart.
    ASSERT_TRUE(WaitUntil([&] {
        polled = Get(*w, "/v1/documents/W-1").Json();
        return polled["status"] == "printed";
    }));
    EXPECT_FALSE(polled["number"].toString().isEmpty());
    EXPECT_EQ(Printed(), 1);
    // wait=121 is refused with 400; the fifty-client test uses wait=120, which is accepted.
    EXPECT_EQ(Post(*w, "/v1/documents?wait=121", JsonDocument("W-2")).Status, 400);
    const THttpReply unknown = Get(*w, "/v1/documents/nie-ma");
    EXPECT_EQ(unknown.Status, 404);
    // An unknown id gives 404 with code document_not_found.
    EXPECT_EQ(unknown.ErrorCode(), "document_not_found");

    // A new run knows the document from the journal.
    w.reset();
    auto next = Make();
    const QJsonObject known = Get(*next, "/v1/documents/W-1").Json();
    EXPECT_EQ(known["status"], "printed");
    EXPECT_EQ(known["number"], polled["number"]);
    // The id known from the journal is a repeat in the new run too, and nothing more is printed.
    EXPECT_EQ(Post(*next, "/v1/documents", JsonDocument("W-1")).Json()["repeated"], true);
    EXPECT_EQ(Printed(), 1);
}

// A restart answers from the journal what the run before answered, field by
// field: printed (number, printer's message, time of the print), failed,
// refused by a check and not known whether printed; a repeat after it gives
// the first print's answer, with its time, not the repeat's.
TEST_F(ApiTest, AfterARestartEveryAnswerIsTheAnswerBefore)
{
    // Both options together: F-1 fails at its opening, P-1 prints, and R-1 is refused for its
    // rate.
    StartSim({"--fail", "1:\\$h:1037", "--rates", "23,8,5,0,--,--,--"});   // the first opening refused; no exempt rate
    WriteConfig();
    Configure();
    auto w = Make();
    EXPECT_EQ(Post(*w, "/v1/documents", JsonDocument("F-1")).Json()["status"], "failed");
    const THttpReply printed = Post(*w, "/v1/documents", JsonDocument("P-1"));
    ASSERT_EQ(printed.Status, 201) << printed.Raw.toStdString();
    EXPECT_EQ(Post(*w, "/v1/documents", XmlDocument("R-1", "7.99", "zw"), "application/xml").Json()["status"], "refused");
    // The printer goes off at the next close.
    ASSERT_TRUE(Sim->Restart({"--die", "1:\\$y"}));
    EXPECT_EQ(Post(*w, "/v1/documents", JsonDocument("U-1")).Json()["status"], "unknown");
    const QStringList ids{"F-1", "P-1", "R-1", "U-1"};
    // The arrival is this run's own count.
    const auto answer = [this](TfMain &W, const QString &Id) {
        QJsonObject o = Get(W, "/v1/documents/" + Id.toUtf8()).Json();
        o.remove("arrival");
        return o;
    };
    std::map<QString, QJsonObject> before;
    for (const QString &id : ids)
        before[id] = answer(*w, id);
    // The whole list before the restart, compared with the one after it.
    const QJsonArray listBefore = Get(*w, "/v1/documents?limit=10").Json()["documents"].toArray();
    // The kept answer carries the printer's message and the time of the print, not the time of
    // this GET.
    EXPECT_EQ(before["P-1"]["printerMsg"], printed.Json()["printerMsg"]);
    EXPECT_EQ(before["P-1"]["at"], printed.Json()["at"]);
    EXPECT_EQ(before["R-1"]["error"].toObject()["code"], "invalid_document");
    // A second later the repeat would tell its own time.
    const QString printedAt = printed.Json()["at"].toString();
    ASSERT_TRUE(WaitUntil([&] { return QDateTime::currentDateTime().toString(Qt::ISODate) > printedAt; }));

    w.reset();
    auto next = Make();
    for (const QString &id : ids) {
        SCOPED_TRACE(id.toStdString());
        const QJsonObject after = answer(*next, id);
        // Walks the keys of both answers, so a field lost or added after the restart fails, not
        // only a changed value.
        for (const QString &field : before[id].keys() + after.keys())
            EXPECT_EQ(after[field], before[id][field]) << field.toStdString();
    }
    // The list after the restart equals the list before it, entry by entry and in the same order.
    EXPECT_EQ(Get(*next, "/v1/documents?limit=10").Json()["documents"].toArray(), listBefore);
    const THttpReply again = Post(*next, "/v1/documents", JsonDocument("P-1"));
    EXPECT_EQ(again.Status, 200) << again.Raw.toStdString();
    EXPECT_EQ(again.Json()["repeated"], true);
    // The repeat gives the first print's number, message and time.
    for (const char *field : {"number", "printerMsg", "at"})
        EXPECT_EQ(again.Json()[field], printed.Json()[field]) << field;
    EXPECT_EQ(PrintedTimes("PAR/P-1"), 1);
}

// A busy day after a print: over a thousand records of other documents, a
// restart, one more print, then the first id again: nothing printed twice.
TEST_F(ApiTest, ADocumentPrintedThousandsOfRecordsAgoIsNotPrintedAgain)
{
    StartSim();
    WriteConfig();
    Configure();
    auto w = Make();
    // O-1 is printed in the first run, then the window closes so the journal is not written while
    // the test appends to it.
    const THttpReply first = Post(*w, "/v1/documents", JsonDocument("O-1"));
    ASSERT_EQ(first.Status, 201) << first.Raw.toStdString();
    w.reset();

    // 700 documents of the cloud, three records each.
    QByteArray day;
    // One timestamp shared by all invented records.
    const QByteArray at = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8();
    // 700 invented documents of three records each make 2100 journal lines after O-1's records.
    for (int i = 0; i < 700; ++i) {
        const QByteArray head = "{\"client\":\"12\",\"id\":\"" + QByteArray::number(i) + "\",";
        day += head + "\"intent\":\"receipt\",\"lastNumber\":\"" + QByteArray::number(i) + "\",\"at\":\"" + at + "\"}\n";
        // Each invented document gets a printer message and a receipt number of its index plus 1,
        // so no two share a number.
        day += head + "\"printerMsg\":\"" + QByteArray::number(i + 1) + "/14.12.2026\",\"at\":\"" + at + "\"}\n";
        day += head + "\"outcome\":\"printed\",\"number\":\"" + QByteArray::number(i + 1) + "\",\"at\":\"" + at + "\"}\n";
    }
    QFile journal(Dir.filePath("printed.jsonl"));
    // Append keeps O-1's records at the start of the file, ahead of all the invented ones.
    ASSERT_TRUE(journal.open(QIODevice::Append));
    journal.write(day);
    journal.close();

    auto next = Make();
    // One more print in the new run, so the journal grows past the invented records.
    EXPECT_EQ(Post(*next, "/v1/documents", JsonDocument("O-2")).Status, 201);
    const THttpReply again = Post(*next, "/v1/documents", JsonDocument("O-1"));
    EXPECT_EQ(again.Status, 200) << again.Raw.toStdString();
    EXPECT_EQ(again.Json()["repeated"], true);
    // The repeat gives the receipt number from the first run; only two documents were ever
    // printed.
    EXPECT_EQ(again.Json()["number"], first.Json()["number"]);
    EXPECT_EQ(PrintedTimes("PAR/O-1"), 1);
    EXPECT_EQ(Printed(), 2);
}

TEST_F(ApiTest, FiftyClientsAtOncePrintOnceEachInArrivalOrderBesideTheCloudsJobs)
{
    StartSim();
    // Starts the fake cloud and writes its endpoint into config.ini.
    WriteConfig(true);
    Configure("authkey=12-ABCDEF\r\n");
    const QStringList cloudIds{"9001", "9002"};
    // Two XML documents wait in the cloud before the window starts.
    for (const QString &id : cloudIds)
        Cloud.QueueDocument(QString::fromUtf8(XmlDocument(id)));
    auto w = Make();
    ASSERT_NE(w->ApiPort(), 0);
    // Waits until the first start has ended and no cloud poll runs, so the API's load starts from
    // an idle window.
    ASSERT_TRUE(WaitUntil([&] { return w->StartCount() == 1 && !w->Polling(); }));   // start-up over

    std::vector<std::unique_ptr<THttpCall>> calls;
    std::unique_ptr<THttpCall> duplicate, cloudRequest1, cloudRequest2;
    for (int i = 1; i <= 50; ++i) {
        // Fifty calls go out at once without waiting for replies; wait=120 lets each answer come
        // only once its document has printed.
        calls.push_back(std::make_unique<THttpCall>(
            w->ApiPort(), HttpRequest("POST", "/v1/documents?wait=120", Auth() + THeaders{{"Content-Type", "application/json"}},
                                      JsonDocument(QStringLiteral("C-%1").arg(i)))));
        // The sales page asks for a cloud job without the key, only with its origin.
        if (i == 10)   // the sales page asks for the cloud's documents meanwhile
            cloudRequest1 = std::make_unique<THttpCall>(
                w->ApiPort(), HttpRequest("POST", "/v1/print-request", {{"Origin", kAllowedOrigin}}));
        // A duplicate of C-5 among the pending calls; it must print nothing and get C-5's answer.
        if (i == 20)
            duplicate = std::make_unique<THttpCall>(
                w->ApiPort(), HttpRequest("POST", "/v1/documents?wait=120",
                                          Auth() + THeaders{{"Content-Type", "application/json"}}, JsonDocument("C-5")));
    }
    // Requests that come before the job began are one job: the next one is
    // asked for once the first document printed, with the API's still going.
    ASSERT_TRUE(WaitUntil([&] { return PrintedTimes("PAR/9001") == 1; }, 120000));
    // This second request has neither key nor Origin header.
    cloudRequest2 = std::make_unique<THttpCall>(w->ApiPort(), HttpRequest("POST", "/v1/print-request"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Up to 240000 ms for every API call and the duplicate to finish.
            return std::all_of(calls.begin(), calls.end(), [](const auto &c) { return c->Done(); }) && duplicate->Done();
        },
        240000));
    EXPECT_EQ(cloudRequest1->Reply().Status, 202);

    // A std::map keeps keys sorted, so walking it goes through the answers in arrival order.
    std::map<qint64, qint64> numberByArrival;
    QSet<QString> numbers;
    for (int i = 1; i <= 50; ++i) {
        const THttpReply r = calls[i - 1]->Reply();
        SCOPED_TRACE(i);
        ASSERT_EQ(r.Status, 201) << r.Raw.toStdString();
        // The receipt number is read as an integer, so the comparison below is numeric.
        numberByArrival[r.Json()["arrival"].toInteger()] = r.Json()["number"].toString().toLongLong();
        numbers << r.Json()["number"].toString();
        EXPECT_EQ(PrintedTimes(QStringLiteral("PAR/C-%1").arg(i)), 1);
    }
    // Fifty distinct numbers: no two API documents share a receipt.
    EXPECT_EQ(numbers.size(), 50);
    qint64 last = 0;
    for (const auto &[arrival, number] : numberByArrival) {
        // Each number must be greater than the one for the previous arrival, which proves printing
        // in arrival order.
        EXPECT_GT(number, last) << "arrival " << arrival;
        last = number;
    }
    const THttpReply dup = duplicate->Reply();
    EXPECT_EQ(dup.Status, 200) << dup.Raw.toStdString();
    EXPECT_EQ(dup.Json()["repeated"], true);
    // calls[4] is C-5, because the loop index starts at 1.
    EXPECT_EQ(dup.Json()["number"], calls[4]->Reply().Json()["number"]);

    // The cloud's documents printed once each, and their feedback went back.
    ASSERT_TRUE(WaitUntil([&] { return PrintedTimes("PAR/9002") == 1; }, 60000));
    // Waits until the window reports PrintIPC as false.
    ASSERT_TRUE(WaitUntil([&] { return !w->PrintIPC(); }, 60000));
    EXPECT_EQ(cloudRequest2->Reply().Status, 202);
    EXPECT_EQ(PrintedTimes("PAR/9001"), 1);
    int feedbacks = 0;
    for (const QJsonObject &r : Cloud.Requests())
        feedbacks += r["op"] == "breviodrukarkifiskalnej" && r["request"].toObject()["type"] == "1";
    EXPECT_EQ(feedbacks, 2);
    // 50 API documents plus 2 from the cloud; the duplicate added nothing.
    EXPECT_EQ(Printed(), 52);
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

// A client that sends its next request on the same connection before the
// answer (pipelining) gets the first answer whole; the connection then
// closes, the second request unanswered (one request per connection).
TEST_F(ApiTest, APipelinedSecondRequestLeavesTheFirstAnswerWhole)
{
    StartSim();
    WriteConfig();
    Configure();
    auto w = Make();
    ASSERT_NE(w->ApiPort(), 0);
    // A raw status request, used as the pipelined second request and as a check at the end.
    const QByteArray status = HttpRequest("GET", "/v1/status");
    const auto post = [&](const QString &Id) {
        return HttpRequest("POST", "/v1/documents", Auth() + THeaders{{"Content-Type", "application/json"}},
                           JsonDocument(Id));
    };
    struct Case {
        const char *name;
        QString id;
        // false sends the status request only once the log shows the document accepted.
        bool together;   // both requests in one write; else the second once the first is queued
    };
    const Case cases[] = {{"in one write", "P-1", true}, {"while the first prints", "P-2", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With together set, the document and the status request share one buffer on one
        // connection.
        THttpCall call(w->ApiPort(), c.together ? post(c.id) + status : post(c.id));
        if (!c.together) {
            // Waits for the acceptance line in the log, then writes the second request on the same
            // socket while the print runs.
            ASSERT_TRUE(WaitUntil([&] { return Log(*w).contains("API: dokument " + c.id + " przyjęty do wydruku"); }));
            call.Socket().write(status);
        }
        ASSERT_TRUE(WaitUntil([&] { return call.Done(); }));
        const THttpReply r = call.Reply();
        EXPECT_EQ(r.Status, 201) << r.Raw.toStdString();
        EXPECT_EQ(r.Json()["id"], c.id);
        // The body matches its Content-Length and there is one status line, so no second answer
        // was mixed into the first.
        EXPECT_EQ(r.Body.size(), r.Header("Content-Length").toInt());
        EXPECT_EQ(r.Raw.count("HTTP/1.1 "), 1);
        EXPECT_EQ(PrintedTimes("PAR/" + c.id), 1);
    }
    // After both cases, a fresh connection still gets 200.
    EXPECT_EQ(Http(w->ApiPort(), status).Status, 200);
}

// ------------------------------------------------------------------ who may call

TEST_F(ApiTest, OnlyTheKeyAndTheSalesServicesPagesGetIn)
{
    // No simulator: these cases need only the API, not the printer.
    WriteConfig();
    Configure();
    auto w = Make();
    const quint16 port = w->ApiPort();
    ASSERT_NE(port, 0);
    // Host value naming this machine and the window's port, used for the absolute-form and
    // allowed-origin cases.
    const QByteArray hostHere = "127.0.0.1:" + QByteArray::number(port);
    struct Case {
        const char *name;
        QByteArray method, path;
        THeaders headers;
        int status;
        // An empty code means the reply must carry no error code.
        const char *code;   // error code; empty for none
        bool corsAllowed;   // Access-Control-Allow-Origin for the sales service
    };
    const Case cases[] = {
        {"no key", "GET", "/v1/cash", {}, 401, "unauthorized", false},
        {"a wrong key", "GET", "/v1/cash", {{"Authorization", "Bearer " + QByteArray(43, 'x')}}, 401, "unauthorized", false},
        {"two keys", "GET", "/v1/documents", Auth() + Auth(), 401, "unauthorized", false},
        {"the key", "GET", "/v1/documents", Auth(), 200, "", false},
        {"the status without a key", "GET", "/v1/status", {}, 200, "", false},
        {"another site's page", "GET", "/v1/status", {{"Origin", "https://evil.example"}}, 403, "origin_forbidden", false},
        {"another site's page with the key", "GET", "/v1/documents", Auth() + THeaders{{"Origin", "https://evil.example"}},
         403, "origin_forbidden", false},
        {"a sandboxed page", "POST", "/v1/print-request", {{"Origin", "null"}}, 403, "origin_forbidden", false},
        {"the sales service over http", "GET", "/v1/status", {{"Origin", "http://sklep.nimbrel.test"}}, 403,
         "origin_forbidden", false},
        {"a name pointed at this computer", "GET", "/v1/status", {{"Host", "evil.example:" + QByteArray::number(port)}},
         403, "host_forbidden", false},
        {"this computer by name", "GET", "/v1/status", {{"Host", "localhost:" + QByteArray::number(port)}}, 200, "", false},
        {"the absolute form", "GET", "http://" + hostHere + "/v1/documents?limit=1", Auth(), 200, "", false},
        {"the absolute form naming another site", "GET", "http://evil.example/v1/status", {{"Host", hostHere}}, 403,
         "host_forbidden", false},
        {"the sales service", "GET", "/v1/status", {{"Origin", kAllowedOrigin}, {"Host", hostHere}}, 200, "", true},
        {"the sales service without the key", "GET", "/v1/cash", {{"Origin", kAllowedOrigin}}, 401, "unauthorized", true},
        {"the sales service asks for a print job", "POST", "/v1/print-request", {{"Origin", kAllowedOrigin}}, 202, "", true},
        {"an unknown address", "GET", "/v1/nothing", Auth(), 404, "not_found", false},
        {"a method the address lacks", "DELETE", "/v1/documents", Auth(), 405, "method_not_allowed", false},
    };
    // Each case is a separate connection with just the listed headers.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const THttpReply r = Http(port, HttpRequest(c.method, c.path, c.headers));
        EXPECT_EQ(r.Status, c.status) << r.Raw.toStdString();
        EXPECT_EQ(r.ErrorCode(), QString::fromLatin1(c.code));
        // Every error reply carries a non-empty message.
        if (r.Status >= 400)
            EXPECT_FALSE(r.ErrorMessage().isEmpty());
        // The CORS header appears only for the allowed origin, also on its 401, and for no other
        // case.
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), c.corsAllowed ? kAllowedOrigin : QByteArray());
        // A 401 names the Bearer scheme and realm; a 405 lists the methods the address has.
        if (r.Status == 401)
            EXPECT_EQ(r.Header("WWW-Authenticate"), "Bearer realm=\"Quillmark\"");
        if (r.Status == 405)
            EXPECT_EQ(r.Header("Allow"), "POST, GET");
    }

    // A browser's preflight, also for this computer's private network.
    const THeaders preflight{{"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "authorization,content-type"},
                             {"Access-Control-Request-Private-Network", "true"}};
    // The allowed origin gets 204 with no body and every header needed for the real request.
    const THttpReply allowed = Http(port, HttpRequest("OPTIONS", "/v1/documents", preflight + THeaders{{"Origin", kAllowedOrigin}}));
    EXPECT_EQ(allowed.Status, 204) << allowed.Raw.toStdString();
    EXPECT_EQ(allowed.Header("Access-Control-Allow-Origin"), kAllowedOrigin);
    EXPECT_TRUE(allowed.Header("Access-Control-Allow-Methods").contains("POST"));
    EXPECT_TRUE(allowed.Header("Access-Control-Allow-Headers").contains("Authorization"));
    EXPECT_TRUE(allowed.Header("Access-Control-Allow-Headers").contains("Content-Type"));
    EXPECT_EQ(allowed.Header("Access-Control-Allow-Private-Network"), "true");
    EXPECT_TRUE(allowed.Body.isEmpty());
    // Another origin gets 403 and none of the permission headers.
    const THttpReply other = Http(port, HttpRequest("OPTIONS", "/v1/documents", preflight + THeaders{{"Origin", "https://evil.example"}}));
    EXPECT_EQ(other.Status, 403);
    EXPECT_TRUE(other.Header("Access-Control-Allow-Origin").isEmpty());
    EXPECT_TRUE(other.Header("Access-Control-Allow-Private-Network").isEmpty());

    // The refusal of the other origin is logged with its address.
    EXPECT_TRUE(WaitUntil([&] { return Log(*w).contains("API: odmowa – strona https://evil.example"); }));
}

TEST_F(ApiTest, BodiesOverTheLimitSlowAndSurplusClientsAreTurnedAway)
{
    WriteConfig();
    Configure();
    auto w = Make();
    const quint16 port = w->ApiPort();
    ASSERT_NE(port, 0);

    // Announced larger than 16 MB: refused before a byte of the body is sent.
    const THttpReply large = Http(
        port, "POST /v1/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/xml\r\nAuthorization: Bearer " +
                  Token() + "\r\nContent-Length: " + QByteArray::number(kApiMaxBody + 1) + "\r\n\r\n<export>");
    EXPECT_EQ(large.Status, 413) << large.Raw.toStdString();
    EXPECT_EQ(large.ErrorCode(), "body_too_large");
    // A chunked body is not accepted: 411.
    const THttpReply chunked =
        Http(port, "POST /v1/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.Status, 411);
    // A first line that is no request line gives 400.
    EXPECT_EQ(Http(port, "NOT HTTP AT ALL\r\n\r\n").Status, 400);

    // A full house: one more is told so at once; those that never send a
    // whole request are dropped after the time-out; then all is as before.
    std::vector<std::unique_ptr<THttpCall>> idle;
    // Fills every connection slot: even indexes send nothing, odd ones send a cut request line, so
    // neither ever completes a request.
    for (int i = 0; i < kApiMaxConnections; ++i)
        idle.push_back(std::make_unique<THttpCall>(port, i % 2 ? QByteArray("GET /v1/sta") : QByteArray()));
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto &c) { return c->Socket().state() == QAbstractSocket::ConnectedState; });
    }));
    // Gives the server time to accept them, since a connected client socket does not prove the
    // server has taken the connection.
    QThread::msleep(200);   // the server has accepted them all
    // One connection more than allowed gets 503 with code too_many_connections right away.
    const THttpReply surplus = Http(port, HttpRequest("GET", "/v1/status"));
    EXPECT_EQ(surplus.Status, 503) << surplus.Raw.toStdString();
    EXPECT_EQ(surplus.ErrorCode(), "too_many_connections");
    // Allows the request time-out plus 20 s for every idle connection to be answered and closed.
    ASSERT_TRUE(WaitUntil([&] { return std::all_of(idle.begin(), idle.end(), [](const auto &c) { return c->Done(); }); },
                          kApiRequestTimeoutMs + 20000));
    for (const auto &c : idle)
        EXPECT_EQ(c->Reply().Status, 408);
    EXPECT_EQ(Http(port, HttpRequest("GET", "/v1/status")).Status, 200);
}

// ------------------------------------------------------------------ commands, description, settings

TEST_F(ApiTest, UtilityCommandsAreQueuedLikeTheWindowsOwn)
{
    StartSim();
    WriteConfig();
    Configure();
    auto w = Make();
    // The printer's cash before, so the check below does not depend on the simulator's starting
    // amount.
    const double before = Get(*w, "/v1/cash").Json()["cash"].toDouble();
    // The amount may come as a string or as a number.
    const THttpReply in = Post(*w, "/v1/cash/in", R"({"amount": "12.50"})");
    EXPECT_EQ(in.Status, 200) << in.Raw.toStdString();
    const THttpReply out = Post(*w, "/v1/cash/out", R"({"amount": 2.5})");
    EXPECT_EQ(out.Status, 200) << out.Raw.toStdString();
    const THttpReply cash = Get(*w, "/v1/cash");
    EXPECT_EQ(cash.Status, 200);
    // 12.50 in and 2.5 out leave 10 more than before.
    EXPECT_DOUBLE_EQ(cash.Json()["cash"].toDouble(), before + 10);
    // Taking out more than the drawer holds is refused by the printer: 502 and command_failed.
    const THttpReply tooMuch = Post(*w, "/v1/cash/out", R"({"amount": 100000})");
    EXPECT_EQ(tooMuch.Status, 502) << tooMuch.Raw.toStdString();
    EXPECT_EQ(tooMuch.ErrorCode(), "command_failed");
    // A negative amount is refused by the API itself: 422 and invalid_amount.
    const THttpReply bad = Post(*w, "/v1/cash/in", R"({"amount": -5})");
    EXPECT_EQ(bad.Status, 422);
    EXPECT_EQ(bad.ErrorCode(), "invalid_amount");
    // Both commands take an empty body and answer 200.
    EXPECT_EQ(Post(*w, "/v1/drawer", {}).Status, 200);
    EXPECT_EQ(Post(*w, "/v1/daily-report", {}).Status, 200);
    bool report = false;
    // The simulator's journal must hold a daily report.
    for (const QJsonObject &o : Sim->Journal())
        report = report || (o["type"] == "report" && o["kind"] == "daily");
    EXPECT_TRUE(report);
    EXPECT_TRUE(WaitUntil([&] { return Log(*w).contains("API: wpłata gotówki 12.50"); }));
}

// Posnet's daily report goes out without an answer read (the printer asks
// its operator to confirm the date): sent, never "done" — also when the
// printer refuses it.
TEST_F(ApiTest, ADailyReportThePrinterDoesNotAnswerIsSentNotDone)
{
    // Runs once with a plain simulator and once with one that refuses every daily report.
    for (const QStringList &extra : {QStringList{}, QStringList{"--fail", "*:dailyrep:1950"}}) {
        // Reassigning replaces the previous run's simulator with a new one for this protocol.
        Sim = std::make_unique<SimProcess>("posnet", SimProcess::Link::Tcp, extra);
        ASSERT_TRUE(Sim->Started()) << Sim->Error().toStdString();
        WriteConfig();
        // Written here directly, since Configure would name the Thermal protocol.
        WriteFile(Dir.filePath("settings.ini"), "apiport=0\r\nip=" + Sim->Port().toUtf8() + "\r\nprotocol=Posnet\r\n");
        auto w = Make();
        // 202 with status sent in both runs, including the run where the printer refuses the
        // report.
        const THttpReply report = Post(*w, "/v1/daily-report", {});
        EXPECT_EQ(report.Status, 202) << report.Raw.toStdString();
        EXPECT_EQ(report.Json()["status"], "sent") << report.Raw.toStdString();
        // The message asks the operator to confirm on the printer.
        EXPECT_TRUE(report.Json()["message"].toString().contains("potwierdź")) << report.Raw.toStdString();
    }
}

TEST_F(ApiTest, TheDescriptionNamesEveryRouteTheServerAnswers)
{
    WriteConfig();
    Configure();
    auto w = Make();
    // The description served by the window.
    const THttpReply served = Get(*w, "/v1/openapi.json");
    ASSERT_EQ(served.Status, 200);
    QJsonObject description = served.Json();
    // Its first server URL is the window's actual address and port.
    EXPECT_EQ(description["servers"].toArray()[0].toObject()["url"],
              QStringLiteral("http://127.0.0.1:%1").arg(w->ApiPort()));
    // The served description equals docs/openapi.json once the per-run servers entry is removed
    // from both.
    QJsonObject file = QJsonDocument::fromJson(ReadAll(QM_SOURCE_DIR "/docs/openapi.json")).object();
    description.remove("servers");
    file.remove("servers");
    EXPECT_EQ(description, file);

    const QJsonObject paths = description["paths"].toObject();
    ASSERT_FALSE(paths.isEmpty());
    for (auto p = paths.begin(); p != paths.end(); ++p) {
        // Path templates get x in place of {id}, so a concrete address is requested.
        QByteArray path = p.key().toLatin1();
        path.replace("{id}", "x");
        QStringList methods;
        for (const QString &method : p.value().toObject().keys()) {
            methods << method.toUpper();
            SCOPED_TRACE((method + ' ' + p.key()).toStdString());
            // Each described method is called with the key and a JSON type, POST with the body {};
            // the long time-out allows for calls that wait on a job.
            const THttpReply r = Http(w->ApiPort(), HttpRequest(method.toUpper().toLatin1(), path,
                                                                Auth() + THeaders{{"Content-Type", "application/json"}},
                                                                method == "post" ? "{}" : QByteArray()),
                                      180000);
            // Status 0 means no answer came; 405 or not_found would mean the server lacks the
            // described route.
            EXPECT_NE(r.Status, 0);
            EXPECT_NE(r.Status, 405);
            EXPECT_NE(r.ErrorCode(), "not_found");
        }
        // The server's own list of methods for the path is the described one.
        const QList<QByteArray> allowed = Http(w->ApiPort(), HttpRequest("OPTIONS", path)).Header("Allow").split(',');
        QStringList answered;
        for (const QByteArray &m : allowed)
            if (m.trimmed() != "OPTIONS")
                answered << QString::fromLatin1(m.trimmed());
        // Both lists are sorted, so only their contents are compared.
        methods.sort();
        answered.sort();
        EXPECT_EQ(answered, methods) << p.key().toStdString();
    }
}

// Real answers of every route, and the requests that brought them, checked
// against docs/openapi.json by JSON::Validator (tests/api/openapi_check.pl),
// which first checks the document itself against OpenAPI 3.0.
TEST_F(ApiTest, RealAnswersOfEveryRouteMatchTheDescription)
{
    // The check fails at once, with the message below, when perl cannot load JSON::Validator.
    ASSERT_EQ(QProcess::execute("perl", {"-MJSON::Validator", "-e", "1"}), 0)
        << "perl's JSON::Validator is missing: scripts/setup-deps installs libjson-validator-perl";
    // The first receipt's opening is refused; no exempt rate.
    StartSim({"--fail", "1:\\$h:1037", "--rates", "23,8,5,0,--,--,--"});
    WriteConfig();
    Configure();
    auto w = Make();
    const quint16 port = w->ApiPort();
    ASSERT_NE(port, 0);
    // Every request and its answer, written to a file for the perl checker.
    QJsonArray exchanges;
    // Sends one request and keeps it with its answer. CheckRequest: the
    // request is one the description allows.
    const auto send = [&](const QByteArray &Method, const QByteArray &Url, const THeaders &Headers,
                          const QByteArray &Body = {}, bool CheckRequest = false) {
        const THttpReply r = Http(port, HttpRequest(Method, Url, Headers, Body));
        const QUrl url(QString::fromLatin1(Url));
        // Maps the concrete address to the route, so the record carries the route's declared path
        // and the id as a parameter.
        const TRouteMatch m = MatchApiRoute(Method, url.path(QUrl::FullyEncoded).toLatin1());
        QJsonObject x{{"method", QString::fromLatin1(Method).toLower()},
                      {"url", QString::fromLatin1(Url)},
                      {"path", m.Route ? QString::fromLatin1(m.Route->Path) : QString()},
                      {"status", r.Status},
                      {"checkRequest", CheckRequest}};
        if (!m.Id.isEmpty())
            x["params"] = QJsonObject{{"id", m.Id}};
        QJsonObject query;
        // The query items become an object, for example wait=0 gives {"wait": "0"}.
        for (const auto &[k, v] : QUrlQuery(url).queryItems())
            query[k] = v;
        x["query"] = query;
        QByteArray type;
        // The content type is found whatever the case of the header name.
        for (const auto &h : Headers)
            if (h.first.compare("Content-Type", Qt::CaseInsensitive) == 0)
                type = h.second;
        QJsonObject request{{"contentType", QString::fromLatin1(type)}};
        if (!Body.isEmpty()) {
            // A JSON object or array body is kept as JSON; XML or broken JSON is kept as text.
            const QJsonDocument parsed = QJsonDocument::fromJson(Body);
            request["body"] = parsed.isObject() ? QJsonValue(parsed.object())
                              : parsed.isArray() ? QJsonValue(parsed.array())
                                                 : QJsonValue(QString::fromUtf8(Body));
        }
        x["request"] = request;
        QJsonObject headers;
        for (const auto &h : r.Headers)
            headers[QString::fromLatin1(h.first)] = QString::fromLatin1(h.second);
        x["headers"] = headers;
        // The answer body as a JSON object; a body that is no JSON object becomes an empty object.
        x["body"] = QJsonDocument::fromJson(r.Body).object();
        exchanges << x;
        return r;
    };
    const THeaders json = Auth() + THeaders{{"Content-Type", "application/json"}};
    // Numbers for the rate and the number, null to leave a field out.
    const QByteArray numbers =
        R"({"id": "N-1", "nrdok": 17, "forma_platnosci": "karta", "a_nip": null,
            "pozycje": [{"nazwa": "Chleb", "sztuk": 2, "s_cena_brutto": 4.5, "stawka_vat": 8, "rabat": null}]})";

    const struct {
        QByteArray method, url;
        THeaders headers;
        QByteArray body;
        int status;
        bool checkRequest = false;
    } cases[] = {
        {"GET", "/v1/status", {}, {}, 200},   // no document yet: lastDocument null
        {"POST", "/v1/documents", json, JsonDocument("F-1"), 502, true},
        {"POST", "/v1/documents", json, numbers, 201, true},
        {"POST", "/v1/documents", json, numbers, 200, true},
        {"POST", "/v1/documents?wait=0", json, JsonDocument("Q-1"), 202, true},
        {"POST", "/v1/documents", Auth() + THeaders{{"Content-Type", "application/xml"}}, XmlDocument("R-1", "7.99", "zw"), 422},
        {"POST", "/v1/documents", json, JsonDocument("B-1", "-1"), 422, true},
        {"POST", "/v1/documents", json, "{\"id\": ", 400},
        {"POST", "/v1/documents", {{"Content-Type", "application/json"}}, JsonDocument("A-1"), 401},
        {"POST", "/v1/documents", json + THeaders{{"Origin", "https://evil.example"}}, JsonDocument("O-1"), 403},
        {"POST", "/v1/documents", Auth() + THeaders{{"Content-Type", "text/plain"}}, "x", 415},
        {"GET", "/v1/documents/F-1", Auth(), {}, 200},
        {"GET", "/v1/documents/N-1", Auth(), {}, 200},
        {"GET", "/v1/documents/R-1", Auth(), {}, 200},
        {"GET", "/v1/documents/nie-ma", Auth(), {}, 404},
        {"GET", "/v1/documents?limit=5", Auth(), {}, 200},
        {"GET", "/v1/documents?limit=0", Auth(), {}, 400},
        {"GET", "/v1/status", {}, {}, 200},   // now with the last document
        {"POST", "/v1/print-request", {}, {}, 202},
        {"GET", "/v1/cash", Auth(), {}, 200},
        {"POST", "/v1/cash/in", json, R"({"amount": "12.50"})", 200, true},
        {"POST", "/v1/cash/out", json, R"({"amount": 100000})", 502, true},
        {"POST", "/v1/cash/in", json, R"({"amount": -5})", 422, true},
        {"POST", "/v1/cash/in", json, "[]", 400},
        {"POST", "/v1/drawer", Auth(), {}, 200},
        {"POST", "/v1/daily-report", Auth(), {}, 200},
        {"GET", "/v1/openapi.json", Auth(), {}, 200},
        {"GET", "/v1/openapi.json", {}, {}, 401},
        {"DELETE", "/v1/documents", Auth(), {}, 405},
        {"GET", "/v1/nothing", Auth(), {}, 404},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.url).toStdString());
        const THttpReply r = send(c.method, c.url, c.headers, c.body, c.checkRequest);
        EXPECT_EQ(r.Status, c.status) << r.Raw.toStdString();
        // Waits for Q-1 to print, so the printer is idle before the next case.
        if (c.url.contains("wait=0"))   // the queued one printed before the next
            ASSERT_TRUE(WaitUntil([&] { return Get(*w, "/v1/documents/Q-1").Json()["status"] == "printed"; }));
    }
    // Answers of the connection gate: a body announced too large, a head too large.
    QByteArray manyHeaders;
    // 101 header lines make the head too large, answered with 431.
    for (int i = 0; i < 101; ++i)
        manyHeaders += "X-" + QByteArray::number(i) + ": 1\r\n";
    const struct {
        QByteArray method, url, request;
        int status;
    } raw[] = {
        {"POST", "/v1/documents",
         "POST /v1/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(kApiMaxBody + 1) + "\r\n\r\n",
         413},
        {"GET", "/v1/status", "GET /v1/status HTTP/1.1\r\n" + manyHeaders + "\r\n", 431},
    };
    for (const auto &c : raw) {
        const THttpReply r = Http(port, c.request);
        EXPECT_EQ(r.Status, c.status) << r.Raw.toStdString();
        // Raw exchanges are recorded without request data, since their requests are not described.
        exchanges << QJsonObject{{"method", QString::fromLatin1(c.method).toLower()},
                                 {"path", QString::fromLatin1(c.url)},
                                 {"status", r.Status},
                                 {"body", QJsonDocument::fromJson(r.Body).object()}};
    }

    // The records are written to the temporary folder for the checker.
    const QString file = Dir.filePath("exchanges.json");
    WriteFile(file, QJsonDocument(exchanges).toJson());
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start("perl", {QM_SOURCE_DIR "/tests/api/openapi_check.pl", QM_SOURCE_DIR "/docs/openapi.json", file});
    // Allows the checker two minutes; its exit code must be 0 and its output is shown on failure.
    ASSERT_TRUE(check.waitForFinished(120000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
}

TEST_F(ApiTest, SettingsTurnItOffOrRefuseAnAddressOtherThanThisComputers)
{
    WriteConfig();
    struct Case {
        const char *name;
        QByteArray settings;
        bool listening;
        const char *log;   // a part of the log line
    };
    // Holds a loopback port, so the settings can name a port another program uses.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    const Case cases[] = {
        {"off", "api=false\r\n", false, ""},
        {"another address", "apiaddress=0.0.0.0\r\n", false, "tylko na adresie tego komputera"},
        {"a network address", "apiaddress=192.168.1.5\r\n", false, "tylko na adresie tego komputera"},
        {"no address", "apiaddress=gdzieś\r\n", false, "nie jest adresem"},
        {"a port out of range", "apiport=70000\r\n", false, "nie jest numerem portu"},
        {"a port another program holds", "apiport=" + QByteArray::number(taken.serverPort()) + "\r\n", false,
         "jest niedostępny"},
        {"this computer by name", "apiaddress=localhost\r\n", true, "Lokalne API: http://127.0.0.1:"},
        {"this computer over IPv6", "apiaddress=::1\r\n", true, "Lokalne API: http://[::1]:"},
    };
    // Each case starts a new window on settings.ini rewritten for it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No simulator here, so Configure writes just the case's line plus apiport=0 when the case
        // sets no port.
        Configure(c.settings);
        // Each case checks only its own dialogs.
        Dialogs.clear();
        auto w = Make();
        EXPECT_EQ(w->ApiPort() != 0, c.listening);
        // For "off" the expected part is empty, which any log contains.
        EXPECT_TRUE(Log(*w).contains(QString::fromUtf8(c.log))) << Log(*w).toStdString();
        EXPECT_TRUE(Dialogs.isEmpty());
        // When not listening, the key field must explain why in its placeholder text or its
        // tooltip; at least one of them must be non-empty.
        if (!c.listening)
            EXPECT_FALSE(Control<QLineEdit>(*w, "edApiToken")->placeholderText().isEmpty() &&
                         Control<QLineEdit>(*w, "edApiToken")->toolTip().isEmpty());
    }
}

TEST_F(ApiTest, QmctlPrintsThroughTheRunningWindow)
{
    StartSim();
    WriteConfig();
    Configure();
    auto w = Make();
    const QString api = QStringLiteral("http://127.0.0.1:%1").arg(w->ApiPort());
    const QString tokenFile = Dir.filePath(kApiTokenFile);
    // These options send each command through the window's API with its key file.
    const QStringList via{"--via-quillmark", "--api", api, "--token-file", tokenFile};
    const QString document = Dir.filePath("dokument.xml");
    WriteFile(document, XmlDocument("Q-1"));

    // The first print writes the id, a tab and the printer's text.
    const QmctlRun first = Qmctl(via + QStringList{"print", document});
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.startsWith("Q-1\t")) << first.out.toStdString();
    // The second print, with JSON output, is a repeat and gives the same printer text.
    const QmctlRun again = Qmctl(via + QStringList{"--json", "print", document});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(again.out.toUtf8()).object();
    EXPECT_EQ(json["result"].toObject()["repeated"], true);
    // The JSON printer field plus a newline equals the text after the tab in the first run's
    // output.
    EXPECT_EQ(json["result"].toObject()["printer"].toString() + "\n", first.out.section('\t', 1));
    EXPECT_EQ(Printed(), 1);

    const QmctlRun cash = Qmctl(via + QStringList{"cash"});
    EXPECT_EQ(cash.code, 0) << cash.err.toStdString();
    EXPECT_FALSE(cash.out.trimmed().isEmpty());
    // Cash, pay-in and version also go through the window.
    EXPECT_EQ(Qmctl(via + QStringList{"pay-in", "5.00"}).code, 0);
    EXPECT_EQ(Qmctl(via + QStringList{"version"}).out.trimmed(), "QMSIM Thermal 1.0");

    // A price of -1 makes the document invalid: exit code 5, with the field named on stderr.
    WriteFile(document, XmlDocument("Q-2", "-1"));
    const QmctlRun bad = Qmctl(via + QStringList{"print", document});
    EXPECT_EQ(bad.code, 5);
    EXPECT_TRUE(bad.err.contains("s_cena_brutto")) << bad.err.toStdString();
    // detect through the running window exits with code 2.
    EXPECT_EQ(Qmctl(via + QStringList{"detect"}).code, 2);
    WriteFile(Dir.filePath("inny-klucz"), QByteArray(43, 'x'));
    // A key file holding another key exits with code 1.
    EXPECT_EQ(Qmctl({"--via-quillmark", "--api", api, "--token-file", Dir.filePath("inny-klucz"), "cash"}).code, 1);
    // With the window gone, nothing listens on the port: exit code 3 and a message that the
    // program does not answer.
    w.reset();
    const QmctlRun gone = Qmctl(via + QStringList{"cash"});
    EXPECT_EQ(gone.code, 3);
    EXPECT_TRUE(gone.err.contains("Quillmark nie odpowiada")) << gone.err.toStdString();
}

} // namespace
