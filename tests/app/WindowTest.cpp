// The real window, offscreen, against the virtual printer (qmsim over TCP)
// and the fake cloud (PHP SoapServer). Dialogs are answered and read through
// the window's hooks; IPC requests travel over a real local socket. The
// print-job engine runs on its own thread and reports to the window through
// its event loop: waits are for outcomes, never for a time.
#include "FakeCloud.h"
#include "HttpsServer.h"
#include "SimProcess.h"
#include "WaitUntil.h"

#include "window/MainWindow.h"
#include "RunningWindow.h"
#include "window/MessageDialog.h"
#include "engine/PrintedJournal.h"
#include "engine/UserTexts.h"
#include "engine/Updater.h"
#include "drivers/ElzabLibrary.h"
#include "fiscal/Fiscalizer.h"
#include "shell/IpcMessage.h"
#include "support/BuildConfig.h"
#include "support/CodePage.h"

#include "QuillmarkVersion.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "ReadOnlyFolder.h"
#include "TestFiles.h"

#include <deque>
#include <functional>

using namespace velmora;

// Lets googletest print QString values as quoted text in this file's failure messages.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The window's controls, found by the names the window gives them.
struct Ui {
    // The control pointers below are set in declaration order after w, each by a Find call during
    // construction. w must stay declared first, or Find would run on an unset reference. Each Ui
    // built in a test looks up every control anew.
    explicit Ui(QWidget &Window) : w(Window) {}
    template <typename T>
    T *Find(const char *Name) const
    {
        // findChild searches the whole widget tree by object name. A control not found records a
        // non-fatal failure and gives null, so one run reports every absent name.
        T *c = w.findChild<T *>(QString::fromLatin1(Name));
        if (!c)
            ADD_FAILURE() << "no control " << Name;
        return c;
    }
    QWidget &w;
    QLabel *imgLogo = Find<QLabel>("imgLogo");
    QTabWidget *tbTabSet = Find<QTabWidget>("tbTabSet");
    QLabel *lbKey = Find<QLabel>("lbKey");
    QLineEdit *edAuthKey = Find<QLineEdit>("edAuthKey");
    QPushButton *btnTest = Find<QPushButton>("btnTest");
    QGroupBox *gbParametryDrukarki = Find<QGroupBox>("gbParametryDrukarki");
    QComboBox *cbProtocol = Find<QComboBox>("cbProtocol");
    QTabWidget *tsCom = Find<QTabWidget>("tsCom");
    QLabel *lbPort = Find<QLabel>("lbPort");
    QComboBox *cbPort = Find<QComboBox>("cbPort");
    QPushButton *btnDetectPrinter = Find<QPushButton>("btnDetectPrinter");
    QPushButton *btnTester = Find<QPushButton>("btnTester");
    QPushButton *btnPrnParag1gr = Find<QPushButton>("btnPrnParag1gr");
    QGroupBox *gbInne = Find<QGroupBox>("gbInne");
    QCheckBox *chkAutoDisconnect = Find<QCheckBox>("chkAutoDisconnect");
    QCheckBox *chkBarCode = Find<QCheckBox>("chkBarCode");
    QCheckBox *chkAutostart = Find<QCheckBox>("chkAutostart");
    QCheckBox *chkPrintSymbol = Find<QCheckBox>("chkPrintSymbol");
    QLabel *lbLineWidth = Find<QLabel>("lbLineWidth");
    QSpinBox *spLineWidth = Find<QSpinBox>("spLineWidth");
    QPushButton *btnDailyReport = Find<QPushButton>("btnDailyReport");
    QPushButton *btnOpenDrawer = Find<QPushButton>("btnOpenDrawer");
    QPushButton *btnCashState = Find<QPushButton>("btnCashState");
    QPushButton *btnPayIn = Find<QPushButton>("btnPayIn");
    QPushButton *btnPayOut = Find<QPushButton>("btnPayOut");
    QPushButton *btnPeriodicalReport = Find<QPushButton>("btnPeriodicalReport");
    QPlainTextEdit *mLog = Find<QPlainTextEdit>("mLog");
    QAction *mnOpenLogDir = Find<QAction>("mnOpenLogDir");
    QLineEdit *edStatus = Find<QLineEdit>("edStatus");
    QLabel *lbLastDocument = Find<QLabel>("lbLastDocument");
    QLabel *lbNotice = Find<QLabel>("lbNotice");
    QProgressBar *aniWorking = Find<QProgressBar>("aniWorking");
    QPushButton *btnUpdate = Find<QPushButton>("btnUpdate");
    QAction *mnOfficial = Find<QAction>("mnOfficial");
    QAction *mnBeta = Find<QAction>("mnBeta");
    QProgressBar *pbDownload = Find<QProgressBar>("pbDownload");
    QPushButton *btnUpdateCancel = Find<QPushButton>("btnUpdateCancel");
    QLineEdit *edHistoryFilter = Find<QLineEdit>("edHistoryFilter");
    QCheckBox *chkHistoryAttention = Find<QCheckBox>("chkHistoryAttention");
    QTableView *tvHistory = Find<QTableView>("tvHistory");
    QAction *mnCopyRow = Find<QAction>("mnCopyRow");
};

// Focus reaching a control, as a click or the Tab key brings it.
void Focus(QWidget *Control)
{
    // The event is handled before sendEvent returns, without moving real keyboard focus, which an
    // offscreen window may never get. It runs the window's on-focus handling, such as refilling
    // the port list.
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(Control, &in);
}

// One receipt as the cloud hands it out: id 4711, paid in cash, one line of 2 × 3.50 = 7.00 at 23
// %. Its fields come in a different order from the Position helper's, so reading goes by field
// name. Tests derive other documents by replacing ">4711<", which matches only the id field, since
// "PA/4711" has "/" before the digits.
const QString kPrintJobDoc = QString::fromUtf8(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><export type=\"auto\" version=\"1\">"
    "<table name=\"dk_faktury\"><row><field name=\"id\">4711</field><field name=\"nrdok\">PA/4711</field>"
    "<field name=\"forma_platnosci\">Gotówka</field></row></table>"
    "<table name=\"dk_faktury_pr\"><row><field name=\"sztuk\">2</field><field name=\"s_cena_brutto\">3.50</field>"
    "<field name=\"stawka_vat\">23</field><field name=\"nazwa\">Bułka</field></row></table></export>");


// Each test gets fresh temporary folders and hooks that replace the window's dialogs, input boxes,
// folder opening and program exit, and record what the window asked for.
class WindowTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;   // the program's folder
    QTemporaryDir IpcDir;   // apart, for a program's folder that cannot be written
    // Set after IpcDir because it is declared after it; it builds on IpcDir's path.
    QString IpcName = IpcDir.filePath("ipc");
    QStringList Dialogs;
    // Answers use 6 for yes and 7 for no, as the message dialog test shows; 0 is what a dialog
    // closed without a button gives.
    std::deque<int> Answers;   // for questions, in order; 0 when none left
    // Texts for input boxes, used in order; std::nullopt stands for a cancelled box.
    QList<std::optional<QString>> Inputs;
    QStringList Opened;
    int Terminated = 0;
    // The serial devices the DeviceSource hook reports. Tests change the list between calls to
    // plug devices in or out.
    QStringList Devices{"COM1", "COM3"};

    // Drivers are registered once for the whole suite, before any window is made.
    static void SetUpTestSuite() { RegisterAllDrivers(); }
    // The printer makers' libraries load from the program's folder, which here
    // has none: Elzab and Farex find no printer, as on a shop's computer without them.
    WindowTest() { SetMakerLibraryFolder(Dir.path()); }
    // The build-config path and the maker-library folder are process-wide. Resetting them after
    // each test keeps one test's temporary folder from reaching the next.
    void TearDown() override
    {
        SetBuildConfigPath(QString());
        SetMakerLibraryFolder(QString());
    }

    // Builds the window with this fixture's folders, IPC name and hooks. The hooks capture this,
    // so a window must not outlive the fixture. Tests that restart the program reset the returned
    // TRunningWindow and call Make again.
    TRunningWindow Make(const QStringList &Args = {})
    {
        TCoreOptions o;
        TMainHooks h;
        o.AppDir = Dir.path();
        o.Arguments = Args;
        o.IpcServerName = IpcName;
        o.DeviceSource = [this] { return Devices; };
        // Records the text and hands out the next queued answer. With none queued it returns 0,
        // the value of a dialog closed without a button.
        h.Dialog = [this](const QString &Text, TMsgButtons) {
            Dialogs << Text;
            if (Answers.empty())
                return 0;
            const int a = Answers.front();
            Answers.pop_front();
            return a;
        };
        // Hands out the next typed text, or std::nullopt once the list is used up, which the
        // window takes as a cancelled box.
        h.Input = [this](const QString &, const QString &, const QString &) {
            return Inputs.isEmpty() ? std::optional<QString>() : Inputs.takeFirst();
        };
        h.OpenPath = [this](const QString &Path) { Opened << Path; };
        h.Terminate = [this] { ++Terminated; };
        return TRunningWindow(o, std::move(h));
    }

    // Writes the bytes exactly as given, so a test can use CR LF or LF endings and bytes that are
    // not UTF-8.
    void Settings(const QByteArray &Text) { WriteFile(Dir.filePath("settings.ini"), Text); }
    QByteArray SavedSettings() const { return ReadAll(Dir.filePath("settings.ini")); }

    // Sends one IPC request the way qmhub does; the server's reply.
    QByteArray Ipc(const QString &Command, const QString &Id = "2021-09-21 10:00:00")
    {
        // Opens a fresh connection for each request. Every wait is capped at 5 s, so a server that
        // does not answer gives "<no connection>" or a short reply instead of a hang.
        QLocalSocket socket;
        socket.connectToServer(IpcName);
        if (!socket.waitForConnected(5000))
            return "<no connection>";
        socket.write(EncodeIpcRequest(Id, Command));
        socket.waitForBytesWritten(5000);
        QByteArray reply;
        // Reads until the server closes the connection or 5 s pass without data. The final readAll
        // keeps bytes that arrived together with the close. Every reply in these tests is a single
        // "\n".
        while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return reply + socket.readAll();
    }

    // The on-screen log's lines, newest first, each starting with its time stamp.
    static QStringList LogLines(TfMain &W) { return Ui(W).mLog->toPlainText().split('\n'); }
    // Counts log lines whose text after the time stamp equals Text exactly. The stamp is 21
    // characters: 10 for the date, a space, 8 for the time, then ": ".
    static int LogCount(TfMain &W, const QString &Text)
    {
        int n = 0;
        for (const QString &line : LogLines(W))
            n += line.mid(21) == Text;   // after "yyyy-mm-dd hh:nn:ss: "
        return n;
    }
};

// ------------------------------------------------------------------ start-up and settings

TEST_F(WindowTest, FreshStartShowsEveryControlWithItsDefault)
{
    // A first start in an empty program folder: with no settings.ini and no main.xml, every
    // control shows its default.
    auto w = Make();
    EXPECT_EQ(w->windowTitle(), "Quillmark v" QM_VERSION);
    EXPECT_EQ(w->size(), QSize(750, 395));
    // Equal minimum and maximum sizes keep the window at one fixed size.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    QStringList pages;
    for (int i = 0; i < Ui(*w).tbTabSet->count(); ++i)
        pages << Ui(*w).tbTabSet->tabText(i);
    EXPECT_EQ(pages, (QStringList{"Start", "Drukarka", "Funkcje dodatkowe", "Wydruki", "Logi"}));
    // The "Drukarka" page is the one shown at a fresh start.
    EXPECT_EQ(Ui(*w).tbTabSet->currentIndex(), 1);
    EXPECT_EQ(Ui(*w).lbKey->text(), "Klucz autoryzacyjny:");
    EXPECT_EQ(Ui(*w).btnTest->text(), QString::fromUtf8("SPRAWDŹ POŁĄCZENIE Z CHMURĄ"));
    EXPECT_EQ(Ui(*w).gbParametryDrukarki->title(), " Parametry drukarki fiskalnej  ");
    EXPECT_EQ(Ui(*w).gbInne->title(), "  Inne parametry  ");
    EXPECT_EQ(Ui(*w).lbPort->text(), "Port lub <IP>:<PORT> :");
    EXPECT_EQ(Ui(*w).tsCom->tabText(0), "COM / USB");
    EXPECT_EQ(Ui(*w).btnPrnParag1gr->text(), "Drukuj paragon 1gr.");
    EXPECT_FALSE(Ui(*w).btnPrnParag1gr->isEnabled());
    EXPECT_EQ(Ui(*w).btnPeriodicalReport->text(), "Raport okresowy");
    EXPECT_TRUE(Ui(*w).btnPeriodicalReport->isHidden());
    EXPECT_EQ(Ui(*w).btnUpdate->text(), "Aktualizuj");
    EXPECT_EQ(Ui(*w).mnOfficial->text(), "Wersja oficjana");
    EXPECT_EQ(Ui(*w).mnBeta->text(), "Wersja beta");
    EXPECT_EQ(Ui(*w).mnOpenLogDir->text(), QString::fromUtf8("Otwórz folder logów"));
    EXPECT_EQ(Ui(*w).chkAutostart->text(), "Autostart po uruchomieniu systemu.");
    EXPECT_EQ(Ui(*w).lbLineWidth->text(), QString::fromUtf8("Ilość znaków w linii"));
    QStringList protocols;
    for (int i = 0; i < Ui(*w).cbProtocol->count(); ++i)
        protocols << Ui(*w).cbProtocol->itemText(i);
    EXPECT_EQ(protocols, (QStringList{"Thermal", "Posnet", "Novitus XML", "Elzab", "Farex", "Emar"}));
    EXPECT_EQ(Ui(*w).cbProtocol->currentText(), "Thermal");
    QStringList ports;
    for (int i = 0; i < Ui(*w).cbPort->count(); ++i)
        ports << Ui(*w).cbPort->itemText(i);
    // The port list starts with "brak", followed by the DeviceSource devices in the order given.
    EXPECT_EQ(ports, (QStringList{"brak", "COM1", "COM3"}));
    // No port is chosen until settings name one, so the editable text is empty.
    EXPECT_EQ(Ui(*w).cbPort->currentText(), "");
    // Without the file every option is off, even the one checked when built.
    EXPECT_FALSE(Ui(*w).chkAutoDisconnect->isChecked());
    EXPECT_EQ(Ui(*w).spLineWidth->value(), 30);
    // At a fresh start nothing polls, the IPC server listens and no print request waits.
    EXPECT_FALSE(w->Polling());
    EXPECT_TRUE(w->IpcListening());
    EXPECT_FALSE(w->PrintIPC());
    EXPECT_TRUE(Dialogs.isEmpty());
    // Loading saved nothing.
    EXPECT_FALSE(QFile::exists(Dir.filePath("settings.ini")));
}

