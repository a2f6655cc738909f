// qmhub with real processes: it starts (or finds) Quillmark and forwards its
// arguments over the local socket, one request each, in order.
#include "Installation.h"

#include <memory>

namespace {

// ---- qmhub against a stand-in Quillmark that records what reaches it ----

class Hub : public ::testing::Test {
protected:
    void SetUp() override
    {
        shop.Install("qmhub", "qmhub");
        shop.Install("ipc_recorder", "Quillmark");
    }
    QStringList Requests() const { return ReadLines(shop.Path("requests.txt")); }
    QStringList Starts() const { return ReadLines(shop.Path("started.txt")); }

    Installation shop;
};

TEST_F(Hub, StartsQuillmarkWhenNotRunningThenForwards)
{
    int exitCode = -1;
    const qint64 took = shop.RunHub({"/print"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Starts(), QStringList{"\\print"});
    EXPECT_EQ(Requests(), QStringList{"/print"});
    EXPECT_LT(took, 5000) << "forwarded once the fresh Quillmark listens, without a fixed pause";
}

// A link of the URL scheme runs "qmhub /print %u": the link, whatever it
// holds, reaches Quillmark neither as a start argument nor as a request.
TEST_F(Hub, LinkThatRanItIsIgnored)
{
    int exitCode = -1;
    shop.RunHub({"/print", "quillmark://print?x", "QUILLMARK:/print", "https://example.com/a?c=/print&d=../x"},
                &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Starts(), QStringList{"\\print"});
    EXPECT_EQ(Requests(), QStringList{"/print"});
}

TEST_F(Hub, SeveralHubsAtOnceStartOneQuillmark)
{
    QList<std::shared_ptr<QProcess>> hubs;
    for (int i = 0; i < 4; ++i) {
        auto hub = std::make_shared<QProcess>();
        hub->setProcessEnvironment(shop.Environment());
        hubs << hub;
    }
    for (auto &hub : hubs)
        hub->start(shop.Path("qmhub"), {"/print"});
    for (auto &hub : hubs) {
        ASSERT_TRUE(hub->waitForFinished(30000));
        EXPECT_EQ(hub->exitCode(), 0);
    }
    EXPECT_EQ(Starts(), QStringList{"\\print"});
    EXPECT_EQ(Requests(), QStringList(4, "/print"));
    EXPECT_EQ(PidsOf(shop.Path("Quillmark")).size(), 1);
}

TEST_F(Hub, RunningQuillmarkGetsEveryArgumentInOrderWithoutAStart)
{
    QProcess running;
    shop.Start(running, shop.Path("Quillmark"));
    ASSERT_TRUE(WaitFor([&] { return Starts().size() == 1; }, 5000));
    QThread::msleep(200);
    int exitCode = -1;
    const qint64 took = shop.RunHub({"/print", "second", "/PRINT"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Requests(), (QStringList{"/print", "second", "/PRINT"}));
    EXPECT_EQ(Starts().size(), 1) << "no second Quillmark";
    EXPECT_LT(took, 5000) << "no start pause when Quillmark runs";
    running.terminate();
    running.waitForFinished();
}

// The server dies on the second request without answering it: the third is
// not sent, and the request that may be lost is said, not swallowed.
TEST_F(Hub, FailureOnTheSecondRequestDropsTheThirdAndSaysSo)
{
    shop.Write("hangup-after", "1");
    QProcess running;
    shop.Start(running, shop.Path("Quillmark"));
    ASSERT_TRUE(WaitFor([&] { return Starts().size() == 1; }, 5000));
    QThread::msleep(200);
    int exitCode = -1;
    QString errors;
    shop.RunHub({"first", "second", "third"}, &exitCode, &errors);
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(errors.startsWith(QString::fromUtf8("qmhub: polecenie \"second\" nie dotarło do programu Quillmark: "
                                                    "serwer IPC ")))
        << errors.toStdString();
    EXPECT_EQ(Requests(), (QStringList{"first", "second"}));
    running.waitForFinished(5000);
}

// Nothing to reach at all: nothing is said and the code is 0.
TEST_F(Hub, NoQuillmarkToReachEndsQuietly)
{
    QFile::remove(shop.Path("Quillmark"));
    int exitCode = -1;
    QString errors;
    shop.RunHub({"/print"}, &exitCode, &errors);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(errors, "");
}

TEST_F(Hub, AProcessNamedInOtherLetterCaseCountsAsRunning)
{
    // qmhub's folder has no Quillmark at all; a "quillmark" runs from elsewhere.
    Installation elsewhere;
    elsewhere.Install("ipc_recorder", "quillmark");
    QFile::remove(shop.Path("Quillmark"));
    QProcess running;
    shop.Start(running, elsewhere.Path("quillmark"));
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(elsewhere.Path("started.txt")); }, 5000));
    QThread::msleep(200);
    const qint64 took = shop.RunHub({"/print"});
    EXPECT_EQ(ReadLines(elsewhere.Path("requests.txt")), QStringList{"/print"});
    EXPECT_LT(took, 5000) << "counted as running: no start, no pause";
    running.terminate();
    running.waitForFinished();
}

} // namespace
