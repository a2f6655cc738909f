#include "app/MainWindow.h"

#include "app/DataFolder.h"
#include "app/Autostart.h"
#include "app/FileLauncher.h"
#include "app/IpcServer.h"
#include "app/Log.h"
#include "app/PrintedJournal.h"
#include "app/SettingsFile.h"
#include "app/Updater.h"
#include "app/UserTexts.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudService.h"
#include "fiscal/Fiscalizer.h"
#include "shell/ExecuteFile.h"
#include "shell/IpcMessage.h"
#include "support/Text.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

#include "QuillmarkVersion.h"

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

static void InitResources()
{
    Q_INIT_RESOURCE(Quillmark);
}

namespace velmora {

namespace {

const QString kSettingsFile = QStringLiteral("settings.ini");
const QString kBuiltInCaption = QStringLiteral("Quillmark v" QM_VERSION);

QString BoolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString ErrorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

QFont SizedFont(const QWidget *w, int points)
{
    QFont f = w->font();
    f.setPointSize(points);
    return f;
}

// Runs a procedure when leaving a scope, whatever happens.
template <typename F>
struct OnLeave {
    F f;
    ~OnLeave() { f(); }
};
template <typename F>
OnLeave(F) -> OnLeave<F>;

#ifdef Q_OS_UNIX
// A system shutdown (SIGTERM) reaches the event loop through this pipe.
int gTermPipe[2] = {-1, -1};

void OnTermSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(gTermPipe[1], &c, 1);
}
#endif

} // namespace

// ---------------------------------------------------------------- creation

TfMain::TfMain(const TMainOptions &Options, QWidget *Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      Hooks(Options.Hooks), FOptions(Options)
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        InitResources();
        RegisterAllDrivers();
    });
    CreateControls();
    FormCreate();
}

TfMain::~TfMain()
{
    FormDestroy();
}

