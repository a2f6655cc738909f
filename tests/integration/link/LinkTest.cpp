// The driver base's printer link over real transports: TCP on loopback and
// the Qt serial port on a socat pty pair, against a scripted printer.
#include "PtyPair.h"
#include "ScriptedPeer.h"

#include "fiscal/ComPort.h"
#include "fiscal/Fiscalizer.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace velmora;

namespace {

// Thread-safe: the facade's driver logs from its connecting worker.
class LogLines {
public:
    TLogCallback Sink()
    {
        return [this](const QString &line) {
            QMutexLocker lock(&mutex);
            lines.append(line);
        };
    }
    QStringList Lines() const
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
    int Count(const QString &line) const { return int(Lines().count(line)); }
    bool Has(const QString &line) const { return Count(line) > 0; }
    bool HasStarting(const QString &prefix) const
    {
        for (const QString &l : Lines())
            if (l.startsWith(prefix))
                return true;
        return false;
    }

private:
    mutable QMutex mutex;
    QStringList lines;
};

// A minimal protocol: "V?\r" asks the version, replies end with '\n'.
class LinkPrinter : public TvlFiscalPrinter {
public:
    using TvlFiscalPrinter::BeginClose;
    using TvlFiscalPrinter::DocumentAccepted;
    using TvlFiscalPrinter::fConnecting;
    using TvlFiscalPrinter::fReadTimeout;
    using TvlFiscalPrinter::ReadUntil;
    using TvlFiscalPrinter::WriteData;

    int connects = 0;
    int cancels = 0;
    QByteArray accept;

    bool Connect() override
    {
        ++connects;
        return TvlFiscalPrinter::Connect();
    }
    void CancelReceipt() override { ++cancels; }
    QString ReadVersion() override
    {
        WriteData("V?\r");
        fVersion = QString::fromLatin1(Collect('\n')).trimmed();
        TvlFiscalPrinter::ReadVersion();
        return fVersion;
    }
    void OpenDrawer() override
    {
        if (Command("D\r") != "K\n")
            throw EFiscalError(QStringLiteral("drawer not acknowledged"));
    }

    QByteArray Command(const QByteArray &bytes)
    {
        WriteData(bytes);
        return Collect('\n');
    }
    // The command loop every driver runs.
    QByteArray Collect(quint8 terminator)
    {
        QByteArray reply;
        for (int tries = 0;;) {
            reply += ReadUntil(terminator, 255, accept);
            if (reply.endsWith(char(terminator)) || fBreakWait || ++tries >= WaitPolls())
                return reply;
            WaitForInput();
        }
    }

    // Ten passes a reply, for every part of the budget.
    void ShortBudget()
    {
        SetWaitBudget({.Polls = 10, .ConnectPolls = 10, .ClosePolls = 10, .Pause = 50});
        UseWaitPhase(wpCommand);
    }
};

enum class Link { Tcp, Pty };

class LinkTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override
    {
        if (GetParam() == Link::Pty) {
            ASSERT_TRUE(pty.Start()) << pty.Error().toStdString();
            peer = ScriptedPeer::OpenSerial(pty.PeerSide());
            port = pty.PrinterSide();
        } else {
            peer = ScriptedPeer::ListenTcp();
            port = peer->Address();
        }
        ASSERT_TRUE(peer->Ok()) << peer->Error().toStdString();
        printer.SetOnLog(log.Sink());
        printer.SetPort(port);
        printer.fReadTimeout = 20;   // a silent TCP printer costs 20 x 20 ms here
        printer.ShortBudget();
    }

    bool Tcp() const { return GetParam() == Link::Tcp; }

    LogLines log;          // outlives the printer, which logs while it goes
    PtyPair pty;
    std::unique_ptr<ScriptedPeer> peer;
    QString port;
    LinkPrinter printer;
};

TEST_P(LinkTest, ConnectsToAnsweringPrinterAndClosesAgain)
{
    peer->On("V?\r", "VERSION 1\n");
    ASSERT_TRUE(printer.Connect());
    EXPECT_EQ(peer->Received(), QByteArray("V?\r"));
    EXPECT_EQ(printer.cancels, 1);          // a receipt left open is cancelled
    EXPECT_TRUE(printer.Connected());
    EXPECT_EQ(printer.Network(), Tcp());

    // A serial line is read until it is quiet before the first query.
    QStringList expected{"Connecting...", "Disconnecting...", "Disconnected"};
    expected << (Tcp() ? "Netwok connected" : "Line quiet after N ms");
    expected << "Connected";
    QStringList lines = log.Lines();
    lines.replaceInStrings(QRegularExpression(QStringLiteral("^Line quiet after \\d+ ms$")),
                           QStringLiteral("Line quiet after N ms"));
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(printer.Version(), "VERSION 1");      // asks the printer again

    printer.Disconnect();
    EXPECT_FALSE(printer.Connected());
    if (Tcp()) {
        EXPECT_TRUE(log.Has("Network disconnected"));
        EXPECT_TRUE(peer->WaitForNoClient());
    }
    EXPECT_EQ(log.Lines().last(), "Disconnected");
}