// The built-in logo is 190 × 190, and a logo.png in the current working folder replaces it.
TEST_F(WindowTest, LogoFromTheCurrentFolderReplacesTheBuiltInOne)
{
    {
        // The first window lives in its own block and is destroyed before the second one is made.
        auto w = Make();
        ASSERT_FALSE(Ui(*w).imgLogo->pixmap().isNull());
        EXPECT_EQ(Ui(*w).imgLogo->pixmap().size(), QSize(190, 190));
    }
    const QString before = QDir::currentPath();
    QImage logo(12, 7, QImage::Format_RGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(Dir.filePath("logo.png")));
    // The working folder is changed only around Make and restored before any assertion that could
    // end the test early, so later tests run in the folder they started in.
    ASSERT_TRUE(QDir::setCurrent(Dir.path()));
    auto w = Make();
    QDir::setCurrent(before);
    EXPECT_EQ(Ui(*w).imgLogo->pixmap().size(), QSize(12, 7));
}

// Each case writes a settings file, opens a window, checks what was read, then compares the file
// after closing. Lines already in the file keep their place and are rewritten in canonical form
// with CR LF. Settings the file lacks are appended in a fixed order, and an unknown line such as
// "my=own line" is kept.
TEST_F(WindowTest, SettingsFileEdgeCases)
{
    struct Case {
        const char *what;
        QByteArray file;
        std::function<void(TfMain &)> check;
        QByteArray saved;   // the file after closing
    } cases[] = {
        {"port beats ip", "port=COM3\r\nip=10.0.0.1:9100\r\n",
         [](TfMain &w) {
             // With both given, the port wins, and the ip line is dropped when the file is saved.
             EXPECT_EQ(Ui(w).cbPort->currentIndex(), 2);
             EXPECT_EQ(Ui(w).cbPort->currentText(), "COM3");
         },
         "port=COM3\r\nprotocol=Thermal\r\nbarcode=false\r\nautostart=false\r\nautodisconnect=false\r\n"
         "symbol=false\r\nlinewidth=30\r\ntab=0\r\n"},
        {"typed address", "ip=127.0.0.1:1\r\n",
         [](TfMain &w) {
             // A typed address chooses no list entry but still counts as configured. Nothing
             // listens on port 1, so the status line reports no connection.
             EXPECT_EQ(Ui(w).cbPort->currentIndex(), -1);
             EXPECT_EQ(Ui(w).cbPort->currentText(), "127.0.0.1:1");
             EXPECT_TRUE(w.PrinterConfigured());
             EXPECT_TRUE(WaitUntil([&] { return Ui(w).edStatus->text() == " Drukarka: brak połączenia (127.0.0.1:1)"; }))
                 << Ui(w).edStatus->text().toStdString();
         },
         "ip=127.0.0.1:1\r\nprotocol=Thermal\r\nbarcode=false\r\nautostart=false\r\nautodisconnect=false\r\n"
         "symbol=false\r\nlinewidth=30\r\ntab=0\r\n"},
        {"port not in the list", "port=COM9\r\n",
         [](TfMain &w) {
             // COM9 is not among the devices, so no port is chosen, the printer counts as
             // unconfigured, and the port line is dropped on save.
             EXPECT_EQ(Ui(w).cbPort->currentIndex(), -1);
             EXPECT_FALSE(w.PrinterConfigured());
             EXPECT_TRUE(WaitUntil([&] { return Ui(w).edStatus->text() == " Drukarka nie jest skonfigurowana"; }));
         },
         "protocol=Thermal\r\nbarcode=false\r\nautostart=false\r\nautodisconnect=false\r\n"
         "symbol=false\r\nlinewidth=30\r\ntab=0\r\n"},
        {"names and protocol in any case, options exactly 'true'",
         "AUTHKEY=12-xyz\r\nProtocol=novitus xml\r\nbarcode=True\r\nsymbol=true\r\nautodisconnect=true\r\n"
         "autostart=1\r\nlinewidth=40\r\ntab=1\r\nmy=own line\r\n",
         [](TfMain &w) {
             // Setting names and the protocol match in any letter case, but an option is on only
             // for the exact text "true": "True" and "1" leave it off.
             EXPECT_EQ(Ui(w).edAuthKey->text(), "12-xyz");
             EXPECT_EQ(Ui(w).cbProtocol->currentText(), "Novitus XML");
             EXPECT_FALSE(Ui(w).chkBarCode->isChecked());
             EXPECT_TRUE(Ui(w).chkPrintSymbol->isChecked());
             EXPECT_TRUE(Ui(w).chkAutoDisconnect->isChecked());
             EXPECT_FALSE(Ui(w).chkAutostart->isChecked());
             EXPECT_EQ(Ui(w).spLineWidth->value(), 40);
             // The row width reaches the job's settings, and also the fiscalizer, read on the
             // engine thread through Await.
             EXPECT_EQ(w.Job().Settings().RowSize, 40);
             EXPECT_EQ(w.Job().Await([&] { return w.Job().Fiscalizer().RowSize(); }), 40);
         },
         "authkey=12-xyz\r\nprotocol=Novitus XML\r\nbarcode=false\r\nsymbol=true\r\nautodisconnect=true\r\n"
         "autostart=false\r\nlinewidth=40\r\ntab=1\r\nmy=own line\r\n"},
        {"unknown protocol and unreadable numbers", "protocol=Nowa\r\nlinewidth=abc\r\ntab=x\r\n",
         [](TfMain &w) {
             // An unknown protocol selects nothing, yet it is written back as it was. Unreadable
             // numbers fall back to 30 and 0.
             EXPECT_EQ(Ui(w).cbProtocol->currentIndex(), -1);
             EXPECT_EQ(Ui(w).spLineWidth->value(), 30);
         },
         "protocol=Nowa\r\nlinewidth=30\r\ntab=0\r\nbarcode=false\r\nautostart=false\r\nautodisconnect=false\r\n"
         "symbol=false\r\n"},
        {"Windows-1250 key", "authkey=z\xbf\xf3\xb3ty-1\n",
         [](TfMain &w) { EXPECT_EQ(Ui(w).edAuthKey->text(), QString::fromUtf8("zżółty-1")); },
         "authkey=z\xbf\xf3\xb3ty-1\r\nprotocol=Thermal\r\nbarcode=false\r\nautostart=false\r\n"
         "autodisconnect=false\r\nsymbol=false\r\nlinewidth=30\r\ntab=0\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own file. The window is destroyed at the end of the inner
        // block, and that is when the file is saved.
        Settings(c.file);
        {
            auto w = Make();
            c.check(*w);
            // Applying the file wrote nothing back.
            EXPECT_EQ(SavedSettings(), c.file);
        }
        // The saved file shows the canonical form the window writes back.
        EXPECT_EQ(SavedSettings(), c.saved);
    }
}

// The autostart box keeps its setting and, on Linux, the desktop's autostart
// entry of this very program.
TEST_F(WindowTest, AutostartBoxWritesAndRemovesTheAutostartEntry)
{
    // XDG_CONFIG_HOME points into a temporary folder, so the user's own autostart entries are
    // untouched. The old value, or its absence, is restored at the end.
    QTemporaryDir config;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry = config.filePath("autostart/quillmark.desktop");
    auto w = Make();
    Ui(*w).chkAutostart->click();
    EXPECT_TRUE(SavedSettings().contains("autostart=true\r\n"));
    // The entry's Exec line names the running binary's path in quotes.
    EXPECT_TRUE(ReadAll(entry).contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"))
        << ReadAll(entry).toStdString();
    Ui(*w).chkAutostart->click();
    EXPECT_TRUE(SavedSettings().contains("autostart=false\r\n"));
    EXPECT_FALSE(QFile::exists(entry));
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}

// Every change is saved at once, without closing. An empty key drops the authkey line, and with no
// list entry chosen the typed address is saved as ip in place of the port line.
TEST_F(WindowTest, OptionChangesSaveAtOnceAndEmptyValuesRemoveLines)
{
    Settings("authkey=1-a\r\nport=COM1\r\n");
    auto w = Make();
    Ui(*w).edAuthKey->clear();
    Ui(*w).cbPort->setCurrentIndex(-1);
    Ui(*w).cbPort->setEditText("10.1.1.1:6001");
    Ui(*w).chkBarCode->click();
    EXPECT_EQ(SavedSettings(), "ip=10.1.1.1:6001\r\nprotocol=Thermal\r\nbarcode=true\r\nautostart=false\r\n"
                               "autodisconnect=false\r\nsymbol=false\r\nlinewidth=30\r\ntab=0\r\n");
    Ui(*w).spLineWidth->setValue(48);
    EXPECT_TRUE(SavedSettings().contains("linewidth=48\r\n"));
    // The new width reaches the print job at once, not only the file.
    EXPECT_EQ(w->Job().Settings().RowSize, 48);
}

// main.xml's title, series and version form the caption. With the Dialog hook cleared,
// ShowMessageDlg builds a real TfMessage as a child of the window and returns while it stays
// shown, so the test can find and read it.
TEST_F(WindowTest, MainXmlGivesTheCaptionAndDialogCaption)
{
    WriteFile(Dir.filePath("main.xml"), "<app><id>7</id><title>Quillmark</title><series>21</series>"
                                        "<version>21.9.21.0830</version></app>");
    auto w = Make();
    EXPECT_EQ(w->windowTitle(), "Quillmark 21 v21.9.21.0830");
    w->Hooks.Dialog = nullptr;   // the real dialog
    w->ShowMessageDlg("Test", TMsgButton::mbOK);
    const auto dialogs = w->findChildren<TfMessage *>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0]->windowTitle(), "Quillmark 21 v21.9.21.0830");
    EXPECT_EQ(dialogs[0]->Text(), "Test");
    EXPECT_TRUE(dialogs[0]->isVisible());
}

// Without main.xml, the real dialog's caption is built from QM_VERSION, like the window's.
TEST_F(WindowTest, WithoutMainXmlTheDialogCaptionIsTheBuildsVersion)
{
    auto w = Make();
    w->Hooks.Dialog = nullptr;
    w->ShowMessageDlg("x", TMsgButton::mbOK);
    const auto dialogs = w->findChildren<TfMessage *>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0]->windowTitle(), "Quillmark v" QM_VERSION);
}

// A second dialog waits until the first is closed, so only one is visible. It shows the first text
// as UserMessage explains it, not as it was raised.
TEST_F(WindowTest, DialogsComeOneAfterAnotherInTheUsersWords)
{
    auto w = Make();
    w->Hooks.Dialog = nullptr;   // the real dialogs
    w->ShowMessageDlg("Invalid tax rate", TMsgButton::mbOK);
    w->ShowMessageDlg("Transmission error", TMsgButton::mbOK);
    int visible = 0;
    QString shown;
    for (const TfMessage *m : w->findChildren<TfMessage *>())
        if (m->isVisible()) {
            ++visible;
            shown = m->Text();
        }
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(shown, UserMessage("Invalid tax rate"));
    EXPECT_NE(shown, "Invalid tax rate");
}

// A job starts only for exactly one argument "\print", in any letter case. An extra argument or a
// leading "/" starts nothing.
TEST_F(WindowTest, StartArgumentPrintInAnyCaseStartsAJob)
{
    struct Case {
        QStringList args;
        bool job;
    } cases[] = {{{"\\print"}, true}, {{"\\PRINT"}, true}, {{}, false}, {{"\\print", "x"}, false}, {{"/print"}, false}};
    for (const Case &c : cases) {
        Dialogs.clear();
        auto w = Make(c.args);
        // Without a key the job that starts ends at once, saying why.
        ASSERT_TRUE(WaitUntil([&] { return !w->Job().StepRunning() && w->Job().QueuedSteps() == 0 && !w->PrintIPC(); }));
        // Delivers dialogs still queued from the engine thread before they are counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(Dialogs.contains("Wypełnij kod autoryzacyjny"), c.job) << c.args.join(' ').toStdString();
    }
}

// Each close asks first. The answers 7 (no), 0 (dialog closed) and 6 (yes) are used in turn, and
// only 6 lets the window close.
TEST_F(WindowTest, ClosingAsksAndOnlyYesCloses)
{
    auto w = Make();
    w->show();
    Answers = {7, 0, 6};
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->close());
    EXPECT_EQ(Dialogs, QStringList(3, "Zamknąć program?"));
}

// ------------------------------------------------------------------ log, IPC