void TfMain::CreateControls()
{
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(kBuiltInCaption);
    setFixedSize(750, 395);

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 6, 6);

    // Created first: its position among its siblings is the "tab" setting,
    // 0 unless the settings move it.
    auto *right = new QWidget(this);
    tbTabSet = new QTabWidget(right);
    edStatus = new QLineEdit(right);
    edStatus->setReadOnly(true);
    edStatus->setFont(SizedFont(edStatus, 14));
    edStatus->setFocusPolicy(Qt::NoFocus);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 6, 0, 0);
    rightLayout->addWidget(tbTabSet, 1);
    rightLayout->addWidget(edStatus);

    auto *left = new QWidget(this);
    left->setFixedWidth(210);
    imgLogo = new QLabel(left);
    imgLogo->setAlignment(Qt::AlignCenter);
    imgLogo->setPixmap(QPixmap(QStringLiteral(":/quillmark/logo.png")));
    btnUpdate = new QPushButton(QStringLiteral("Aktualizuj"), left);
    mnUpdate = new QMenu(btnUpdate);
    mnOfficial = mnUpdate->addAction(QStringLiteral("Wersja oficjana"));
    mnBeta = mnUpdate->addAction(QStringLiteral("Wersja beta"));
    pbDownload = new QProgressBar(left);
    pbDownload->setRange(0, 100);
    pbDownload->setVisible(false);
    aniWorking = new QProgressBar(left);
    aniWorking->setRange(0, 0);   // busy indicator
    aniWorking->setTextVisible(false);
    aniWorking->setFixedHeight(10);
    aniWorking->setVisible(false);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(imgLogo, 1);
    leftLayout->addWidget(aniWorking);
    leftLayout->addWidget(pbDownload);
    leftLayout->addWidget(btnUpdate);

    root->addWidget(left);
    root->addWidget(right, 1);
    // The tab control's container is the right panel; keep it first there.
    tbTabSet->lower();

    // Page "Start"
    auto *start = new QWidget;
    lbKey = new QLabel(QStringLiteral("Klucz autoryzacyjny:"), start);
    lbKey->setAlignment(Qt::AlignCenter);
    edAuthKey = new QLineEdit(start);
    edAuthKey->setAlignment(Qt::AlignCenter);
    edAuthKey->setFont(SizedFont(edAuthKey, 14));
    btnTest = new QPushButton(QStringLiteral("SPRAWDŹ POŁĄCZENIE Z CHMURĄ"), start);
    btnTest->setMinimumHeight(40);
    auto *startLayout = new QVBoxLayout(start);
    startLayout->setContentsMargins(30, 10, 30, 10);
    startLayout->addStretch();
    startLayout->addWidget(lbKey);
    startLayout->addWidget(edAuthKey);
    startLayout->addSpacing(16);
    startLayout->addWidget(btnTest);
    startLayout->addStretch();

    // Page "Drukarka"
    auto *printer = new QWidget;
    gbParametryDrukarki = new QGroupBox(QStringLiteral(" Parametry drukarki fiskalnej  "), printer);
    cbProtocol = new QComboBox(gbParametryDrukarki);
    cbProtocol->setEditable(false);
    tsCom = new QTabWidget(gbParametryDrukarki);
    auto *comPage = new QWidget;
    lbPort = new QLabel(QStringLiteral("Port lub <IP>:<PORT> :"), comPage);
    lbPort->setTextFormat(Qt::PlainText);
    cbPort = new QComboBox(comPage);
    cbPort->setEditable(true);
    cbPort->setInsertPolicy(QComboBox::NoInsert);
    cbPort->setCompleter(nullptr);
    auto *comLayout = new QVBoxLayout(comPage);
    comLayout->setContentsMargins(6, 4, 6, 4);
    comLayout->addWidget(lbPort);
    comLayout->addWidget(cbPort);
    tsCom->addTab(comPage, QStringLiteral("COM / USB"));
    btnDetectPrinter = new QPushButton(QStringLiteral("Wykryj drukarkę"), gbParametryDrukarki);
    btnTester = new QPushButton(QStringLiteral("Przetestuj ustawienia"), gbParametryDrukarki);
    btnPrnParag1gr = new QPushButton(QStringLiteral("Drukuj paragon 1gr."), gbParametryDrukarki);
    btnPrnParag1gr->setEnabled(false);
    auto *gbLayout = new QVBoxLayout(gbParametryDrukarki);
    gbLayout->addWidget(cbProtocol);
    gbLayout->addWidget(tsCom);
    gbLayout->addWidget(btnDetectPrinter);
    gbLayout->addWidget(btnTester);
    gbLayout->addWidget(btnPrnParag1gr);
    gbLayout->addStretch();

    gbInne = new QGroupBox(QStringLiteral("  Inne parametry  "), printer);
    chkAutoDisconnect = new QCheckBox(QStringLiteral("Rozłączaj drukarkę po wydruku"), gbInne);
    chkAutoDisconnect->setChecked(true);
    chkBarCode = new QCheckBox(QStringLiteral("Drukuj kod kreskowy na paragonie"), gbInne);
    chkAutostart = new QCheckBox(QStringLiteral("Autostart po uruchomieniu systemu."), gbInne);
    chkPrintSymbol = new QCheckBox(QStringLiteral("Drukuj symbol przed nazwą produktu"), gbInne);
    lbLineWidth = new QLabel(QStringLiteral("Ilość znaków w linii"), gbInne);
    spLineWidth = new QSpinBox(gbInne);
    spLineWidth->setRange(0, 999);
    spLineWidth->setValue(30);
    auto *lineWidth = new QHBoxLayout;
    lineWidth->addWidget(lbLineWidth);
    lineWidth->addWidget(spLineWidth);
    auto *inneLayout = new QVBoxLayout(gbInne);
    inneLayout->addWidget(chkAutoDisconnect);
    inneLayout->addWidget(chkBarCode);
    inneLayout->addWidget(chkAutostart);
    inneLayout->addWidget(chkPrintSymbol);
    inneLayout->addLayout(lineWidth);
    inneLayout->addStretch();

    auto *printerLayout = new QHBoxLayout(printer);
    printerLayout->setContentsMargins(4, 4, 4, 4);
    printerLayout->addWidget(gbParametryDrukarki, 1);
    printerLayout->addWidget(gbInne, 1);

    // Page "Funkcje dodatkowe"
    auto *functions = new QWidget;
    btnDailyReport = new QPushButton(QStringLiteral("Raport dobowy"), functions);
    btnOpenDrawer = new QPushButton(QStringLiteral("Otwórz szufladę"), functions);
    btnCashState = new QPushButton(QStringLiteral("Stan kasy"), functions);
    btnPayIn = new QPushButton(QStringLiteral("Wpłata gotówki"), functions);
    btnPayOut = new QPushButton(QStringLiteral("Wypłata gotówki"), functions);
    btnPeriodicalReport = new QPushButton(QStringLiteral("Raport okresowy"), functions);
    btnPeriodicalReport->setVisible(false);
    auto *functionsLayout = new QGridLayout(functions);
    int i = 0;
    for (QPushButton *b : {btnDailyReport, btnOpenDrawer, btnCashState, btnPayIn, btnPayOut, btnPeriodicalReport}) {
        b->setMinimumHeight(40);
        functionsLayout->addWidget(b, i / 2, i % 2);
        ++i;
    }
    functionsLayout->setRowStretch(3, 1);

    // Page "Logi"
    auto *logs = new QWidget;
    mLog = new QPlainTextEdit(logs);
    mLog->setReadOnly(true);
    mLog->setContextMenuPolicy(Qt::CustomContextMenu);
    mnLog = new QMenu(mLog);
    mnOpenLogDir = mnLog->addAction(QStringLiteral("Otwórz folder logów"));
    auto *logsLayout = new QVBoxLayout(logs);
    logsLayout->setContentsMargins(2, 2, 2, 2);
    logsLayout->addWidget(mLog);

    tbTabSet->addTab(start, QStringLiteral("Start"));
    tbTabSet->addTab(printer, QStringLiteral("Drukarka"));
    tbTabSet->addTab(functions, QStringLiteral("Funkcje dodatkowe"));
    tbTabSet->addTab(logs, QStringLiteral("Logi"));
    tbTabSet->setCurrentIndex(1);

    ReceiptReadyTimer = new QTimer(this);
    ReceiptReadyTimer->setInterval(5000);
    StartTimer = new QTimer(this);
    StartTimer->setInterval(1000);

    // Handlers; every error that gets this far is shown, never fatal.
    const auto on = [this](auto *sender, auto signal, void (TfMain::*handler)()) {
        connect(sender, signal, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    on(StartTimer, &QTimer::timeout, &TfMain::StartTimerTimer);
    on(ReceiptReadyTimer, &QTimer::timeout, &TfMain::ReceiptReadyTimerTimer);
    on(btnTest, &QPushButton::clicked, &TfMain::btnTestClick);
    on(btnTester, &QPushButton::clicked, &TfMain::btnTesterClick);
    on(btnDetectPrinter, &QPushButton::clicked, &TfMain::btnDetectPrinterClick);
    on(btnPrnParag1gr, &QPushButton::clicked, &TfMain::btnPrnParag1grClick);
    on(btnDailyReport, &QPushButton::clicked, &TfMain::btnDailyReportClick);
    on(btnPeriodicalReport, &QPushButton::clicked, &TfMain::btnPeriodicalReportClick);
    on(btnOpenDrawer, &QPushButton::clicked, &TfMain::btnOpenDrawerClick);
    on(btnCashState, &QPushButton::clicked, &TfMain::btnCashStateClick);
    on(btnPayIn, &QPushButton::clicked, &TfMain::btnPayInClick);
    on(btnPayOut, &QPushButton::clicked, &TfMain::btnPayOutClick);
    // Only a change the user makes; the window's own selections block it.
    on(cbProtocol, &QComboBox::currentIndexChanged, &TfMain::cbProtocolChange);
    for (QCheckBox *c : {chkAutoDisconnect, chkBarCode, chkAutostart, chkPrintSymbol})
        on(c, &QCheckBox::clicked, &TfMain::chkChange);
    on(spLineWidth, &QSpinBox::valueChanged, &TfMain::chkChange);
    on(edAuthKey, &QLineEdit::textEdited, &TfMain::edAuthKeyChange);
    on(btnUpdate, &QPushButton::clicked, &TfMain::btnUpdateClick);
    on(mnOfficial, &QAction::triggered, &TfMain::mnOfficialClick);
    on(mnBeta, &QAction::triggered, &TfMain::mnBetaClick);
    on(mnOpenLogDir, &QAction::triggered, &TfMain::mnOpenLogDirClick);
    connect(chkAutostart, &QCheckBox::clicked, this,
            [this](bool On) { Guarded([On] { SetAutostart(On, QCoreApplication::applicationFilePath()); }); });
    connect(mLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { mnLog->popup(mLog->viewport()->mapToGlobal(at)); });
    cbProtocol->installEventFilter(this);
    cbPort->installEventFilter(this);
}

void TfMain::FormCreate()
{
    if (QFileInfo::exists(QStringLiteral("logo.png"))) {
        const QPixmap logo(QStringLiteral("logo.png"));
        if (!logo.isNull())
            imgLogo->setPixmap(logo);
    }

    fPrintIPC = false;
    fStartCount = 0;
    const QStringList args = FOptions.Arguments ? *FOptions.Arguments : QCoreApplication::arguments().mid(1);
    if (args.size() == 1 && args.first().compare(QLatin1String("\\print"), Qt::CaseInsensitive) == 0)
        fPrintIPC = true;

    FSL = new TvlFiscalizer(this);
    if (FOptions.DeviceSource)
        FSL->SetDeviceSource(FOptions.DeviceSource);
    FSettings = TIStringList::Create();
    FSession = TIStringList::Create();

    const TDataFolder data = ChooseDataFolder(AppDir());
    FDataDir = data.Path;
    if (!data.Description().isEmpty())
        AddLog(data.Description());

    Guarded([this] { FillPorts(); });
    Guarded([this] { FillProtocols(); });
    Guarded([this] { LoadAppInfo(); });
    Guarded([this] { LoadSettings(); });

    Guarded([this] {
        if (PrinterConfigured() && EnsurePrinter() && !edAuthKey->text().isEmpty())
            VerifyAuthKey();
    });

    FIPCServer = std::make_unique<TIpcServer>(
        [this](const QString &Id, const QString &Command) { IPCExecuteRequest(Id, Command); });
    FIPCServer->SetServerName(FOptions.IpcServerName.isEmpty() ? QString::fromLatin1(kIpcServerName)
                                                               : FOptions.IpcServerName);
    if (!FIPCServer->Listening() && !FIPCServer->Start())
        AddLog(QStringLiteral("Serwer IPC nie został uruchomiony: ") + FIPCServer->ErrorString());

    WatchTermination();
    // Started last, so that no tick runs while the window is still being set up.
    StartTimer->start();
}

void TfMain::FormDestroy()
{
    StartTimer->stop();
    ReceiptReadyTimer->stop();
    try {
        FSL->Disconnect();
    } catch (...) {
    }
    SaveSettings();
    if (FIPCServer) {
        if (FIPCServer->Listening())
            FIPCServer->Stop();
        FIPCServer.reset();
    }
#ifdef Q_OS_UNIX
    if (FTermNotifier) {
        std::signal(SIGTERM, SIG_DFL);
        delete FTermNotifier;
        FTermNotifier = nullptr;
        ::close(gTermPipe[0]);
        ::close(gTermPipe[1]);
        gTermPipe[0] = gTermPipe[1] = -1;
    }
#endif
}

void TfMain::WatchTermination()
{
#ifdef Q_OS_UNIX
    if (gTermPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, gTermPipe) != 0)
        return;
    ::fcntl(gTermPipe[1], F_SETFL, O_NONBLOCK);
    FTermNotifier = new QSocketNotifier(gTermPipe[0], QSocketNotifier::Read, this);
    connect(FTermNotifier, &QSocketNotifier::activated, this, [this] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(gTermPipe[0], &c, 1);
        // The system is going down: no question, but the printer is
        // disconnected and the settings saved as on every exit.
        fClosing = true;
        Terminate();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTermSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
#endif
}

void TfMain::Terminate()
{
    fClosing = true;
    if (Hooks.Terminate)
        Hooks.Terminate();
    else
        QCoreApplication::quit();
}

void TfMain::closeEvent(QCloseEvent *Event)
{
    if (fClosing || ShowMessageDlg(QStringLiteral("Zamknąć program?"), TMsgButton::mbYes | TMsgButton::mbNo) == mrYes)
        Event->accept();
    else
        Event->ignore();
}

bool TfMain::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() == QEvent::FocusIn) {
        if (Watched == cbProtocol)
            Guarded([this] { cbProtocolEnter(); });
        else if (Watched == cbPort)
            Guarded([this] { cbPortEnter(); });
    }
    return QWidget::eventFilter(Watched, Event);
}

