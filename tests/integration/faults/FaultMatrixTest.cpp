// The fault matrix: every command of a short receipt and of an invoice, on
// all six drivers, meets each fault a printer shows: refused; the link cut
// before the printer carried the command out, or after it did; the printer
// switched off before or after it; and a close confirmed late. qmsim is the
// printer of the four wire protocols (TCP on loopback, and a pseudo-terminal
// for the faults of the close: late beyond the budget, cut after it, switched
// off after it); Elzab and Farex print through our stand-ins of the makers'
// libraries. For each case:
//   - the fault really fired (the printer's journal says so);
//   - a document the printer did not print is never reported printed;
//   - a document it printed is never reported as a plain failure: it is
//     printed (a lost confirmation or a lost footer with a warning), or its
//     outcome is unknown (EOutcomeUnknown);
//   - the next document prints, on a fresh connection (a switched-off
//     printer is switched back on first, its counters kept);
//   - on a serial line, a close answered late beyond the budget is printed,
//     with the printer's number (its late answer must not shift the replies
//     of the connection that settles it).
// The command positions come from a clean run of the same document, so a
// driver that asks the printer more, or less, is still covered everywhere.
//
// Everything runs on the test's main thread; the facade's connecting worker
// only writes log lines (under a lock).
#include "MakerLibraryFixture.h"
#include "SimProcess.h"

#include "drivers/ElzabPrinter.h"
#include "drivers/FarexPrinter.h"
#include "drivers/NovitusXMLPrinter.h"
#include "drivers/PosnetPrinter.h"
#include "drivers/ThermalPrinter.h"
#include "fiscal/Fiscalizer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QMutex>
#include <QRegularExpression>
#include <cstdio>
#include <map>
#include <memory>

using namespace velmora;

namespace {

// A short wait budget: a lost answer costs under a second, not the minutes
// of production. Late in budget stays well inside the close's share; late
// beyond it is well outside, and still busy while the driver asks again.
const TWaitBudget Budget{16, 16, 20, 50};   // 800 ms a command, 1 s the close
constexpr int LateInBudgetMs = 300;
constexpr int LateBeyondBudgetMs = 2500;
constexpr int LibraryBusyMs = 300;

enum class Fault { Refused, DroppedBefore, DroppedAfter, OffBefore, OffAfter, LateInBudget, LateBeyondBudget };
enum class Doc { Receipt, Invoice };

const char *FaultName(Fault f)
{
    switch (f) {
    case Fault::Refused: return "refused";
    case Fault::DroppedBefore: return "dropped_before";
    case Fault::DroppedAfter: return "dropped_after";
    case Fault::OffBefore: return "off_before";
    case Fault::OffAfter: return "off_after";
    case Fault::LateInBudget: return "late_in_budget";
    case Fault::LateBeyondBudget: return "late_beyond_budget";
    }
    return "";
}

bool Late(Fault f) { return f == Fault::LateInBudget || f == Fault::LateBeyondBudget; }

// One driver and the printer it talks to.
struct Driver {
    const char *name;
    TFiscalProtocol protocol;
    const char *sim;               // qmsim's protocol; nullptr: a maker's stand-in
    const char *library;           // the stand-in's base name
    const char *port;              // the stand-in's port ("COM3")
    QString refuse;                // qmsim: error code; stand-in: the result values
    QString link;                  // stand-in: the result of a link that failed
    QString confirmation;          // commands that only confirm the one before
    QString close;                 // the command that makes a document printed
    QString footer;                // commands that print after the close
    bool invoices;                 // the driver prints invoices
};

const Driver Drivers[] = {
    {"thermal", fpThermal, "thermal", nullptr, nullptr, "1037", {}, "^23#s$", "\\$y|^1;0;\\$e", "\\$z", true},
    {"emar", fpEmar, "emar", nullptr, nullptr, "1037", {}, "^23#s$", "\\$y|^1;0;\\$e", "\\$z", true},
    {"posnet", fpPosnet, "posnet", nullptr, nullptr, "1037", {}, {}, "^trend\\t", "^trftr", true},
    {"novitus", fpNovitusXML, "novitus", nullptr, nullptr, "1037", {}, "^<error action=\"get\"",
     "action=\"close\"", {}, true},
    // Elzab: 8 "Nieprawidłowy parametr", 20 the library's time-out.
    {"elzab", fpElzab, nullptr, "elzabdr", "COM3", "8", "20", "^pErrMessage$", "^ReceiptEnd$", {}, true},
    // Farex: P0 -4 P1 5 "operation sequence is wrong", P0 -3 "Time Out". The
    // printer closes the receipt itself at the payment that covers it; the
    // driver refuses invoices before anything reaches the printer.
    {"farex", fpFarex, nullptr, "fprnuser", "COM2", "-4:5", "-3", {}, "^cmPayment$", {}, false},
};

const Driver &DriverNamed(const QString &name)
{
    for (const Driver &d : Drivers)
        if (name == QLatin1String(d.name))
            return d;
    throw std::logic_error("no such driver");
}

// A command as the printer's fault rules count it: its text (qmsim) or its
// export (stand-in), and which match it is, counted from the printer's start.
struct Position {
    QString command;
    int nth = 0;
    bool close = false;
    bool footer = false;   // after the close, printing
    QString Describe() const
    {
        QString shown = command;
        shown.replace('\r', QStringLiteral("\\r")).replace('\t', QStringLiteral("\\t")).replace('\n', QStringLiteral("\\n"));
        return QStringLiteral("#%1 of \"%2\"").arg(nth).arg(shown);
    }
};

// The printer of one case: qmsim or a stand-in in a folder of its own.
class Printer {
public:
    Printer(const Driver &d, Fault f, const std::optional<Position> &at,
            SimProcess::Link link = SimProcess::Link::Tcp)
        : driver(d), pty(link == SimProcess::Link::Pty)
    {
        if (d.sim) {
            sim = std::make_unique<SimProcess>(QString::fromLatin1(d.sim), link,
                                               QStringList{"--journal-commands"} + SimRule(f, at), true);
        } else {
            lib = std::make_unique<StandInFolder>(QString::fromLatin1(d.library));
            lib->Configure(LibraryRule(f, at));
        }
    }

