#pragma once
// TfMain: Quillmark's one window. It owns, for the whole run, the printer
// facade, the settings, the application info, the IPC server that qmhub
// talks to, and the two timers that drive a print job: a request arrives
// (start argument "\print" or IPC "/print"), the printer is made ready, the
// key is checked with the cloud, the cloud is polled once a second (at most
// ten times) for a sale document, the document is printed and the outcome
// goes back to the cloud.

#include "app/AppInfo.h"
#include "app/MessageDialog.h"
#include "app/ReceiptDocument.h"
#include "support/StringList.h"

#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdint>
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
class QSocketNotifier;
class QSpinBox;
class QTabWidget;
class QGroupBox;
class QTimer;

namespace velmora {

class TIpcServer;
class TvlFiscalizer;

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
    QTimer *ReceiptReadyTimer = nullptr;
    QTimer *StartTimer = nullptr;

    // ---- event handlers ----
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
    TvlFiscalizer &Fiscalizer() { return *FSL; }
    bool PrintIPC() const { return fPrintIPC; }
    int StartCount() const { return fStartCount; }
    bool Polling() const;
    bool Working() const;
    QString SessionValue(const QString &Name) const { return FSession->Values(Name); }
    bool IpcListening() const;
    QString AppDir() const;
    // Where settings.ini, printed.jsonl and log/ go (see DataFolder.h).
    QString DataDir() const;

    // The IPC request handler; called on the IPC thread.
    void IPCExecuteRequest(const QString &Id, const QString &Command);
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
    QString ClientID() const;
    void StartPrintJob();
    void VerifyAuthKey();
    int CheckAuthCode();
    bool CheckReceiptReady(QString &XML);
    void PrintAndReport(const QString &XML);
    TReceiptResult PrintReceiptXML(const QString &XML);
    bool PrinterConfigured() const;
    void FillProtocols();
    void FillPorts();
    bool ConnectPrinter();
    void DisconnectPrinter();
    bool EnsurePrinter();
    bool TestPrinter();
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
    void WatchTermination();

    TMainOptions FOptions;
    TAPPINFO APP;
    IStringListPtr FSettings;
    IStringListPtr FSession;
    QStringList FCOM;
    TStringListRecord FProtocol;
    TvlFiscalizer *FSL = nullptr;       // owned through the window's children
    std::atomic<bool> fPrintIPC{false};
    std::atomic<int16_t> fStartCount{0};
    std::unique_ptr<TIpcServer> FIPCServer;
    bool fLoading = false;              // no saving while the settings are applied
    bool fClosing = false;              // close without asking (system shutdown, update)
    QSocketNotifier *FTermNotifier = nullptr;
    QString FDataDir;                   // chosen at start; empty before
    TMessageQueue *FMessages = nullptr; // child of the window
};

} // namespace velmora