bool TfMain::Guarded(const std::function<void()> &Action)
{
    try {
        Action();
        return true;
    } catch (const std::exception &e) {
        ShowMessageDlg(ErrorText(e), TMsgButton::mbOK);
    } catch (...) {
        ShowMessageDlg(QStringLiteral("Nieznany błąd"), TMsgButton::mbOK);
    }
    return false;
}

QString TfMain::AppDir() const
{
    QString dir = FOptions.AppDir.isEmpty() ? QCoreApplication::applicationDirPath() : FOptions.AppDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString TfMain::DataDir() const
{
    return FDataDir.isEmpty() ? AppDir() : FDataDir;
}

bool TfMain::Polling() const
{
    return ReceiptReadyTimer->isActive();
}

bool TfMain::Working() const
{
    return !aniWorking->isHidden();
}

bool TfMain::IpcListening() const
{
    return FIPCServer && FIPCServer->Listening();
}

// ---------------------------------------------------------------- settings

void TfMain::LoadAppInfo()
{
    const QString path = AppDir() + QStringLiteral("main.xml");
    if (!QFileInfo::exists(path) && !QFileInfo::exists(AppDir() + QStringLiteral("main.mtl")))
        return;
    APP.Load(AppDir());
    setWindowTitle(APP.Caption());
}

void TfMain::LoadSettings()
{
    fLoading = true;
    OnLeave done{[this] { fLoading = false; }};
    const QString path = DataDir() + kSettingsFile;
    if (QFileInfo::exists(path))
        LoadSettingsFile(*FSettings, path);
    const auto value = [this](const char *name) { return FSettings->Values(QString::fromLatin1(name)); };

    edAuthKey->setText(value("authkey"));

    const QString port = value("port");
    if (!port.isEmpty()) {
        cbPort->setCurrentIndex(cbPort->findText(port, Qt::MatchFixedString | Qt::MatchCaseSensitive));
        if (cbPort->currentIndex() < 0)
            cbPort->setEditText(QString());
    } else {
        cbPort->setCurrentIndex(-1);
        cbPort->setEditText(value("ip"));
    }

    const QString protocol = value("protocol");
    const QSignalBlocker block(cbProtocol);
    if (protocol.isEmpty()) {
        cbProtocol->setCurrentIndex(cbProtocol->count() > 0 ? 0 : -1);
    } else {
        int found = -1;
        for (int i = 0; i < cbProtocol->count() && found < 0; ++i)
            if (cbProtocol->itemText(i).compare(protocol, Qt::CaseInsensitive) == 0)
                found = i;
        cbProtocol->setCurrentIndex(found);
    }

    chkBarCode->setChecked(value("barcode") == QLatin1String("true"));
    chkAutostart->setChecked(value("autostart") == QLatin1String("true"));
    chkAutoDisconnect->setChecked(value("autodisconnect") == QLatin1String("true"));
    chkPrintSymbol->setChecked(value("symbol") == QLatin1String("true"));

    bool ok = false;
    const int rowSize = value("linewidth").toInt(&ok);
    if (ok)
        FSL->SetRowSize(rowSize);
    spLineWidth->setValue(FSL->RowSize());

    const int tab = value("tab").toInt(&ok);
    SetTabPosition(ok ? tab : 0);
}

void TfMain::SaveSettings()
{
    try {
        FSettings->SetValues(QStringLiteral("authkey"), edAuthKey->text());
        const int port = SelectedPort();
        if (port >= 0) {
            FSettings->SetValues(QStringLiteral("port"), cbPort->itemText(port));
            FSettings->SetValues(QStringLiteral("ip"), QString());
        } else {
            FSettings->SetValues(QStringLiteral("port"), QString());
            FSettings->SetValues(QStringLiteral("ip"), cbPort->currentText());
        }
        if (cbProtocol->currentIndex() >= 0)
            FSettings->SetValues(QStringLiteral("protocol"), cbProtocol->currentText());
        FSettings->SetValues(QStringLiteral("barcode"), BoolText(chkBarCode->isChecked()));
        FSettings->SetValues(QStringLiteral("autostart"), BoolText(chkAutostart->isChecked()));
        FSettings->SetValues(QStringLiteral("autodisconnect"), BoolText(chkAutoDisconnect->isChecked()));
        FSettings->SetValues(QStringLiteral("symbol"), BoolText(chkPrintSymbol->isChecked()));
        FSL->SetRowSize(spLineWidth->value());
        FSettings->SetValues(QStringLiteral("linewidth"), QString::number(FSL->RowSize()));
        FSettings->SetValues(QStringLiteral("tab"), QString::number(TabPosition()));
        SaveSettingsFile(*FSettings, DataDir() + kSettingsFile);
    } catch (const std::exception &e) {
        AddLog(ErrorText(e));
    }
}

// An item counts as selected only while the field shows its text; a typed
// text (such as an address) means no item is selected.
int TfMain::SelectedPort() const
{
    const int i = cbPort->currentIndex();
    return i >= 0 && cbPort->itemText(i) == cbPort->currentText() ? i : -1;
}

int TfMain::TabPosition() const
{
    int position = 0;
    for (QObject *child : tbTabSet->parentWidget()->children()) {
        if (child == tbTabSet)
            return position;
        if (child->isWidgetType())
            ++position;
    }
    return 0;
}

void TfMain::SetTabPosition(int Position)
{
    QList<QWidget *> siblings;
    for (QObject *child : tbTabSet->parentWidget()->children())
        if (child->isWidgetType() && child != tbTabSet)
            siblings.append(static_cast<QWidget *>(child));
    if (Position < 0)
        Position = 0;
    if (Position >= siblings.size())
        tbTabSet->raise();
    else
        tbTabSet->stackUnder(siblings.at(Position));
}

// ---------------------------------------------------------------- status

void TfMain::SetStatus(const QString &Text)
{
    edStatus->setText(QLatin1Char(' ') + Text);
}

void TfMain::SetPolling(bool On)
{
    ReceiptReadyTimer->setInterval(1000);
    if (On)
        ReceiptReadyTimer->start();
    else
        ReceiptReadyTimer->stop();
    edAuthKey->setEnabled(!On);
}

void TfMain::SetWorking(bool On)
{
    aniWorking->setVisible(On);
}

// ---------------------------------------------------------------- log and dialogs

void TfMain::AddLog(const QString &Text)
{
    const QString line = FormatLogLine(Text);
    TLog::Log([this, line] { InsertLogLine(line); AppendLogFile(DataDir(), line); }, this);
}

void TfMain::InsertLogLine(const QString &Line)
{
    QString text = Line;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextCursor cursor(mLog->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(mLog->document()->isEmpty() ? text : text + QLatin1Char('\n'));
    cursor.endEditBlock();
}

void TfMain::WriteErrorLog(const QString &Text, const QString &DocumentID)
{
    try {
        velmora::WriteErrorLog(DataDir(), Text, {DocumentID, cbProtocol->currentText(), cbPort->currentText()});
    } catch (const std::exception &e) {
        AddLog(ErrorText(e));
    }
}

int TfMain::ShowMessageDlg(const QString &Text, TMsgButtons Buttons)
{
    const QString shown = UserMessage(Text);
    if (Hooks.Dialog) {
        const int result = Hooks.Dialog(shown, Buttons);
        return Buttons.testFlag(TMsgButton::mbOK) ? mrNone : result;
    }
    if (!FMessages)
        FMessages = new TMessageQueue(this);
    if (Buttons.testFlag(TMsgButton::mbOK)) {
        FMessages->Inform(shown, APP.Caption());
        return mrNone;
    }
    return FMessages->Ask(shown, Buttons, APP.Caption());
}

std::optional<QString> TfMain::InputBox(const QString &Title, const QString &Prompt, const QString &Preset)
{
    if (Hooks.Input)
        return Hooks.Input(Title, Prompt, Preset);
    return InputQuery(this, Title, Prompt, Preset);
}

void TfMain::mnOpenLogDirClick()
{
    const QString dir = DataDir() + QStringLiteral("log");
    if (Hooks.OpenPath)
        Hooks.OpenPath(dir);
    else
        TFileLauncher::Open(dir);
}

// ---------------------------------------------------------------- IPC and the job

void TfMain::IPCExecuteRequest(const QString &Id, const QString &Command)
{
    AddLog(QStringLiteral("%1 Request Recieved (Sent at: %2)").arg(Command, Id));
    if (Command.compare(QLatin1String("/print"), Qt::CaseInsensitive) == 0) {
        fStartCount = 0;
        fPrintIPC = true;
    }
}

void TfMain::StartTimerTimer()
{
    if (fStartCount == 0 && fPrintIPC) {
        fStartCount = 1;
        StartPrintJob();
    }
}

QString TfMain::ClientID() const
{
    return TextBefore(edAuthKey->text(), QLatin1Char('-'));
}

void TfMain::StartPrintJob()
{
    if (edAuthKey->text().isEmpty()) {
        ShowMessageDlg(QStringLiteral("Wypełnij kod autoryzacyjny"), TMsgButton::mbOK);
        return;
    }
    if (!EnsurePrinter())
        ShowMessageDlg(QStringLiteral("Nie można połączyć z drukarką fiskalną"), TMsgButton::mbOK);
    fPrintIPC = true;
    VerifyAuthKey();
}

void TfMain::VerifyAuthKey()
{
    try {
        const int a = CheckAuthCode();
        if (a != 0 && a != 1) {
            if (a == 403)
                ShowMessageDlg(QStringLiteral("Błędny kod autoryzacyjny"), TMsgButton::mbOK);
            else
                ShowMessageDlg(QStringLiteral("Brak połączenia z API: ") + QString::number(a), TMsgButton::mbOK);
        }
    } catch (const std::exception &e) {
        const QString m = ErrorText(e);
        AddLog(QStringLiteral("Błąd: ") + m);
        ShowMessageDlg(QStringLiteral("Błąd: ") + m, TMsgButton::mbOK);
        WriteErrorLog(m);
    }
}

int TfMain::CheckAuthCode()
{
    AddLog(QStringLiteral("Weryfikacja kodu autoryzacyjnego"));
    QString reply;
    if (!CheckCode(ClientID(), edAuthKey->text(), reply)) {
        bool ok = false;
        const int status = reply.toInt(&ok);
        return ok ? status : -1;
    }
    AddLog(QStringLiteral("Kod poprawny"));
    FSession->SetValues(QStringLiteral("subdomain"), reply);
    SetPolling(true);
    SetWorking(true);
    return 1;
}

void TfMain::ReceiptReadyTimerTimer()
{
    SetPolling(false);
    try {
        if (fPrintIPC) {
            AddLog(QStringLiteral("Sprawdzanie dostępności paragonu:\r\n"));
            QString xml;
            if (CheckReceiptReady(xml)) {
                AddLog(QStringLiteral("OK\r\n"));
                // The job ends with this one attempt, whatever happens in it.
                OnLeave endJob{[this] { fPrintIPC = false; }};
                PrintAndReport(xml);
            } else {
                AddLog(QStringLiteral("Brak paragonu\r\n"));
            }
        }
        if (fStartCount.fetch_add(1) + 1 > 10) {
            fPrintIPC = false;
            fStartCount = 0;
        }
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("ReceiptReadyTimer:\r\n") + ErrorText(e));
    }
    SetPolling(fPrintIPC);
    SetWorking(fPrintIPC);
}

bool TfMain::CheckReceiptReady(QString &XML)
{
    XML.clear();
    QString apiMessage;
    try {
        const bool result = ReceiptReady(ClientID(), XML, apiMessage);
        if (!apiMessage.isEmpty())
            AddLog(QStringLiteral("ReceiptReady: ") + apiMessage);
        else if (!XML.isEmpty())
            AddLog(QStringLiteral("ReceiptReady: Pobrano XML"));
        else
            AddLog(QStringLiteral("ReceiptReady: Błedna odpowiedź z serwera"));
        return result;
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("Błąd: ") + ErrorText(e) + QStringLiteral(" Komunikat API: ") + apiMessage);
        WriteErrorLog(QStringLiteral("Komunikat API: ") + apiMessage + QStringLiteral("\r\n") + XML);
        return false;
    }
}