    bool Ready(QString *error) const
    {
        if (sim && !sim->Started())
            *error = sim->Error();
        return !sim || sim->Started();
    }
    QString Port() const { return sim ? sim->Port() : QString::fromLatin1(driver.port); }
    QList<QJsonObject> Journal() const { return sim ? sim->Journal() : lib->Journal(); }

    // Documents the printer printed (closed fiscally), oldest first.
    QList<QJsonObject> Printed() const
    {
        QList<QJsonObject> out;
        const QString type = sim ? QStringLiteral("closed") : QStringLiteral("document");
        for (const QJsonObject &o : Journal())
            if (o["type"].toString() == type)
                out << o;
        return out;
    }
    // The faults that fired, by the printer's name for them.
    QStringList Fired() const
    {
        QStringList out;
        for (const QJsonObject &o : Journal())
            if (o["type"].toString() == QLatin1String("fault"))
                out << o["fault"].toString();
        return out;
    }
    // Every command the fault rules counted so far, in order.
    QStringList Commands() const
    {
        QStringList out;
        for (const QJsonObject &o : Journal()) {
            if (sim && o["type"].toString() == QLatin1String("command"))
                out << o["text"].toString();
            else if (!sim && o.contains("call") && !o["query"].toBool())
                out << o["call"].toString();   // a length query meets no rule
        }
        return out;
    }
    // Back on without faults: qmsim restarted when it was switched off, on
    // the same port with its counters; the stand-in's rules taken away.
    bool SwitchOn(QString *error)
    {
        if (lib) {
            lib->Configure({});
            return true;
        }
        // Its journal says whether it was switched off; the process object
        // may not have noticed yet.
        // A pseudo-terminal that was "cut" went quiet for good: switched off
        // and on again as well.
        const QStringList fired = Fired();
        if (!fired.contains(QLatin1String("die")) && !fired.contains(QLatin1String("die-after")) &&
            !(pty && (fired.contains(QLatin1String("drop")) || fired.contains(QLatin1String("drop-after")))))
            return true;
        const bool ok = sim->Restart({"--journal-commands"});
        if (!ok)
            *error = sim->Error();
        return ok;
    }

