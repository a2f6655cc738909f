// qmctl as a user runs it: a real process against the virtual printer.
#include "SimProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct QmctlRun {
    int code = -1;
    QString out, err;
};

QmctlRun Qmctl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(QM_BIN_DIR "/qmctl"), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}

const QString Documents = QStringLiteral(QM_SOURCE_DIR "/tests/fixtures/documents/");

TEST(Qmctl, PrintsASaleDocumentAndOpensTheDrawer)
{
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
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

TEST(Qmctl, ClearErrorsAndExitCodes)
{
    QTemporaryDir dir;
    QFile bad(dir.filePath("bad.xml"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<export><table name=");
    bad.close();
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started());
    const struct {
        QStringList args;
        int code;
        const char *err;
    } cases[] = {
        {{"--protocol", "Thermal", "--port", "127.0.0.1:1", "version"}, 1, "Nie można połączyć z drukarką fiskalną"},
        {{"--protocol", "Thermal", "--port", sim.Port(), "print", dir.filePath("none.xml")}, 1, "Nie można odczytać pliku"},
        {{"--protocol", "Thermal", "--port", sim.Port(), "print", dir.filePath("bad.xml")}, 1, "Reason:"},
        {{"--protocol", "Thermal", "--port", sim.Port(), "print"}, 2, "print needs one sale document file"},
        {{"--protocol", "Thermal", "--port", sim.Port(), "frobnicate"}, 2, "unknown command"},
        {{"--protocol", "Nope", "--port", sim.Port(), "version"}, 2, "unknown protocol"},
    };
    for (const auto &c : cases) {
        const QmctlRun r = Qmctl(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
    }
    EXPECT_TRUE(sim.Documents().isEmpty());
}

} // namespace
