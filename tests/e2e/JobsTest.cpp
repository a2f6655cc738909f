// Print requests close together, every part a real process: a cold start
// through qmhub, a burst of requests, a second Quillmark. Each waiting
// document is printed once and reported once, and no request makes a job run
// inside another.
#include "FakeCloud.h"
#include "Installation.h"
#include "SimProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>

namespace {

QByteArray Receipt(int id)
{
    QFile f(QStringLiteral(QM_SOURCE_DIR "/tests/fixtures/documents/receipt.xml"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().replace(">1001<", ">" + QByteArray::number(id) + "<");
}

class Jobs : public ::testing::Test {
protected:
    void Install(const QStringList &simExtra)
    {
        ASSERT_TRUE(cloud.Start()) << cloud.ErrorText().toStdString();
        sim = std::make_unique<SimProcess>("thermal", SimProcess::Link::Tcp, simExtra);
        ASSERT_TRUE(sim->Started()) << sim->Error().toStdString();
        shop.Install("Quillmark", "Quillmark");
        shop.Install("qmhub", "qmhub");
        ASSERT_TRUE(cloud.WriteConfigIni(shop.Path("config.ini")));
        shop.Write("settings.ini", QStringLiteral("authkey=SKLEP7-E2E-KEY\r\nip=%1\r\nprotocol=Thermal\r\n"
                                                  "autodisconnect=true\r\nlinewidth=40\r\n")
                                       .arg(sim->Port())
                                       .toLocal8Bit());
    }
    void TearDown() override { shop.StopAll(); }

    QList<QJsonObject> OfType(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : cloud.Requests())
            if (r["request"].toObject()["type"].toString() == type)
                out << r["request"].toObject();
        return out;
    }

    // Waits until the cloud has heard nothing new for Quiet ms (the job is
    // over), at most Ms.
    void Settle(int Quiet = 2500, int Ms = 60000)
    {
        QElapsedTimer total;
        total.start();
        qsizetype seen = -1;
        QElapsedTimer still;
        still.start();
        while (total.elapsed() < Ms) {
            const qsizetype now = cloud.Requests().size();
            if (now != seen) {
                seen = now;
                still.restart();
            } else if (still.elapsed() >= Quiet) {
                return;
            }
            QThread::msleep(50);
        }
    }

    // Every feedback without an error, each document once.
    void ExpectEachPrintedOnce(int documents)
    {
        const QList<QJsonObject> feedback = OfType("1");
        ASSERT_EQ(sim->Documents().size(), documents);
        ASSERT_EQ(feedback.size(), documents);
        QSet<QString> ids;
        for (const QJsonObject &f : feedback) {
            EXPECT_FALSE(f.contains("error")) << QJsonDocument(f).toJson().toStdString();
            EXPECT_TRUE(f["printerMsg"].toString().contains('/')) << QJsonDocument(f).toJson().toStdString();
            ids << f["documentId"].toString();
        }
        EXPECT_EQ(ids.size(), documents);
    }

    qmtest::FakeCloud cloud;
    std::unique_ptr<SimProcess> sim;
    Installation shop;
};

// qmhub starts Quillmark (start argument "\print") and forwards "/print":
// one request, one document, though two wait and the printer is slow.
TEST_F(Jobs, ColdStartPrintsOneDocumentWithoutAnErrorFeedback)
{
    Install({"--delay", "80"});
    cloud.QueueDocument(QString::fromUtf8(Receipt(3001)));
    cloud.QueueDocument(QString::fromUtf8(Receipt(3002)));
    int exitCode = -1;
    shop.RunHub({"/print"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return !OfType("1").isEmpty(); }, 60000)) << "no feedback";
    Settle();
    ExpectEachPrintedOnce(1);
    EXPECT_EQ(OfType("1").first()["documentId"], "3001");
    EXPECT_EQ(cloud.QueuedDocuments().size(), 1);
    EXPECT_EQ(PidsOf(shop.Path("Quillmark")).size(), 1);
}

// Twenty requests at once with three documents waiting: three prints, three
// success feedbacks, nothing printed twice.
TEST_F(Jobs, BurstOfRequestsPrintsEachWaitingDocumentOnce)
{
    Install({});
    QProcess quillmark;
    shop.Start(quillmark, shop.Path("Quillmark"));
    ASSERT_TRUE(WaitFor([&] { return OfType("2").size() == 1; }, 30000)) << "no start-up key check";
    for (int id : {4001, 4002, 4003})
        cloud.QueueDocument(QString::fromUtf8(Receipt(id)));
    QList<std::shared_ptr<QProcess>> hubs;
    for (int i = 0; i < 20; ++i) {
        auto hub = std::make_shared<QProcess>();
        hub->setProcessEnvironment(shop.Environment());
        hub->start(shop.Path("qmhub"), {"/print"});
        hubs << hub;
    }
    for (auto &hub : hubs)
        EXPECT_TRUE(hub->waitForFinished(30000));
    ASSERT_TRUE(WaitFor([&] { return OfType("1").size() >= 3; }, 60000)) << "not every document was reported";
    Settle();
    ExpectEachPrintedOnce(3);
    EXPECT_TRUE(cloud.QueuedDocuments().isEmpty());
}

// A second Quillmark of the same user finds the first one, hands it the
// print request and ends without a window, the printer or the cloud.
TEST_F(Jobs, SecondQuillmarkHandsOverAndEnds)
{
    Install({});
    QProcess first;
    shop.Start(first, shop.Path("Quillmark"));
    ASSERT_TRUE(WaitFor([&] { return OfType("2").size() == 1; }, 30000)) << "no start-up key check";
    Settle(1500);
    cloud.QueueDocument(QString::fromUtf8(Receipt(5001)));
    const qsizetype printerBytes = sim->AllBytesIn().size();

    QProcess second;
    second.setProcessEnvironment(shop.Environment());
    second.start(shop.Path("Quillmark"), {"\\print"});
    ASSERT_TRUE(second.waitForFinished(15000)) << "the second Quillmark kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(WaitFor([&] { return OfType("1").size() == 1; }, 60000)) << "the handed-over request was lost";
    Settle();
    ExpectEachPrintedOnce(1);
    // Only the first one's start-up check and its job's check.
    EXPECT_EQ(OfType("2").size(), 2);
    EXPECT_GT(sim->AllBytesIn().size(), printerBytes);
    EXPECT_EQ(PidsOf(shop.Path("Quillmark")).size(), 1);
    EXPECT_EQ(first.state(), QProcess::Running);
}

} // namespace