    static const char *FiredName(bool sim, Fault f)
    {
        switch (f) {
        case Fault::Refused: return "fail";
        case Fault::DroppedBefore: return sim ? "drop" : "fail";
        case Fault::DroppedAfter: return sim ? "drop-after" : "fail-after";
        case Fault::OffBefore: return "die";
        case Fault::OffAfter: return "die-after";
        case Fault::LateInBudget:
        case Fault::LateBeyondBudget: return "busy";
        }
        return "";
    }

private:
    QStringList SimRule(Fault f, const std::optional<Position> &at) const
    {
        if (!at)
            return {};
        const QString rule = QString::number(at->nth) + ':' + '^' + QRegularExpression::escape(at->command) + '$';
        switch (f) {
        case Fault::Refused: return {"--fail", rule + ':' + driver.refuse};
        case Fault::DroppedBefore: return {"--drop", rule};
        case Fault::DroppedAfter: return {"--drop-after", rule};
        case Fault::OffBefore: return {"--die", rule};
        case Fault::OffAfter: return {"--die-after", rule};
        case Fault::LateInBudget: return {"--busy", rule + ':' + QString::number(LateInBudgetMs)};
        case Fault::LateBeyondBudget: return {"--busy", rule + ':' + QString::number(LateBeyondBudgetMs)};
        }
        return {};
    }
    QStringList LibraryRule(Fault f, const std::optional<Position> &at) const
    {
        if (!at)
            return {};
        const QString which = QStringLiteral(" nth=%1").arg(at->nth);
        const QString e = at->command + ':';
        switch (f) {
        case Fault::Refused: return {"fail=" + e + driver.refuse + "@1" + which};
        case Fault::DroppedBefore: return {"fail=" + e + driver.link + "@1" + which};
        case Fault::DroppedAfter: return {"fail-after=" + e + driver.link + "@1" + which};
        case Fault::OffBefore: return {"die=" + e + driver.link + which};
        case Fault::OffAfter: return {"die-after=" + e + driver.link + which};
        case Fault::LateInBudget:
        case Fault::LateBeyondBudget: return {"busy=" + e + QString::number(LibraryBusyMs) + "@1" + which};
        }
        return {};
    }

    const Driver &driver;
    bool pty = false;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<StandInFolder> lib;
};

struct Outcome {
    enum Kind { Printed, Unknown, Failed } kind = Failed;
    QString number;
    QString warning;
    QString error;
    const char *Name() const { return kind == Printed ? "printed" : kind == Unknown ? "unknown" : "failed"; }
};

// Facade log lines, also written by the connecting worker.
struct Log {
    QMutex lock;
    QStringList lines;
    TLogCallback Callback()
    {
        return [this](const QString &l) {
            QMutexLocker hold(&lock);
            lines << l;
        };
    }
    std::string Text()
    {
        QMutexLocker hold(&lock);
        return lines.join('\n').toStdString();
    }
};

// One document through the facade, as the receipt document drives it.
Outcome PrintDocument(TvlFiscalizer &f, Doc doc, const std::function<void()> &connected = {})
{
    Outcome o;
    try {
        if (!f.Connect()) {
            o.error = QStringLiteral("no connection");
            return o;
        }
        if (connected)
            connected();
        if (doc == Doc::Invoice) {
            const TDateTime sold = ToTDateTime(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
            f.BeginInvoice(QStringLiteral("FV/1/2024"), QStringLiteral("5260250995"), QStringLiteral("przelew"),
                           QStringLiteral("Firma ABC"), sold, sold);
        } else {
            f.BeginReceipt(QString());
        }
        f.AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
        f.AddProduct(QStringLiteral("Mleko"), 2, QStringLiteral("szt"), 23.0, 3.00, 6.00);
        if (doc == Doc::Invoice) {
            o.number = f.CloseInvoice(QStringLiteral("FV/1/2024"));
        } else {
            f.Payment(pmCash, QStringLiteral("Gotowka"), 10.50);
            o.number = f.CloseReceipt(QStringLiteral("PAR/1"));
        }
        o.kind = Outcome::Printed;
        o.warning = f.CloseWarning();
    } catch (const EOutcomeUnknown &e) {
        o.kind = Outcome::Unknown;
        o.error = e.Message();
    } catch (const std::exception &e) {
        o.error = QString::fromUtf8(e.what());
    }
    try {
        f.Disconnect();
    } catch (const std::exception &e) {
        if (o.warning.isEmpty() && o.kind == Outcome::Printed)
            o.warning = QString::fromUtf8(e.what());
    }
    return o;
}

void Prepare(TvlFiscalizer &f, const Driver &d, const QString &port, Log &log)
{
    f.SetProtocol(d.protocol);
    f.SetPort(port);
    f.SetOnLog(log.Callback());
    f.SetWaitBudget(Budget);
}

// The document's commands in a clean run: where every fault goes.
QList<Position> Positions(const Driver &d, Doc doc, std::string *problem)
{
    static std::map<std::pair<QString, Doc>, QList<Position>> known;
    const auto key = std::make_pair(QString::fromLatin1(d.name), doc);
    if (const auto it = known.find(key); it != known.end())
        return it->second;

    Printer printer(d, Fault::Refused, std::nullopt);
    QString error;
    if (!printer.Ready(&error)) {
        *problem = error.toStdString();
        return {};
    }
    Log log;
    int from = 0;
    QStringList commands;
    {
        TvlFiscalizer f;
        Prepare(f, d, printer.Port(), log);
        const Outcome o = PrintDocument(f, doc, [&] { from = int(printer.Commands().size()); });
        commands = printer.Commands();
        if (o.kind != Outcome::Printed || !o.warning.isEmpty() || printer.Printed().size() != 1) {
            *problem = "the clean document did not print cleanly: " + std::string(o.Name()) + " "
                + o.error.toStdString() + o.warning.toStdString() + "\n" + log.Text();
            return {};
        }
    }
    const QRegularExpression confirmation(d.confirmation), close(d.close), footer(d.footer);
    QList<Position> out;
    int lastClose = -1;
    for (int i = from; i < commands.size(); ++i) {
        if (!d.confirmation.isEmpty() && confirmation.match(commands[i]).hasMatch())
            continue;
        Position p;
        p.command = commands[i];
        p.nth = int(commands.mid(0, i + 1).count(commands[i]));
        if (close.match(commands[i]).hasMatch())
            lastClose = int(out.size());
        out << p;
    }
    if (lastClose < 0) {
        *problem = "no close command among the document's commands";
        return {};
    }
    out[lastClose].close = true;
    for (int i = lastClose + 1; i < out.size(); ++i)
        out[i].footer = !d.footer.isEmpty() && footer.match(out[i].command).hasMatch();
    known[key] = out;
    return out;
}

struct Case {
    const char *driver;
    Doc doc;
    Fault fault;
    SimProcess::Link link = SimProcess::Link::Tcp;
};

std::string CaseName(const Case &c)
{
    return std::string(c.driver) + '_' + (c.doc == Doc::Invoice ? "invoice" : "receipt") + '_' + FaultName(c.fault) +
           (c.link == SimProcess::Link::Pty ? "_pty" : "");
}

void PrintTo(const Case &c, std::ostream *os) { *os << CaseName(c); }

class FaultMatrix : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        RegisterThermalPrinters();
        RegisterPosnetPrinter();
        RegisterNovitusXMLPrinter();
        RegisterElzabPrinter();
        RegisterFarexPrinter();
    }