TEST_F(WindowTest, LogLinesComeNewestFirstFromAnyThread)
{
    // Lines are added newest first. A line added from another thread reaches the log through the
    // window's event loop, hence the wait.
    auto w = Make();
    w->AddLog("pierwszy");
    std::unique_ptr<QThread> worker(QThread::create([&] { w->AddLog("z innego watku\r\n"); }));
    worker->start();
    worker->wait();
    ASSERT_TRUE(WaitUntil([&] { return Ui(*w).mLog->toPlainText().contains("z innego"); }));
    const QStringList lines = LogLines(*w);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: z innego watku$").match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "");   // the line's own CR LF
    EXPECT_EQ(lines[2].mid(21), "pierwszy");
}

// Every request is answered with "\n" and logged with its sent-at id. "\print" and "/status" leave
// no print request; "/PrInT" shows that the slash command is matched in any letter case.
TEST_F(WindowTest, IpcPrintInAnyCaseStartsAJobOtherCommandsAreOnlyLogged)
{
    auto w = Make();
    EXPECT_EQ(Ipc("\\print", "10:00"), "\n");
    EXPECT_EQ(Ipc("/status", "10:01"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return LogCount(*w, "/status Request Recieved (Sent at: 10:01)") == 1; }));
    EXPECT_EQ(LogCount(*w, "\\print Request Recieved (Sent at: 10:00)"), 1);
    EXPECT_FALSE(w->PrintIPC());

    EXPECT_EQ(Ipc("/PrInT", "10:02"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return LogCount(*w, "/PrInT Request Recieved (Sent at: 10:02)") == 1; }));
    // The start timer takes the job up; without a key it ends at once.
    ASSERT_TRUE(WaitUntil([&] { return Dialogs.contains("Wypełnij kod autoryzacyjny"); }));
    EXPECT_FALSE(w->PrintIPC());
    // The job the request started has ended without a key, and StartCount is back at 0.
    EXPECT_EQ(w->StartCount(), 0);
}

// A 60000-character request is logged with its length in place of its text, keeping the log short.
// The log then keeps only its newest 5000 lines.
TEST_F(WindowTest, OnScreenLogKeepsItsNewestLinesAndCutsLongRequests)
{
    auto w = Make();
    EXPECT_EQ(Ipc(QString(60000, 'x'), "10:00"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return Ui(*w).mLog->toPlainText().contains("Request Recieved"); }));
    EXPECT_LT(Ui(*w).mLog->toPlainText().size(), 1000);
    EXPECT_TRUE(Ui(*w).mLog->toPlainText().contains("(60000 znaków) Request Recieved (Sent at: 10:00)"));

    for (int i = 0; i < 5100; ++i)
        w->AddLog(QString("linia %1").arg(i));
    const QStringList lines = LogLines(*w);
    EXPECT_EQ(lines.size(), 5000);
    EXPECT_EQ(lines.first().mid(21), "linia 5099");
    EXPECT_EQ(lines.last().mid(21), "linia 100");
}

// Another server already holds the name, so the window's server cannot listen. This is shown in
// one dialog, and the window still starts.
TEST_F(WindowTest, AnIpcServerThatCannotListenIsShown)
{
    QLocalServer other;   // another program answers on the name
    ASSERT_TRUE(other.listen(IpcName));
    auto w = Make();
    EXPECT_FALSE(w->IpcListening());
    ASSERT_EQ(Dialogs.size(), 1);
    EXPECT_TRUE(Dialogs[0].startsWith("Serwer IPC nie został uruchomiony: ")) << Dialogs[0].toStdString();
}

// The log folder is "log" under the program folder. The OpenPath hook records the path instead of
// opening it.
TEST_F(WindowTest, OpenLogFolderOpensTheProgramsLogFolder)
{
    auto w = Make();
    Ui(*w).mnOpenLogDir->trigger();
    EXPECT_EQ(Opened, QStringList{QDir(Dir.path()).filePath("log")});
}

// ------------------------------------------------------------------ message dialog

TEST(MessageDialog, InformationClosesItselfQuestionWaits)
{
    // An information dialog closes itself after 15 s with Tag 0, and OK gives 0 as well. A
    // question waits for an answer: yes gives 6, no gives 7 and closing gives 0, both from exec
    // and from Tag.
    QWidget owner;
    {
        TfMessage info(&owner);
        info.SetText("Gotowe");
        info.SetButtons(TMsgButton::mbOK);
        EXPECT_EQ(info.size(), QSize(640, 206));
        EXPECT_TRUE(info.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(info.windowTitle(), "Informacja");
        EXPECT_EQ(info.btnYes->text(), "OK");
        EXPECT_TRUE(info.btnNo->isHidden());
        EXPECT_EQ(info.lbMessage->font().pointSize(), 20);
        EXPECT_TRUE(info.CloseTimer->isActive());
        EXPECT_EQ(info.CloseTimer->interval(), 15000);
        info.show();
        // Shortening the running timer's interval makes it fire almost at once, standing in for
        // the 15 s wait.
        info.CloseTimer->setInterval(1);   // let the timer do now what it does after 15 s
        EXPECT_TRUE(WaitUntil([&] { return !info.isVisible(); }));
        EXPECT_EQ(info.Tag(), 0);
    }
    {
        TfMessage ok(&owner);
        ok.SetButtons(TMsgButton::mbOK);
        ok.show();
        ok.btnYes->click();
        EXPECT_EQ(ok.Tag(), 0);   // "OK" is no "yes"
    }
    struct Case {
        std::function<void(TfMessage &)> act;
        int result;
    } cases[] = {
        {[](TfMessage &d) { d.btnYes->click(); }, 6},
        {[](TfMessage &d) { d.btnNo->click(); }, 7},
        {[](TfMessage &d) { d.close(); }, 0},
    };
    for (const Case &c : cases) {
        TfMessage question(&owner);
        question.SetText("Zamknąć program?");
        question.SetButtons(TMsgButton::mbYes | TMsgButton::mbNo);
        EXPECT_EQ(question.btnYes->text(), "Tak");
        EXPECT_EQ(question.btnNo->text(), "Nie");
        EXPECT_FALSE(question.btnNo->isHidden());
        EXPECT_EQ(question.btnYes->width(), 305);
        EXPECT_FALSE(question.CloseTimer->isActive());
        // Queued before exec, the action runs inside exec's own event loop once the dialog is up;
        // acting before exec would find no running dialog.
        QTimer::singleShot(0, &question, [&] { c.act(question); });
        EXPECT_EQ(question.exec(), c.result);
        EXPECT_EQ(question.Tag(), c.result);
    }
}

// ------------------------------------------------------------------ with printer and cloud

class JobTest : public WindowTest {
protected:
    // The fake cloud, started afresh for each test in SetUp.
    qmtest::FakeCloud Cloud;
    // The printer simulator, started per test by StartSim. Tests that need no printer leave it
    // empty.
    std::unique_ptr<SimProcess> Sim;

    // The config.ini written here points the program at the fake cloud. WindowTest's TearDown
    // resets the path again.
    void SetUp() override
    {
        ASSERT_TRUE(Cloud.Start()) << Cloud.ErrorText().toStdString();
        ASSERT_TRUE(Cloud.WriteConfigIni(Dir.filePath("config.ini")));
        SetBuildConfigPath(Dir.filePath("config.ini"));
    }

    // Replaces any running simulator. Pty gives a serial-like device instead of a TCP port, and
    // Port() names either kind.
    void StartSim(const QStringList &Extra = {}, SimProcess::Link Link = SimProcess::Link::Tcp)
    {
        Sim = std::make_unique<SimProcess>("thermal", Link, Extra);
        ASSERT_TRUE(Sim->Started()) << Sim->Error().toStdString();
    }

    // A configured program: the key, Thermal on the simulator.
    void Configure(const QString &Key = "12-ABCDEF")
    {
        // Overwrites settings.ini with the key, the simulator's address and the Thermal protocol.
        // It reads Sim->Port(), so StartSim must come first.
        Settings(("authkey=" + Key + "\r\nip=" + Sim->Port() + "\r\nprotocol=Thermal\r\n").toUtf8());
    }

    // Filters the cloud's fiscal-printer requests by type. In these tests "2" is the key check,
    // "0" a poll for a document, and "1" the feedback after a print.
    QList<QJsonObject> CloudRequests(const QString &Type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : Cloud.Requests())
            if (r["op"] == "breviodrukarkifiskalnej" && r["request"].toObject()["type"] == Type)
                out << r["request"].toObject();
        return out;
    }

    // Looks through the simulator's journal for a daily report record.
    bool DailyReportPrinted() const
    {
        for (const QJsonObject &o : Sim->Journal())
            if (o["type"] == "report" && o["kind"] == "daily")
                return true;
        return false;
    }

    // The error files, without the running log quillmark.log beside them.
    QStringList ErrorFiles() const { return QDir(Dir.filePath("log")).entryList({"log*.log"}, QDir::Files); }
};

// The whole path of one document. Start-up checks the key and polls once while idle. Then /print
// makes the job check the key again, poll, print, open the drawer and send the feedback.
TEST_F(JobTest, IpcPrintPrintsTheQueuedDocumentAndReportsItsNumber)
{
    StartSim();
    Configure();
    Cloud.QueueDocument(kPrintJobDoc);
    auto w = Make();
    // Start-up checks the key and arms one idle poll.
    ASSERT_TRUE(WaitUntil([&] { return w->SessionValue("subdomain") == "sklep"; }));
    ASSERT_EQ(CloudRequests("2").size(), 1);
    EXPECT_TRUE(WaitUntil([&] { return Ui(*w).edStatus->text() == " Drukarka gotowa (" + Sim->Port() + ")"; }));
    ASSERT_TRUE(WaitUntil([&] { return !w->Polling() && w->StartCount() == 1; }));
    EXPECT_TRUE(CloudRequests("0").isEmpty());   // that poll had no job to ask for

    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] {
        return CloudRequests("1").size() == 1 && !w->PrintIPC() && !w->Polling() && !w->Working() &&
               LogCount(*w, "Przesyłanie informacji zwrotnej: OK") == 1;
    }));
    const QJsonObject feedback = CloudRequests("1").first();
    const QJsonObject doc = Sim->Documents().value(0);
    ASSERT_EQ(Sim->Documents().size(), 1);
    EXPECT_EQ(feedback["printerMsg"].toString(),
              QString::number(doc["number"].toInt()) + "/" + QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    EXPECT_EQ(feedback["documentId"], "4711");
    EXPECT_EQ(feedback["subdomain"], "sklep");
    // The client id is the part of the key before "-": "12" of "12-ABCDEF".
    EXPECT_EQ(feedback["clientID"], "12");
    EXPECT_FALSE(feedback.contains("error"));
    // The name reaches the printer in ASCII.
    EXPECT_EQ(doc["lines"].toArray().at(0)["name"], "Bulka");
    // 2 × 3.50 = 7.00.
    EXPECT_EQ(doc["total"], "7.00");
    // One poll by the job, and two key checks: one at start-up, one at the job's start.
    EXPECT_EQ(CloudRequests("0").size(), 1);
    EXPECT_EQ(CloudRequests("2").size(), 2);
    EXPECT_FALSE(w->Working());
    EXPECT_TRUE(Ui(*w).edAuthKey->isEnabled());
    EXPECT_TRUE(ErrorFiles().isEmpty());
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(" | ").toStdString();
    const QStringList expected{"Sprawdzanie dostępności paragonu:", "ReceiptReady: Pobrano XML", "OK",
                               "Drukowanie paragonu:", "Drukowanie paragonu", "Drukowanie paragonu: OK:",
                               "Przesyłanie informacji zwrotnej:", "Przesyłanie informacji zwrotnej: OK",
                               "Wydrukowano paragon o numerze: " + feedback["printerMsg"].toString()};
    // The log is newest first, so prepending puts the matched lines back in the order they
    // happened.
    QStringList seen;
    for (const QString &line : LogLines(*w))
        if (expected.contains(line.mid(21)))
            seen.prepend(line.mid(21));
    EXPECT_EQ(seen, expected);
    // The drawer opens after the cash receipt. The simulator's journal may lag behind its replies,
    // hence the wait.
    EXPECT_TRUE(WaitUntil([&] {
        for (const QJsonObject &o : Sim->Journal())
            if (o["what"] == "drawer opened")
                return true;
        return false;
    }));
}

// With no document, each request polls ten times and then goes idle. A second request after three
// polls checks the key anew and brings ten fresh polls: 3 + 10 = 13 in all, each logged as no
// receipt and as a 404.
TEST_F(JobTest, WithoutADocumentTenPollsThenIdleAndANewRequestGivesTenMore)
{
    StartSim();
    Configure();
    auto w = Make();
    ASSERT_TRUE(WaitUntil([&] { return !w->Polling() && w->StartCount() == 1; }));
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return CloudRequests("0").size() == 3; }));
    // A new request during the job: a new key check and ten fresh polls.
    EXPECT_EQ(Ipc("/print"), "\n");
    // The condition holds only once past the fourth poll with the renewed job idle; the exact
    // count is checked afterwards.
    ASSERT_TRUE(WaitUntil(
        [&] { return CloudRequests("0").size() >= 4 && !w->PrintIPC() && !w->Polling() && !w->Working(); }, 60000));
    EXPECT_EQ(CloudRequests("0").size(), 13);
    // Start-up, the job and, unless a poll took the reset count first, the renewed job.
    EXPECT_GE(CloudRequests("2").size(), 2);
    EXPECT_EQ(LogCount(*w, "Brak paragonu"), 13);
    EXPECT_EQ(LogCount(*w, "ReceiptReady: 404"), 13);
    EXPECT_EQ(w->StartCount(), 0);
    EXPECT_FALSE(w->Working());
    EXPECT_TRUE(CloudRequests("1").isEmpty());
    EXPECT_TRUE(Sim->Documents().isEmpty());
}