void TfMain::PrintAndReport(const QString &XML)
{
    // A document printed before, whose feedback never reached the cloud (the
    // program stopped in between), is only reported again: a second fiscal
    // print would be a second sale.
    const QString journalPath = DataDir() + QLatin1String(kPrintedJournalFile);
    TPrintedJournal journal(journalPath);
    const QString documentID = ReceiptDocumentID(XML);
    const std::optional<QString> printedMsg = journal.PrinterMsg(ClientID(), documentID);
    TReceiptResult r;
    if (printedMsg) {
        r.Printed = true;
        r.DocumentID = documentID;
        r.PrinterMsg = *printedMsg;
        AddLog(QStringLiteral("Dokument ") + documentID + QStringLiteral(" był już wydrukowany (") + r.PrinterMsg +
               QStringLiteral(") – ponowne przesłanie informacji zwrotnej"));
    } else if (const QString refusal = PrintRefusal(journalPath); !refusal.isEmpty()) {
        // Without its record a sale could be printed twice: nothing is sent.
        r.DocumentID = documentID;
        r.Error = refusal;
    } else {
        AddLog(QStringLiteral("Drukowanie paragonu:\r\n"));
        try {
            r = PrintReceiptXML(XML);
        } catch (const std::exception &e) {
            r.Error = ErrorText(e);   // the cloud hears of every attempt, also one that broke off
        }
        AddLog(QStringLiteral("Drukowanie paragonu: OK:\r\n"));
        // On disk before the feedback goes out.
        if (r.Printed && !r.DocumentID.isEmpty() && !journal.Add(ClientID(), r.DocumentID, r.PrinterMsg)) {
            const QString text = QStringLiteral("Nie można zapisać dziennika wydrukowanych dokumentów: ") +
                                 journal.ErrorString();
            AddLog(text);
            WriteErrorLog(text, r.DocumentID);
        }
    }

    // The outcome is logged and shown even when the feedback fails, so a
    // print error never goes unseen; the feedback's error then follows.
    const auto report = [this, &r] {
        if (r.Printed)
            AddLog(QStringLiteral("Wydrukowano paragon o numerze: ") + r.PrinterMsg);
        else
            AddLog(QStringLiteral("Błąd wydruku paragonu : ") + r.Error);
        if (!r.Error.isEmpty()) {
            WriteErrorLog(QStringLiteral("Komunikat API: ") + r.Error, r.DocumentID);
            ShowMessageDlg(r.Error, TMsgButton::mbOK);
        }
    };
    AddLog(QStringLiteral("Przesyłanie informacji zwrotnej:\r\n"));
    try {
        SendFeedback(ClientID(), r.DocumentID, r.PrinterMsg, FSession->Values(QStringLiteral("subdomain")), r.Error);
    } catch (...) {
        report();
        throw;
    }
    AddLog(QStringLiteral("Przesyłanie informacji zwrotnej: OK\r\n"));
    report();
}