    // The document with the fault at one position, then the next document.
    void Run(const Driver &d, Doc doc, Fault fault, const Position &at, SimProcess::Link link)
    {
        SCOPED_TRACE(std::string(FaultName(fault)) + " at " + at.Describe().toStdString());
        Printer printer(d, fault, at, link);
        QString error;
        ASSERT_TRUE(printer.Ready(&error)) << error.toStdString();
        Log log;
        Outcome o;
        {
            TvlFiscalizer f;
            Prepare(f, d, printer.Port(), log);
            o = PrintDocument(f, doc);
        }
        const QList<QJsonObject> printed = printer.Printed();
        const std::string told = std::string(o.Name()) + " (number \"" + o.number.toStdString() + "\", warning \""
            + o.warning.toStdString() + "\", error \"" + o.error.toStdString() + "\")\n" + log.Text();

        EXPECT_TRUE(printer.Fired().contains(QLatin1String(Printer::FiredName(d.sim, fault))))
            << "the fault never fired; the printer's faults: " << printer.Fired().join(", ").toStdString();
        ASSERT_LE(printed.size(), 1) << "printed twice\n" << told;
        if (printed.isEmpty()) {
            EXPECT_NE(o.kind, Outcome::Printed) << "reported printed, the printer printed nothing: " << told;
        } else {
            EXPECT_NE(o.kind, Outcome::Failed) << "the printer printed it, reported failed: " << told;
            if (o.kind == Outcome::Printed) {
                if (!o.number.isEmpty())
                    EXPECT_EQ(o.number.toInt(), printed[0]["number"].toInt()) << told;
                else
                    EXPECT_FALSE(o.warning.isEmpty()) << "no number and no warning: " << told;
                if (at.footer && !Late(fault))
                    EXPECT_FALSE(o.warning.isEmpty()) << "the footer's fault went unsaid: " << told;
            }
        }
        if (fault == Fault::LateInBudget) {
            EXPECT_EQ(o.kind, Outcome::Printed) << "a close confirmed within the budget: " << told;
            EXPECT_TRUE(o.warning.isEmpty()) << told;
        }
        if (fault == Fault::LateBeyondBudget && link == SimProcess::Link::Pty) {
            EXPECT_EQ(o.kind, Outcome::Printed) << "a close answered late on a serial line: " << told;
            ASSERT_EQ(printed.size(), 1) << told;
            EXPECT_EQ(o.number.toInt(), printed[0]["number"].toInt()) << told;
        }

        // The next document prints.
        ASSERT_TRUE(printer.SwitchOn(&error)) << error.toStdString();
        Log nextLog;
        TvlFiscalizer f;
        Prepare(f, d, printer.Port(), nextLog);
        const Outcome next = PrintDocument(f, doc);
        const QList<QJsonObject> after = printer.Printed();
        EXPECT_EQ(next.kind, Outcome::Printed) << next.error.toStdString() << '\n' << nextLog.Text();
        EXPECT_TRUE(next.warning.isEmpty()) << next.warning.toStdString();
        ASSERT_EQ(after.size(), printed.size() + 1) << nextLog.Text();
        EXPECT_EQ(next.number.toInt(), after.last()["number"].toInt()) << nextLog.Text();
    }
};