// A key the cloud refuses is shown once at start-up and once by the start argument's job. No
// document is polled for, and no subdomain is kept.
TEST_F(JobTest, RefusedKeyStopsTheJobWithItsMessage)
{
    StartSim();
    Configure("12-ZLY");
    Cloud.UpdateState([](QJsonObject &s) { s["codes"] = QJsonArray{"12-DOBRY"}; });
    auto w = Make({"\\print"});
    // The start-up's check, then the start argument's job.
    ASSERT_TRUE(WaitUntil([&] { return Dialogs.size() == 2; }));
    EXPECT_EQ(Dialogs, QStringList(2, "Błędny kod autoryzacyjny"));
    EXPECT_FALSE(w->Polling());
    // The job ended with the refusal: nothing waits for a key that failed.
    EXPECT_TRUE(WaitUntil([&] { return !w->PrintIPC() && w->Job().State() == TPrintJob::jsIdle; }));
    EXPECT_TRUE(Ui(*w).edAuthKey->isEnabled());
    EXPECT_TRUE(CloudRequests("0").isEmpty());
    EXPECT_EQ(w->SessionValue("subdomain"), "");
}

// Problems in the key check's answer. A non-200 status shows its code, and a status that is not a
// number shows -1. An answer that cannot be read, or that lacks subdomain, is an error and is also
// written to an error file.
TEST_F(JobTest, CloudStatusesAndFaultsDuringTheKeyCheck)
{
    StartSim();
    Configure();
    struct Case {
        QJsonObject failure;
        QString dialog;
        bool errorFile;
    } cases[] = {
        {QJsonObject{{"mode", "status"}, {"text", "500"}, {"type", "2"}}, "Brak połączenia z API: 500", false},
        {QJsonObject{{"mode", "status"}, {"text", "nie"}, {"type", "2"}}, "Brak połączenia z API: -1", false},
        {QJsonObject{{"mode", "raw"}, {"text", "<html>"}, {"op", "breviodrukarkifiskalnej"}}, "Błąd: <html>", true},
        {QJsonObject{{"mode", "raw"}, {"text", "{\"response_status\":200}"}, {"op", "breviodrukarkifiskalnej"}},
         "Błąd: Value 'subdomain' not found", true},
    };
    for (const Case &c : cases) {
        Dialogs.clear();
        // Each case starts with no log folder, so the error files counted are its own.
        QDir(Dir.filePath("log")).removeRecursively();
        Cloud.SetFailure(c.failure);
        auto w = Make();
        ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); })) << c.dialog.toStdString();
        EXPECT_EQ(Dialogs, QStringList{UserMessage(c.dialog)});   // the log keeps the text as raised
        EXPECT_FALSE(w->Polling());
        // Dialog first, then the error file, as designed.
        if (c.errorFile)
            WaitUntil([&] { return !ErrorFiles().isEmpty(); }, 5000);
        // The wait above is not asserted; this count tells whether the file appeared.
        EXPECT_EQ(ErrorFiles().size(), c.errorFile ? 1 : 0) << c.dialog.toStdString();
        if (c.errorFile)
            EXPECT_TRUE(WaitUntil([&] { return LogCount(*w, c.dialog) == 1; })) << c.dialog.toStdString();
    }
}

// The simulator refuses the first product line. The feedback carries the error and no number, the
// same text is shown and logged, and one error file is written.
TEST_F(JobTest, PrinterErrorIsReportedLoggedFiledAndShown)
{
    StartSim({"--fail", "1:\\$l:5"});
    Configure();
    Cloud.QueueDocument(kPrintJobDoc);
    auto w = Make();
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return CloudRequests("1").size() == 1 && !w->PrintIPC() && !Dialogs.isEmpty(); }));
    const QJsonObject feedback = CloudRequests("1").first();
    const QString error = feedback["error"].toString();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(feedback.contains("printerMsg"));
    EXPECT_EQ(feedback["documentId"], "4711");
    EXPECT_EQ(Dialogs, QStringList{error});
    EXPECT_EQ(LogCount(*w, "Błąd wydruku paragonu : " + error), 1);
    const QStringList files = ErrorFiles();
    ASSERT_EQ(files.size(), 1);
    // The file names the time, the document, the protocol and the port.
    const QString filed = QString::fromUtf8(ReadAll(Dir.filePath("log/" + files[0])));
    // The file may start with a byte-order mark. Its first line is the time stamp, and lines end
    // with CR LF.
    EXPECT_TRUE(QRegularExpression("^\uFEFF?Czas: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n").match(filed).hasMatch())
        << filed.toStdString();
    EXPECT_TRUE(filed.endsWith("\r\nDokument: 4711\r\nProtokół: Thermal\r\nPort: " + Sim->Port() +
                               "\r\n\r\nKomunikat API: " + error + "\r\n"))
        << filed.toStdString();
    // A refused print leaves no document in the simulator.
    EXPECT_TRUE(Sim->Documents().isEmpty());
}

// Here the feedback fails with HTTP 500. The printed document is not printed again, and the job
// ends without polling for the second queued document.
TEST_F(JobTest, FailedFeedbackEndsTheJobWithoutASecondPrint)
{
    StartSim();
    Configure();
    Cloud.QueueDocument(kPrintJobDoc);
    Cloud.QueueDocument(kPrintJobDoc);
    Cloud.SetFailure(QJsonObject{{"mode", "http500"}, {"text", "awaria"}, {"type", "1"}});
    auto w = Make();
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return !w->PrintIPC() && !w->Polling() && Sim->Documents().size() == 1; }));
    // Waits for the log line starting "ReceiptReadyTimer:" before counting, so the job has ended.
    ASSERT_TRUE(WaitUntil([&] {
        for (const QString &line : LogLines(*w))
            if (line.mid(21).startsWith("ReceiptReadyTimer:"))
                return true;
        return false;
    }));
    EXPECT_EQ(CloudRequests("0").size(), 1);
    EXPECT_EQ(Cloud.QueuedDocuments().size(), 1);   // the second one was never asked for
    EXPECT_EQ(LogCount(*w, "Wydrukowano paragon o numerze: " + QString::number(Sim->Documents()[0]["number"].toInt()) +
                               "/" + QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)),
              1);
}

// The print journal on disk outlives the window. After a restart the same document is found
// already printed, and only the feedback is sent again, with the same number.
TEST_F(JobTest, DocumentHandedOutAgainAfterARestartIsReportedNotPrinted)
{
    StartSim();
    Configure();
    // The cloud never heard the first feedback and hands the document out again.
    Cloud.QueueDocument(kPrintJobDoc);
    Cloud.QueueDocument(kPrintJobDoc);
    auto w = Make();
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return CloudRequests("1").size() == 1 && !w->PrintIPC() && !w->Polling(); }));
    // Destroying the window stands for the program stopping.
    w.reset();   // the program stopped; what it knows of the print is on disk

    w = Make();
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] {
        return CloudRequests("1").size() == 2 && !w->PrintIPC() && !w->Polling() &&
               LogCount(*w, "Przesyłanie informacji zwrotnej: OK") == 1;
    }));
    ASSERT_EQ(Sim->Documents().size(), 1);
    const QString printerMsg = QString::number(Sim->Documents()[0]["number"].toInt()) + "/" +
                               QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    for (const QJsonObject &feedback : CloudRequests("1")) {
        EXPECT_EQ(feedback["printerMsg"].toString(), printerMsg);
        EXPECT_EQ(feedback["documentId"], "4711");
        EXPECT_FALSE(feedback.contains("error"));
    }
    EXPECT_TRUE(Cloud.QueuedDocuments().isEmpty());
    EXPECT_EQ(LogCount(*w, "Dokument 4711 był już wydrukowany (" + printerMsg +
                               ") – ponowne przesłanie informacji zwrotnej"),
              1);
    // The new window's log shows no print at all, only the resent feedback.
    EXPECT_EQ(LogCount(*w, "Drukowanie paragonu"), 0);
    EXPECT_EQ(LogCount(*w, "Przesyłanie informacji zwrotnej: OK"), 1);
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(" | ").toStdString();
    EXPECT_TRUE(ErrorFiles().isEmpty());
}

// Four hand-outs. 4711 fails on the refused line; 4711 is then printed because the failed try
// closed its intent. A document without an id is printed each time, since nothing can match it.
// Three prints result, and feedback i matches print i − 1.
TEST_F(JobTest, FailedPrintsAndDocumentsWithoutAnIdArePrintedAgain)
{
    StartSim({"--fail", "1:\\$l:5"});   // the first product line is refused
    Configure();
    QString noId = kPrintJobDoc;
    noId.replace("<field name=\"id\">4711</field>", "");
    for (const QString &doc : {kPrintJobDoc, kPrintJobDoc, noId, noId})
        Cloud.QueueDocument(doc);
    auto w = Make();
    for (int job = 1; job <= 4; ++job) {
        EXPECT_EQ(Ipc("/print"), "\n");
        ASSERT_TRUE(WaitUntil([&] { return CloudRequests("1").size() == job && !w->PrintIPC() && !w->Polling(); }));
    }
    EXPECT_EQ(Sim->Documents().size(), 3);
    const QList<QJsonObject> feedbacks = CloudRequests("1");
    EXPECT_TRUE(feedbacks[0].contains("error"));
    for (int i = 1; i < 4; ++i) {
        EXPECT_FALSE(feedbacks[i].contains("error")) << i;
        EXPECT_EQ(feedbacks[i]["printerMsg"].toString(),
                  QString::number(Sim->Documents()[i - 1]["number"].toInt()) + "/" +
                      QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat))
            << i;
    }
    EXPECT_EQ(feedbacks[1]["documentId"], "4711");
    // Printed once, and the failed first try closed its intent.
    const QByteArray journal = ReadAll(Dir.filePath("printed.jsonl"));
    // Only the print with an id leaves a printerMsg record, and the failed try leaves one failed
    // mark.
    EXPECT_EQ(journal.count("\"printerMsg\""), 1) << journal.constData();
    EXPECT_EQ(journal.count("\"failed\":true"), 1) << journal.constData();
}

// Prints cut off by a stopped program (an intent in the journal, no outcome):
// a printer whose number has not moved since gets the document printed; a
// number the printer did not give leaves it undecided, which is said and
// then printed on the next hand-out.
TEST_F(JobTest, InterruptedPrintsAreSettledByThePrintersNumber)
{
    // The first document gets id 1, so the journal lines appended below concern only 4711 and
    // 4712.
    StartSim();
    Configure();
    QString first = kPrintJobDoc, undecided = kPrintJobDoc;
    first.replace(">4711<", ">1<");
    undecided.replace(">4711<", ">4712<");
    for (const QString &doc : {first, kPrintJobDoc, undecided, undecided})
        Cloud.QueueDocument(doc);
    auto w = Make();
    // Sends one /print and waits for the n-th feedback with the job idle.
    const auto job = [&](int n) {
        EXPECT_EQ(Ipc("/print"), "\n");
        return WaitUntil([&] { return CloudRequests("1").size() == n && !w->PrintIPC() && !w->Polling(); });
    };
    ASSERT_TRUE(job(1));
    ASSERT_EQ(Sim->Documents().size(), 1);
    const QString number = QString::number(Sim->Documents()[0]["number"].toInt());
    {
        QFile journal(Dir.filePath("printed.jsonl"));
        ASSERT_TRUE(journal.open(QIODevice::Append));
        // Two intents with no outcome, as a stopped program would leave them. 4711 carries the
        // printer's current number, which has not moved since; 4712 carries an empty number the
        // printer never gave.
        journal.write("{\"client\":\"12\",\"id\":\"4711\",\"intent\":\"receipt\",\"lastNumber\":\"" +
                      number.toUtf8() + "\"}\n"
                      "{\"client\":\"12\",\"id\":\"4712\",\"intent\":\"receipt\",\"lastNumber\":\"\"}\n");
    }
    ASSERT_TRUE(job(2));
    ASSERT_EQ(Sim->Documents().size(), 2);
    // 4711's number had not moved, so it counts as not printed and is printed now.
    EXPECT_EQ(LogCount(*w, "Dokument 4711 nie został wydrukowany przed przerwaniem programu – drukowanie"), 1);
    EXPECT_FALSE(CloudRequests("1")[1].contains("error"));

    // 4712 cannot be settled, so it is refused with that reason and nothing is printed. The next
    // hand-out prints it.
    ASSERT_TRUE(job(3));
    EXPECT_EQ(Sim->Documents().size(), 2);
    const QJsonObject refused = CloudRequests("1")[2];
    EXPECT_EQ(refused["documentId"], "4712");
    EXPECT_TRUE(refused["error"].toString().startsWith("Nie można ustalić, czy dokument 4712 został wydrukowany"))
        << refused["error"].toString().toStdString();
    ASSERT_TRUE(job(4));
    EXPECT_EQ(Sim->Documents().size(), 3);
    EXPECT_FALSE(CloudRequests("1")[3].contains("error"));
}

