// Printer faults at every command of a document, through the facade against
// the virtual printer over TCP: a refusal, a cut connection, a printer
// switched off, a printer busy for a while. Whatever happens, a document the
// printer did not close is never reported printed, a document it closed is
// never reported failed (at most printed with a warning), and the next
// document prints.
#include "SimProcess.h"

#include "drivers/NovitusXMLPrinter.h"
#include "drivers/PosnetPrinter.h"
#include "drivers/ThermalPrinter.h"
#include "fiscal/Fiscalizer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonObject>
#include <memory>

using namespace velmora;

namespace {

// The Nth command (counted from qmsim's start) whose text matches Pattern.
struct Step {
    const char *pattern;
    int nth;
};

struct Protocol {
    const char *sim;
    TFiscalProtocol fp;
    int errorCode;                  // a refusal the printer may give anywhere
    const char *close;              // the receipt's fiscal close
    QList<Step> receipt;
    QList<Step> invoice;
};

const Protocol Protocols[] = {
    {"thermal", fpThermal, 1037, "\\$y",
     {{"0\\$h", 1}, {"^1\\$l", 1}, {"^2\\$l", 1}, {"\\$b", 1}, {"\\$y", 1}, {"20;30\\$z", 1}, {"28;0\\$z", 1}},
     {{"\\$h", 1}, {"^1\\$l", 1}, {"1;0;\\$e", 1}}},
    {"posnet", fpPosnet, 1037, "^trend",
     {{"^trinit", 1}, {"^trline", 1}, {"^trline", 2}, {"^trpayment", 1}, {"^trend", 1}, {"^trftrln", 1},
      {"^trftrend", 1}, {"^scnt", 1}},
     {{"^trfvinit", 1}, {"^trline", 1}, {"^trend", 1}, {"^scnt", 1}}},
    {"novitus", fpNovitusXML, 1037, "<receipt +action=\"close\"",
     {{"<receipt action=\"begin\"", 1}, {"<item", 1}, {"<item", 2}, {"<payment", 1},
      {"<receipt +action=\"close\"", 1}, {"lasttransaction", 1}},
     {{"<invoice +action=\"begin\"", 1}, {"<item", 1}, {"<invoice +action=\"close\"", 1},
      {"lasttransaction", 1}}},
};

enum Fault { Refused, Dropped, SwitchedOff, Busy };
const char *const FaultNames[] = {"refused", "dropped", "switched off", "busy"};

QStringList FaultArgs(Fault f, const Step &s, int code)
{
    const QString rule = QString::number(s.nth) + ':' + QString::fromUtf8(s.pattern);
    switch (f) {
    case Refused: return {"--fail", rule + ':' + QString::number(code)};
    case Dropped: return {"--drop", rule};
    case SwitchedOff: return {"--die", rule};
    case Busy: return {"--busy", rule + QStringLiteral(":1500")};
    }
    return {};
}

// The fiscal closes qmsim made ("closed" lines of its journal).
QList<QJsonObject> Closes(const SimProcess &sim)
{
    QList<QJsonObject> closes;
    for (const QJsonObject &o : sim.Journal())
        if (o["type"].toString() == QLatin1String("closed"))
            closes << o;
    return closes;
}

struct Outcome {
    bool printed = false;     // reported printed (maybe with a warning)
    QString number;
    QString warning;
    QString error;
};

// One document through the facade, as the receipt document drives it.
Outcome PrintDocument(TvlFiscalizer &facade, bool invoice)
{
    Outcome o;
    try {
        if (!facade.Connected() && !facade.Connect())
            throw EFiscalError(QStringLiteral("no printer"));
        if (invoice) {
            const TDateTime sold = ToTDateTime(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
            facade.BeginInvoice(QStringLiteral("FV/1/2024"), QStringLiteral("5260250995"), QStringLiteral("przelew"),
                                QStringLiteral("Firma ABC"), sold, sold);
        } else {
            facade.BeginReceipt(QString());
        }
        facade.AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
        facade.AddProduct(QStringLiteral("Mleko"), 2, QStringLiteral("szt"), 23.0, 3.00, 6.00);
        if (invoice) {
            o.number = facade.CloseInvoice(QStringLiteral("FV/1/2024"));
            facade.Disconnect();
        } else {
            facade.Payment(pmCash, QStringLiteral("Gotowka"), 10.50);
            o.number = facade.CloseReceipt(QStringLiteral("PAR/1"));
        }
        o.printed = true;
        o.warning = facade.CloseWarning();
    } catch (const std::exception &e) {
        o.error = QString::fromUtf8(e.what());
        try {
            facade.Disconnect();
        } catch (...) {
        }
    }
    return o;
}

class FaultMatrix : public ::testing::TestWithParam<Protocol> {
protected:
    static void SetUpTestSuite()
    {
        RegisterThermalPrinters();
        RegisterPosnetPrinter();
        RegisterNovitusXMLPrinter();
    }

    // Prints one document with the fault; checks the outcome against what
    // the printer closed, then prints the next document.
    void Run(bool invoice, Fault fault, const Step &step)
    {
        const Protocol &p = GetParam();
        SCOPED_TRACE(std::string(invoice ? "invoice" : "receipt") + ", " + FaultNames[fault] + " at " + step.pattern
                     + " #" + std::to_string(step.nth));
        SimProcess sim(QString::fromLatin1(p.sim), SimProcess::Link::Tcp, FaultArgs(fault, step, p.errorCode));
        ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
        QStringList log;
        TvlFiscalizer facade;
        facade.SetProtocol(p.fp);
        facade.SetPort(sim.Port());
        facade.SetOnLog([&log](const QString &line) { log << line; });
        const auto trace = [&log] { return log.join('\n').toStdString(); };

        const Outcome o = PrintDocument(facade, invoice);
        const QList<QJsonObject> closes = Closes(sim);
        ASSERT_LE(closes.size(), 1) << trace();
        if (closes.isEmpty()) {
            EXPECT_FALSE(o.printed) << "reported printed (" << o.number.toStdString()
                                    << ") but the printer closed nothing\n" << trace();
            EXPECT_FALSE(o.error.isEmpty());
        } else {
            EXPECT_TRUE(o.printed) << "printed, but reported failed: " << o.error.toStdString() << '\n' << trace();
            if (!o.number.isEmpty())
                EXPECT_EQ(o.number.toInt(), closes[0]["number"].toInt()) << trace();
            else
                EXPECT_FALSE(o.warning.isEmpty()) << "no number and no warning";
            if (fault == Busy)
                EXPECT_TRUE(o.warning.isEmpty()) << o.warning.toStdString();
        }
        if (fault == Busy)
            EXPECT_EQ(closes.size(), 1) << "a slow printer must not cost the document\n"
                                        << o.error.toStdString() << '\n' << trace();

        // The next document prints, on the printer switched back on if need be.
        if (fault == SwitchedOff)
            ASSERT_TRUE(sim.Restart()) << sim.Error().toStdString();
        log.clear();
        const Outcome next = PrintDocument(facade, invoice);
        EXPECT_TRUE(next.printed && next.warning.isEmpty()) << next.error.toStdString() << next.warning.toStdString()
                                                            << '\n' << trace();
        const QList<QJsonObject> after = Closes(sim);
        ASSERT_EQ(after.size(), closes.size() + 1) << trace();
        EXPECT_EQ(next.number.toInt(), after.last()["number"].toInt());
    }
};

TEST_P(FaultMatrix, Receipt)
{
    for (Fault f : {Refused, Dropped, SwitchedOff, Busy})
        for (const Step &s : GetParam().receipt)
            Run(false, f, s);
}

TEST_P(FaultMatrix, Invoice)
{
    for (Fault f : {Refused, Dropped, SwitchedOff, Busy})
        for (const Step &s : GetParam().invoice)
            Run(true, f, s);
}

TEST_P(FaultMatrix, LongPrintoutAtTheCloseKeepsItsBudget)
{
    // 12 s is well inside the closing budget (90 passes of up to 500 ms);
    // it used to end in a transmission error or a placeholder number after
    // 20 read time-outs.
    const Protocol &p = GetParam();
    SimProcess sim(QString::fromLatin1(p.sim), SimProcess::Link::Tcp,
                   {"--busy", QStringLiteral("1:%1:12000").arg(QString::fromUtf8(p.close))});
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    TvlFiscalizer facade;
    facade.SetProtocol(p.fp);
    facade.SetPort(sim.Port());
    const Outcome o = PrintDocument(facade, false);
    EXPECT_TRUE(o.printed) << o.error.toStdString();
    EXPECT_EQ(o.warning, QString());
    const QList<QJsonObject> closes = Closes(sim);
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(o.number.toInt(), closes[0]["number"].toInt());
}

INSTANTIATE_TEST_SUITE_P(Protocols, FaultMatrix, ::testing::ValuesIn(Protocols),
                         [](const ::testing::TestParamInfo<Protocol> &info) {
                             return std::string(info.param.sim);
                         });

} // namespace