TEST_P(FaultMatrix, EveryPosition)
{
    const Case c = GetParam();
    const Driver &d = DriverNamed(QString::fromLatin1(c.driver));
    std::string problem;
    const QList<Position> positions = Positions(d, c.doc, &problem);
    ASSERT_FALSE(positions.isEmpty()) << problem;
    for (const Position &at : positions) {
        // A late confirmation matters where the document is made: the close;
        // so does the serial line.
        if ((Late(c.fault) || c.link == SimProcess::Link::Pty) && !at.close)
            continue;
        Run(d, c.doc, c.fault, at, c.link);
    }
}

// A long printout at the close (a long receipt) with the budget the program
// really uses (4.5 s on the clock): waited out, printed, nothing to warn of.
// A longer one is a close in doubt, for the counter to settle.
class LongPrintout : public ::testing::TestWithParam<const char *> {
protected:
    static void SetUpTestSuite()
    {
        RegisterThermalPrinters();
        RegisterPosnetPrinter();
        RegisterNovitusXMLPrinter();
    }
};

TEST_P(LongPrintout, AtTheCloseIsWaitedOut)
{
    const Driver &d = DriverNamed(QString::fromLatin1(GetParam()));
    SimProcess sim(QString::fromLatin1(d.sim), SimProcess::Link::Tcp,
                   {"--busy", QStringLiteral("1:%1:3000").arg(d.close)});
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    Log log;
    TvlFiscalizer f;
    f.SetProtocol(d.protocol);
    f.SetPort(sim.Port());
    f.SetOnLog(log.Callback());
    const Outcome o = PrintDocument(f, Doc::Receipt);
    EXPECT_EQ(o.kind, Outcome::Printed) << o.error.toStdString() << '\n' << log.Text();
    EXPECT_EQ(o.warning, QString());
    QList<QJsonObject> closes;
    for (const QJsonObject &j : sim.Journal())
        if (j["type"].toString() == QLatin1String("closed"))
            closes << j;
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(o.number.toInt(), closes[0]["number"].toInt());
}