// Installed where it may not write: the files go to the user's data folder,
// and the journal there still keeps a document from printing twice.
TEST_F(JobTest, ReadOnlyProgramFolderKeepsItsFilesInTheUsersDataFolder)
{
    // XDG_DATA_HOME points into a temporary folder and the program folder is made read-only.
    // Settings are still read from the program folder, but they are written, together with the
    // journal and logs, under Quillmark in the data folder.
    StartSim();
    Configure();   // the installer's settings, beside the program
    Cloud.QueueDocument(kPrintJobDoc);
    Cloud.QueueDocument(kPrintJobDoc);
    QTemporaryDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path().toUtf8());
    ReadOnlyFolder readOnly(Dir.path());
    // Skipped on machines where a folder cannot be made read-only.
    if (!readOnly.Ok())
        GTEST_SKIP() << "this machine cannot make a folder read-only";
    const QString data = home.filePath("Quillmark");

    auto w = Make();
    EXPECT_EQ(w->DataDir(), data + "/");
    EXPECT_EQ(LogCount(*w, QString::fromUtf8("Folder programu %1 jest tylko do odczytu – ustawienia, dziennik "
                                             "wydrukowanych dokumentów i logi błędów są zapisywane w folderze %2/")
                               .arg(QDir::toNativeSeparators(Dir.path() + "/"), QDir::toNativeSeparators(data))),
              1);
    EXPECT_EQ(Ui(*w).edAuthKey->text(), "12-ABCDEF");
    Ui(*w).chkBarCode->click();
    // A changed option is saved in the data folder.
    EXPECT_TRUE(ReadAll(data + "/settings.ini").contains("barcode=true\r\n"));

    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return CloudRequests("1").size() == 1 && !w->PrintIPC() && !w->Polling(); }));
    w.reset();   // stopped before the cloud heard of it: the document comes again
    w = Make();
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return CloudRequests("1").size() == 2 && !w->PrintIPC() && !w->Polling(); }));
    // Printed once across the restart, because the journal in the data folder found it.
    EXPECT_EQ(Sim->Documents().size(), 1);
    EXPECT_EQ(ReadAll(data + "/printed.jsonl").count("\"printerMsg\""), 1);
    for (const QJsonObject &feedback : CloudRequests("1"))
        EXPECT_FALSE(feedback.contains("error")) << feedback["error"].toString().toStdString();
    // Nothing is written into the read-only folder.
    EXPECT_FALSE(QFile::exists(Dir.filePath("printed.jsonl")));
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(" | ").toStdString();

    Ui(*w).mnOpenLogDir->trigger();
    EXPECT_EQ(Opened, QStringList{data + "/log"});
}

// XDG_DATA_HOME names a file, so no data folder can be made under it, and the program folder is
// read-only. The data folder falls back to the program folder, where the journal cannot be
// written, so the print is refused before anything reaches the printer.
TEST_F(JobTest, WithNowhereToKeepTheJournalNoSaleIsPrinted)
{
    StartSim();
    Configure();
    Cloud.QueueDocument(kPrintJobDoc);
    WriteFile(Dir.filePath("not-a-folder"), "");
    ScopedEnv xdg("XDG_DATA_HOME", Dir.filePath("not-a-folder").toUtf8());   // no folder below a file
    ReadOnlyFolder readOnly(Dir.path());
    if (!readOnly.Ok())
        GTEST_SKIP() << "this machine cannot make a folder read-only";

    auto w = Make();
    EXPECT_EQ(w->DataDir(), Dir.path() + "/");
    EXPECT_EQ(Ui(*w).edAuthKey->text(), "12-ABCDEF");   // read from where it is
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return CloudRequests("1").size() == 1 && !w->PrintIPC() && !w->Polling(); }));
    const QJsonObject feedback = CloudRequests("1").first();
    const QString refusal = feedback["error"].toString();
    // The refusal names the journal's path in native separators.
    EXPECT_TRUE(refusal.startsWith(QString::fromUtf8("Wydruk wstrzymany: nie można zapisać dziennika wydrukowanych "
                                                     "dokumentów ") +
                                   QDir::toNativeSeparators(Dir.filePath("printed.jsonl"))))
        << refusal.toStdString();
    EXPECT_EQ(feedback["documentId"], "4711");
    EXPECT_FALSE(feedback.contains("printerMsg"));
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));   // shown after the feedback
    EXPECT_EQ(Dialogs, QStringList{UserMessage(refusal)});
    EXPECT_TRUE(Sim->Documents().isEmpty());
    EXPECT_FALSE(Sim->AllBytesIn().contains("$h"));   // no receipt begun
    EXPECT_FALSE(Sim->AllBytesIn().contains("$l"));
    EXPECT_EQ(LogCount(*w, QString::fromUtf8("Błąd wydruku paragonu : ") + refusal), 1);
}

// A request that arrives while a document prints is not lost: the next job
// follows at once and prints the next document; each is reported once.
TEST_F(JobTest, SecondRequestWhileADocumentPrintsGivesTheNextJob)
{
    // The simulator's delay keeps the first print running while the second request arrives.
    StartSim({"--delay", "60"});   // a slow printer: the print takes a while
    Configure();
    QString second = kPrintJobDoc;
    second.replace(">4711<", ">4712<");
    Cloud.QueueDocument(kPrintJobDoc);
    Cloud.QueueDocument(second);
    auto w = Make();
    ASSERT_TRUE(WaitUntil([&] { return !w->Polling() && w->StartCount() == 1; }));
    EXPECT_EQ(Ipc("/print"), "\n");
    // Waiting for jsPrinting makes the second request land in the middle of the print.
    ASSERT_TRUE(WaitUntil([&] { return w->Job().State() == TPrintJob::jsPrinting; }));
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return CloudRequests("1").size() == 2 && !w->PrintIPC() && !w->Polling(); }, 60000));
    ASSERT_EQ(Sim->Documents().size(), 2);
    const QList<QJsonObject> feedbacks = CloudRequests("1");
    EXPECT_EQ(feedbacks[0]["documentId"], "4711");
    EXPECT_EQ(feedbacks[1]["documentId"], "4712");
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(feedbacks[i].contains("error")) << feedbacks[i]["error"].toString().toStdString();
        EXPECT_TRUE(feedbacks[i]["printerMsg"].toString().startsWith(
            QString::number(Sim->Documents()[i]["number"].toInt()) + "/"));
    }
    EXPECT_TRUE(Cloud.QueuedDocuments().isEmpty());
    // No request is left waiting once both are done.
    EXPECT_EQ(w->Job().PendingRequests(), 0);
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(" | ").toStdString();
}

// A button pressed while a job runs waits for the job's end: the cash read
// after the receipt sees the receipt's cash.
TEST_F(JobTest, UtilityCommandDuringAJobRunsAfterIt)
{
    // The cash read waits for the job, so it sees 100.50 plus the receipt's 7.00 = 107.50.
    StartSim({"--delay", "60", "--cash", "100.50"});
    Configure();
    Cloud.QueueDocument(kPrintJobDoc);   // 7.00 paid in cash
    auto w = Make();
    ASSERT_TRUE(WaitUntil([&] { return !w->Polling() && w->StartCount() == 1; }));
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return w->Job().State() == TPrintJob::jsPrinting; }));
    Ui(*w).btnCashState->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }, 60000));
    EXPECT_EQ(Dialogs, QStringList{"Stan gotówki w kasie: 107,50 zł"});
    EXPECT_EQ(CloudRequests("1").size(), 1);
    // Newest first: the command began after the job's last step.
    const QStringList lines = LogLines(*w);
    // The first index found is the newest line. A smaller index is newer, so the cash line follows
    // the feedback.
    qsizetype cash = -1, feedback = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].mid(21) == "Stan kasy" && cash < 0)
            cash = i;
        if (lines[i].mid(21) == "Przesyłanie informacji zwrotnej: OK" && feedback < 0)
            feedback = i;
    }
    ASSERT_GE(cash, 0);
    ASSERT_GE(feedback, 0);
    EXPECT_LT(cash, feedback);
}

// A one-grosz test receipt. The button is enabled only once a check finds the printer connected.
// It prints without any cloud request, and the dialog gives the number.
TEST_F(JobTest, OneGroszReceiptFromTheButton)
{
    StartSim();
    Configure();
    auto w = Make();
    // Start-up connects the printer but does not enable the button.
    ASSERT_TRUE(WaitUntil([&] { return w->Job().PrinterConnected() && !w->Polling() && w->StartCount() == 1; }));
    EXPECT_FALSE(Ui(*w).btnPrnParag1gr->isEnabled());
    // The first check that finds the printer connected enables the button.
    EXPECT_TRUE(w->Job().Await([&] { return w->Job().EnsurePrinter(); }));
    ASSERT_TRUE(WaitUntil([&] { return Ui(*w).btnPrnParag1gr->isEnabled(); }));
    // Clears start-up's requests, so any request seen later came from the button.
    Cloud.ClearRequests();
    Ui(*w).btnPrnParag1gr->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    ASSERT_EQ(Sim->Documents().size(), 1);
    const QString number = QString::number(Sim->Documents()[0]["number"].toInt()) + "/" +
                           QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    EXPECT_EQ(Dialogs, QStringList{"Wydrukowano paragon o numerze: " + number});
    EXPECT_EQ(LogCount(*w, "Wydruk paragonu 1gr."), 1);
    EXPECT_TRUE(Cloud.Requests().isEmpty());
    // A test print is no sale: its intent is kept, without an id, so that
    // the counter it moves is in the journal's sight.
    for (const QByteArray &line : ReadAll(Dir.filePath("printed.jsonl")).split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(record["id"].toString(), "") << line.toStdString();
        EXPECT_FALSE(record.contains("printerMsg")) << line.toStdString();
    }

    // A refused print shows only its error, no number.
    ASSERT_TRUE(Sim->Restart({"--fail", "1:\\$l:5"}));
    // Dropping the connection makes the next print connect to the restarted simulator.
    w->Job().Await([&] { w->Job().DisconnectPrinter(); });
    Dialogs.clear();
    Ui(*w).btnPrnParag1gr->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    // An empty Await waits for everything queued on the engine thread, and processEvents then
    // delivers its dialogs, so a second dialog would be counted.
    w->Job().Await([] {});
    QCoreApplication::processEvents();
    ASSERT_EQ(Dialogs.size(), 1) << Dialogs.join(" | ").toStdString();
    EXPECT_FALSE(Dialogs[0].startsWith("Wydrukowano")) << Dialogs[0].toStdString();
    EXPECT_EQ(LogCount(*w, "Błąd wydruku paragonu : " + Dialogs[0]), 1);
    EXPECT_EQ(Sim->Documents().size(), 1);
}

// The cash, drawer and report buttons. An accepted pay-in or pay-out adds a cash record and opens
// the drawer. A cancelled box, an unchanged preset or an amount the window refuses never reaches
// the printer.
TEST_F(JobTest, UtilityButtons)
{
    StartSim({"--cash", "100.50"});
    Configure();
    auto w = Make();
    ASSERT_TRUE(WaitUntil([&] { return w->Job().PrinterConnected(); }));
    const auto cashRecords = [&] {
        QList<QJsonObject> out;
        for (const QJsonObject &o : Sim->Journal())
            if (o["type"] == "cash")
                out << o;
        return out;
    };
    const auto drawers = [&] {
        int n = 0;
        for (const QJsonObject &o : Sim->Journal())
            n += o["what"] == "drawer opened";
        return n;
    };

    Ui(*w).btnCashState->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_EQ(Dialogs, QStringList{"Stan gotówki w kasie: 100,50 zł"});

    // Each amount typed: what the printer's cash records show after it, the
    // drawers opened so far, and what the window said.
    struct Case {
        QPushButton *button;
        std::optional<QString> typed;
        int records;
        int drawers;
        QString said;
    } cases[] = {
        {Ui(*w).btnPayIn, QString("12,50"), 1, 1, "Wpłacono do kasy 12,50 zł"},
        {Ui(*w).btnPayIn, std::nullopt, 1, 1, ""},   // cancelled
        {Ui(*w).btnPayIn, QString("0.00"), 1, 1, ""},   // the preset left as it is
        {Ui(*w).btnPayIn, QString("-5"), 1, 1,
         "Niepoprawna kwota „-5”: podaj liczbę większą od zera, z najwyżej dwoma miejscami po przecinku, np. 12,50."},
        {Ui(*w).btnPayIn, QString("abc"), 1, 1,
         "Niepoprawna kwota „abc”: podaj liczbę większą od zera, z najwyżej dwoma miejscami po przecinku, np. 12,50."},
        {Ui(*w).btnPayOut, QString("1,005"), 1, 1,
         "Niepoprawna kwota „1,005”: podaj liczbę większą od zera, z najwyżej dwoma miejscami po przecinku, np. 12,50."},
        {Ui(*w).btnPayIn, QString("100000000"), 1, 1,
         "Kwota 100000000,00 zł jest większa, niż przyjmuje drukarka (najwyżej 99999999,99 zł)."},
        {Ui(*w).btnPayOut, QString("5.25"), 2, 2, "Wypłacono z kasy 5,25 zł"},
    };
    // Amounts take a comma or a dot. "1,005" has three decimals and is refused, and 100000000 is
    // above 99999999,99. The record and drawer counts stay at 1 until the pay-out of 5.25 makes
    // them 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.value_or("<anulowano>").toStdString());
        Dialogs.clear();
        // One typed answer for each click.
        Inputs = {c.typed};
        c.button->click();
        w->Job().Await([] {});
        QCoreApplication::processEvents();
        // The printer's journal follows its replies by a moment.
        EXPECT_TRUE(WaitUntil([&] { return cashRecords().size() == c.records && drawers() == c.drawers; }, 5000))
            << cashRecords().size() << " cash records, " << drawers() << " drawers";
        EXPECT_EQ(Dialogs, c.said.isEmpty() ? QStringList() : QStringList{c.said});
    }
    EXPECT_EQ(cashRecords()[0]["op"], "in");
    EXPECT_EQ(cashRecords()[0]["amount"], "12.50");
    EXPECT_EQ(cashRecords()[1]["op"], "out");
    EXPECT_EQ(cashRecords()[1]["amount"], "5.25");
    // The pay commands re-arm polling, whose tick without a job only counts.
    ASSERT_TRUE(WaitUntil([&] { return w->Polling(); }, 2000));

    // A pay-out of more than the drawer holds is refused by the printer: the
    // drawer stays shut and the refusal is shown.
    Dialogs.clear();
    // The drawer holds 100.50 + 12.50 − 5.25 = 107.75, far less than 1000.
    Inputs = {QString("1000")};
    Ui(*w).btnPayOut->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    w->Job().Await([] {});
    EXPECT_EQ(cashRecords().size(), 2);
    EXPECT_EQ(drawers(), 2);
    EXPECT_FALSE(Dialogs[0].startsWith("Wypłacono")) << Dialogs[0].toStdString();

    // Opening the drawer adds its own journal record.
    Ui(*w).btnOpenDrawer->click();
    ASSERT_TRUE(WaitUntil([&] { return drawers() == 3; }));

    Dialogs.clear();
    Ui(*w).btnDailyReport->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_EQ(Dialogs, QStringList{"Proszę potwierdzić poprawność daty raportu na drukarce"});
    EXPECT_TRUE(WaitUntil([&] { return DailyReportPrinted(); }));
    // Each command logged its name once.
    EXPECT_EQ(LogCount(*w, "Raport dobowy"), 1);
    EXPECT_EQ(LogCount(*w, "Stan kasy"), 1);
    EXPECT_EQ(LogCount(*w, "Szuflada"), 1);
}

