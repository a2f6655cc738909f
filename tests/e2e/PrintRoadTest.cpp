// One print request on the whole road: qmhub -> Quillmark -> fake cloud ->
// driver -> virtual printer -> feedback to the cloud, every part a real process.
#include "FakeCloud.h"
#include "Installation.h"
#include "SimProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct Road {
    const char *sim;        // qmsim protocol
    const char *protocol;   // display name in settings.ini
    // Whether the simulator is reached over TCP or a pseudo-terminal; the Thermal road below runs
    // over both.
    SimProcess::Link link;
    // The suffix of each instantiated test's name, from the naming lambdas of both suites, e.g.
    // "ThermalPty".
    const char *name;
};

// Lets GoogleTest print a failing parameter by its name.
std::ostream &operator<<(std::ostream &os, const Road &r) { return os << r.name; }

// Gives an empty array when the fixture cannot be opened; the test then queues an empty document
// and fails on the feedback checks, not here.
QByteArray ReadFixture(const QString &name)
{
    QFile f(QStringLiteral(QM_SOURCE_DIR "/tests/fixtures/documents/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class PrintRoad : public ::testing::TestWithParam<Road> {
protected:
    // The simulator has to run before settings.ini is written, because its Port() fills the ip=
    // value; an ASSERT failing here ends the test before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(cloud.Start()) << cloud.ErrorText().toStdString();
        sim = std::make_unique<SimProcess>(GetParam().sim, GetParam().link);
        ASSERT_TRUE(sim->Started()) << sim->Error().toStdString();
        shop.Install("Quillmark", "Quillmark");
        shop.Install("qmhub", "qmhub");
        ASSERT_TRUE(cloud.WriteConfigIni(shop.Path("config.ini")));
        // The two-argument arg() fills %1 and %2 in one pass, so a protocol name with a space,
        // such as "Novitus XML", goes in as it stands.
        shop.Write("settings.ini", QStringLiteral("authkey=SKLEP7-E2E-KEY\r\nip=%1\r\nprotocol=%2\r\n"
                                                  "autodisconnect=true\r\nlinewidth=40\r\n")
                                       .arg(sim->Port(), GetParam().protocol).toLocal8Bit());
    }
    void TearDown() override { shop.StopAll(); }

    // Scans every request the cloud recorded, in order, and keeps those of type "1"; it is called
    // again on each poll, so it always sees the latest list.
    QList<QJsonObject> Feedback() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : cloud.Requests())
            if (r["request"].toObject()["type"].toString() == QLatin1String("1"))
                out << r["request"].toObject();
        return out;
    }

    // Queues the document, asks for a print and waits for the feedback.
    QJsonObject PrintThroughHub(const QByteArray &document)
    {
        // Counting the feedback already there lets a second print wait for a new one: for the
        // invoice, before is 1, the wait ends when two exist and Feedback()[1] is returned.
        const int before = Feedback().size();
        cloud.QueueDocument(QString::fromUtf8(document));
        shop.RunHub({"/print"});
        // On timeout it records a failure listing each request as op:type, plus how many Quillmark
        // processes run from this folder, and still returns.
        if (!WaitFor([&] { return Feedback().size() > before; }, 60000)) {
            QStringList seen;
            for (const QJsonObject &r : cloud.Requests())
                seen << r["op"].toString() + ":" + r["request"].toObject()["type"].toString();
            ADD_FAILURE() << "no feedback; the cloud saw [" << seen.join(", ").toStdString()
                          << "]; Quillmark processes from this folder: " << PidsOf(shop.Path("Quillmark")).size()
                          << " (another Quillmark on the machine keeps qmhub from starting this one)";
        }
        // An empty object when nothing new came, so the callers' field checks fail instead of
        // indexing past the list.
        return Feedback().size() > before ? Feedback()[before] : QJsonObject();
    }

    // An empty object when the simulator has printed nothing.
    QJsonObject LastDocument() const
    {
        const auto docs = sim->Documents();
        return docs.isEmpty() ? QJsonObject() : docs.last();
    }

    qmtest::FakeCloud cloud;
    std::unique_ptr<SimProcess> sim;
    Installation shop;
};