INSTANTIATE_TEST_SUITE_P(Protocols, LongPrintout, ::testing::Values("thermal", "emar", "posnet", "novitus"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// Switched off right after the close and on again, its counters kept (as a
// printer keeps them): the document is not known printed when the printer
// goes, and the number it gives once back — every protocol's last-number
// query — has moved forward from the one read before the document, so the
// next hand-out settles it printed once; the next document prints.
class SwitchedOff : public ::testing::TestWithParam<std::tuple<const char *, Doc>> {
protected:
    static void SetUpTestSuite()
    {
        RegisterThermalPrinters();
        RegisterPosnetPrinter();
        RegisterNovitusXMLPrinter();
    }
};

TEST_P(SwitchedOff, AfterTheCloseTheCounterTellsItPrinted)
{
    const Driver &d = DriverNamed(QString::fromLatin1(std::get<0>(GetParam())));
    const Doc doc = std::get<1>(GetParam());
    const bool invoice = doc == Doc::Invoice;
    SimProcess sim(QString::fromLatin1(d.sim), SimProcess::Link::Tcp,
                   {"--die-after", QStringLiteral("2:") + d.close}, true);
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    const auto closes = [&sim] {
        QList<QJsonObject> out;
        for (const QJsonObject &j : sim.Journal())
            if (j["type"].toString() == QLatin1String("closed"))
                out << j;
        return out;
    };
    Log log;
    {
        // A printer that has printed before.
        TvlFiscalizer f;
        Prepare(f, d, sim.Port(), log);
        ASSERT_EQ(PrintDocument(f, doc).kind, Outcome::Printed) << log.Text();
    }
    QString before;
    Outcome lost;
    {
        TvlFiscalizer f;
        Prepare(f, d, sim.Port(), log);
        lost = PrintDocument(f, doc, [&] { before = f.LastDocumentNumber(invoice); });
    }
    ASSERT_EQ(closes().size(), 2) << log.Text();
    EXPECT_EQ(lost.kind, Outcome::Unknown) << lost.error.toStdString() << '\n' << log.Text();
    const int number = closes()[1]["number"].toInt();

    ASSERT_TRUE(sim.Restart()) << sim.Error().toStdString();
    TvlFiscalizer f;
    Prepare(f, d, sim.Port(), log);
    ASSERT_TRUE(f.Connect()) << log.Text();
    const QString after = f.LastDocumentNumber(invoice);
    EXPECT_EQ(after, QString::number(number)) << log.Text();
    EXPECT_EQ(CounterMove(before, after), cmForward) << before.toStdString() << " -> " << after.toStdString();
    f.Disconnect();

    const Outcome next = PrintDocument(f, doc);
    EXPECT_EQ(next.kind, Outcome::Printed) << next.error.toStdString() << '\n' << log.Text();
    ASSERT_EQ(closes().size(), 3);
    EXPECT_EQ(next.number.toInt(), number + 1);
    EXPECT_EQ(closes()[2]["number"].toInt(), number + 1);
}

INSTANTIATE_TEST_SUITE_P(Protocols, SwitchedOff,
                         ::testing::Combine(::testing::Values("thermal", "emar", "posnet", "novitus"),
                                            ::testing::Values(Doc::Receipt, Doc::Invoice)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Doc::Invoice ? "_invoice" : "_receipt");
                         });

// A refusal after the close went out — here Novitus's error query after a
// receipt it closed — is checked against the counter: the receipt is printed
// (with the refusal as a warning), with its number, once; the next prints.
TEST(RefusedAfterTheClose, IsCheckedAgainstTheCounter)
{
    RegisterNovitusXMLPrinter();
    const Driver &d = DriverNamed(QStringLiteral("novitus"));
    const QRegularExpression close(d.close), query(d.confirmation);
    // Where the error query after the second receipt's close comes, from a
    // clean run of two receipts.
    Position at;
    {
        SimProcess clean(QString::fromLatin1(d.sim), SimProcess::Link::Tcp, {"--journal-commands"});
        ASSERT_TRUE(clean.Started()) << clean.Error().toStdString();
        Log log;
        for (int i = 0; i < 2; ++i) {
            TvlFiscalizer f;
            Prepare(f, d, clean.Port(), log);
            ASSERT_EQ(PrintDocument(f, Doc::Receipt).kind, Outcome::Printed) << log.Text();
        }
        QStringList commands;
        for (const QJsonObject &o : clean.Journal())
            if (o["type"].toString() == QLatin1String("command"))
                commands << o["text"].toString();
        int closes = 0;
        for (int i = 0; i < commands.size() && at.command.isEmpty(); ++i) {
            if (close.match(commands[i]).hasMatch())
                ++closes;
            if (closes == 2 && query.match(commands[i]).hasMatch()) {
                at.command = commands[i];
                at.nth = int(commands.mid(0, i + 1).count(commands[i]));
            }
        }
        ASSERT_FALSE(at.command.isEmpty());
    }
    SimProcess sim(QString::fromLatin1(d.sim), SimProcess::Link::Tcp,
                   {"--fail", QStringLiteral("%1:^%2$:9").arg(at.nth).arg(QRegularExpression::escape(at.command))});
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    Log log;
    QList<Outcome> outcomes;
    for (int i = 0; i < 3; ++i) {
        TvlFiscalizer f;
        Prepare(f, d, sim.Port(), log);
        outcomes << PrintDocument(f, Doc::Receipt);
    }
    QList<QJsonObject> closes;
    QStringList fired;
    for (const QJsonObject &o : sim.Journal()) {
        if (o["type"].toString() == QLatin1String("closed"))
            closes << o;
        if (o["type"].toString() == QLatin1String("fault"))
            fired << o["fault"].toString();
    }
    EXPECT_EQ(fired, QStringList{"fail"});
    ASSERT_EQ(closes.size(), 3) << log.Text();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].kind, Outcome::Printed) << outcomes[i].error.toStdString() << '\n' << log.Text();
        EXPECT_EQ(outcomes[i].number.toInt(), closes[i]["number"].toInt());
    }
    EXPECT_TRUE(outcomes[1].warning.contains(QStringLiteral("licznik"))) << outcomes[1].warning.toStdString();
    EXPECT_TRUE(outcomes[0].warning.isEmpty());
    EXPECT_TRUE(outcomes[2].warning.isEmpty());
}

