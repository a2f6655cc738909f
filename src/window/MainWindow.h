#pragma once
// TfMain: Quillmark's one window (UI thread). It owns, for the whole run, the
// application info, the IPC server that qmhub talks to, the print-job engine
// (PrintJob.h; it owns the printer facade and talks to the cloud on its own
// thread), the update check (UpdateCheck.h; its own thread), the settings
// file (SettingsFile.h) and the running log (Log.h). The window only shows:
// log lines, dialogs, the status line, the history of printed documents and
// the busy bars come from their signals; its buttons hand their commands to
// the engine, which runs them in turn. Its controls carry the design's names
// as object names (btnPayIn, edStatus, …) for whoever looks at the window.

#include "engine/AppInfo.h"
#include "window/MessageDialog.h"
#include "engine/PrintJob.h"
#include "support/StringList.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTimer;
class QVBoxLayout;

namespace velmora {

class TApiBridge;
class TApiServer;
class TIpcServer;
class TTerminationWatch;
class TSettingsFile;
class TRunningLog;
class TUpdateCheck;
class THistoryModel;
class THistoryFilter;

// Replaceable outside actions, so that tests can answer the window.
struct TMainHooks {
    // Instead of showing a TfMessage: gets the text and buttons, returns the result code.
    std::function<int(const QString &Text, TMsgButtons Buttons)> Dialog;
    // Instead of the input box: the typed text, or none for cancel.
    std::function<std::optional<QString>(const QString &Title, const QString &Prompt, const QString &Preset)> Input;
    // Instead of asking the desktop to open a folder.
    std::function<void(const QString &Path)> OpenPath;
    // Instead of ending the application (after a started update).
    std::function<void()> Terminate;
};

// Where the window runs; the defaults are those of the real program.
struct TMainOptions {
    QString AppDir;                            // empty: the executable's folder
    std::optional<QStringList> Arguments;      // none: the process's own, without the program
    QString IpcServerName;                     // empty: UserIpcServerName()
    std::function<QStringList()> DeviceSource; // none: the system's serial ports
    TMainHooks Hooks;
};

class TfMain : public QWidget {
public:
    explicit TfMain(const TMainOptions &Options = {}, QWidget *Parent = nullptr);
    ~TfMain() override;

    TMainHooks Hooks;

    // ---- state, for whoever watches the window ----
    const TAPPINFO &App() const { return APP; }
    TPrintJob &Job() { return *FJob; }
    bool PrintIPC() const { return FJob->PrintIPC(); }
    int StartCount() const { return FJob->StartCount(); }
    bool Polling() const { return FJob->Polling(); }
    bool Working() const;
    bool UpdateRunning() const;
    QString SessionValue(const QString &Name) const { return FJob->SessionValue(Name); }
    bool IpcListening() const;
    // The port the local print API listens on; 0 when it does not.
    quint16 ApiPort() const;
    QString AppDir() const;
    // Where settings.ini, printed.jsonl and log/ go (see DataFolder.h).
    QString DataDir() const;
    bool PrinterConfigured() const;

    // The IPC request handler; called on the IPC thread.
    void IPCExecuteRequest(const QString &Id, const QString &Command);
    // A line for the running log, from any thread.
    void AddLog(const QString &Text);
    int ShowMessageDlg(const QString &Text, TMsgButtons Buttons);

protected:
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    // ---- creation and the end ----
    void CreateControls();
    void CreateHistoryPage(QWidget *Page);
    void ConnectControls();
    void FormCreate();
    void FormDestroy();
    void ConnectJob();
    void Terminate();

    // ---- event handlers ----
    void btnTestClick();
    void btnTesterClick();
    void btnDetectPrinterClick();
    void btnPrnParag1grClick();
    void btnDailyReportClick();
    void btnOpenDrawerClick();
    void btnCashStateClick();
    void btnPayInClick();
    void btnPayOutClick();
    void cbPortEnter();
    void cbProtocolEnter();
    void cbProtocolChange();
    void chkChange();
    void btnUpdateClick();
    void mnOfficialClick();
    void mnBetaClick();
    void mnOpenLogDirClick();
    void btnUpdateCancelClick();
    void mnCopyRowClick();