TReceiptResult TfMain::PrintReceiptXML(const QString &XML)
{
    TReceiptOptions options;
    options.AutoDisconnect = chkAutoDisconnect->isChecked();
    options.Barcode = chkBarCode->isChecked();
    options.PrintSymbol = chkPrintSymbol->isChecked();
    TReceiptDocument document(
        *FSL, options, [this](const QString &Text) { AddLog(Text); }, [this] { EnsurePrinter(); },
        [this] { DisconnectPrinter(); });
    return document.Print(XML);
}

void TfMain::btnPrnParag1grClick()
{
    AddLog(QStringLiteral("Wydruk paragonu 1gr."));
    const TReceiptResult r = PrintReceiptXML(TReceiptDocument::TestDocument());
    const QString text = QStringLiteral("Wydrukowano paragon o numerze: ") + r.PrinterMsg;
    AddLog(text);
    ShowMessageDlg(text, TMsgButton::mbOK);
    if (!r.Error.isEmpty())
        ShowMessageDlg(r.Error, TMsgButton::mbOK);
}

// ---------------------------------------------------------------- printer

void TfMain::FillProtocols()
{
    const QSignalBlocker block(cbProtocol);
    const int remembered = cbProtocol->currentIndex();
    cbProtocol->clear();
    FProtocol = FSL->EnumProtocols();
    for (int i = 0; i < FProtocol.Count(); ++i)
        cbProtocol->addItem(FProtocol.Values(QString::number(i)));
    cbProtocol->setCurrentIndex(remembered < cbProtocol->count() ? remembered : -1);
}

