/*
 * Runs the main window. It fills the controls made by CreateControls, loads the application info
 * and the settings, connects to the core's log and print engine, and passes button clicks on to
 * the engine. Engine signals arrive queued and update the status line, the busy indicator, the
 * history table and the last-document line. Settings flow from the widgets into TJobSettings for
 * the engine and into TSettingsValues for the file, and fLoading stops a save while loading.
 * Dialogs, input boxes, folder opening and shutdown go through Hooks when they are set, with Qt
 * fallbacks otherwise, and Guarded turns exceptions into a message.
 */
#include "window/MainWindow.h"

#include "engine/ErrorText.h"
#include "api/ApiServer.h"
#include "engine/AccessAdvice.h"
#include "engine/ApiBridge.h"
#include "engine/CashAmount.h"
#include "engine/DataFolder.h"
#include "window/FileLauncher.h"
#include "window/HistoryModel.h"
#include "engine/IpcServer.h"
#include "engine/Log.h"
#include "engine/PrintedJournal.h"
#include "engine/SettingsFile.h"
#include "engine/Termination.h"
#include "engine/UpdateCheck.h"
#include "engine/Updater.h"
#include "engine/UserTexts.h"
#include "fiscal/Fiscalizer.h"
#include "shell/ExecuteFile.h"
#include "shell/IpcMessage.h"
#include "support/BuildConfig.h"
#include "support/Text.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <mutex>

static void InitResources()
{
    // Q_INIT_RESOURCE has to be used outside any namespace, which is why it sits in this free
    // function.
    Q_INIT_RESOURCE(Quillmark);
}