TEST_P(LinkTest, SilentPrinterGivesFalseAndLeavesNoOpenPort)
{
    EXPECT_FALSE(printer.Connect());
    EXPECT_EQ(log.Lines().last(), "Can't connect");
    EXPECT_FALSE(printer.Connected());
    EXPECT_EQ(printer.cancels, 0);
    EXPECT_TRUE(peer->WaitForReceived("V?\r"));
    if (Tcp())
        EXPECT_TRUE(peer->WaitForNoClient());
}

TEST_P(LinkTest, ReplyInPiecesIsJoined)
{
    peer->On({.Request = "V?\r", .Reply = {"VER", "SION", " 2\n"}, .PauseMs = 40});
    ASSERT_TRUE(printer.Connect());
    EXPECT_EQ(printer.Version(), "VERSION 2");
}

TEST_P(LinkTest, ControlBytesAreDroppedUnlessAccepted)
{
    peer->On("V?\r", "V\n");
    peer->On("Q\r", QByteArray("\x01" "A\x00" "B\x11" "C\x13" "D\x02" "E\t\r\n", 14));
    ASSERT_TRUE(printer.Connect());

    EXPECT_EQ(printer.Command("Q\r"), QByteArray("ABCDE\t\r\n"));
    printer.accept = QByteArray("\x02\x11", 2);
    // The serial port reads XON and XOFF as 0, so they never come through.
    EXPECT_EQ(printer.Command("Q\r"),
              Tcp() ? QByteArray("AB\x11" "CD\x02" "E\t\r\n") : QByteArray("ABCD\x02" "E\t\r\n"));
}

TEST_P(LinkTest, FacadeConnectsAndTalksOnItsOwnThread)
{
    // The link lives on the thread that owns the facade; Qt complains
    // loudly about any socket used from the wrong thread.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                warnings << msg;
        });
    const TPrinterFactory saved = RegisterPrinterClass(fpThermal, [] {
        auto p = std::make_unique<LinkPrinter>();
        p->fReadTimeout = 20;
        return p;
    });
    peer->On("V?\r", "VERSION 3\n");
    peer->On("D\r", "K\n");
    {
        TvlFiscalizer facade;
        facade.SetOnLog(log.Sink());
        facade.SetWaitBudget({.Polls = 10, .ConnectPolls = 10, .ClosePolls = 10, .Pause = 50});
        facade.SetProtocol(fpThermal);
        facade.SetPort(port);
        ASSERT_TRUE(facade.Connect());
        EXPECT_TRUE(log.Has("[FISCALIZER] Connected"));
        EXPECT_NO_THROW(facade.OpenDrawer());
        EXPECT_TRUE(peer->Received().endsWith("D\r"));
        EXPECT_EQ(facade.Version(), "VERSION 3");
        facade.Disconnect();
        EXPECT_FALSE(facade.Connected());
        if (Tcp())
            EXPECT_TRUE(peer->WaitForNoClient());
    }
    RegisterPrinterClass(fpThermal, saved);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTest, ::testing::Values(Link::Tcp, Link::Pty),
                         [](const auto &info) { return info.param == Link::Tcp ? "Tcp" : "Pty"; });

// ---- TCP only ----

class TcpLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer = ScriptedPeer::ListenTcp();
        ASSERT_TRUE(peer->Ok());
        peer->On("V?\r", "VERSION 1\n");
        printer.SetOnLog(log.Sink());
        printer.SetPort(peer->Address());
        printer.fReadTimeout = 20;
        printer.ShortBudget();
        ASSERT_TRUE(printer.Connect());
        peer->ClearReceived();
    }

    LogLines log;
    std::unique_ptr<ScriptedPeer> peer;
    LinkPrinter printer;
};