void TfMain::FillPorts()
{
    const QSignalBlocker block(cbPort);
    const int remembered = SelectedPort();
    const QString typed = cbPort->currentText();
    const TStringListRecord devices = FSL->EnumDevices();
    if (devices.Count() > 0) {
        cbPort->clear();
        FCOM.clear();
        cbPort->addItem(QStringLiteral("brak"));
        for (int i = 0; i < devices.Count(); ++i)
            cbPort->addItem(devices.Lines(i));
    }
    // By position: after a device was unplugged the same number may denote another one.
    cbPort->setCurrentIndex(remembered < cbPort->count() ? remembered : -1);
    if (remembered < 0)
        cbPort->setEditText(typed);
}

void TfMain::cbProtocolEnter()
{
    FillProtocols();
}

void TfMain::cbPortEnter()
{
    FillPorts();
}

bool TfMain::PrinterConfigured() const
{
    if (cbProtocol->currentIndex() < 0)
        return false;
    if (SelectedPort() >= 0)
        return true;
    const QString typed = cbPort->currentText();
#ifndef Q_OS_WIN
    // A device path typed by hand (a serial adapter or pseudo-terminal the
    // list does not show) names a port as surely as an address does.
    if (typed.startsWith(QLatin1Char('/')))
        return true;
#endif
    return typed.contains(QLatin1Char(':'));
}