namespace velmora {

namespace {

// Lines the on-screen log keeps.
constexpr int kMaxLogLines = 5000;
// How long the notice after a printed document stays.
constexpr int kNoticeMs = 8000;

// "Paragon 1001: nr 57, 12:04"; the kind is "Dokument" when not known, the
// day is named when it is not today.
QString LastDocumentText(const QString &Kind, const QString &DocumentID, const QString &Outcome, const QDateTime &At)
{
    // For example, ("receipt", "1001", "nr 57", today at 12:04) gives "Paragon 1001: nr 57,
    // 12:04".
    QString what = Kind == QLatin1String("invoice")   ? QStringLiteral("Faktura")
                   : Kind == QLatin1String("receipt") ? QStringLiteral("Paragon")
                                                      : QStringLiteral("Dokument");
    if (!DocumentID.isEmpty())
        what += QLatin1Char(' ') + DocumentID;
    const QString when = At.date() == QDate::currentDate() ? At.toString(QStringLiteral("HH:mm"))
                                                            : At.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    return what + QStringLiteral(": ") + Outcome + QStringLiteral(", ") + when;
}

QString NumberOrPrinted(const QString &Number)
{
    return Number.isEmpty() ? QStringLiteral("wydrukowany") : QStringLiteral("nr ") + Number;
}

QString LastDocumentText(const TDocumentOutcome &o)
{
    QString outcome;
    switch (o.Outcome) {
    case TPrintOutcome::Printed:
        outcome = NumberOrPrinted(o.Number);
        break;
    case TPrintOutcome::PrintedWithWarning:
        outcome = NumberOrPrinted(o.Number) + QStringLiteral(" (z ostrzeżeniem)");
        break;
    case TPrintOutcome::Failed:
        outcome = QStringLiteral("nie wydrukowano");
        break;
    case TPrintOutcome::Unknown:
        outcome = QStringLiteral("nie wiadomo, czy wydrukowano");
        break;
    }
    return LastDocumentText(o.Kind, o.DocumentID, outcome, o.At);
}

// The same for the newest row of the history, as the program starts.
QString LastDocumentText(const THistoryRow &Row)
{
    // Unsettled exists only for history rows, so only this overload shows an interrupted print.
    QString outcome;
    switch (Row.State) {
    case THistoryRow::Printed:
        outcome = NumberOrPrinted(Row.Number);
        break;
    case THistoryRow::PrintedWithWarning:
        outcome = NumberOrPrinted(Row.Number) + QStringLiteral(" (z ostrzeżeniem)");
        break;
    case THistoryRow::Failed:
        outcome = QStringLiteral("nie wydrukowano");
        break;
    case THistoryRow::Unknown:
        outcome = QStringLiteral("nie wiadomo, czy wydrukowano");
        break;
    case THistoryRow::Unsettled:
        outcome = QStringLiteral("wydruk przerwany");
        break;
    }
    return LastDocumentText(Row.Kind, Row.DocumentID, outcome, Row.At);
}

} // namespace

// ---------------------------------------------------------------- creation

TfMain::TfMain(TCore &Core, TMainHooks Hooks, QWidget *Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      Hooks(std::move(Hooks)), FCore(Core)
{
    static std::once_flag registered;
    // Registers the resources once per process, however many windows are made. CreateControls has
    // to run before FormCreate, which uses the widgets.
    std::call_once(registered, [] { InitResources(); });
    CreateControls();
    FormCreate();
}

TfMain::~TfMain()
{
    FormDestroy();
}

void TfMain::FormCreate()
{
    if (QFileInfo::exists(QStringLiteral("logo.png"))) {
        const QPixmap logo(QStringLiteral("logo.png"));
        if (!logo.isNull())
            imgLogo->setPixmap(logo);
    }

    FHistory = new THistoryModel(DataDir() + QLatin1String(kPrintedJournalFile), this);
    FHistoryFilter->setSourceModel(FHistory);
    // The notes get what the narrow window leaves.
    const int widths[] = {115, 66, 58, 48, 140};
    for (int c = 0; c < THistoryModel::colText; ++c)
        tvHistory->setColumnWidth(c, widths[c]);
    // After the descending sort, proxy row 0 is the newest record; it is mapped back to a source
    // row because Row indexes FHistory.
    if (FHistoryFilter->rowCount() > 0)
        lbLastDocument->setText(LastDocumentText(FHistory->Row(FHistoryFilter->mapToSource(FHistoryFilter->index(0, 0)).row())));

    ConnectCore();

    // Each step is guarded on its own, so a failure is shown and the later steps still run. Ports
    // and protocols are filled first because LoadSettings selects items from those lists by their
    // text.
    Guarded([this] { FillPorts(); });
    Guarded([this] { FillProtocols(); });
    Guarded([this] { LoadAppInfo(); });
    Guarded([this] { LoadSettings(); });
    // The engine gets the loaded state even if loading failed part way.
    PushSettings();

    FTermination = new TTerminationWatch([this] {
        // The system is going down: no question, but the printer is
        // disconnected and the settings saved as on every exit.
        fClosing = true;
        Terminate();
    }, this);
}

void TfMain::ConnectCore()
{
    TPrintJob *job = &FCore.Engine();
    // Queued connections run the slots in the window's event loop, whichever thread emits the
    // signal.
    const auto queued = Qt::QueuedConnection;
    connect(&FCore.Log(), &TRunningLog::Added, this, &TfMain::InsertLogLine);
    // Direct for the core's own notices at start, queued for the engine's.
    connect(&FCore, &TCore::Event, this, &TfMain::EngineEvent);
    connect(job, &TPrintJob::StatusChanged, this, &TfMain::SetStatus, queued);
    connect(job, &TPrintJob::PollingChanged, this, &TfMain::SetPolling, queued);
    connect(job, &TPrintJob::WorkingChanged, this, &TfMain::SetWorking, queued);
    // The bool from PrinterChecked enables or disables the test-receipt button directly.
    connect(job, &TPrintJob::PrinterChecked, btnPrnParag1gr, &QWidget::setEnabled, queued);
    connect(job, &TPrintJob::SettingsConfirmed, this, &TfMain::SaveSettings, queued);
    connect(job, &TPrintJob::PrinterDetected, this, &TfMain::SelectDetected, queued);
    connect(job, &TPrintJob::DocumentFinished, this, &TfMain::DocumentFinished, queued);
    // The API's key is known once the core started.
    connect(&FCore, &TCore::Started, this, &TfMain::ShowApi);
}

void TfMain::EngineEvent(const TEngineEvent &Event)
{
    if (Event.ForDialog())
        ShowMessageDlg(Event.Text, TMsgButton::mbOK);
}

TJobSettings TfMain::JobSettings() const
{
    TJobSettings s;
    s.AuthKey = edAuthKey->text();
    const QString name = cbProtocol->currentText();
    // The protocol number is the key under which FProtocol holds the combo text ("0", "1", …). It
    // stays at its default when nothing is selected or nothing matches, while ProtocolName always
    // carries the text.
    for (int i = 0; i < FProtocol.Count() && cbProtocol->currentIndex() >= 0; ++i)
        if (FProtocol.Values(QString::number(i)).compare(name, Qt::CaseInsensitive) == 0) {
            s.Protocol = i;
            break;
        }
    s.ProtocolName = name;
    const int port = SelectedPort();
    // The text of a listed port, or else the typed text such as an address.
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
    FCore.Engine().SetSettings(JobSettings());
}

void TfMain::FormDestroy()
{
    // A check for an update is given up; the core, which whoever made it
    // stops, ends the engine after its current step.
    delete FUpdate;
    FUpdate = nullptr;
    // Saving also pushes the final settings to the engine.
    SaveSettings();
    delete FTermination;
    FTermination = nullptr;
}

void TfMain::Terminate()
{
    fClosing = true;
    // The owner may take over shutdown; without a hook the event loop is ended.
    if (Hooks.Terminate)
        Hooks.Terminate();
    else
        QCoreApplication::quit();
}

void TfMain::closeEvent(QCloseEvent *Event)
{
    // After Terminate has set fClosing, the window closes without asking.
    if (fClosing || ShowMessageDlg(QStringLiteral("Zamknąć program?"), TMsgButton::mbYes | TMsgButton::mbNo) == mrYes)
        Event->accept();
    else
        Event->ignore();
}

bool TfMain::eventFilter(QObject *Watched, QEvent *Event)
{
    // The lists are filled again each time a combo gets focus, so they are current when the user
    // opens them.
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

bool TfMain::Working() const
{
    // The busy state is read from the indicator's visibility, which SetWorking sets.
    return !aniWorking->isHidden();
}

bool TfMain::UpdateRunning() const
{
    return FUpdate && FUpdate->Running();
}

// ---------------------------------------------------------------- settings

void TfMain::LoadAppInfo()
{
    const QString path = AppDir() + QStringLiteral("main.xml");
    // Without main.xml or main.mtl, APP is left unloaded and the title unchanged.
    if (!QFileInfo::exists(path) && !QFileInfo::exists(AppDir() + QStringLiteral("main.mtl")))
        return;
    APP.Load(AppDir());
    setWindowTitle(APP.Caption());
}

void TfMain::LoadSettings()
{
    fLoading = true;
    // fLoading is cleared on every exit, a throw included, so chkChange saves again afterwards.
    OnLeave done{[this] { fLoading = false; }};
    FCore.Settings().Load();
    const TSettingsFile &s = FCore.Settings();

    edAuthKey->setText(s.Value("authkey"));

    const QString port = s.Value("port");
    if (!port.isEmpty()) {
        // An exact, case-sensitive match. A saved port that is no longer listed leaves the field
        // empty; with no port saved, the saved address is shown as typed text.
        cbPort->setCurrentIndex(cbPort->findText(port, Qt::MatchFixedString | Qt::MatchCaseSensitive));
        if (cbPort->currentIndex() < 0)
            cbPort->setEditText(QString());
    } else {
        cbPort->setCurrentIndex(-1);
        cbPort->setEditText(s.Value("ip"));
    }

    const QString protocol = s.Value("protocol");
    // Blocked so that restoring the protocol does not reach cbProtocolChange and the engine.
    const QSignalBlocker block(cbProtocol);
    if (protocol.isEmpty()) {
        // With no saved protocol, the first item is chosen if there is one.
        cbProtocol->setCurrentIndex(cbProtocol->count() > 0 ? 0 : -1);
    } else {
        int found = -1;
        for (int i = 0; i < cbProtocol->count() && found < 0; ++i)
            if (cbProtocol->itemText(i).compare(protocol, Qt::CaseInsensitive) == 0)
                found = i;
        cbProtocol->setCurrentIndex(found);
    }

    chkBarCode->setChecked(s.Flag("barcode"));
    chkAutostart->setChecked(s.Flag("autostart"));
    chkAutoDisconnect->setChecked(s.Flag("autodisconnect"));
    chkPrintSymbol->setChecked(s.Flag("symbol"));

    // Without a saved line width the current fRowSize is kept.
    fRowSize = s.Number("linewidth").value_or(fRowSize);
    spLineWidth->setValue(fRowSize);
    SetTabPosition(s.Number("tab").value_or(0));
}

void TfMain::SaveSettings()
{
    TSettingsValues v;
    v.AuthKey = edAuthKey->text();
    const int port = SelectedPort();
    // Mirrors LoadSettings: a listed port is saved as the port, typed text as the address.
    if (port >= 0)
        v.Port = cbPort->itemText(port);
    else
        v.Ip = cbPort->currentText();
    if (cbProtocol->currentIndex() >= 0)
        v.Protocol = cbProtocol->currentText();
    v.Barcode = chkBarCode->isChecked();
    v.Autostart = chkAutostart->isChecked();
    v.AutoDisconnect = chkAutoDisconnect->isChecked();
    v.Symbol = chkPrintSymbol->isChecked();
    fRowSize = spLineWidth->value();
    v.LineWidth = fRowSize;
    v.Tab = TabPosition();
    // The engine gets the values even if writing the file fails; such a failure is only logged.
    PushSettings();
    try {
        FCore.Settings().Save(v);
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
    // The position is tbTabSet's index among its parent's widget children, in the order children()
    // reports, which raise and stackUnder change. If it is not found, 0.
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
    // A negative position is treated as 0; a position past the last sibling raises the tab set to
    // the top.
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
    edAuthKey->setEnabled(!On);
}

void TfMain::SetWorking(bool On)
{
    aniWorking->setVisible(On);
}

// A sale document is done: its outcome is in the journal, and under the
// status line; a printed one also gets a notice that goes by itself.
void TfMain::DocumentFinished(const TDocumentOutcome &Outcome)
{
    // Following the journal first lets the table show the new record alongside the text below.
    FHistory->Follow();
    lbLastDocument->setText(LastDocumentText(Outcome));
    if (Outcome.Outcome == TPrintOutcome::Printed || Outcome.Outcome == TPrintOutcome::PrintedWithWarning) {
        QString text = (Outcome.Kind == QLatin1String("invoice") ? QStringLiteral("Wydrukowano fakturę")
                                                                  : QStringLiteral("Wydrukowano paragon"));
        if (!Outcome.Number.isEmpty())
            text += QStringLiteral(" nr ") + Outcome.Number;
        if (!Outcome.DocumentID.isEmpty())
            text += QStringLiteral(" (dokument ") + Outcome.DocumentID + QLatin1Char(')');
        ShowNotice(text);
    }
}

void TfMain::ShowNotice(const QString &Text)
{
    lbNotice->setText(Text);
    lbNotice->adjustSize();
    const QRect pages(tbTabSet->mapTo(this, QPoint(0, 0)), tbTabSet->size());
    // The notice is centred over the tab set, at most 20 px narrower than it, and sits 8 px above
    // its bottom edge: with pages 400 wide at x 10 and a hint 500 wide, it is 380 wide at x 20.
    const int width = qMin(lbNotice->sizeHint().width(), pages.width() - 20);
    lbNotice->setGeometry(pages.x() + (pages.width() - width) / 2, pages.bottom() - lbNotice->sizeHint().height() - 8,
                          width, lbNotice->sizeHint().height());
    lbNotice->raise();
    lbNotice->show();
    // Starting the timer again restarts the countdown for a new notice.
    NoticeTimer->start(kNoticeMs);
}

// ---------------------------------------------------------------- log and dialogs

void TfMain::AddLog(const QString &Text)
{
    FCore.AddLog(Text);
}

void TfMain::InsertLogLine(const QString &Line)
{
    QString text = Line;
    // CR LF is replaced first so that it becomes one newline, not two. Each log line then is one
    // text block.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextDocument *document = mLog->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    // New lines go at the top. The separator is added only when the document already holds text,
    // so no empty block is left at the end.
    cursor.insertText(document->isEmpty() ? text : text + QLatin1Char('\n'));
    // Newest first: the oldest lines at the end go once there are too many.
    if (document->blockCount() > kMaxLogLines) {
        // The cut starts at the end of the last block to keep, before its separator, and runs to
        // the end, which leaves exactly kMaxLogLines blocks.
        const QTextBlock last = document->findBlockByNumber(kMaxLogLines - 1);
        cursor.setPosition(last.position() + last.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
}

int TfMain::ShowMessageDlg(const QString &Text, TMsgButtons Buttons)
{
    const QString shown = UserMessage(Text);
    if (Hooks.Dialog) {
        const int result = Hooks.Dialog(shown, Buttons);
        // With the hook, OK-only dialogs return mrNone just as the fallback path does.
        return Buttons.testFlag(TMsgButton::mbOK) ? mrNone : result;
    }
    // Created on first use and owned by the window; OK-only messages are informed, questions are
    // asked and answered.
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

void TfMain::mnCopyRowClick()
{
    QStringList rows;
    // Selected proxy rows are mapped to source rows because RowText indexes FHistory. With nothing
    // selected, the current row is copied.
    for (const QModelIndex &shown : tvHistory->selectionModel()->selectedRows())
        rows << FHistory->RowText(FHistoryFilter->mapToSource(shown).row());
    if (rows.isEmpty() && tvHistory->currentIndex().isValid())
        rows << FHistory->RowText(FHistoryFilter->mapToSource(tvHistory->currentIndex()).row());
    if (!rows.isEmpty())
        QGuiApplication::clipboard()->setText(rows.join(QLatin1Char('\n')));
}

// ---------------------------------------------------------------- IPC and the job

void TfMain::btnPrnParag1grClick()
{
    FCore.Engine().PrintTestReceipt();
}

// ---------------------------------------------------------------- printer

void TfMain::FillProtocols()
{
    const QSignalBlocker block(cbProtocol);
    const int remembered = cbProtocol->currentIndex();
    cbProtocol->clear();
    // FProtocol holds the protocol names under their decimal index as the key, which JobSettings
    // and SelectDetected rely on.
    FProtocol = TvlFiscalizer().EnumProtocols();
    for (int i = 0; i < FProtocol.Count(); ++i)
        cbProtocol->addItem(FProtocol.Values(QString::number(i)));
    // The selection is kept by position; if the list got shorter, nothing stays selected.
    cbProtocol->setCurrentIndex(remembered < cbProtocol->count() ? remembered : -1);
}

void TfMain::FillPorts()
{
    const QSignalBlocker block(cbPort);
    const int remembered = SelectedPort();
    const QString typed = cbPort->currentText();
    // A facade of its own, only for the list; the engine's is busy with the printer.
    TvlFiscalizer lister;
    if (FCore.Options().DeviceSource)
        lister.SetDeviceSource(FCore.Options().DeviceSource);
    const TStringListRecord devices = lister.EnumDevices();
    // The list is replaced only when the enumeration found devices; otherwise the old entries
    // stay. Item 0 is "brak".
    if (devices.Count() > 0) {
        cbPort->clear();
        FCOM.clear();
        cbPort->addItem(QStringLiteral("brak"));
        for (int i = 0; i < devices.Count(); ++i)
            cbPort->addItem(devices.Lines(i));
    }
    // By position: after a device was unplugged the same number may denote another one.
    cbPort->setCurrentIndex(remembered < cbPort->count() ? remembered : -1);
    // Typed text is put back when no listed item was selected, since the list changes would
    // otherwise lose it.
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
    // Configured means a protocol plus either a listed port, a typed host:port, or, outside
    // Windows, a typed path that starts with '/'.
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
    FCore.Engine().ProtocolChanged();
}

void TfMain::chkChange()
{
    // LoadSettings toggles the boxes from code, and fLoading keeps that from saving a half-loaded
    // state.
    if (!fLoading)
        SaveSettings();
}

void TfMain::btnDetectPrinterClick()
{
    FCore.Engine().DetectPrinter();
}

// The engine found a printer: the window shows where and keeps it.
void TfMain::SelectDetected(int Protocol, const QString &Port, const QString &Version)
{
    cbPort->setCurrentIndex(cbPort->findText(Port, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    // The text is set after the selection because a failed findText (-1) would clear the field.
    cbPort->setEditText(Port);
    const QString protocol = FProtocol.Values(QString::number(Protocol));
    {
        // Blocked so that showing the detected protocol does not make the engine treat it as a
        // user's protocol change.
        const QSignalBlocker block(cbProtocol);
        cbProtocol->setCurrentIndex(cbProtocol->findText(protocol, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    }
    ShowMessageDlg(QStringLiteral("Wykryto drukarkę %1 (%2) na porcie %3").arg(Version, protocol, Port),
                   TMsgButton::mbOK);
    SaveSettings();
}

void TfMain::btnTesterClick()
{
    FCore.Engine().TestSettings();
}

void TfMain::btnTestClick()
{
    FCore.Engine().TestCloud();
}

void TfMain::btnDailyReportClick()
{
    FCore.Engine().DailyReport();
}

void TfMain::btnOpenDrawerClick()
{
    FCore.Engine().OpenDrawer();
}

void TfMain::btnCashStateClick()
{
    FCore.Engine().CashState();
}

// The amount is asked for and checked here; the printer and the drawer are
// the engine's. Nothing that is not a proper amount reaches the printer.
void TfMain::PayCash(const QString &Title, bool In)
{
    const std::optional<QString> typed = InputBox(Title, QStringLiteral("Kwota"), QStringLiteral("0.00"));
    // nullopt means the box was cancelled.
    if (!typed)
        return;
    const TCashInput amount = ParseCashInput(*typed);
    if (amount.Kind == TCashInput::Invalid) {
        ShowMessageDlg(amount.Error, TMsgButton::mbOK);
        return;
    }
    // Only a parsed amount reaches the engine; other kinds that are not Invalid do nothing.
    if (amount.Kind == TCashInput::Amount)
        FCore.Engine().PayCash(amount.Grosze * 100, In);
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
    // The menu opens just below the button.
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

// The cloud is asked, and the setup program downloaded, by the update check
// on its own thread; the window shows the busy bar and a way to cancel.
void TfMain::DownloadUpdate(bool Beta)
{
    // A second request while one is running is ignored.
    if (FUpdate->Running())
        return;
    // In system-package mode only a check is made; otherwise, after the user agrees to a restart,
    // the setup program is downloaded into the data folder's download directory.
    if (UpdateMode() == TUpdateMode::umSystemPackage) {
        FUpdate->Check(Beta);
    } else {
        if (ShowMessageDlg(QStringLiteral("Po pobraniu aktualizacji program zostanie zamknięty po czym uruchomiony "
                                          "ponownie. Kontynuować?"),
                           TMsgButton::mbYes | TMsgButton::mbNo) != mrYes)
            return;
        FUpdate->Download(Beta, DataDir() + QStringLiteral("download/") + UpdateFileName(APP));
    }
    btnUpdate->setEnabled(false);
    // A 0 to 0 range shows a busy bar until UpdateProgress learns the total.
    pbDownload->setRange(0, 0);
    pbDownload->setVisible(true);
    btnUpdateCancel->setVisible(true);
}

void TfMain::btnUpdateCancelClick()
{
    if (!FUpdate->Running())
        return;
    FUpdate->Cancel();
    AddLog(QStringLiteral("Aktualizacja przerwana"));
}

void TfMain::UpdateOffered(const IStringListPtr &Info)
{
    // Without an address to download there is nothing to do, and nothing to say.
    if (UpdateMode() == TUpdateMode::umSystemPackage)
        ShowMessageDlg(PackageUpdateMessage(Info), TMsgButton::mbOK);
}

void TfMain::UpdateProgress(qint64 Received, qint64 Total)
{
    // With an unknown total the busy bar stays; otherwise 300 of 1200 bytes shows 25.
    if (Total <= 0)
        return;
    pbDownload->setRange(0, 100);
    pbDownload->setValue(int(Received * 100 / Total));
}

void TfMain::UpdateDownloaded(const QString &Setup)
{
    // The program closes only if the setup program was started.
    if (ExecuteFile(Setup, QStringLiteral("\\SILENT"), QString(), true, false))
        Terminate();
}

void TfMain::UpdateFinished()
{
    // Undoes what DownloadUpdate changed in the window.
    pbDownload->setVisible(false);
    btnUpdateCancel->setVisible(false);
    btnUpdate->setEnabled(true);
}

} // namespace velmora
