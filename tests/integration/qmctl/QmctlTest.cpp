// qmctl as a user runs it: a real process against the virtual printer.
#include "SimProcess.h"
#include "QmctlRun.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "QuillmarkVersion.h"

namespace {


// The string literals are joined at compile time with QM_SOURCE_DIR. The trailing '/' lets tests
// append a file name.
const QString Documents = QStringLiteral(QM_SOURCE_DIR "/tests/fixtures/documents/");

TEST(Qmctl, PrintsASaleDocumentAndOpensTheDrawer)
{
    // Each test starts its own simulators. Qmctl runs the tool and hands back its exit code,
    // stdout and stderr.
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    // The first stdout field is the document number, 1001 here. "1$d" on the wire is the drawer
    // command.
    const QmctlRun r = Qmctl({"--protocol", "Thermal", "--port", sim.Port(), "print", "--symbol", Documents + "receipt.xml"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("1001\t1/")) << r.out.toStdString();
    EXPECT_EQ(r.err, "") << "traces without -v";
    const auto docs = sim.Documents();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0]["total"].toString(), "35.48");
    EXPECT_EQ(docs[0]["lines"].toArray()[0].toObject()["name"].toString(), "CHL-01 - Chleb zytni");
    EXPECT_TRUE(sim.AllBytesIn().contains("1$d")) << "the drawer was not opened";
}

