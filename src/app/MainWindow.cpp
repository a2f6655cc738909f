/*
 * Implements the main window, which gathers printer, port and key settings from its controls and
 * hands the real work to a TPrintJob engine. Construction picks the data folder, creates the
 * engine and wires its signals back through queued connections, fills the port and protocol lists,
 * loads info and settings, pushes them to the engine, then starts the IPC listener, the engine and
 * the API, in that order. Each saved change pushes a fresh TJobSettings to the engine and writes
 * settings.ini. Destruction stops the engine before the API and saves the settings last.
 */
#include "app/MainWindow.h"

#include "api/ApiServer.h"
#include "app/ApiBridge.h"
#include "app/DataFolder.h"
#include "app/Autostart.h"
#include "app/FileLauncher.h"
#include "app/IpcServer.h"
#include "app/Log.h"
#include "app/SettingsFile.h"
#include "app/Termination.h"
#include "app/Updater.h"
#include "app/UserTexts.h"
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
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <mutex>

#include "QuillmarkVersion.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped in this file-level function.
static void InitResources()
{
    Q_INIT_RESOURCE(Quillmark);
}

namespace velmora {

namespace {

const QString kSettingsFile = QStringLiteral("settings.ini");
// Lines the on-screen log keeps.
constexpr int kMaxLogLines = 5000;

// These exact strings are what LoadSettings compares against to check the boxes.
QString BoolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString ErrorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// ---------------------------------------------------------------- creation

TfMain::TfMain(const TMainOptions &Options, QWidget *Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      Hooks(Options.Hooks), FOptions(Options)
{
    // Resources and drivers are registered once per process, even if more than one window is
    // constructed.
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

void TfMain::FormCreate()
{
    // The relative path is resolved against the current working directory. A missing or unreadable
    // image leaves imgLogo as it is.
    if (QFileInfo::exists(QStringLiteral("logo.png"))) {
        const QPixmap logo(QStringLiteral("logo.png"));
        if (!logo.isNull())
            imgLogo->setPixmap(logo);
    }

    // Arguments from the options replace the command line; mid(1) drops the program name.
    const QStringList args = FOptions.Arguments ? *FOptions.Arguments : QCoreApplication::arguments().mid(1);
    // Where settings, error files and the journal go: chosen before the
    // engine starts, since it writes error files and the journal there.
    const TDataFolder data = ChooseDataFolder(AppDir());
    FDataDir = data.Path;

    TPrintJob::TOptions job;
    job.AppDir = DataDir();
    job.DeviceSource = FOptions.DeviceSource;
    // PrintArgument is true only when the sole argument is \print in any letter case; extra
    // arguments leave it false.
    job.PrintArgument = args.size() == 1 && args.first().compare(QLatin1String("\\print"), Qt::CaseInsensitive) == 0;
    FJob = std::make_unique<TPrintJob>(job);
    ConnectJob();
    // FSettings must exist before LoadSettings, which fills it.
    FSettings = TIStringList::Create();
    if (!data.Description().isEmpty())
        AddLog(data.Description());

    // Each loader is guarded on its own, so a failure shows a message without skipping the later
    // loaders; PushSettings then sends whatever was loaded.
    Guarded([this] { FillPorts(); });
    Guarded([this] { FillProtocols(); });
    Guarded([this] { LoadAppInfo(); });
    Guarded([this] { LoadSettings(); });
    PushSettings();

    // Listening comes first: a request sent while the printer connects or the
    // cloud is slow to answer the start-up's key check waits for its turn.
    FIPCServer = std::make_unique<TIpcServer>(
        [this](const QString &Id, const QString &Command) { IPCExecuteRequest(Id, Command); });
    FIPCServer->SetServerName(FOptions.IpcServerName.isEmpty() ? QString::fromLatin1(kIpcServerName)
                                                               : FOptions.IpcServerName);
    if (!FIPCServer->Listening() && !FIPCServer->Start()) {
        // Print requests cannot reach this window: that is for the user to see.
        const QString text = QStringLiteral("Serwer IPC nie został uruchomiony: ") + FIPCServer->ErrorString();
        AddLog(text);
        ShowMessageDlg(text, TMsgButton::mbOK);
    }

    // The printer connection and the key check of the start-up are the
    // engine's first step.
    FJob->Start();
    StartApi();

    // fClosing is set so that closeEvent accepts without asking.
    FTermination = new TTerminationWatch([this] {
        // The system is going down: no question, but the printer is
        // disconnected and the settings saved as on every exit.
        fClosing = true;
        Terminate();
    }, this);
}

// Every connection is queued, so the engine's signals are handled here on the window's thread, in
// the order they were emitted.
void TfMain::ConnectJob()
{
    TPrintJob *job = FJob.get();
    const auto queued = Qt::QueuedConnection;
    connect(
        job, &TPrintJob::Logged, this,
        [this](const QString &Line) {
            InsertLogLine(Line);
            AppendLogFile(DataDir(), Line);
        },
        queued);
    connect(job, &TPrintJob::Message, this, [this](const QString &Text) { ShowMessageDlg(Text, TMsgButton::mbOK); },
            queued);
    connect(job, &TPrintJob::StatusChanged, this, &TfMain::SetStatus, queued);
    connect(job, &TPrintJob::PollingChanged, this, &TfMain::SetPolling, queued);
    connect(job, &TPrintJob::WorkingChanged, this, &TfMain::SetWorking, queued);
    // A checked printer enables the test receipt button directly, with no handler in between.
    connect(job, &TPrintJob::PrinterChecked, btnPrnParag1gr, &QWidget::setEnabled, queued);
    connect(job, &TPrintJob::SettingsConfirmed, this, &TfMain::SaveSettings, queued);
    connect(job, &TPrintJob::PrinterDetected, this, &TfMain::SelectDetected, queued);
}

// Protocol becomes the index whose FProtocol entry equals the shown name, ignoring case. For
// example, with entries "0"="A" and "1"="B" and shown text "b", Protocol is 1. Protocol keeps
// TJobSettings' default when nothing is selected or no entry matches.
TJobSettings TfMain::JobSettings() const
{
    TJobSettings s;
    s.AuthKey = edAuthKey->text();
    const QString name = cbProtocol->currentText();
    for (int i = 0; i < FProtocol.Count() && cbProtocol->currentIndex() >= 0; ++i)
        if (FProtocol.Values(QString::number(i)).compare(name, Qt::CaseInsensitive) == 0) {
            s.Protocol = i;
            break;
        }
    s.ProtocolName = name;
    const int port = SelectedPort();
    // With no list item selected, the typed text, such as an address, is sent as the port.
    s.Port = port < 0 ? cbPort->currentText() : cbPort->itemText(port);
    s.Configured = PrinterConfigured();
    s.AutoDisconnect = chkAutoDisconnect->isChecked();
    s.Barcode = chkBarCode->isChecked();
    s.PrintSymbol = chkPrintSymbol->isChecked();
    s.RowSize = fRowSize;
    return s;
}

void TfMain::PushSettings()
{
    if (FJob)
        FJob->SetSettings(JobSettings());
}

void TfMain::FormDestroy()
{
    // The engine ends after its current step and disconnects the printer.
    if (FJob)
        FJob->Stop();
    StopApi();   // after the engine, whose callbacks go to the API
    // Saved after the engine has stopped, from the controls' current state.
    SaveSettings();
    if (FIPCServer) {
        if (FIPCServer->Listening())
            FIPCServer->Stop();
        FIPCServer.reset();
    }
    delete FTermination;
    FTermination = nullptr;
}

// A Terminate hook replaces the application quit; fClosing is set either way so that the close
// question is skipped.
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
    // Without fClosing, the window closes only on a Yes answer.
    if (fClosing || ShowMessageDlg(QStringLiteral("Zamknąć program?"), TMsgButton::mbYes | TMsgButton::mbNo) == mrYes)
        Event->accept();
    else
        Event->ignore();
}

bool TfMain::eventFilter(QObject *Watched, QEvent *Event)
{
    // The protocol or port list is refreshed each time its combo box gains focus, so devices
    // plugged in meanwhile appear. Errors are shown, and the event always continues to the base
    // filter.
    if (Event->type() == QEvent::FocusIn) {
        if (Watched == cbProtocol)
            Guarded([this] { cbProtocolEnter(); });
        else if (Watched == cbPort)
            Guarded([this] { cbPortEnter(); });
    }
    return QWidget::eventFilter(Watched, Event);
}

// Returns true only when Action finished without throwing; any exception becomes a message box
// instead of propagating.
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
    // Ends the folder with a slash so callers can append file names directly; for example,
    // "/opt/app" becomes "/opt/app/".
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString TfMain::DataDir() const
{
    // Falls back to AppDir until FormCreate has set FDataDir.
    return FDataDir.isEmpty() ? AppDir() : FDataDir;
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
    // Without either file the window title is left untouched.
    if (!QFileInfo::exists(path) && !QFileInfo::exists(AppDir() + QStringLiteral("main.mtl")))
        return;
    // Load's result is not checked, so the caption is built from whatever fields APP holds
    // afterwards.
    APP.Load(AppDir());
    setWindowTitle(APP.Caption());
}

void TfMain::LoadSettings()
{
    // While fLoading is set, chkChange does not save the half-loaded state back. OnLeave clears
    // the flag even when loading throws.
    fLoading = true;
    OnLeave done{[this] { fLoading = false; }};
    const QString path = DataDir() + kSettingsFile;
    if (QFileInfo::exists(path))
        LoadSettingsFile(*FSettings, path);
    const auto value = [this](const char *name) { return FSettings->Values(QString::fromLatin1(name)); };

    edAuthKey->setText(value("authkey"));

    const QString port = value("port");
    if (!port.isEmpty()) {
        // Matched exactly and case-sensitively. A saved port that is no longer listed leaves no
        // selection and an empty field.
        cbPort->setCurrentIndex(cbPort->findText(port, Qt::MatchFixedString | Qt::MatchCaseSensitive));
        if (cbPort->currentIndex() < 0)
            cbPort->setEditText(QString());
    } else {
        cbPort->setCurrentIndex(-1);
        // With no saved port, the saved "ip" value is shown as typed text.
        cbPort->setEditText(value("ip"));
    }

    const QString protocol = value("protocol");
    // Blocks cbProtocol's signals until the method returns, so choosing the saved protocol emits
    // no change.
    const QSignalBlocker block(cbProtocol);
    if (protocol.isEmpty()) {
        // With no saved protocol, the first listed protocol is chosen.
        cbProtocol->setCurrentIndex(cbProtocol->count() > 0 ? 0 : -1);
    } else {
        int found = -1;
        for (int i = 0; i < cbProtocol->count() && found < 0; ++i)
            if (cbProtocol->itemText(i).compare(protocol, Qt::CaseInsensitive) == 0)
                found = i;
        // An unknown name leaves no selection, which makes PrinterConfigured false.
        cbProtocol->setCurrentIndex(found);
    }

    // Only the exact text "true" checks a box; anything else, including a missing key, unchecks
    // it.
    chkBarCode->setChecked(value("barcode") == QLatin1String("true"));
    chkAutostart->setChecked(value("autostart") == QLatin1String("true"));
    chkAutoDisconnect->setChecked(value("autodisconnect") == QLatin1String("true"));
    chkPrintSymbol->setChecked(value("symbol") == QLatin1String("true"));

    bool ok = false;
    // A missing or non-numeric linewidth keeps the current fRowSize.
    const int rowSize = value("linewidth").toInt(&ok);
    if (ok)
        fRowSize = rowSize;
    spLineWidth->setValue(fRowSize);

    const int tab = value("tab").toInt(&ok);
    SetTabPosition(ok ? tab : 0);
}

void TfMain::SaveSettings()
{
    try {
        FSettings->SetValues(QStringLiteral("authkey"), edAuthKey->text());
        const int port = SelectedPort();
        // "port" and "ip" are kept mutually exclusive: a listed port clears the address, and typed
        // text clears the port.
        if (port >= 0) {
            FSettings->SetValues(QStringLiteral("port"), cbPort->itemText(port));
            FSettings->SetValues(QStringLiteral("ip"), QString());
        } else {
            FSettings->SetValues(QStringLiteral("port"), QString());
            FSettings->SetValues(QStringLiteral("ip"), cbPort->currentText());
        }
        // With no protocol selected, the stored protocol is left as it was.
        if (cbProtocol->currentIndex() >= 0)
            FSettings->SetValues(QStringLiteral("protocol"), cbProtocol->currentText());
        FSettings->SetValues(QStringLiteral("barcode"), BoolText(chkBarCode->isChecked()));
        FSettings->SetValues(QStringLiteral("autostart"), BoolText(chkAutostart->isChecked()));
        FSettings->SetValues(QStringLiteral("autodisconnect"), BoolText(chkAutoDisconnect->isChecked()));
        FSettings->SetValues(QStringLiteral("symbol"), BoolText(chkPrintSymbol->isChecked()));
        fRowSize = spLineWidth->value();
        FSettings->SetValues(QStringLiteral("linewidth"), QString::number(fRowSize));
        FSettings->SetValues(QStringLiteral("tab"), QString::number(TabPosition()));
        // The engine receives the new settings even if writing the file then fails; such a failure
        // is only logged.
        PushSettings();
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
    // Counts the widget siblings before tbTabSet in its parent's children list, whose order raise
    // and stackUnder change in SetTabPosition. Returns 0 when tbTabSet is not found.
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
    // tbTabSet is left out of siblings, so stacking it under the sibling at Position puts it at
    // index Position. For example, with siblings A, B, C and Position 1, the order becomes A,
    // tbTabSet, B, C. A position at or past the end raises it last.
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

// The engine's polling timer shows here: no key changes while it runs.
void TfMain::SetPolling(bool On)
{
    // Disabled while polling runs and enabled again when it stops.
    edAuthKey->setEnabled(!On);
}

void TfMain::SetWorking(bool On)
{
    // Working reads this visibility back.
    aniWorking->setVisible(On);
}

// ---------------------------------------------------------------- log and dialogs

void TfMain::AddLog(const QString &Text)
{
    // Timestamped on the calling thread before queuing, so the time is that of the call, not of
    // the display.
    const QString line = FormatLogLine(Text);
    TLog::Log([this, line] { InsertLogLine(line); AppendLogFile(DataDir(), line); }, this);
}

void TfMain::InsertLogLine(const QString &Line)
{
    QString text = Line;
    // CR LF and lone CR both become LF, so each line of a message becomes its own block.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextDocument *document = mLog->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    // Each line is inserted at the top. A newline is added only when text already exists, so no
    // empty block trails the first line.
    cursor.insertText(document->isEmpty() ? text : text + QLatin1Char('\n'));
    // Newest first: the oldest lines at the end go once there are too many.
    if (document->blockCount() > kMaxLogLines) {
        // Keeps exactly kMaxLogLines blocks. The cursor goes to the end of block kMaxLogLines-1,
        // before its separator, and everything from there to the end is removed. For example, 5003
        // blocks lose blocks 5000 to 5002 and the newline before them.
        const QTextBlock last = document->findBlockByNumber(kMaxLogLines - 1);
        cursor.setPosition(last.position() + last.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
}

void TfMain::WriteErrorLog(const QString &Text, const QString &DocumentID)
{
    try {
        // A failure to write the error file is logged instead of propagating to the caller.
        velmora::WriteErrorLog(DataDir(), Text, {DocumentID, cbProtocol->currentText(), cbPort->currentText()});
    } catch (const std::exception &e) {
        AddLog(ErrorText(e));
    }
}

int TfMain::ShowMessageDlg(const QString &Text, TMsgButtons Buttons)
{
    const QString shown = UserMessage(Text);
    // The Dialog hook is asked in every case, but a set containing OK always returns mrNone.
    if (Hooks.Dialog) {
        const int result = Hooks.Dialog(shown, Buttons);
        return Buttons.testFlag(TMsgButton::mbOK) ? mrNone : result;
    }
    // The message queue is created on first use, with the window as its parent.
    if (!FMessages)
        FMessages = new TMessageQueue(this);
    // A set containing OK is handed to Inform, and mrNone returns at once; other sets return Ask's
    // answer.
    if (Buttons.testFlag(TMsgButton::mbOK)) {
        FMessages->Inform(shown, APP.Caption());
        return mrNone;
    }
    return FMessages->Ask(shown, Buttons, APP.Caption());
}

std::optional<QString> TfMain::InputBox(const QString &Title, const QString &Prompt, const QString &Preset)
{
    // The Input hook, when set, answers in place of the dialog.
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
    FJob->IPCExecuteRequest(Id, Command);
}

void TfMain::StartTimerTimer()
{
    TPrintJob *job = FJob.get();
    // The timer's work is handed to the engine through Post instead of being run here.
    job->Post([job] { job->StartTimerTimer(); });
}

void TfMain::ReceiptReadyTimerTimer()
{
    TPrintJob *job = FJob.get();
    job->Post([job] { job->ReceiptReadyTimerTimer(); });
}

void TfMain::btnPrnParag1grClick()
{
    FJob->PrintTestReceipt();
}

// ---------------------------------------------------------------- printer

void TfMain::FillProtocols()
{
    const QSignalBlocker block(cbProtocol);
    // The selection is kept by position and dropped if that position no longer exists.
    const int remembered = cbProtocol->currentIndex();
    cbProtocol->clear();
    // FProtocol is keyed by decimal index strings "0", "1" and so on, which JobSettings and
    // SelectDetected look up.
    FProtocol = TvlFiscalizer().EnumProtocols();
    for (int i = 0; i < FProtocol.Count(); ++i)
        cbProtocol->addItem(FProtocol.Values(QString::number(i)));
    cbProtocol->setCurrentIndex(remembered < cbProtocol->count() ? remembered : -1);
}

void TfMain::FillPorts()
{
    const QSignalBlocker block(cbPort);
    const int remembered = SelectedPort();
    const QString typed = cbPort->currentText();
    // A facade of its own, only for the list; the engine's is busy with the printer.
    TvlFiscalizer lister;
    if (FOptions.DeviceSource)
        lister.SetDeviceSource(FOptions.DeviceSource);
    const TStringListRecord devices = lister.EnumDevices();
    // The list is replaced only when devices are found; an empty enumeration keeps the previous
    // items.
    if (devices.Count() > 0) {
        cbPort->clear();
        FCOM.clear();
        // A fixed first item, so listed devices start at index 1.
        cbPort->addItem(QStringLiteral("brak"));
        for (int i = 0; i < devices.Count(); ++i)
            cbPort->addItem(devices.Lines(i));
    }
    // By position: after a device was unplugged the same number may denote another one.
    cbPort->setCurrentIndex(remembered < cbPort->count() ? remembered : -1);
    // When no item was selected, the text typed before the refresh is restored.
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

void TfMain::cbProtocolChange()
{
    FJob->ProtocolChanged();
}

void TfMain::chkChange()
{
    // Skipped while LoadSettings is setting the controls.
    if (!fLoading)
        SaveSettings();
}

void TfMain::edAuthKeyChange()
{
}

void TfMain::btnDetectPrinterClick()
{
    FJob->DetectPrinter();
}

// The engine found a printer: the window shows where and keeps it.
void TfMain::SelectDetected(int Protocol, const QString &Port, const QString &Version)
{
    // When Port is not listed, findText gives -1 and setEditText shows it as typed text. In that
    // case SelectedPort is -1 and saving stores the port under "ip".
    cbPort->setCurrentIndex(cbPort->findText(Port, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    cbPort->setEditText(Port);
    const QString protocol = FProtocol.Values(QString::number(Protocol));
    {
        // Blocked so that choosing the detected protocol emits no change signals from cbProtocol.
        const QSignalBlocker block(cbProtocol);
        cbProtocol->setCurrentIndex(cbProtocol->findText(protocol, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    }
    ShowMessageDlg(QStringLiteral("Wykryto drukarkę %1 (%2) na porcie %3").arg(Version, protocol, Port),
                   TMsgButton::mbOK);
    // The detected printer is saved and pushed to the engine at once.
    SaveSettings();
}

void TfMain::btnTesterClick()
{
    FJob->TestSettings();
}

void TfMain::btnTestClick()
{
    FJob->TestCloud();
}

void TfMain::btnDailyReportClick()
{
    FJob->DailyReport();
}

void TfMain::btnPeriodicalReportClick()
{
}

void TfMain::btnOpenDrawerClick()
{
    FJob->OpenDrawer();
}

void TfMain::btnCashStateClick()
{
    FJob->CashState();
}

// The amount is asked for here; the drawer and the printer are the engine's.
void TfMain::PayCash(const QString &Title, bool In)
{
    // A cancelled dialog yields "0.00", so the engine is still called, with 0.
    const QString text = InputBox(Title, QStringLiteral("Kwota"), QStringLiteral("0.00")).value_or(QStringLiteral("0.00"));
    const double parsed = ParseFloatDef(TrimText(text), 0);
    // The parsed amount is scaled by 10000 and rounded, so 12.34 becomes 123400; an infinite or
    // NaN parse gives 0.
    const qint64 amount = std::isfinite(parsed) ? qint64(std::llround(parsed * 10000)) : 0;
    FJob->PayCash(amount, In);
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
    // The update menu opens just below the button's left edge.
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
    // A system package installation is only told how to update; nothing is downloaded.
    if (UpdateMode() == TUpdateMode::umSystemPackage) {
        ShowMessageDlg(PackageUpdateMessage(GetUpdateInfo(Beta)), TMsgButton::mbOK);
        return;
    }
    if (ShowMessageDlg(QStringLiteral("Po pobraniu aktualizacji program zostanie zamknięty po czym uruchomiony "
                                      "ponownie. Kontynuować?"),
                       TMsgButton::mbYes | TMsgButton::mbNo) != mrYes)
        return;
    const IStringListPtr info = GetUpdateInfo(Beta);
    // Missing update info or an empty url ends the update silently.
    if (!info)
        return;
    const QString url = info->Values(QStringLiteral("url")).trimmed();
    if (url.isEmpty())
        return;
    const QString folder = DataDir() + QStringLiteral("download");
    QDir().mkpath(folder);
    const QString setup = folder + QLatin1Char('/') + UpdateFileName(APP);
    // A setup file left over from before is removed first; if it cannot be removed, the update
    // stops with EDownloadError.
    if (QFileInfo::exists(setup) && !QFile::remove(setup))
        throw EDownloadError(QStringLiteral("Nie można usunąć pliku ") + setup);
    // The download goes to a ".download" file that is renamed only afterwards, so the setup name
    // never holds a partial file.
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
    // No downloaded file means nothing to install.
    if (!QFileInfo::exists(partial))
        return;
    if (!QFile::rename(partial, setup))
        throw EDownloadError(QStringLiteral("Nie można zapisać pliku ") + setup);
#ifndef Q_OS_WIN
    // The owner is given execute permission so the downloaded setup can be run.
    QFile::setPermissions(setup, QFile::permissions(setup) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
#endif
    // The program quits only when the setup was started.
    if (ExecuteFile(setup, QStringLiteral("\\SILENT"), QString(), true, false))
        Terminate();
}

} // namespace velmora