// A printer that falls silent is given up at the deadline of the phase it is
// in, on the clock, whatever one read of the link may block: at a command of
// the connection (Thermal: its error query after "1#e" goes unanswered), at a
// command of the document (from its begin on, every reply held back), and at
// the close (every reply held back from there; the counter cannot be asked
// either). The program's own budget: 1.5 s connecting, 12 s a command, 4.5 s
// the close. The bounds below only say it ended long before the 132 s a
// silent connection used to cost; the times go to docs/benchmarks.md.
enum class Phase { Connect, Command, Close };

const char *PhaseName(Phase p)
{
    return p == Phase::Connect ? "connect" : p == Phase::Command ? "command" : "close";
}

class SilentPrinter : public ::testing::TestWithParam<std::tuple<Phase, SimProcess::Link>> {
protected:
    static void SetUpTestSuite() { RegisterThermalPrinters(); }
};

TEST_P(SilentPrinter, IsGivenUpAtThePhasesDeadline)
{
    const auto [phase, link] = GetParam();
    const QStringList rule = phase == Phase::Connect ? QStringList{"--fail", "5:.:99"}
                           : phase == Phase::Command ? QStringList{"--busy", "1:\\$h:600000"}
                                                     : QStringList{"--busy", "1:\\$y:600000"};
    SimProcess sim(QStringLiteral("thermal"), link, rule);
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    Log log;
    TvlFiscalizer f;
    f.SetProtocol(fpThermal);
    f.SetPort(sim.Port());
    f.SetOnLog(log.Callback());
    QElapsedTimer clock;
    qint64 ms = 0;
    if (phase == Phase::Connect) {
        clock.start();
        EXPECT_FALSE(f.Connect()) << log.Text();
        ms = clock.elapsed();
        EXPECT_FALSE(f.Connected());
    } else {
        ASSERT_TRUE(f.Connect()) << log.Text();
        if (phase == Phase::Command) {
            clock.start();
            EXPECT_THROW(f.BeginReceipt(QString()), EFiscalError);
            ms = clock.elapsed();
            EXPECT_TRUE(log.Text().find("Transmission error") != std::string::npos) << log.Text();
        } else {
            f.BeginReceipt(QString());
            f.AddProduct(QStringLiteral("Chleb"), 1, QStringLiteral("szt"), 8.0, 4.50, 4.50);
            f.Payment(pmCash, QStringLiteral("Gotowka"), 4.50);
            clock.start();
            EXPECT_THROW(f.CloseReceipt(QStringLiteral("PAR/1")), EOutcomeUnknown);
            ms = clock.elapsed();
        }
    }
    std::printf("[ figures  ] silent printer, %s phase, %s: given up after %.1f s\n", PhaseName(phase),
                link == SimProcess::Link::Tcp ? "tcp" : "pty", double(ms) / 1000);
    const qint64 bound = phase == Phase::Connect ? 10000 : phase == Phase::Command ? 30000 : 40000;
    EXPECT_LT(ms, bound) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Phases, SilentPrinter,
                         ::testing::Combine(::testing::Values(Phase::Connect, Phase::Command, Phase::Close),
                                            ::testing::Values(SimProcess::Link::Tcp, SimProcess::Link::Pty)),
                         [](const auto &info) {
                             return std::string(PhaseName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == SimProcess::Link::Tcp ? "_tcp" : "_pty");
                         });