    // ---- operations ----
    bool Guarded(const std::function<void()> &Action);
    void LoadSettings();
    void SaveSettings();
    void LoadAppInfo();
    void SetStatus(const QString &Text);
    void SetPolling(bool On);
    void SetWorking(bool On);
    void FillProtocols();
    void FillPorts();
    void DownloadUpdate(bool Beta);
    void UpdateOffered(const IStringListPtr &Info);
    void UpdateDownloaded(const QString &Setup);
    void UpdateProgress(qint64 Received, qint64 Total);
    void UpdateFinished();
    void DocumentFinished(const TDocumentOutcome &Outcome);
    void ShowNotice(const QString &Text);
    void InsertLogLine(const QString &Line);
    // The settings the engine works with, as the controls show them now.
    TJobSettings JobSettings() const;
    void PushSettings();
    int SelectedPort() const;
    int TabPosition() const;
    void SetTabPosition(int Position);
    std::optional<QString> InputBox(const QString &Title, const QString &Prompt, const QString &Preset);
    void PayCash(const QString &Title, bool In);
    void SelectDetected(int Protocol, const QString &Port, const QString &Version);
    // The local print API (MainWindowApi.cpp).
    void CreateApiControls(QWidget *Page, QVBoxLayout *Layout);
    void StartApi();
    void StopApi();

    // ---- controls ----
    QLabel *imgLogo = nullptr;
    QTabWidget *tbTabSet = nullptr;
    QLabel *lbKey = nullptr;
    QLineEdit *edAuthKey = nullptr;
    QPushButton *btnTest = nullptr;
    QLabel *lbApiToken = nullptr;
    QLineEdit *edApiToken = nullptr;
    QPushButton *btnCopyApiToken = nullptr;
    QGroupBox *gbParametryDrukarki = nullptr;
    QComboBox *cbProtocol = nullptr;
    QTabWidget *tsCom = nullptr;
    QLabel *lbPort = nullptr;
    QComboBox *cbPort = nullptr;
    QPushButton *btnDetectPrinter = nullptr;
    QPushButton *btnTester = nullptr;
    QPushButton *btnPrnParag1gr = nullptr;
    QGroupBox *gbInne = nullptr;
    QCheckBox *chkAutoDisconnect = nullptr;
    QCheckBox *chkBarCode = nullptr;
    QCheckBox *chkAutostart = nullptr;
    QCheckBox *chkPrintSymbol = nullptr;
    QLabel *lbLineWidth = nullptr;
    QSpinBox *spLineWidth = nullptr;
    QPushButton *btnDailyReport = nullptr;
    QPushButton *btnOpenDrawer = nullptr;
    QPushButton *btnCashState = nullptr;
    QPushButton *btnPayIn = nullptr;
    QPushButton *btnPayOut = nullptr;
    QPushButton *btnPeriodicalReport = nullptr;   // hidden, as designed
    QLineEdit *edHistoryFilter = nullptr;
    QCheckBox *chkHistoryAttention = nullptr;
    QTableView *tvHistory = nullptr;
    QMenu *mnHistory = nullptr;
    QAction *mnCopyRow = nullptr;
    QPlainTextEdit *mLog = nullptr;
    QMenu *mnLog = nullptr;
    QAction *mnOpenLogDir = nullptr;
    QLineEdit *edStatus = nullptr;
    QLabel *lbLastDocument = nullptr;
    QLabel *lbNotice = nullptr;          // a notice over the pages that goes by itself
    QTimer *NoticeTimer = nullptr;
    QProgressBar *aniWorking = nullptr;
    QPushButton *btnUpdate = nullptr;
    QMenu *mnUpdate = nullptr;
    QAction *mnOfficial = nullptr;
    QAction *mnBeta = nullptr;
    QProgressBar *pbDownload = nullptr;  // the update's busy bar, then its progress
    QPushButton *btnUpdateCancel = nullptr;

    // ---- what the window owns ----
    TMainOptions FOptions;
    TAPPINFO APP;
    std::unique_ptr<TSettingsFile> FSettings;
    TRunningLog *FLog = nullptr;          // child of the window
    QStringList FCOM;
    TStringListRecord FProtocol;
    std::unique_ptr<TPrintJob> FJob;
    std::unique_ptr<TIpcServer> FIPCServer;
    std::unique_ptr<TApiBridge> FApiBridge;   // after FJob: goes before it
    std::unique_ptr<TApiServer> FApi;
    QByteArray FApiToken;
    TUpdateCheck *FUpdate = nullptr;      // child of the window
    THistoryModel *FHistory = nullptr;    // child of the window
    THistoryFilter *FHistoryFilter = nullptr;
    int fRowSize = 30;                  // the printer's line width (the facade's default until set)
    bool fLoading = false;              // no saving while the settings are applied
    bool fClosing = false;              // close without asking (system shutdown, update)
    TTerminationWatch *FTermination = nullptr;
    QString FDataDir;                   // chosen at start; empty before
    TMessageQueue *FMessages = nullptr; // child of the window
};

} // namespace velmora