// With "disconnect after a print" on, the printer is not connected after a
// receipt: the commands connect first, as the receipt does, or say plainly
// that there is no printer.
TEST_F(JobTest, UtilityCommandsConnectFirstOrSaySo)
{
    // With autodisconnect on, the connection is dropped after each print.
    StartSim({"--cash", "250.50"});
    Settings(("authkey=12-ABCDEF\r\nip=" + Sim->Port() + "\r\nprotocol=Thermal\r\nautodisconnect=true\r\n").toUtf8());
    auto w = Make();
    ASSERT_TRUE(WaitUntil([&] { return w->Job().PrinterConnected() && !w->Polling() && w->StartCount() == 1; }));
    // Enabled by hand, so the test receipt prints without an EnsurePrinter call first.
    Ui(*w).btnPrnParag1gr->setEnabled(true);
    Ui(*w).btnPrnParag1gr->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty() && !w->Job().PrinterConnected(); }));
    ASSERT_EQ(Sim->Documents().size(), 1);
    // Disconnected on purpose, the printer is still ready.
    const QString ready = " Drukarka gotowa (" + Sim->Port() + ")";
    w->Job().Await([] {});
    QCoreApplication::processEvents();
    // The status line still shows the printer ready after the planned disconnect.
    EXPECT_EQ(Ui(*w).edStatus->text(), ready);

    Dialogs.clear();
    Ui(*w).btnCashState->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_EQ(Dialogs, QStringList{"Stan gotówki w kasie: 250,50 zł"});   // the test receipt was paid by card
    // The cash command connected first.
    EXPECT_TRUE(WaitUntil([&] { return w->Job().PrinterConnected() && Ui(*w).edStatus->text() == ready; }))
        << Ui(*w).edStatus->text().toStdString();

    Dialogs.clear();
    Ui(*w).btnDailyReport->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_EQ(Dialogs, QStringList{"Proszę potwierdzić poprawność daty raportu na drukarce"});
    EXPECT_TRUE(WaitUntil([&] { return DailyReportPrinted(); }));

    // With the simulator gone and the connection dropped, the command cannot connect and says so.
    Sim->Stop();
    w->Job().Await([&] { w->Job().DisconnectPrinter(); });
    Dialogs.clear();
    Ui(*w).btnOpenDrawer->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_EQ(Dialogs, QStringList{"Brak połączonej drukarki"});
    EXPECT_TRUE(WaitUntil([&] { return Ui(*w).edStatus->text() == " Drukarka: brak połączenia (" + Sim->Port() + ")"; }));
}

// A feedback the cloud refuses is sent again three times, two seconds apart;
// still refused, it is logged, written and shown as an error.
TEST_F(JobTest, RefusedFeedbackIsSentAgainThenReportedAsAnError)
{
    // The cloud refuses the feedback with status 500. One send plus three more makes 4 requests;
    // then the text is logged once, written to one error file and shown.
    StartSim();
    Configure();
    Cloud.QueueDocument(kPrintJobDoc);
    Cloud.SetFailure(QJsonObject{{"mode", "status"}, {"text", "500"}, {"type", "1"}});
    auto w = Make();
    ASSERT_TRUE(WaitUntil([&] { return !w->Polling() && w->StartCount() == 1; }));
    EXPECT_EQ(Ipc("/print"), "\n");
    const QString text = "Chmura nie przyjęła informacji zwrotnej o dokumencie 4711";
    ASSERT_TRUE(WaitUntil([&] { return Dialogs.contains(text) && !w->PrintIPC(); }, 30000));
    EXPECT_EQ(CloudRequests("1").size(), 4);
    EXPECT_EQ(Sim->Documents().size(), 1);
    EXPECT_EQ(LogCount(*w, text), 1);
    EXPECT_EQ(LogCount(*w, "Przesyłanie informacji zwrotnej: OK"), 0);
    EXPECT_EQ(ErrorFiles().size(), 1);

    // Refused twice, then taken: no error.
    Dialogs.clear();
    // Cleared so the second document's requests are counted on their own. With "count" 2, only the
    // first two are refused: 2 + 1 = 3.
    Cloud.ClearRequests();
    QString second = kPrintJobDoc;
    Cloud.QueueDocument(second.replace(">4711<", ">4712<"));
    Cloud.SetFailure(QJsonObject{{"mode", "status"}, {"text", "500"}, {"type", "1"}, {"count", 2}});
    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return LogCount(*w, "Przesyłanie informacji zwrotnej: OK") == 1; }, 30000));
    EXPECT_EQ(CloudRequests("1").size(), 3);
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(" | ").toStdString();
}

// A printer refusal inside a button's command becomes a dialog, and the window keeps running.
TEST_F(JobTest, ErrorsReachingTheWindowAreShownNotFatal)
{
    StartSim({"--fail", "*:#i:5"});
    Configure();
    auto w = Make();
    ASSERT_TRUE(WaitUntil([&] { return w->Job().PrinterConnected() && !w->Polling() && w->StartCount() == 1; }));
    Dialogs.clear();
    Inputs = {QString("10")};
    Ui(*w).btnPayIn->click();   // the printer refuses the pay-in
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    ASSERT_EQ(Dialogs.size(), 1);
    EXPECT_FALSE(Dialogs[0].isEmpty());
    EXPECT_FALSE(w->Polling());   // the final re-arm is skipped
}

// Without a configured printer, EnsurePrinter shows a dialog. A configured printer that does not
// answer only changes the status line, while TestPrinter reports it in a dialog.
TEST_F(JobTest, PrinterConfigurationAndStatusLine)
{
    StartSim();
    auto w = Make();
    TPrintJob &job = w->Job();
    // Runs EnsurePrinter on the engine thread and returns its result.
    const auto ensure = [&] { return job.Await([&] { return job.EnsurePrinter(); }); };
    const auto status = [&](const QString &Text) {
        return WaitUntil([&] { return Ui(*w).edStatus->text() == Text; }, 10000);
    };
    EXPECT_EQ(Ui(*w).cbPort->currentText(), "");
    Ui(*w).cbProtocol->setCurrentIndex(0);
    EXPECT_FALSE(w->PrinterConfigured());
    EXPECT_FALSE(ensure());
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_EQ(Dialogs, QStringList{"Należy skonfigurować drukarkę fiskalną."});
    EXPECT_TRUE(status(" Drukarka nie jest skonfigurowana")) << Ui(*w).edStatus->text().toStdString();
    Ui(*w).cbPort->setEditText("COM3");   // a name without ':' is not an address
    EXPECT_FALSE(w->PrinterConfigured());
    Ui(*w).cbPort->setEditText("/dev/ttyUSB7");   // a device path typed by hand is
    EXPECT_TRUE(w->PrinterConfigured());
    Ui(*w).cbPort->setCurrentIndex(0);    // "brak" is a port like any other
    EXPECT_TRUE(w->PrinterConfigured());
    Ui(*w).cbPort->setCurrentIndex(-1);

    Dialogs.clear();
    Ui(*w).cbPort->setEditText(Sim->Port());
    ASSERT_TRUE(ensure());
    EXPECT_TRUE(status(" Drukarka gotowa (" + Sim->Port() + ")")) << Ui(*w).edStatus->text().toStdString();
    EXPECT_TRUE(WaitUntil([&] {
        return LogCount(*w, "Test drukarki fiskalnej - Komunikat: Połączono: QMSIM Thermal 1.0 - podłączona!") == 1;
    }));
    // The address that worked is saved.
    EXPECT_TRUE(WaitUntil([&] { return SavedSettings().contains(("ip=" + Sim->Port() + "\r\n").toUtf8()); }));
    EXPECT_TRUE(Dialogs.isEmpty());

    // Choosing another protocol drops the connection.
    Ui(*w).cbProtocol->setCurrentIndex(1);
    EXPECT_TRUE(status(" Zmieniono ustawienia drukarki"));
    EXPECT_FALSE(job.PrinterConnected());

    // A configured printer that does not answer: only the status line.
    Ui(*w).cbProtocol->setCurrentIndex(0);
    Sim->Stop();
    EXPECT_FALSE(ensure());
    EXPECT_TRUE(status(" Drukarka: brak połączenia (" + Sim->Port() + ")"));
    EXPECT_TRUE(Dialogs.isEmpty());
    EXPECT_FALSE(job.Await([&] { return job.TestPrinter(); }));
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_EQ(Dialogs, QStringList{"Nie udało się połączyć z drukarką fiskalną wybranego typu na wybranym porcie."});
}

// Focus rebuilds the port list and keeps the chosen index. With COM3 at index 2 and only COM3
// left, the list becomes brak and COM3, so index 2 no longer exists (-1). Index 1, after COM4 and
// COM5 appear, is COM4. An empty device list leaves the list as it was.
TEST_F(JobTest, PortListIsRefilledOnFocusAndKeepsThePosition)
{
    auto w = Make();
    Ui(*w).cbPort->setCurrentIndex(2);   // COM3
    Devices = {"COM3"};              // COM1 unplugged
    Focus(Ui(*w).cbPort);
    EXPECT_EQ(Ui(*w).cbPort->count(), 2);
    EXPECT_EQ(Ui(*w).cbPort->currentIndex(), -1);
    Ui(*w).cbPort->setCurrentIndex(1);
    Devices = {"COM4", "COM5"};
    Focus(Ui(*w).cbPort);
    EXPECT_EQ(Ui(*w).cbPort->currentText(), "COM4");   // the same position, another device
    Devices = {};
    Focus(Ui(*w).cbPort);                              // nothing found: the list stays
    EXPECT_EQ(Ui(*w).cbPort->count(), 3);
    Ui(*w).cbPort->setCurrentIndex(-1);
    Ui(*w).cbPort->setEditText("10.0.0.9:6001");
    Devices = {"COM1"};
    Focus(Ui(*w).cbPort);
    EXPECT_EQ(Ui(*w).cbPort->currentText(), "10.0.0.9:6001");   // a typed address survives
    Ui(*w).cbProtocol->setCurrentIndex(2);
    Focus(Ui(*w).cbProtocol);
    EXPECT_EQ(Ui(*w).cbProtocol->currentText(), "Novitus XML");
}

// Detection over a serial-like device. The device list is read again on click, and the found port
// and protocol are chosen and saved.
TEST_F(JobTest, DetectionFindsThePrinterOnASerialDevice)
{
    StartSim({}, SimProcess::Link::Pty);
    auto w = Make();
    Devices = {Sim->Port()};   // plugged in after the list was filled
    Ui(*w).btnDetectPrinter->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty() && !w->Working(); }));
    ASSERT_EQ(Dialogs.size(), 1);
    // The dialog names the model, the protocol and the port.
    EXPECT_EQ(Dialogs[0], "Wykryto drukarkę QMSIM Thermal 1.0 (Thermal) na porcie " + Sim->Port());
    EXPECT_EQ(Ui(*w).cbPort->currentText(), Sim->Port());
    EXPECT_EQ(Ui(*w).cbProtocol->currentText(), "Thermal");
    EXPECT_TRUE(w->Job().PrinterConnected());   // selecting the found protocol keeps the connection
    EXPECT_TRUE(SavedSettings().contains(("ip=" + Sim->Port() + "\r\n").toUtf8()));

    // Nothing answers: nothing found, nothing saved over the working address.
    Sim->Stop();
    Dialogs.clear();
    const QByteArray saved = SavedSettings();
    w->Job().Await([&] { w->Job().DisconnectPrinter(); });
    Ui(*w).btnDetectPrinter->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty() && !w->Working(); }));
    EXPECT_EQ(Dialogs, QStringList{"Nie znaleziono drukarki fiskalnej"});
    EXPECT_EQ(SavedSettings(), saved);
    EXPECT_EQ(Ui(*w).cbPort->currentText(), Sim->Port());
}

