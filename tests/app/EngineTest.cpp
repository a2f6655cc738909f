// The engine without a face: the cloud job's rules as a table, and the core
// (no QApplication) against qmsim and the fake cloud.
#include "engine/CloudJob.h"
#include "engine/Core.h"
#include "engine/Log.h"
#include "engine/PrintedJournal.h"
#include "engine/SettingsFile.h"
#include "drivers/ElzabLibrary.h"
#include "fiscal/Fiscalizer.h"
#include "support/BuildConfig.h"

#include <QDir>
#include <QJsonArray>
#include <QMutex>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "FakeCloud.h"
#include "SimProcess.h"
#include "TestFiles.h"
#include "WaitUntil.h"

using namespace velmora;

namespace {

// ---------------------------------------------------------------- the cloud job

// One event of a script, and what the job is after it.
struct Step {
    // Script events. Apply turns each one into calls on TCloudJob. The four fields after it hold
    // the state, activity, pending count and request flag the job must report once that event has
    // been applied.
    enum What { Request, Begin, KeyOk, KeyRefused, PollEmpty, PollPrinted, PollWithRequest } what;
    TCloudJob::TState state;
    bool active;
    int pending;
    bool requested;
};

// Seq is incremented before each Request, so the requests of one script get the numbers 1, 2, 3
// and so on, each larger than the last.
void Apply(TCloudJob &Job, const Step &S, quint64 &Seq)
{
    switch (S.what) {
    case Step::Request:
        Job.Request(++Seq);
        break;
    case Step::Begin:
        Job.Begin();
        break;
    case Step::KeyOk:
        Job.KeyChecked(true);
        break;
    case Step::KeyRefused:
        Job.KeyChecked(false);
        break;
    case Step::PollEmpty:
        // An empty poll: the token from PollBegins goes straight back to PollEnded with false,
        // meaning nothing was printed.
        Job.PollEnded(Job.PollBegins(), false);
        break;
    // Printing is called between PollBegins and PollEnded, so this poll ends with a printed
    // document.
    case Step::PollPrinted: {
        const TCloudJob::TPoll poll = Job.PollBegins();
        Job.Printing();
        Job.PollEnded(poll, true);
        break;
    }
    case Step::PollWithRequest: {
        // A request arrives while the poll runs.
        const TCloudJob::TPoll poll = Job.PollBegins();
        Job.Request(++Seq);
        // The poll token was taken before the new request. The script "a request during a poll
        // renews the job" expects this to leave the job in jsRequested with two pending.
        Job.PollEnded(poll, false);
        break;
    }
    }
}

// Each script starts from a fresh job with seq at 0, and after every step all four observers are
// compared. Example, "a request while printing is the next job": a second Request while polling
// raises Pending to 2. The printed poll then ends the first request and leaves jsRequested with
// Pending 1.
TEST(CloudJob, EventsAndStates)
{
    using S = Step;
    using J = TCloudJob;
    const struct {
        const char *name;
        std::vector<Step> steps;
    } scripts[] = {
        {"a request is checked, polls once and prints",
         {{S::Request, J::jsRequested, true, 1, true},
          {S::Begin, J::jsVerifying, true, 1, false},
          {S::KeyOk, J::jsPolling, true, 1, false},
          {S::PollPrinted, J::jsIdle, false, 0, false}}},
        {"a refused key ends the job; nothing polls until a new request",
         {{S::Request, J::jsRequested, true, 1, true},
          {S::Begin, J::jsVerifying, true, 1, false},
          {S::KeyRefused, J::jsIdle, false, 0, false},
          // a tick armed by a utility command only counts
          {S::PollEmpty, J::jsIdle, false, 0, false},
          {S::Request, J::jsRequested, true, 1, true}}},
        {"a refusal of the start-up's check leaves a waiting request",
         {{S::Request, J::jsRequested, true, 1, true},
          {S::KeyRefused, J::jsRequested, true, 1, true}}},
        {"a request while printing is the next job",
         {{S::Request, J::jsRequested, true, 1, true},
          {S::Begin, J::jsVerifying, true, 1, false},
          {S::KeyOk, J::jsPolling, true, 1, false},
          {S::Request, J::jsRequested, true, 2, true},
          {S::Begin, J::jsVerifying, true, 2, false},
          {S::KeyOk, J::jsPolling, true, 2, false},
          {S::PollPrinted, J::jsRequested, true, 1, true}}},
        {"a request during a poll renews the job",
         {{S::Request, J::jsRequested, true, 1, true},
          {S::Begin, J::jsVerifying, true, 1, false},
          {S::KeyOk, J::jsPolling, true, 1, false},
          {S::PollWithRequest, J::jsRequested, true, 2, true}}},
    };
    for (const auto &script : scripts) {
        TCloudJob job;
        quint64 seq = 0;
        int i = 0;
        for (const Step &s : script.steps) {
            Apply(job, s, seq);
            // The trace is opened after Apply and counts steps from 1, so a failure names the
            // script and the step that led to the wrong state.
            SCOPED_TRACE(std::string(script.name) + ", step " + std::to_string(++i));
            EXPECT_EQ(job.State(), s.state);
            EXPECT_EQ(job.Active(), s.active);
            EXPECT_EQ(job.Pending(), s.pending);
            EXPECT_EQ(job.Requested(), s.requested);
        }
    }
}

TEST(CloudJob, TenEmptyPollsEndTheJob)
{
    TCloudJob job;
    job.Request(1);
    job.Begin();
    job.KeyChecked(true);
    // Polls 1 to kMaxPolls−1 each end empty and must return true, so the job keeps polling. The
    // next empty poll, number kMaxPolls, returns false and leaves the job idle with nothing
    // pending.
    for (int i = 1; i < TCloudJob::kMaxPolls; ++i)
        ASSERT_TRUE(job.PollEnded(job.PollBegins(), false)) << i;
    EXPECT_FALSE(job.PollEnded(job.PollBegins(), false));
    EXPECT_EQ(job.State(), TCloudJob::jsIdle);
    EXPECT_EQ(job.Pending(), 0);
}

// ---------------------------------------------------------------- the core

const QString kSale = QString::fromUtf8(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><export type=\"auto\" version=\"1\">"
    "<table name=\"dk_faktury\"><row><field name=\"id\">4711</field><field name=\"nrdok\">PA/4711</field>"
    "<field name=\"forma_platnosci\">Gotówka</field></row></table>"
    "<table name=\"dk_faktury_pr\"><row><field name=\"sztuk\">2</field><field name=\"s_cena_brutto\">3.50</field>"
    "<field name=\"stawka_vat\">23</field><field name=\"nazwa\">Bułka</field></row></table></export>");

// A temporary folder serves as the program's folder. Its config.ini points at the fake cloud and
// its settings.ini at qmsim over TCP. The core is built only in Start, so a test can rewrite
// settings.ini or replace the simulator first.
class EngineCore : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QTemporaryDir IpcDir;
    qmtest::FakeCloud Cloud;
    std::unique_ptr<SimProcess> Sim;
    std::unique_ptr<TCore> Core;
    // Guards Lines and Events. Both are filled by DirectConnection handlers on whichever thread
    // emits, while the test thread reads them. It is mutable so that the const LogCount can lock
    // it.
    mutable QMutex Lock;
    QStringList Lines;                 // the running log
    QList<TEngineEvent> Events;

