#pragma once
// TfMain: Quillmark's one window (UI thread). It owns, for the whole run, the
// settings, the application info, the IPC server that qmhub talks to and the
// print-job engine (PrintJob.h), which owns the printer facade and talks to
// the cloud on its own thread. The window only shows: log lines, dialogs, the
// status line and the busy bar come from the engine's signals; its buttons
// hand their commands to the engine, which runs them in turn.

#include "app/AppInfo.h"
#include "app/MessageDialog.h"
#include "app/PrintJob.h"
#include "support/StringList.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QGroupBox;
class QVBoxLayout;

namespace velmora {

class TApiBridge;
class TApiServer;
class TIpcServer;
class TTerminationWatch;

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
    QString IpcServerName;                     // empty: kIpcServerName
    std::function<QStringList()> DeviceSource; // none: the system's serial ports
    TMainHooks Hooks;
};

class TfMain : public QWidget {
public:
    explicit TfMain(const TMainOptions &Options = {}, QWidget *Parent = nullptr);
    ~TfMain() override;

    TMainHooks Hooks;

    // ---- controls ----
    QLabel *imgLogo = nullptr;
    QTabWidget *tbTabSet = nullptr;
    QLabel *lbKey = nullptr;
    QLineEdit *edAuthKey = nullptr;
    QPushButton *btnTest = nullptr;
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
    QPushButton *btnPeriodicalReport = nullptr;
    QPlainTextEdit *mLog = nullptr;
    QMenu *mnLog = nullptr;
    QAction *mnOpenLogDir = nullptr;
    QLineEdit *edStatus = nullptr;
    QProgressBar *aniWorking = nullptr;
    QPushButton *btnUpdate = nullptr;
    QMenu *mnUpdate = nullptr;
    QAction *mnOfficial = nullptr;
    QAction *mnBeta = nullptr;
    QProgressBar *pbDownload = nullptr;
    // The local print API's key (MainWindowApi.cpp).
    QLabel *lbApiToken = nullptr;
    QLineEdit *edApiToken = nullptr;
    QPushButton *btnCopyApiToken = nullptr;

    // ---- event handlers ----
    // The job's own steps, handed to the engine (which runs them by itself
    // when a request arrives and while it polls).
    void StartTimerTimer();
    void ReceiptReadyTimerTimer();
    void btnTestClick();
    void btnTesterClick();
    void btnDetectPrinterClick();
    void btnPrnParag1grClick();
    void btnDailyReportClick();
    void btnPeriodicalReportClick();
    void btnOpenDrawerClick();
    void btnCashStateClick();
    void btnPayInClick();
    void btnPayOutClick();
    void cbPortEnter();
    void cbProtocolEnter();
    void cbProtocolChange();
    void chkChange();
    void edAuthKeyChange();
    void btnUpdateClick();
    void mnOfficialClick();
    void mnBetaClick();
    void mnOpenLogDirClick();

    // ---- state, for whoever watches the window ----
    const TAPPINFO &App() const { return APP; }
    TPrintJob &Job() { return *FJob; }
    bool PrintIPC() const { return FJob->PrintIPC(); }
    int StartCount() const { return FJob->StartCount(); }
    bool Polling() const { return FJob->Polling(); }
    bool Working() const;
    QString SessionValue(const QString &Name) const { return FJob->SessionValue(Name); }
    bool IpcListening() const;
    // The port the local print API listens on; 0 when it does not.
    quint16 ApiPort() const;
    QString AppDir() const;
    // Where settings.ini, printed.jsonl and log/ go (see DataFolder.h).
    QString DataDir() const;

    // The IPC request handler; called on the IPC thread.
    void IPCExecuteRequest(const QString &Id, const QString &Command);
    // The settings the engine works with, as the controls show them now.
    TJobSettings JobSettings() const;
    // Runs Action, showing any error it raises in a message box.
    bool Guarded(const std::function<void()> &Action);

    // ---- operations ----
    void AddLog(const QString &Text);
    void WriteErrorLog(const QString &Text, const QString &DocumentID = {});
    int ShowMessageDlg(const QString &Text, TMsgButtons Buttons);
    void LoadSettings();
    void SaveSettings();
    void LoadAppInfo();
    void SetStatus(const QString &Text);
    void SetPolling(bool On);
    void SetWorking(bool On);
    bool PrinterConfigured() const;
    void FillProtocols();
    void FillPorts();
    void DownloadUpdate(bool Beta);

protected:
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void CreateControls();
    void FormCreate();
    void FormDestroy();
    void Terminate();
    int SelectedPort() const;
    int TabPosition() const;
    void SetTabPosition(int Position);
    void InsertLogLine(const QString &Line);
    std::optional<QString> InputBox(const QString &Title, const QString &Prompt, const QString &Preset);
    void PayCash(const QString &Title, bool In);
    void ConnectJob();
    void PushSettings();
    void SelectDetected(int Protocol, const QString &Port, const QString &Version);
    void CreateApiControls(QWidget *Page, QVBoxLayout *Layout);
    void StartApi();
    void StopApi();

    TMainOptions FOptions;
    TAPPINFO APP;
    IStringListPtr FSettings;
    QStringList FCOM;
    TStringListRecord FProtocol;
    std::unique_ptr<TPrintJob> FJob;
    std::unique_ptr<TIpcServer> FIPCServer;
    std::unique_ptr<TApiBridge> FApiBridge;   // after FJob: goes before it
    std::unique_ptr<TApiServer> FApi;
    QByteArray FApiToken;
    int fRowSize = 30;                  // the printer's line width (the facade's default until set)
    bool fLoading = false;              // no saving while the settings are applied
    bool fClosing = false;              // close without asking (system shutdown, update)
    TTerminationWatch *FTermination = nullptr;
    QString FDataDir;                   // chosen at start; empty before
    TMessageQueue *FMessages = nullptr; // child of the window
};

} // namespace velmora