TEST_F(TcpLinkTest, WriteFailureReconnectsOnceAndWritesAgain)
{
    peer->DropClient();
    ASSERT_TRUE(peer->WaitForNoClient());
    EXPECT_NO_THROW(printer.WriteData("CMD\r"));
    EXPECT_EQ(log.Count("Reconnecting"), 1);
    EXPECT_EQ(printer.connects, 2);
    EXPECT_EQ(peer->Connections(), 2);
    EXPECT_TRUE(peer->WaitForReceived("CMD\r"));
    EXPECT_EQ(peer->Received(), QByteArray("V?\rCMD\r"));   // asked again, then the command
}

TEST_F(TcpLinkTest, SwitchedOffPrinterIsLostThenFoundByTheFirstCommandAfterItReturns)
{
    peer->StopListening();
    peer->DropClient();
    ASSERT_TRUE(peer->WaitForNoClient());
    // Data that cannot go out is an error, never a silent success, and the
    // printer counts as disconnected from then on.
    EXPECT_THROW(printer.WriteData("A\r"), EFiscalError);   // reconnection refused
    EXPECT_EQ(printer.connects, 2);
    EXPECT_TRUE(log.Has("Can't connect"));
    EXPECT_FALSE(printer.Connected());
    EXPECT_TRUE(printer.LinkLost());
    // Still off: each command tries once, and fails.
    EXPECT_THROW(printer.WriteData("B\r"), EFiscalError);
    EXPECT_EQ(printer.connects, 3);
    EXPECT_EQ(peer->Received(), QByteArray());
    // Switched on again: the next command connects as the first one did.
    ASSERT_TRUE(peer->ResumeListening());
    EXPECT_NO_THROW(printer.WriteData("C\r"));
    EXPECT_EQ(printer.connects, 4);
    EXPECT_TRUE(printer.Connected());
    EXPECT_TRUE(peer->WaitForReceived("V?\rC\r"));
}

TEST_F(TcpLinkTest, ReconnectionInsideADocumentFailsIt)
{
    // The new connection cancels what the printer held open, so the
    // document's next command must fail instead of going into nothing;
    // after the fiscal close it fails too (the facade makes that a warning).
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "after the close" : "open");
        printer.BeginReceipt(QString(), false);
        if (accepted)
            printer.DocumentAccepted();
        const int connects = printer.connects;
        peer->ClearReceived();
        peer->DropClient();
        ASSERT_TRUE(peer->WaitForNoClient());
        try {
            printer.WriteData("LINE\r");
            ADD_FAILURE() << "no error";
        } catch (const EFiscalError &e) {
            EXPECT_TRUE(e.Message().startsWith(
                QStringLiteral("Połączenie z drukarką zostało przerwane w trakcie dokumentu: ")))
                << e.Message().toStdString();
        }
        EXPECT_EQ(printer.connects, connects + 1);   // reconnected (and cancelled) once
        EXPECT_TRUE(peer->WaitForReceived("V?\r"));
        EXPECT_FALSE(peer->Received().contains("LINE"));
        printer.EndDocument();
        EXPECT_NO_THROW(printer.WriteData("NEXT\r"));   // outside a document the link is fine again
        EXPECT_TRUE(peer->WaitForReceived("V?\rNEXT\r"));
    }
}

TEST_F(TcpLinkTest, LinkLostAfterTheCloseWentOutLeavesItToTheCounter)
{
    // The close's confirmation cannot come over a link that is gone: the
    // outcome is not a failure the cloud would print again, but a question
    // for the printer's counter.
    printer.BeginReceipt(QString(), false);
    printer.BeginClose();
    peer->DropClient();
    ASSERT_TRUE(peer->WaitForNoClient());
    EXPECT_THROW(printer.WriteData("NUMBER?\r"), EConfirmationLost);
    printer.EndDocument();
}

TEST_F(TcpLinkTest, TwentyReadTimeoutsInARowMarkTheLinkDeadOnlyWhileConnecting)
{
    for (const bool connecting : {true, false}) {
        SCOPED_TRACE(connecting ? "connecting" : "connected");
        printer.fConnecting = connecting;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(printer.ReadUntil('\n', 255), QByteArray());
        peer->Send("x");                            // a byte resets the count
        EXPECT_EQ(printer.ReadUntil('\n', 255), QByteArray("x"));
        for (int i = 0; i < 19; ++i)
            printer.ReadUntil('\n', 255);
        EXPECT_FALSE(printer.BreakWait());
        // A slow printer that is already connected (a long printout) keeps
        // the whole budget of its command.
        printer.ReadUntil('\n', 255);
        printer.ReadUntil('\n', 255);
        EXPECT_EQ(printer.BreakWait(), connecting);
        // The first pass of a call logs nothing; the link is still up.
        EXPECT_FALSE(log.HasStarting("ReadAnsiChar: "));
        printer.fConnecting = false;
        EXPECT_TRUE(printer.Connected());
        ASSERT_TRUE(printer.Connect());             // a fresh link for the next case
    }
}