    void SetUp() override
    {
        // The maker-library folder and the build-config path are process-wide. TearDown clears
        // them again so later tests do not see this folder.
        SetMakerLibraryFolder(Dir.path());
        ASSERT_TRUE(Cloud.Start()) << Cloud.ErrorText().toStdString();
        ASSERT_TRUE(Cloud.WriteConfigIni(Dir.filePath("config.ini")));
        SetBuildConfigPath(Dir.filePath("config.ini"));
        Sim = std::make_unique<SimProcess>("thermal", SimProcess::Link::Tcp);
        ASSERT_TRUE(Sim->Started()) << Sim->Error().toStdString();
        // The 12 before the dash in the key matches the client "12" that the journal tests pass to
        // TPrintedJournal.
        WriteFile(Dir.filePath("settings.ini"),
                  ("authkey=12-ABCDEF\r\nip=" + Sim->Port() + "\r\nprotocol=Thermal\r\napi=false\r\n").toUtf8());
    }
    void TearDown() override
    {
        // The core is destroyed first, while the paths it was built with are still set.
        Core.reset();
        SetBuildConfigPath(QString());
        SetMakerLibraryFolder(QString());
    }

    void Start()
    {
        TCoreOptions o;
        o.AppDir = Dir.path();
        o.IpcServerName = IpcDir.filePath("ipc");
        // The device source returns an empty list, so the core is offered no local devices. The
        // IPC name lives in a separate temporary folder.
        o.DeviceSource = [] { return QStringList(); };
        Core = std::make_unique<TCore>(o);
        // Both hooks are connected before Load and Start, so no log line or event from start-up is
        // missed.
        QObject::connect(&Core->Log(), &TRunningLog::Added, &Core->Log(), [this](const QString &Line) {
            QMutexLocker l(&Lock);
            Lines << Line;
        }, Qt::DirectConnection);
        QObject::connect(Core.get(), &TCore::Event, Core.get(), [this](const TEngineEvent &E) {
            QMutexLocker l(&Lock);
            Events << E;
        }, Qt::DirectConnection);
        // Order: load settings.ini, hand the job settings made from it to the engine, then start.
        Core->Settings().Load();
        Core->Engine().SetSettings(JobSettingsFrom(Core->Settings()));
        Core->Start();
    }

