#pragma once
// TfMain: Quillmark's one window (UI thread). It is given the core (Core.h:
// the engine, the IPC server, the local API, settings and the running log,
// made in main()) and owns only what a window shows: the application info,
// the history view and the update check (UpdateCheck.h; its own thread). The
// window only shows: log lines, dialogs, the status line, the history of
// printed documents and the busy bars come from the core's signals, and it
// decides which of the engine's events become dialogs; its buttons hand
// their commands to the engine, which runs them in turn. Its controls carry the design's names
// as object names (btnPayIn, edStatus, …) for whoever looks at the window.

#include "engine/AppInfo.h"
#include "engine/Core.h"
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

class TTerminationWatch;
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

class TfMain : public QWidget {
public:
    // Core must outlive the window; whoever made it starts it once the
    // window exists (so that the start-up's notices reach it).
    explicit TfMain(TCore &Core, TMainHooks Hooks = {}, QWidget *Parent = nullptr);
    ~TfMain() override;

    TMainHooks Hooks;

    // ---- state, for whoever watches the window ----
    const TAPPINFO &App() const { return APP; }
    TCore &Core() { return FCore; }
    TPrintJob &Job() { return FCore.Engine(); }
    bool PrintIPC() const { return FCore.Engine().PrintIPC(); }
    int StartCount() const { return FCore.Engine().StartCount(); }
    bool Polling() const { return FCore.Engine().Polling(); }
    bool Working() const;
    bool UpdateRunning() const;
    QString SessionValue(const QString &Name) const { return FCore.Engine().SessionValue(Name); }
    bool IpcListening() const { return FCore.IpcListening(); }
    // The port the local print API listens on; 0 when it does not.
    quint16 ApiPort() const { return FCore.ApiPort(); }
    QString AppDir() const { return FCore.AppDir(); }
    // Where settings.ini, printed.jsonl and log/ go (see DataFolder.h).
    QString DataDir() const { return FCore.DataDir(); }
    bool PrinterConfigured() const;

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
    void ConnectCore();
    // An event of the engine: a dialog for the window's and the cloud's, none for the API's.
    void EngineEvent(const TEngineEvent &Event);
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
    // The local print API's key (MainWindowApi.cpp).
    void CreateApiControls(QWidget *Page, QVBoxLayout *Layout);
    void ShowApi();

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
    TCore &FCore;
    TAPPINFO APP;
    QStringList FCOM;
    TStringListRecord FProtocol;
    TUpdateCheck *FUpdate = nullptr;      // child of the window
    THistoryModel *FHistory = nullptr;    // child of the window
    THistoryFilter *FHistoryFilter = nullptr;
    int fRowSize = 30;                  // the printer's line width (the facade's default until set)
    bool fLoading = false;              // no saving while the settings are applied
    bool fClosing = false;              // close without asking (system shutdown, update)
    TTerminationWatch *FTermination = nullptr;
    TMessageQueue *FMessages = nullptr; // child of the window
};

} // namespace velmora