TEST_F(TcpLinkTest, PeerClosingTheLinkStopsTheWaitAtOnce)
{
    peer->DropClient();
    ASSERT_TRUE(peer->WaitForNoClient());
    EXPECT_EQ(printer.ReadUntil('\n', 255), QByteArray());
    EXPECT_TRUE(printer.BreakWait());
    EXPECT_FALSE(printer.Connected());
}

TEST(TcpLink, NobodyListeningGivesFalseQuickly)
{
    auto peer = ScriptedPeer::ListenTcp();
    const QString address = peer->Address();
    peer.reset();                                    // the port is free now
    LogLines log;
    LinkPrinter printer;
    printer.SetOnLog(log.Sink());
    printer.SetPort(address);
    EXPECT_FALSE(printer.Connect());
    EXPECT_TRUE(log.Has("Connection refused"));
    EXPECT_EQ(log.Lines().last(), "Can't connect");
    EXPECT_FALSE(printer.BreakWait() && printer.Connected());
}

// ---- serial only ----

TEST(SerialLink, PortResetUnderneathIsReopenedByTheWrite)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Start()) << pty.Error().toStdString();
    auto peer = ScriptedPeer::OpenSerial(pty.PeerSide());
    ASSERT_TRUE(peer->Ok());
    TvlComPort port;
    port.SetDeviceName(pty.PrinterSide());
    ASSERT_NO_THROW(port.SetActive(true));
    EXPECT_EQ(port.ReadAnsiChar(), 0);               // nothing came: 0 at once
    port.close();                                    // reset behind the driver's back
    EXPECT_NO_THROW(port.WriteAnsiString(QByteArray("X\x1b\xff", 3)));
    EXPECT_TRUE(peer->WaitForReceived(QByteArray("X\x1b\xff", 3)));
    EXPECT_TRUE(port.Active());
    peer->Send(QByteArray("\x11" "A\x13", 3));
    ASSERT_TRUE(port.WaitForInput(2000));
    while (port.InputCount() < 3)
        port.WaitForInput(50);
    EXPECT_EQ(port.ReadAnsiChar(), 0);
    EXPECT_EQ(port.ReadAnsiChar(), 'A');
    EXPECT_EQ(port.ReadAnsiChar(), 0);
}

TEST(SerialLink, VanishedDeviceIsLostUntilItComesBack)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Start()) << pty.Error().toStdString();
    auto peer = ScriptedPeer::OpenSerial(pty.PeerSide());
    peer->On("V?\r", "VERSION 1\n");
    LogLines log;
    LinkPrinter printer;
    printer.SetOnLog(log.Sink());
    printer.SetPort(pty.PrinterSide());
    printer.ShortBudget();
    ASSERT_TRUE(printer.Connect());
    peer.reset();
    pty.Stop();                                      // the device is gone
    EXPECT_THROW(printer.WriteData("A\r"), EFiscalError);
    EXPECT_EQ(printer.connects, 2);
    EXPECT_FALSE(printer.Connected());
    EXPECT_THROW(printer.WriteData("B\r"), EFiscalError);
    EXPECT_EQ(printer.connects, 3);
    EXPECT_EQ(log.Count("Reconnecting"), 2);
    // Plugged in again, under the same name.
    ASSERT_TRUE(pty.Start()) << pty.Error().toStdString();
    peer = ScriptedPeer::OpenSerial(pty.PeerSide());
    peer->On("V?\r", "VERSION 1\n");
    EXPECT_NO_THROW(printer.WriteData("C\r"));
    EXPECT_TRUE(printer.Connected());
    EXPECT_TRUE(peer->WaitForReceived("V?\rC\r"));
}

TEST(SerialLink, MissingDeviceGivesFalse)
{
    LogLines log;
    LinkPrinter printer;
    printer.SetOnLog(log.Sink());
    printer.SetPort(QStringLiteral("/nonexistent/ttyQM0"));
    printer.ShortBudget();
    EXPECT_FALSE(printer.Connect());
    EXPECT_EQ(log.Lines().last(), "Can't connect");
    EXPECT_FALSE(printer.Connected());
}

} // namespace