TEST_P(PrintRoad, AQueuedReceiptAndAQueuedInvoicePrintAndAreReported)
{
    const QJsonObject receipt = PrintThroughHub(ReadFixture("receipt.xml"));
    EXPECT_EQ(receipt["documentId"].toString(), "1001");
    EXPECT_FALSE(receipt.contains("error")) << receipt["error"].toString().toStdString();
    EXPECT_TRUE(receipt["printerMsg"].toString().contains('/')) << receipt["printerMsg"].toString().toStdString();
    ASSERT_EQ(sim->Documents().size(), 1);
    QJsonObject printed = LastDocument();
    EXPECT_EQ(printed["kind"].toString(), "receipt");
    EXPECT_EQ(printed["total"].toString(), "35.48");
    // The tax-letter totals add up to the receipt total: 18.49 + 9.00 + 7.99 = 35.48.
    EXPECT_EQ(printed["totals"].toObject(), (QJsonObject{{"A", "18.49"}, {"B", "9.00"}, {"C", "7.99"}}));
    // The printer message has to begin with the number the simulator gave the printed document,
    // then "/".
    EXPECT_TRUE(receipt["printerMsg"].toString().startsWith(QString::number(printed["number"].toInt()) + "/"));

    const QJsonObject invoice = PrintThroughHub(ReadFixture("invoice.xml"));
    EXPECT_EQ(invoice["documentId"].toString(), "2001");
    EXPECT_FALSE(invoice.contains("error")) << invoice["error"].toString().toStdString();
    ASSERT_EQ(sim->Documents().size(), 2);
    printed = LastDocument();
    EXPECT_EQ(printed["kind"].toString(), "invoice");
    EXPECT_EQ(printed["total"].toString(), "38.45");

    // Every request the program sent passed the cloud's checks.
    for (const QJsonObject &r : cloud.Requests())
        EXPECT_TRUE(r["ok"].toBool()) << QJsonDocument(r).toJson().toStdString();
}

// Each Road becomes one instance of every PrintRoad test, named by the lambda from Road::name.
INSTANTIATE_TEST_SUITE_P(
    Protocols, PrintRoad,
    ::testing::Values(Road{"thermal", "Thermal", SimProcess::Link::Tcp, "ThermalTcp"},
                      Road{"emar", "Emar", SimProcess::Link::Tcp, "EmarTcp"},
                      Road{"posnet", "Posnet", SimProcess::Link::Tcp, "PosnetTcp"},
                      Road{"novitus", "Novitus XML", SimProcess::Link::Tcp, "NovitusTcp"},
                      Road{"thermal", "Thermal", SimProcess::Link::Pty, "ThermalPty"}),
    [](const ::testing::TestParamInfo<Road> &info) { return std::string(info.param.name); });

// Reuses PrintRoad's set-up and helpers under its own suite, so it can be instantiated with one
// road only.
class DyingPrinter : public PrintRoad {};

// The printer is switched off at the second sale line: the cloud hears the
// error, an error file is written, Quillmark keeps running and prints the
// next document once the printer is back.
TEST_P(DyingPrinter, ReportsTheErrorAndPrintsTheNextJob)
{
    // The simulator is restarted with the failing option before any print, so the first printer
    // Quillmark meets is the one that dies.
    ASSERT_TRUE(sim->Restart({"--die", "2:\\$l"}));
    const QJsonObject failed = PrintThroughHub(ReadFixture("receipt.xml"));
    EXPECT_EQ(failed["documentId"].toString(), "1001");
    EXPECT_FALSE(failed["error"].toString().isEmpty());
    EXPECT_FALSE(failed.contains("printerMsg"));
    // The broken print counts as no document.
    EXPECT_TRUE(sim->Documents().isEmpty());
    // The error file follows the feedback.
    EXPECT_TRUE(WaitFor([&] { return !QDir(shop.Path("log")).entryList({"log*.log"}, QDir::Files).isEmpty(); }, 5000))
        << "no error file";
    EXPECT_FALSE(PidsOf(shop.Path("Quillmark")).isEmpty()) << "Quillmark is gone";

    // A restart without arguments drops the failing option; the same receipt fixture is queued
    // again and this time has to print without an error.
    ASSERT_TRUE(sim->Restart());
    const QJsonObject next = PrintThroughHub(ReadFixture("receipt.xml"));
    EXPECT_FALSE(next.contains("error")) << next["error"].toString().toStdString();
    EXPECT_EQ(sim->Documents().size(), 1);
}

// Only thermal over TCP runs the dying-printer test.
INSTANTIATE_TEST_SUITE_P(Thermal, DyingPrinter,
                         ::testing::Values(Road{"thermal", "Thermal", SimProcess::Link::Tcp, "ThermalTcp"}),
                         [](const ::testing::TestParamInfo<Road> &info) { return std::string(info.param.name); });

} // namespace