// With no key, only the dialog is shown and the cloud is not asked. Each click checks the typed
// key, sending the part before "-" as clientID.
TEST_F(JobTest, CloudConnectionTestButton)
{
    auto w = Make();
    // Each click's dialog, once it came.
    const auto click = [&] {
        // Counts the dialogs before the click, so a dialog equal to the previous one still counts.
        const qsizetype before = Dialogs.size();
        Ui(*w).btnTest->click();
        return WaitUntil([&] { return Dialogs.size() > before && !w->Working(); });
    };
    ASSERT_TRUE(click());
    EXPECT_EQ(Dialogs, QStringList{"Wypełnij kod autoryzacyjny"});
    EXPECT_TRUE(Cloud.Requests().isEmpty());

    Cloud.UpdateState([](QJsonObject &s) { s["codes"] = QJsonArray{"5-DOBRY"}; });
    struct Case {
        QString key;
        QString dialog;
    } cases[] = {{"5-DOBRY", "Połączono poprawnie"}, {"5-ZLY", "Błędny kod autoryzacyjny"}};
    for (const Case &c : cases) {
        Dialogs.clear();
        Ui(*w).edAuthKey->setText(c.key);
        ASSERT_TRUE(click());
        EXPECT_EQ(Dialogs, QStringList{c.dialog});
    }
    EXPECT_EQ(CloudRequests("2").size(), 2);
    EXPECT_EQ(CloudRequests("2").last()["checkcode"], "5-ZLY");
    EXPECT_EQ(CloudRequests("2").last()["clientID"], "5");
    // A key without "-" has no client id; it is checked all the same.
    Ui(*w).edAuthKey->setText("BEZKRESKI");
    ASSERT_TRUE(click());
    ASSERT_EQ(CloudRequests("2").size(), 3);
    EXPECT_FALSE(CloudRequests("2").last().contains("clientID"));
    EXPECT_EQ(CloudRequests("2").last()["checkcode"], "BEZKRESKI");

    // A transport fault reaches the general error display.
    Dialogs.clear();
    // An HTTP 500 is not taken as a refused key.
    Cloud.SetFailure("http500", "awaria");
    ASSERT_TRUE(click());
    ASSERT_EQ(Dialogs.size(), 1);
    EXPECT_NE(Dialogs[0], "Błędny kod autoryzacyjny");
    EXPECT_FALSE(w->Working());
}

// The tester runs the program's checks in turn and shows only the first one that fails. When all
// pass, it says so and starts a job that polls at once.
TEST_F(JobTest, SettingsTesterStartsARealJob)
{
    // Each part that fails says so, and nothing else is shown.
    auto w = Make();
    Ui(*w).btnTester->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    w->Job().Await([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(Dialogs, QStringList{"Należy skonfigurować drukarkę fiskalną."});

    w.reset();   // closing saves its settings; configure after that
    StartSim();
    Configure("12-ZLY");
    Cloud.UpdateState([](QJsonObject &s) { s["codes"] = QJsonArray{"12-ABCDEF"}; });
    Dialogs.clear();
    w = Make();
    ASSERT_TRUE(WaitUntil([&] { return Dialogs.size() == 1; }));   // the start-up's refused key
    Dialogs.clear();
    Ui(*w).btnTester->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    w->Job().Await([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(Dialogs, QStringList{"Błędny kod autoryzacyjny"});

    // The printer switched off after it answered: the tester reaches for it
    // anew and says in one sentence where it looked and what to check.
    Sim->Stop();
    Dialogs.clear();
    Ui(*w).btnTester->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    w->Job().Await([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(Dialogs, QStringList{"Nie można połączyć się z drukarką fiskalną na porcie " + Sim->Port() +
                                   " – sprawdź, czy drukarka jest włączona i dostępna w sieci pod tym adresem oraz "
                                   "czy ma ustawiony protokół Thermal."});

    w.reset();
    ASSERT_TRUE(Sim->Restart());
    Configure();
    Dialogs.clear();
    w = Make();
    ASSERT_TRUE(WaitUntil([&] { return !w->Polling() && w->StartCount() == 1; }));
    Ui(*w).btnTester->click();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_EQ(Dialogs, QStringList{"Program skonfigurowano prawidłowo"});
    EXPECT_TRUE(w->PrintIPC());
    EXPECT_TRUE(WaitUntil([&] { return CloudRequests("0").size() == 1; }));   // the job's first poll, at once
}

// The designed flow of Windows, chosen here on purpose: on Linux the default
// is the package's (below).
struct WindowsUpdateFlow {
    // While this object lives, an update downloads and starts a setup. The destructor always
    // restores the package mode, which the Linux test expects as the default.
    WindowsUpdateFlow() { SetUpdateMode(TUpdateMode::umDownloadSetup); }
    ~WindowsUpdateFlow() { SetUpdateMode(TUpdateMode::umSystemPackage); }
};

// The setup is a shell script that writes its argument count and first argument to a marker file.
// The offered URL has blanks around it, and the digest is that of the served bytes.
TEST_F(JobTest, UpdateDownloadsTheSetupStartsItSilentlyAndEnds)
{
    WindowsUpdateFlow windows;
    HttpsServer server;
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    const QString marker = Dir.filePath("started.txt");
    const QByteArray setup = "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + marker.toUtf8() + "'\n";
    server.Answers["/setup.exe"] = HttpAnswer{200, setup, {}};
    ASSERT_TRUE(Cloud.WriteConfigIni(Dir.filePath("config.ini"), {}, server.CaFile()));
    SetBuildConfigPath(Dir.filePath("config.ini"));
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(setup, QCryptographicHash::Sha256).toHex());
    Cloud.UpdateState([&](QJsonObject &s) {
        s["update"] = QJsonObject{{"url", "  " + server.Url("setup.exe") + " "}, {"sha256", sha}};
    });
    WriteFile(Dir.filePath("main.xml"), "<app><id>7</id><title>Quillmark</title><series>21</series></app>");
    QDir(Dir.path()).mkpath("download");
    // An older file with the same name is replaced by the download.
    WriteFile(Dir.filePath("download/setup_7_21.exe"), "old setup");
    auto w = Make();
    const QString question = "Po pobraniu aktualizacji program zostanie zamknięty po czym uruchomiony ponownie. Kontynuować?";

    // "Nie" contacts nobody.
    Answers = {7};
    Ui(*w).mnOfficial->trigger();
    EXPECT_EQ(Dialogs, QStringList{question});
    EXPECT_TRUE(Cloud.Requests().isEmpty());
    EXPECT_TRUE(server.Requested.isEmpty());

    Dialogs.clear();
    Answers = {6};
    Ui(*w).mnBeta->trigger();
    EXPECT_EQ(Dialogs, QStringList{question});
    // Asked and downloaded away from the window, which shows its busy bar.
    EXPECT_TRUE(w->UpdateRunning());
    EXPECT_FALSE(Ui(*w).pbDownload->isHidden());
    EXPECT_FALSE(Ui(*w).btnUpdate->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !w->UpdateRunning(); }));
    EXPECT_EQ(Terminated, 1);
    EXPECT_TRUE(Ui(*w).btnUpdate->isEnabled());
    EXPECT_EQ(ReadAll(Dir.filePath("download/setup_7_21.exe")), setup);
    EXPECT_FALSE(QFile::exists(Dir.filePath("download/setup_7_21.exe.download")));
    EXPECT_FALSE(Ui(*w).pbDownload->isVisible());
    // The shell creates the marker before printf writes to it, so the wait is for the '|' inside,
    // not for the file.
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(marker) && ReadAll(marker).contains('|'); }));
    // One argument: "\SILENT".
    EXPECT_EQ(ReadAll(marker), "1|\\SILENT");
    QStringList ops;
    for (const QJsonObject &r : Cloud.Requests())
        ops << r["op"].toString();
    // The cloud was asked in turn for login, the download link, then logout.
    EXPECT_EQ(ops, (QStringList{"login", "downloadUrlBrevio", "logout"}));
    // The beta menu sends beta set to 1.
    EXPECT_EQ(Cloud.Requests()[1]["params"].toObject()["beta"].toVariant().toInt(), 1);
}

// A digest of 64 "a" characters does not match the served file. The setup is not started, the
// program is not ended, and nothing stays in the download folder.
TEST_F(JobTest, UpdateThatDoesNotMatchItsDigestIsNotStarted)
{
    WindowsUpdateFlow windows;
    HttpsServer server;
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    server.Answers["/setup.exe"] = HttpAnswer{200, "#!/bin/sh\nexit 0\n", {}};
    ASSERT_TRUE(Cloud.WriteConfigIni(Dir.filePath("config.ini"), {}, server.CaFile()));
    SetBuildConfigPath(Dir.filePath("config.ini"));
    Cloud.UpdateState([&](QJsonObject &s) {
        s["update"] = QJsonObject{{"url", server.Url("setup.exe")}, {"sha256", QString(64, 'a')}};
    });
    auto w = Make();
    Answers = {6};
    Ui(*w).mnOfficial->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !w->UpdateRunning(); }));
    // The question first, then the checksum error.
    ASSERT_EQ(Dialogs.size(), 2);
    EXPECT_TRUE(Dialogs[1].contains("Suma kontrolna")) << Dialogs[1].toStdString();
    EXPECT_EQ(Terminated, 0);
    EXPECT_TRUE(QDir(Dir.filePath("download")).entryList(QDir::Files).isEmpty());
}

// On Linux the program comes from a package: the update menu tells what the
// cloud offers and downloads or starts nothing.
TEST_F(JobTest, UpdateOnLinuxOnlyReportsTheOfferedVersion)
{
    // A given version is shown as is. Without one, the file name from the URL is shown, and no
    // offer gets its own text. Each dialog also names the installed version and the package.
    ASSERT_EQ(UpdateMode(), TUpdateMode::umSystemPackage);
    HttpsServer server;
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    server.Answers["/setup.exe"] = HttpAnswer{200, "#!/bin/sh\nexit 0\n", {}};
    const struct {
        QJsonObject offer;
        const char *shown;
    } cases[] = {
        {QJsonObject{{"url", server.Url("setup_1_2.exe")}, {"version", "2.1.0"}}, "Serwer oferuje wersję: 2.1.0."},
        {QJsonObject{{"url", server.Url("setup_1_2.exe")}}, "Serwer oferuje wersję: setup_1_2.exe."},
        {QJsonObject{}, "Serwer nie podał dostępnej wersji programu."},
    };
    auto w = Make();
    for (const auto &c : cases) {
        Cloud.UpdateState([&](QJsonObject &s) { s["update"] = c.offer; });
        Dialogs.clear();
        Ui(*w).mnOfficial->trigger();
        ASSERT_TRUE(WaitUntil([&] { return !w->UpdateRunning(); }));
        ASSERT_EQ(Dialogs.size(), 1);
        EXPECT_TRUE(Dialogs[0].startsWith(QString::fromUtf8(c.shown))) << Dialogs[0].toStdString();
        EXPECT_TRUE(Dialogs[0].contains("Zainstalowana wersja: " QM_VERSION)) << Dialogs[0].toStdString();
        EXPECT_TRUE(Dialogs[0].contains("pakietem quillmark")) << Dialogs[0].toStdString();
    }
    // The offered file is never fetched.
    EXPECT_TRUE(server.Requested.isEmpty());
    EXPECT_EQ(Terminated, 0);
    EXPECT_FALSE(QDir(Dir.filePath("download")).exists());
}

// ------------------------------------------------------------------ history, status line, a frozen cloud

// The model behind the "Wydruki" table, newest first, as the table shows it.
struct HistoryRows {
    // Reads through the view's model, so filtering affects what is counted. A row is marked only
    // with both the flag at Qt::UserRole + 1 and a background colour.
    explicit HistoryRows(TfMain &W) : view(Ui(W).tvHistory) {}
    int Count() const { return view->model()->rowCount(); }
    QString Cell(int Row, int Column) const { return view->model()->index(Row, Column).data().toString(); }
    QStringList Row(int Row) const
    {
        QStringList cells;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            cells << Cell(Row, c);
        return cells;
    }
    bool Marked(int Row) const
    {
        const QModelIndex i = view->model()->index(Row, 0);
        return i.data(Qt::UserRole + 1).toBool() && i.data(Qt::BackgroundRole).isValid();
    }
    QTableView *view;
};