bool TfMain::ConnectPrinter()
{
    if (!PrinterConfigured())
        return false;
    const QString name = cbProtocol->currentText();
    for (int i = 0; i < FProtocol.Count(); ++i)
        if (FProtocol.Values(QString::number(i)).compare(name, Qt::CaseInsensitive) == 0) {
            FSL->SetProtocol(TFiscalProtocol(i));
            break;
        }
    const int port = SelectedPort();
    FSL->SetPort(port < 0 ? cbPort->currentText() : cbPort->itemText(port));
    const bool r = FSL->Connect();
    if (r)
        SetStatus(QStringLiteral("Połączono: ") + FSL->Version());
    else
        SetStatus(QStringLiteral("Brak połączonej drukarki"));
    return r;
}

void TfMain::DisconnectPrinter()
{
    FSL->Disconnect();
}

bool TfMain::TestPrinter()
{
    QString t;
    bool r = false;
    if (FSL->Connected()) {
        const QString v = FSL->Version();
        if (!v.isEmpty()) {
            t = QStringLiteral("Połączono: ") + v + QStringLiteral(" - podłączona!");
            r = true;
        } else {
            t = QStringLiteral("Wskazane urządzenie nie obsługuje protokołu: ") + UpperTextPL(cbProtocol->currentText());
            ShowMessageDlg(t, TMsgButton::mbOK);
        }
    } else {
        t = QStringLiteral("Nie udało się połączyć z drukarką fiskalną wybranego typu na wybranym porcie.");
        ShowMessageDlg(t, TMsgButton::mbOK);
    }
    AddLog(QStringLiteral("Test drukarki fiskalnej - Komunikat: ") + t);
    return r;
}

bool TfMain::EnsurePrinter()
{
    const bool r = FSL->Connected() && TestPrinter();
    btnPrnParag1gr->setEnabled(r);
    if (r)
        return true;
    if (ConnectPrinter()) {
        if (TestPrinter()) {
            SaveSettings();
            return true;
        }
        SetStatus(QStringLiteral("Brak połączonej drukarki"));
        return false;
    }
    if (!PrinterConfigured())
        ShowMessageDlg(QStringLiteral("Należy skonfigurować drukarkę fiskalną."), TMsgButton::mbOK);
    return false;
}

void TfMain::cbProtocolChange()
{
    DisconnectPrinter();
    SetStatus(QStringLiteral("Zmieniono ustawienia drukarki"));
}

void TfMain::chkChange()
{
    if (!fLoading)
        SaveSettings();
}

void TfMain::edAuthKeyChange()
{
}