// A daily report the printer does not answer (Posnet: the operator confirms
// the date first) is said to be sent, whatever the printer makes of it; one
// the printer answered is done, and says nothing.
TEST(Qmctl, DailyReportSentIsNotDone)
{
    // '*' refuses every dailyrep, so both runs exit 0 with the result "sent", once as plain text
    // and once as a JSON field.
    SimProcess posnet("posnet", SimProcess::Link::Tcp, {"--fail", "*:dailyrep:1950"});
    ASSERT_TRUE(posnet.Started()) << posnet.Error().toStdString();
    QmctlRun r = Qmctl({"--protocol", "Posnet", "--port", posnet.Port(), "daily-report"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "sent\n");
    r = Qmctl({"--protocol", "Posnet", "--port", posnet.Port(), "--json", "daily-report"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("\"result\":\"sent\"")) << r.out.toStdString();

    SimProcess thermal("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(thermal.Started()) << thermal.Error().toStdString();
    // A report the printer answered prints nothing on stdout.
    r = Qmctl({"--protocol", "Thermal", "--port", thermal.Port(), "daily-report"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "");
}

// The documented exit codes: 0 success, 2 usage, 3 unreachable, 4 refused,
// 5 bad document or file. A usage error gives its reason and a one-line hint.
TEST(Qmctl, ClearErrorsAndExitCodes)
{
    // bad.xml is cut off mid-tag; other.xml is well-formed but holds no sale.
    QTemporaryDir dir;
    QFile bad(dir.filePath("bad.xml"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<export><table name=");
    bad.close();
    QFile notSale(dir.filePath("other.xml"));
    ASSERT_TRUE(notSale.open(QIODevice::WriteOnly));
    notSale.write("<export/>");
    notSale.close();
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started());
    // This printer refuses the first "$l" sale line with code 5, so printing to it exits with 4.
    SimProcess refusing("thermal", SimProcess::Link::Tcp, {"--fail", "1:\\$l:5"});
    ASSERT_TRUE(refusing.Started());
    // Usage errors end with this hint. Its leading '\n' ends the reason line, so stderr holds
    // exactly two newlines.
    const QString hint = "\nTry 'qmctl --help' for more information.\n";
    // An empty err leaves a case's stderr unchecked, since every string contains the empty one.
    // Port 1 has no listener, giving exit 3. Ports 0, 99999 and "x" are usage errors, and so is a
    // bad entry after a good one in a comma-separated detect list.
    const struct {
        QStringList args;
        int code;
        const char *err;
    } cases[] = {
        {{"--protocol", "Thermal", "--port", sim.Port(), "drawer"}, 0, ""},
        {{"--protocol", "Thermal", "--port", "127.0.0.1:1", "version"}, 3, "Nie można połączyć z drukarką fiskalną"},
        {{"--protocol", "Thermal", "--port", refusing.Port(), "print", Documents + "receipt.xml"}, 4, ""},
        {{"--protocol", "Thermal", "--port", sim.Port(), "print", dir.filePath("none.xml")}, 5, "Nie można odczytać pliku"},
        {{"--protocol", "Thermal", "--port", sim.Port(), "print", dir.filePath("bad.xml")}, 5, "Reason:"},
        {{"--protocol", "Thermal", "--port", sim.Port(), "print", dir.filePath("other.xml")}, 5, "Wczytany plik nie jest paragonem"},
        // A bad document never reaches the printer, even an unreachable one.
        {{"--protocol", "Thermal", "--port", "127.0.0.1:1", "print", dir.filePath("bad.xml")}, 5, "Reason:"},
        {{"--protocol", "Thermal", "--port", sim.Port(), "print"}, 2, "qmctl: print needs one sale document file"},
        {{"--protocol", "Thermal", "--port", sim.Port(), "frobnicate"}, 2, "qmctl: unknown command: frobnicate"},
        {{"--protocol", "Nope", "--port", sim.Port(), "version"}, 2, "qmctl: unknown protocol: Nope"},
        {{"--protocol", "Thermal", "--port", "127.0.0.1:99999", "version"}, 2, "qmctl: bad port in 127.0.0.1:99999"},
        {{"--protocol", "Thermal", "--port", "127.0.0.1:0", "version"}, 2, "qmctl: bad port in 127.0.0.1:0"},
        {{"--protocol", "Thermal", "--port", "127.0.0.1:x", "version"}, 2, "qmctl: bad port in 127.0.0.1:x"},
        {{"--port", sim.Port() + ",127.0.0.1:70000", "detect"}, 2, "qmctl: bad port in 127.0.0.1:70000"},
        {{"--frobnicate"}, 2, "qmctl: Unknown option 'frobnicate'."},
    };
    for (const auto &c : cases) {
        const QmctlRun r = Qmctl(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
        // A usage error must start with its reason and hold nothing but that and the hint.
        if (c.code == 2) {
            EXPECT_TRUE(r.err.startsWith(QString::fromUtf8(c.err))) << r.err.toStdString();
            EXPECT_TRUE(r.err.endsWith(hint) && r.err.count('\n') == 2) << "one reason, one hint: " << r.err.toStdString();
        }
    }
    // None of these runs printed a document, not even the refused print.
    EXPECT_TRUE(sim.Documents().isEmpty());
    EXPECT_TRUE(refusing.Documents().isEmpty());
}

TEST(Qmctl, JsonGivesOneObjectPerRun)
{
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started());
    // An undefined result: the printed document's, checked below.
    const struct {
        QStringList args;
        const char *command;
        int code;
        // A default QJsonValue is null, which cases without a result compare against; Undefined
        // marks the print case, checked by its document number instead.
        QJsonValue result;
    } cases[] = {
        {{"--json", "--protocol", "Thermal", "--port", sim.Port(), "drawer"}, "drawer", 0, QJsonValue()},
        {{"--json", "--protocol", "Thermal", "--port", sim.Port(), "cash"}, "cash", 0, QJsonValue("0.00")},
        {{"--json", "--protocol", "Thermal", "--port", sim.Port(), "print", Documents + "receipt.xml"}, "print", 0,
         QJsonValue(QJsonValue::Undefined)},
        {{"--json", "--protocol", "Thermal", "--port", "127.0.0.1:1", "cash"}, "cash", 3, QJsonValue()},
        {{"--json", "--protocol", "Thermal", "--port", sim.Port(), "pay-in"}, "pay-in", 2, QJsonValue()},
    };
    for (const auto &c : cases) {
        const QmctlRun r = Qmctl(c.args);
        EXPECT_EQ(r.code, c.code) << r.out.toStdString();
        // Empty lines are skipped, so a trailing newline does not count. Exactly one JSON line
        // must remain, even for exits 2 and 3.
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        EXPECT_EQ(o["command"].toString(), c.command);
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        // ok, exit and a null error must all agree with the exit code.
        EXPECT_EQ(o["ok"].toBool(), c.code == 0);
        EXPECT_EQ(o["exit"].toInt(), c.code);
        EXPECT_EQ(o["error"].isNull(), c.code == 0) << r.out.toStdString();
        if (!c.result.isUndefined())
            EXPECT_EQ(o["result"], c.result);
        else
            EXPECT_EQ(o["result"].toObject()["document"].toString(), "1001") << r.out.toStdString();
    }
    // Only the print case produced a document.
    ASSERT_EQ(sim.Documents().size(), 1);
}

TEST(Qmctl, VersionHelpAndProgress)
{
    QmctlRun r = Qmctl({"--version"});
    EXPECT_EQ(r.code, 0);
    // QM_VERSION is a string literal, joined with "qmctl " at compile time.
    EXPECT_EQ(r.out, "qmctl " QM_VERSION "\n");
    r = Qmctl({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains("exit codes:")) << r.out.toStdString();
    // Each try of a search is told on stderr when asked for (or on a terminal).
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started());
    // Without --protocol, detect searches by itself. stderr must then hold exactly one try,
    // Thermal on the simulator's port, and stdout the protocol and port found.
    r = Qmctl({"--progress", "--port", sim.Port(), "detect"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Thermal\t" + sim.Port() + "\n");
    EXPECT_EQ(r.err, "qmctl: trying Thermal on port: " + sim.Port() + "\n");
}

} // namespace