    int LogCount(const QString &Text) const
    {
        QMutexLocker l(&Lock);
        int n = 0;
        for (const QString &line : Lines)
            n += line.contains(Text);
        return n;
    }

    QList<QJsonObject> Feedbacks() const
    {
        QList<QJsonObject> out;
        // Only feedback requests count: the op shown and request type "1".
        for (const QJsonObject &r : Cloud.Requests())
            if (r["op"] == "breviodrukarkifiskalnej" && r["request"].toObject()["type"] == "1")
                out << r["request"].toObject();
        return out;
    }

    // The settle condition used with WaitUntil: no engine step is running and none is queued.
    bool Idle() const { return !Core->Engine().StepRunning() && Core->Engine().QueuedSteps() == 0; }
};

// A sale whose close went unconfirmed stays open in the journal, to be
// settled by the printer's counter. The one-grosz test receipt printed
// meanwhile moves that counter: it must not make the sale look printed.
TEST_F(EngineCore, TestReceiptBetweenAnUnsettledSaleAndItsNextHandOutLeavesTheSaleToPrint)
{
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && Core->Engine().PrinterConnected(); }));
    // The printer's last document number, read through Await before anything is printed. It is
    // recorded as the counter seen before 4711's close.
    const QString before =
        Core->Engine().Await([&] { return Core->Engine().Fiscalizer().LastDocumentNumber(false); });
    // The close of 4711 went out and its answer was lost; the printer could not tell.
    TPrintedJournal(Dir.filePath("printed.jsonl")).AddIntent("12", "4711", false, before);

    // This receipt moves the counter past `before`. The test then checks that this does not count
    // as proof that 4711 was printed.
    Core->Engine().PrintTestReceipt();
    ASSERT_TRUE(WaitUntil([&] { return Sim->Documents().size() == 1 && Idle(); }));

    Cloud.QueueDocument(kSale);
    Core->Engine().Request();
    // Waits for the one feedback, an idle engine and PrintIPC off. Only then are the printed
    // documents and the log counted.
    ASSERT_TRUE(WaitUntil([&] { return Feedbacks().size() == 1 && Idle() && !Core->Engine().PrintIPC(); }));
    ASSERT_EQ(Sim->Documents().size(), 2) << "the sale was not printed";
    // The sale is the simulator's second document. Its number must open the printerMsg reported to
    // the cloud.
    const QString number = QString::number(Sim->Documents()[1]["number"].toInt());
    EXPECT_TRUE(Feedbacks()[0]["printerMsg"].toString().startsWith(number + "/"))
        << Feedbacks()[0]["printerMsg"].toString().toStdString();
    EXPECT_EQ(LogCount("nie został wydrukowany przed przerwaniem programu – drukowanie"), 1);
    EXPECT_EQ(LogCount("wydrukowano przed przerwaniem programu"), 0);
}