// The stand-ins' own vocabulary, called as a driver calls the library:
// a call that fails once another succeeded, a call done and then reported
// failed, a printer switched off that stays off across loads of the library
// until its configuration changes.
TEST(StandInFaults, SinceFailAfterAndDie)
{
    StandInFolder lib(QStringLiteral("elzabdr"));
    using Plain = uint32_t (*)();
    using Init = uint32_t (*)(uint32_t, uint32_t, uint32_t);
    using Number = uint32_t (*)(uint32_t *);
    using End = uint32_t (*)(uint32_t);
    using Item = uint32_t (*)(uint32_t, const char *, uint32_t, uint32_t, uint32_t, uint32_t, const char *, uint32_t,
                              uint32_t *);
    struct Library {
        QLibrary file;
        Init init = nullptr;
        Plain begin = nullptr;
        Item item = nullptr;
        End end = nullptr;
        Number number = nullptr;
        explicit Library(const QString &path) : file(path)
        {
            init = reinterpret_cast<Init>(file.resolve("CommunicationInit"));
            begin = reinterpret_cast<Plain>(file.resolve("ReceiptBegin"));
            item = reinterpret_cast<Item>(file.resolve("pReceiptItem"));
            end = reinterpret_cast<End>(file.resolve("ReceiptEnd"));
            number = reinterpret_cast<Number>(file.resolve("ReceiptNumber"));
        }
        ~Library() { file.unload(); }
        uint32_t Receipt()
        {
            uint32_t value = 0;
            const uint32_t b = begin();
            const uint32_t i = item(1, "Chleb", 1, 0, 100, 2, "szt", 450, &value);
            return b ? b : i ? i : end(0);
        }
        uint32_t Last()
        {
            uint32_t n = 0;
            const uint32_t code = number(&n);
            return code ? 1000 + code : n;   // a failure told apart from a number
        }
    };
    auto fired = [&lib](const char *kind) {
        qsizetype n = 0;
        for (const QJsonObject &o : lib.Records(QStringLiteral("fault")))
            n += o["fault"].toString() == QLatin1String(kind);
        return n;
    };

    lib.Configure({"fail=ReceiptNumber:20 since=ReceiptEnd", "fail-after=ReceiptEnd:20@1 nth=2"});
    {
        Library l(lib.LibraryPath());
        ASSERT_TRUE(l.init && l.begin && l.item && l.end && l.number) << l.file.errorString().toStdString();
        ASSERT_EQ(l.init(3, 9600, 5), 0u);
        EXPECT_EQ(l.Last(), 0u);                 // not armed yet
        EXPECT_EQ(l.Receipt(), 0u);
        EXPECT_EQ(l.Last(), 1020u);              // armed by the receipt's end
        EXPECT_EQ(l.Receipt(), 20u);             // printed, then reported failed
        EXPECT_EQ(lib.Records(QStringLiteral("document")).size(), 2);
        EXPECT_EQ(fired("fail"), 1);
        EXPECT_EQ(fired("fail-after"), 1);
    }

    lib.Configure({"die=ReceiptBegin:20"});
    {
        Library l(lib.LibraryPath());
        ASSERT_EQ(l.init(3, 9600, 5), 0u);
        EXPECT_EQ(l.Receipt(), 20u);
        EXPECT_EQ(l.Last(), 1020u);              // off: nothing reaches the printer
    }
    {
        Library l(lib.LibraryPath());            // loaded again: still off
        EXPECT_EQ(l.init(3, 9600, 5), 20u);
    }
    EXPECT_EQ(fired("die"), 1);
    EXPECT_GE(fired("off"), 2);
    lib.Configure({});                           // switched on
    {
        Library l(lib.LibraryPath());
        ASSERT_EQ(l.init(3, 9600, 5), 0u);
        EXPECT_EQ(l.Receipt(), 0u);
        EXPECT_EQ(l.Last(), 3u);
    }
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const Driver &d : Drivers)
        for (Doc doc : {Doc::Receipt, Doc::Invoice}) {
            if (doc == Doc::Invoice && !d.invoices)
                continue;
            for (Fault f : {Fault::Refused, Fault::DroppedBefore, Fault::DroppedAfter, Fault::OffBefore,
                            Fault::OffAfter, Fault::LateInBudget, Fault::LateBeyondBudget}) {
                // A library call that takes long is waited for; its own
                // time-out is a link that failed after the call (dropped_after).
                if (f == Fault::LateBeyondBudget && !d.sim)
                    continue;
                cases.push_back({d.name, doc, f});
                if (d.sim && (f == Fault::LateBeyondBudget || f == Fault::DroppedAfter || f == Fault::OffAfter))
                    cases.push_back({d.name, doc, f, SimProcess::Link::Pty});
            }
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Drivers, FaultMatrix, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return CaseName(info.param); });

} // namespace