// A printed, a failed, a settled and an unknown document, beside what an
// older version and the local API left in the journal and a print cut off
// by a stopped program: one row each, newest first, the ones that need
// attention marked; the filter, the copied row, and the same after a restart.
TEST_F(JobTest, HistoryTabShowsEachDocumentsOutcomeAndMarksTheOnesThatNeedAttention)
{
    // The prewritten journal, dated yesterday, holds 100 printed by an older version (no kind), an
    // intent for 4799 with no outcome, and A1 printed through the local API. The run then adds
    // 4710 failed, 4711 printed, 4712 settled and printed, and 4713 unknown.
    StartSim({"--fail", "1:\\$l:5"});   // the first product line is refused
    Configure();
    // Written the day before, well within the time the journal keeps them.
    const QDate day = QDate::currentDate().addDays(-1);
    const QByteArray date = day.toString(Qt::ISODate).toUtf8(), shown = day.toString("dd.MM.yyyy").toUtf8();
    WriteFile(Dir.filePath("printed.jsonl"),
              "{\"client\":\"12\",\"id\":\"100\",\"printerMsg\":\"5/" + shown + "\",\"at\":\"" + date + "T10:00:00\"}\n"
              "{\"client\":\"12\",\"id\":\"4799\",\"intent\":\"receipt\",\"lastNumber\":\"5\",\"at\":\"" + date + "T11:00:00\"}\n"
              "{\"client\":\"12\",\"id\":\"A1\",\"printerMsg\":\"6/" + shown + "\",\"source\":\"api\",\"at\":\"" + date + "T12:00:00\"}\n");
    QString failed = kPrintJobDoc, settled = kPrintJobDoc;
    failed.replace(">4711<", ">4710<");
    settled.replace(">4711<", ">4712<");
    for (const QString &doc : {failed, kPrintJobDoc, settled})
        Cloud.QueueDocument(doc);
    auto w = Make();
    HistoryRows rows(*w);
    EXPECT_EQ(rows.Count(), 3);   // read at the start
    const auto job = [&](int n) {
        EXPECT_EQ(Ipc("/print"), "\n");
        // Each job adds one row, so there are 3 + n rows once job n has ended.
        return WaitUntil([&] { return CloudRequests("1").size() == n && !w->PrintIPC() && rows.Count() >= 3 + n; });
    };
    ASSERT_TRUE(job(1));
    ASSERT_TRUE(job(2));
    ASSERT_EQ(Sim->Documents().size(), 1);
    const QString first = QString::number(Sim->Documents()[0]["number"].toInt());
    // 4712 was begun when the program stopped, the printer's number has not
    // moved since: settled as not printed, then printed.
    {
        QFile journal(Dir.filePath("printed.jsonl"));
        ASSERT_TRUE(journal.open(QIODevice::Append));
        // The intent records the printer's current number, which has not moved since, so 4712 is
        // found not printed.
        journal.write("{\"client\":\"12\",\"id\":\"4712\",\"intent\":\"receipt\",\"lastNumber\":\"" + first.toUtf8() +
                      "\"}\n");
    }
    ASSERT_TRUE(job(3));
    ASSERT_EQ(Sim->Documents().size(), 2);
    EXPECT_EQ(LogCount(*w, "Dokument 4712 nie został wydrukowany przed przerwaniem programu – drukowanie"), 1);
    const QString second = QString::number(Sim->Documents()[1]["number"].toInt());
    // The printer goes off as the close reaches it: its confirmation never
    // comes and the printer cannot be asked for its counter. Not known
    // whether it printed; its intent stays open for the next hand-out.
    QString unknown = kPrintJobDoc;
    Cloud.QueueDocument(unknown.replace(">4711<", ">4713<"));
    // Restarted so that the simulator dies at the close.
    ASSERT_TRUE(Sim->Restart({"--die", "1:\\$y"}));
    ASSERT_TRUE(job(4));
    ASSERT_EQ(rows.Count(), 7);
    const QString lost = CloudRequests("1")[3]["error"].toString();
    EXPECT_FALSE(lost.isEmpty());
    // A fresh journal read from the file finds 4713 interrupted.
    EXPECT_EQ(TPrintedJournal(Dir.filePath("printed.jsonl")).Find("12", "4713").State, TJournalEntry::Interrupted);

    const QString error = CloudRequests("1")[0]["error"].toString();
    ASSERT_FALSE(error.isEmpty());
    struct Expected {
        QString document, kind, number, outcome, text;
        bool marked;
    } expected[] = {
        {"4713", "Paragon", "", "Wynik nieznany", lost, true},
        {"4712", "Paragon", second, "Wydrukowany", "", false},
        {"4711", "Paragon", first, "Wydrukowany", "", false},
        {"4710", "Paragon", "", "Niewydrukowany", error, true},
        {"A1 (API)", "", "6", "Wydrukowany", "", false},
        {"4799", "Paragon", "", "Przerwany", "", true},
        {"100", "", "5", "Wydrukowany", "", false},
    };
    const auto check = [&] {
        ASSERT_EQ(rows.Count(), 7);
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(rows.Row(i).join(" | ").toStdString());
            const Expected &e = expected[i];
            // mid(1) skips the time column; the rest are document, kind, number, outcome and text.
            EXPECT_EQ(rows.Row(i).mid(1), (QStringList{e.document, e.kind, e.number, e.outcome, e.text}));
            EXPECT_EQ(rows.Marked(i), e.marked);
        }
        // The oldest row shows its recorded time as dd.MM.yyyy hh:mm.
        EXPECT_EQ(rows.Cell(6, 0), QString::fromUtf8(shown) + " 10:00");
    };
    check();

    // The filter: by id or by any text, and only what needs attention.
    Ui(*w).edHistoryFilter->setText("4712");
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows.Cell(0, 1), "4712");
    // "api" finds "A1 (API)", so text matching ignores letter case.
    Ui(*w).edHistoryFilter->setText("api");
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows.Cell(0, 1), "A1 (API)");
    Ui(*w).edHistoryFilter->clear();
    Ui(*w).chkHistoryAttention->click();
    QStringList attention;
    for (int i = 0; i < rows.Count(); ++i)
        attention << rows.Cell(i, 1);
    // Only the three marked rows remain, in the same order.
    EXPECT_EQ(attention, (QStringList{"4713", "4710", "4799"}));

    // A row copied for the user, its cells apart by tabs.
    rows.view->selectRow(1);
    // With the attention filter on, row 1 is 4710. Its empty number cell gives two tabs in a row.
    Ui(*w).mnCopyRow->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), rows.Row(1).join('\t'));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("\t4710\tParagon\t\tNiewydrukowany\t"));
    Ui(*w).chkHistoryAttention->click();

    // The next run reads the same from the file, and names the last document.
    w.reset();
    w = Make();
    // The helper now reads the new window's table.
    rows = HistoryRows(*w);
    check();
    // After the restart, the last-document label names 4713, read from the file.
    EXPECT_TRUE(QRegularExpression("^Paragon 4713: nie wiadomo, czy wydrukowano, \\d\\d:\\d\\d$")
                    .match(Ui(*w).lbLastDocument->text())
                    .hasMatch())
        << Ui(*w).lbLastDocument->text().toStdString();
}

// The status line through a print, the printer switched off and on again:
// its state with the port, the last document, and a notice that goes by itself.
TEST_F(JobTest, StatusLineTellsThePrintersStateAndTheLastDocument)
{
    // The close is kept busy for 1500 ms so that the printing state can be seen; autodisconnect is
    // on.
    StartSim({"--busy", "1:\\$y:1500"});   // the fiscal close takes a while
    Settings(("authkey=12-ABCDEF\r\nip=" + Sim->Port() + "\r\nprotocol=Thermal\r\nautodisconnect=true\r\n").toUtf8());
    Cloud.QueueDocument(kPrintJobDoc);
    auto w = Make();
    const auto status = [&](const QString &Text) {
        // The status text starts with a space.
        return WaitUntil([&] { return Ui(*w).edStatus->text() == " " + Text; }, 20000);
    };
    const QString port = " (" + Sim->Port() + ")";
    ASSERT_TRUE(status("Drukarka gotowa" + port)) << Ui(*w).edStatus->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !w->Polling() && w->StartCount() == 1; }));
    EXPECT_EQ(Ui(*w).lbLastDocument->text(), "");

    EXPECT_EQ(Ipc("/print"), "\n");
    EXPECT_TRUE(status("Drukarka drukuje" + port)) << Ui(*w).edStatus->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return CloudRequests("1").size() == 1 && !w->PrintIPC(); }));
    // Disconnected after the print, as set: still ready.
    EXPECT_TRUE(status("Drukarka gotowa" + port)) << Ui(*w).edStatus->text().toStdString();
    ASSERT_EQ(Sim->Documents().size(), 1);
    const QString number = QString::number(Sim->Documents()[0]["number"].toInt());
    ASSERT_TRUE(WaitUntil([&] { return !Ui(*w).lbLastDocument->text().isEmpty(); }));
    EXPECT_TRUE(QRegularExpression("^Paragon 4711: nr " + number + ", \\d\\d:\\d\\d$")
                    .match(Ui(*w).lbLastDocument->text())
                    .hasMatch())
        << Ui(*w).lbLastDocument->text().toStdString();
    QLabel *notice = Ui(*w).lbNotice;
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), "Wydrukowano paragon nr " + number + " (dokument 4711)");
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(" | ").toStdString();
    // No click needed: the notice's time runs out (made short here).
    w->findChild<QTimer *>("NoticeTimer")->start(1);
    // The notice hides itself when its timer fires; the timer was found by object name and
    // restarted above with 1 ms.
    EXPECT_TRUE(WaitUntil([&] { return notice->isHidden(); }));

    // Switched off: the next command finds no printer.
    Sim->Stop();
    // The cash command finds no printer, and both the status line and a dialog say so.
    Ui(*w).btnCashState->click();
    EXPECT_TRUE(status("Drukarka: brak połączenia" + port)) << Ui(*w).edStatus->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_EQ(Dialogs, QStringList{"Brak połączonej drukarki"});

    // And on again.
    ASSERT_TRUE(Sim->Restart());
    Dialogs.clear();
    // After the restart, the same command connects again.
    Ui(*w).btnCashState->click();
    EXPECT_TRUE(status("Drukarka gotowa" + port)) << Ui(*w).edStatus->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.isEmpty(); }));
    EXPECT_TRUE(Dialogs[0].startsWith("Stan gotówki w kasie: ")) << Dialogs[0].toStdString();
}

// A printer switched off while the program runs, and on again: the print
// in between fails (the cloud hears so), and the next one connects as the
// first did and prints — no restart of the program.
TEST_F(JobTest, PrinterSwitchedOffAndOnAgainPrintsTheNextDocument)
{
    StartSim();
    Configure();
    QString first = kPrintJobDoc;
    // The first document gets id 4700, so it can be told apart from the two later ones, both 4711.
    first.replace("<field name=\"id\">4711</field>", "<field name=\"id\">4700</field>");
    for (const QString &doc : {first, kPrintJobDoc, kPrintJobDoc})
        Cloud.QueueDocument(doc);
    auto w = Make();
    const auto job = [&](int n) {
        EXPECT_EQ(Ipc("/print"), "\n");
        return WaitUntil([&] { return CloudRequests("1").size() == n && !w->PrintIPC() && !w->Polling() &&
                                      !w->Working(); }, 60000);
    };
    ASSERT_TRUE(job(1));
    ASSERT_EQ(Sim->Documents().size(), 1);

    // Switched off while connected: the sale handed out meanwhile fails and
    // the cloud hears so.
    Sim->Stop();
    ASSERT_TRUE(job(2));
    EXPECT_EQ(CloudRequests("1")[1]["documentId"], "4711");
    EXPECT_EQ(CloudRequests("1")[1]["error"], "Brak połączonej drukarki");

    // On again: the next request connects as the first one did and prints.
    ASSERT_TRUE(Sim->Restart());
    ASSERT_TRUE(job(3));
    const QJsonObject feedback = CloudRequests("1")[2];
    EXPECT_FALSE(feedback.contains("error")) << feedback["error"].toString().toStdString();
    EXPECT_EQ(feedback["documentId"], "4711");
    ASSERT_EQ(Sim->Documents().size(), 2);         // the journal goes on across the restart
    EXPECT_TRUE(feedback["printerMsg"].toString().startsWith(
        QString::number(Sim->Documents()[1]["number"].toInt()) + "/"));
}

// The update check runs beside the engine: a cloud that does not answer it
// holds up neither the window nor a print, and the check can be given up.
TEST_F(JobTest, UpdateCheckAgainstAFrozenCloudNeverHoldsUpAPrint)
{
    // The update check's login will hang for 30 s. With three workers, the fake still answers the
    // print's requests, so the print ends normally while the check runs.
    Cloud.Stop();
    Cloud.Workers = 3;   // the frozen call must not freeze the fake's other answers
    ASSERT_TRUE(Cloud.Start()) << Cloud.ErrorText().toStdString();
    ASSERT_TRUE(Cloud.WriteConfigIni(Dir.filePath("config.ini")));
    SetBuildConfigPath(Dir.filePath("config.ini"));
    StartSim();
    Configure();
    Cloud.QueueDocument(kPrintJobDoc);
    auto w = Make();
    ASSERT_TRUE(WaitUntil([&] { return !w->Polling() && w->StartCount() == 1; }));
    Cloud.SetFailure(QJsonObject{{"mode", "hang"}, {"op", "login"}, {"seconds", 30}});

    Ui(*w).mnOfficial->trigger();
    EXPECT_TRUE(w->UpdateRunning());
    EXPECT_FALSE(Ui(*w).pbDownload->isHidden());
    EXPECT_FALSE(Ui(*w).btnUpdateCancel->isHidden());
    // Waits until the login is actually being held before the print starts.
    ASSERT_TRUE(WaitUntil([&] {
        for (const QJsonObject &r : Cloud.Requests())
            if (r["op"] == "login")
                return true;
        return false;
    }));

    EXPECT_EQ(Ipc("/print"), "\n");
    ASSERT_TRUE(WaitUntil([&] { return CloudRequests("1").size() == 1 && !w->PrintIPC(); }));
    EXPECT_FALSE(CloudRequests("1")[0].contains("error"));
    EXPECT_EQ(Sim->Documents().size(), 1);
    EXPECT_TRUE(w->UpdateRunning()) << "the cloud still holds the update check";

    Ui(*w).btnUpdateCancel->click();
    // Cancelling takes effect at once, without waiting for the cloud.
    EXPECT_FALSE(w->UpdateRunning());
    EXPECT_TRUE(Ui(*w).pbDownload->isHidden());
    EXPECT_TRUE(Ui(*w).btnUpdateCancel->isHidden());
    EXPECT_TRUE(Ui(*w).btnUpdate->isEnabled());
    EXPECT_TRUE(WaitUntil([&] { return LogCount(*w, "Aktualizacja przerwana") == 1; }));
    // The given-up check says nothing more, and a new one can start.
    w->Job().Await([] {});
    // Drains the engine and the queued events, so a late dialog from the abandoned check would
    // show up here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(" | ").toStdString();
    Cloud.ClearFailure();
    Ui(*w).mnOfficial->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !w->UpdateRunning(); }));
    ASSERT_EQ(Dialogs.size(), 1);
    EXPECT_TRUE(Dialogs[0].contains("Zainstalowana wersja: " QM_VERSION)) << Dialogs[0].toStdString();
}

} // namespace