void TfMain::btnDetectPrinterClick()
{
    SetWorking(true);
    OnLeave stop{[this] { SetWorking(false); }};
    if (!FSL->DetectPrinterSettings()) {
        ShowMessageDlg(QStringLiteral("Nie znaleziono drukarki fiskalnej"), TMsgButton::mbOK);
        return;
    }
    const QString port = FSL->Port();
    cbPort->setCurrentIndex(cbPort->findText(port, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    cbPort->setEditText(port);
    const QString protocol = FProtocol.Values(QString::number(int(FSL->Protocol())));
    const QSignalBlocker block(cbProtocol);
    cbProtocol->setCurrentIndex(cbProtocol->findText(protocol, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    ShowMessageDlg(QStringLiteral("Wykryto drukarkę %1 (%2) na porcie %3").arg(FSL->Version(), protocol, port),
                   TMsgButton::mbOK);
    SaveSettings();
}

void TfMain::btnTesterClick()
{
    QString t = QStringLiteral("Błędny kod autoryzacyjny");
    if (EnsurePrinter()) {
        StartPrintJob();
        t = QStringLiteral("Program skonfigurowano prawidłowo");
    }
    ShowMessageDlg(t, TMsgButton::mbOK);
}

void TfMain::btnTestClick()
{
    SetWorking(true);
    OnLeave stop{[this] { SetWorking(false); }};
    if (edAuthKey->text().isEmpty()) {
        ShowMessageDlg(QStringLiteral("Wypełnij kod autoryzacyjny"), TMsgButton::mbOK);
        return;
    }
    AddLog(QStringLiteral("Weryfikacja kodu autoryzacyjnego"));
    QString reply;
    if (CheckCode(ClientID(), edAuthKey->text(), reply))
        ShowMessageDlg(QStringLiteral("Połączono poprawnie"), TMsgButton::mbOK);
    else
        ShowMessageDlg(QStringLiteral("Błędny kod autoryzacyjny"), TMsgButton::mbOK);
}

void TfMain::btnDailyReportClick()
{
    SetPolling(false);
    AddLog(QStringLiteral("Raport dobowy"));
    FSL->DailyReport();
    ShowMessageDlg(QStringLiteral("Proszę potwierdzić poprawność daty raportu na drukarce"), TMsgButton::mbOK);
    SetPolling(true);
}

void TfMain::btnPeriodicalReportClick()
{
}

void TfMain::btnOpenDrawerClick()
{
    AddLog(QStringLiteral("Szuflada"));
    FSL->OpenDrawer();
}

void TfMain::btnCashStateClick()
{
    AddLog(QStringLiteral("Stan kasy"));
    const double x = FSL->ReadCash();
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    ShowMessageDlg(locale.toString(x, 'g', 15), TMsgButton::mbOK);
}

void TfMain::PayCash(const QString &Title, bool In)
{
    SetPolling(false);
    const QString text = InputBox(Title, QStringLiteral("Kwota"), QStringLiteral("0.00")).value_or(QStringLiteral("0.00"));
    const double parsed = ParseFloatDef(TrimText(text), 0);
    const qint64 amount = std::isfinite(parsed) ? qint64(std::llround(parsed * 10000)) : 0;
    if (amount != 0) {
        FSL->OpenDrawer();
        if (In)
            FSL->PayIn(double(amount) / 10000);
        else
            FSL->PayOut(double(amount) / 10000);
    }
    SetPolling(true);
}

void TfMain::btnPayInClick()
{
    PayCash(QStringLiteral("Wpłata gotówki"), true);
}

void TfMain::btnPayOutClick()
{
    PayCash(QStringLiteral("Wypłata gotówki"), false);
}

// ---------------------------------------------------------------- update

void TfMain::btnUpdateClick()
{
    mnUpdate->popup(btnUpdate->mapToGlobal(QPoint(0, btnUpdate->height())));
}

void TfMain::mnOfficialClick()
{
    DownloadUpdate(false);
}

void TfMain::mnBetaClick()
{
    DownloadUpdate(true);
}

void TfMain::DownloadUpdate(bool Beta)
{
    if (UpdateMode() == TUpdateMode::umSystemPackage) {
        ShowMessageDlg(PackageUpdateMessage(GetUpdateInfo(Beta)), TMsgButton::mbOK);
        return;
    }
    if (ShowMessageDlg(QStringLiteral("Po pobraniu aktualizacji program zostanie zamknięty po czym uruchomiony "
                                      "ponownie. Kontynuować?"),
                       TMsgButton::mbYes | TMsgButton::mbNo) != mrYes)
        return;
    const IStringListPtr info = GetUpdateInfo(Beta);
    if (!info)
        return;
    const QString url = info->Values(QStringLiteral("url")).trimmed();
    if (url.isEmpty())
        return;
    const QString folder = DataDir() + QStringLiteral("download");
    QDir().mkpath(folder);
    const QString setup = folder + QLatin1Char('/') + UpdateFileName(APP);
    if (QFileInfo::exists(setup) && !QFile::remove(setup))
        throw EDownloadError(QStringLiteral("Nie można usunąć pliku ") + setup);
    const QString partial = setup + QStringLiteral(".download");
    {
        pbDownload->setValue(0);
        pbDownload->setVisible(true);
        OnLeave hide{[this] { pbDownload->setVisible(false); }};
        DownloadToFile(
            url, partial,
            [this](qint64 received, qint64 total) {
                if (total > 0)
                    pbDownload->setValue(int(received * 100 / total));
            },
            info->Values(QStringLiteral("sha256")));
    }
    if (!QFileInfo::exists(partial))
        return;
    if (!QFile::rename(partial, setup))
        throw EDownloadError(QStringLiteral("Nie można zapisać pliku ") + setup);
#ifndef Q_OS_WIN
    QFile::setPermissions(setup, QFile::permissions(setup) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
#endif
    if (ExecuteFile(setup, QStringLiteral("\\SILENT"), QString(), true, false))
        Terminate();
}

} // namespace velmora