// A counter that reads lower than before the print (a printer that lost its
// memory) proves nothing: the sale stays unknown, is not printed, and the
// next hand-out asks the counter again.
TEST_F(EngineCore, ACounterLowerThanBeforeThePrintSettlesNothing)
{
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && Core->Engine().PrinterConnected(); }));
    const QString now = Core->Engine().Await([&] { return Core->Engine().Fiscalizer().LastDocumentNumber(false); });
    // The recorded counter lies five above the present one. For example, a printer at 7 is
    // recorded as 12, so any later reading is lower than the recorded value.
    TPrintedJournal(Dir.filePath("printed.jsonl"))
        .AddIntent("12", "4711", false, QString::number(now.toInt() + 5));
    for (int handOut = 1; handOut <= 2; ++handOut) {
        Cloud.QueueDocument(kSale);
        Core->Engine().Request();
        // Each round adds exactly one feedback, so round n waits for n feedbacks. Both rounds must
        // carry the same undecided error.
        ASSERT_TRUE(WaitUntil([&] { return Feedbacks().size() == handOut && Idle() && !Core->Engine().PrintIPC(); }));
        const QJsonObject feedback = Feedbacks().last();
        EXPECT_TRUE(feedback["error"].toString().startsWith("Nie można ustalić, czy dokument 4711 został wydrukowany"))
            << feedback["error"].toString().toStdString();
    }
    EXPECT_TRUE(Sim->Documents().isEmpty());
    // After two hand-outs nothing was printed, and the entry is still Interrupted.
    EXPECT_EQ(TPrintedJournal(Dir.filePath("printed.jsonl")).Find("12", "4711").State, TJournalEntry::Interrupted);
}

TEST_F(EngineCore, RefusedKeyEndsTheJobAndADailyReportDoesNotFetchTheWaitingDocument)
{
    // The key is rewritten before Start, and the cloud accepts only a different code. The document
    // is queued before the core starts, so it waits for the job.
    WriteFile(Dir.filePath("settings.ini"),
              ("authkey=12-ZLY\r\nip=" + Sim->Port() + "\r\nprotocol=Thermal\r\napi=false\r\n").toUtf8());
    Cloud.UpdateState([](QJsonObject &s) { s["codes"] = QJsonArray{"12-DOBRY"}; });
    Cloud.QueueDocument(kSale);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    Core->Engine().Request();
    // The refused key must end the job: the engine returns to jsIdle with PrintIPC off.
    ASSERT_TRUE(WaitUntil([&] { return Idle() && Core->Engine().State() == TPrintJob::jsIdle; }))
        << "the job stays " << int(Core->Engine().State());
    EXPECT_FALSE(Core->Engine().PrintIPC());

    // A daily report runs without a checked key. The queued document must still be in the cloud
    // afterwards.
    Core->Engine().DailyReport();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && !Core->Engine().Polling(); }));
    EXPECT_EQ(Cloud.QueuedDocuments().size(), 1) << "the document was fetched without a key that passed";
    EXPECT_TRUE(Sim->Documents().isEmpty());
    EXPECT_TRUE(Feedbacks().isEmpty());
}

TEST_F(EngineCore, FailedPrintIsLoggedAsAFailure)
{
    // The default simulator is replaced before Start; the assignment destroys the old one.
    // settings.ini is rewritten because the new simulator has a new port.
    Sim = std::make_unique<SimProcess>("thermal", SimProcess::Link::Tcp, QStringList{"--fail", "1:\\$l:5"});
    ASSERT_TRUE(Sim->Started());
    WriteFile(Dir.filePath("settings.ini"),
              ("authkey=12-ABCDEF\r\nip=" + Sim->Port() + "\r\nprotocol=Thermal\r\napi=false\r\n").toUtf8());
    Cloud.QueueDocument(kSale);
    Start();
    Core->Engine().Request();
    ASSERT_TRUE(WaitUntil([&] { return Feedbacks().size() == 1 && Idle() && !Core->Engine().PrintIPC(); }));
    EXPECT_EQ(LogCount("Drukowanie paragonu: błąd"), 1);
    EXPECT_EQ(LogCount("Drukowanie paragonu: OK"), 0);
    EXPECT_EQ(LogCount("Błąd wydruku paragonu"), 1);
    // The cloud's job reported it; a face with a window shows it.
    QMutexLocker l(&Lock);
    ASSERT_FALSE(Events.isEmpty());
    EXPECT_EQ(Events.last().Kind, TEventKind::Failed);
    EXPECT_EQ(Events.last().Origin, TEventOrigin::Cloud);
}

} // namespace
