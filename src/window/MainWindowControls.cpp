// The window's controls: their captions, layout and the handlers they call.
#include "window/MainWindow.h"

#include "engine/Autostart.h"
#include "window/HistoryModel.h"
#include "engine/UpdateCheck.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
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
#include <QTimer>
#include <QVBoxLayout>

#include "QuillmarkVersion.h"

namespace velmora {

namespace {

// Joined at compile time from the version macro; it is the window's title.
const QString kBuiltInCaption = QStringLiteral("Quillmark v" QM_VERSION);

// A copy of the widget's own font with only the point size changed, so family and style follow the
// widget.
QFont SizedFont(const QWidget *w, int points)
{
    QFont f = w->font();
    f.setPointSize(points);
    return f;
}

// Controls carry their design names, so that anyone can find them.
template <typename T>
T *Named(T *Object, const char *Name)
{
    // Returns the same pointer, so creating, naming and storing a control stay one expression.
    Object->setObjectName(QString::fromLatin1(Name));
    return Object;
}

} // namespace

// Builds every control of the window, the update check and their connections; the layout is a
// 210-pixel left column (logo, busy bars, update buttons) beside a right panel of pages, status
// line and last document.
void TfMain::CreateControls()
{
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(kBuiltInCaption);
    // The window cannot be resized; the layouts below share out exactly 750 by 395 pixels.
    setFixedSize(750, 395);

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 6, 6);

    // Created first: its position among its siblings is the "tab" setting,
    // 0 unless the settings move it.
    auto *right = new QWidget(this);
    tbTabSet = Named(new QTabWidget(right), "tbTabSet");
    edStatus = Named(new QLineEdit(right), "edStatus");
    edStatus->setReadOnly(true);
    edStatus->setFont(SizedFont(edStatus, 14));
    // The status line is only shown: no caret, and tabbing passes over it.
    edStatus->setFocusPolicy(Qt::NoFocus);
    // The last document under the printer's state: "Paragon 1001: nr 57, 12:04".
    lbLastDocument = Named(new QLabel(right), "lbLastDocument");
    // Document texts are shown as they are, never read as rich text.
    lbLastDocument->setTextFormat(Qt::PlainText);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 6, 0, 0);
    rightLayout->setSpacing(2);
    rightLayout->addWidget(tbTabSet, 1);
    rightLayout->addWidget(edStatus);
    rightLayout->addWidget(lbLastDocument);
    // Over the pages, in no layout (and outside the tab control's container,
    // whose order is a setting): shown after a printed document, gone by itself.
    lbNotice = Named(new QLabel(this), "lbNotice");
    lbNotice->setTextFormat(Qt::PlainText);
    // The notice label has no layout, so its place and size are set wherever it is shown.
    lbNotice->setFont(SizedFont(lbNotice, 12));
    lbNotice->setStyleSheet(QStringLiteral("QLabel { background: #DFF2DF; color: #1B5E20; border: 1px solid #4CAF50;"
                                           " border-radius: 4px; padding: 6px 12px; }"));
    lbNotice->setVisible(false);
    NoticeTimer = Named(new QTimer(this), "NoticeTimer");
    // Each start of the timer hides the notice once, when it runs out.
    NoticeTimer->setSingleShot(true);
    connect(NoticeTimer, &QTimer::timeout, lbNotice, &QWidget::hide);

    auto *left = new QWidget(this);
    left->setFixedWidth(210);
    imgLogo = Named(new QLabel(left), "imgLogo");
    imgLogo->setAlignment(Qt::AlignCenter);
    imgLogo->setPixmap(QPixmap(QStringLiteral(":/quillmark/logo.png")));
    btnUpdate = Named(new QPushButton(QStringLiteral("Aktualizuj"), left), "btnUpdate");
    // The menu is a child of the button and goes with it.
    mnUpdate = Named(new QMenu(btnUpdate), "mnUpdate");
    mnOfficial = Named(mnUpdate->addAction(QStringLiteral("Wersja oficjana")), "mnOfficial");
    mnBeta = Named(mnUpdate->addAction(QStringLiteral("Wersja beta")), "mnBeta");
    // Hidden until an update is under way; it shows a 0 to 100 scale when shown as progress.
    pbDownload = Named(new QProgressBar(left), "pbDownload");
    pbDownload->setRange(0, 100);
    pbDownload->setTextVisible(false);
    pbDownload->setVisible(false);
    btnUpdateCancel = Named(new QPushButton(QStringLiteral("Anuluj aktualizację"), left), "btnUpdateCancel");
    btnUpdateCancel->setVisible(false);
    aniWorking = Named(new QProgressBar(left), "aniWorking");
    aniWorking->setRange(0, 0);   // busy indicator
    aniWorking->setTextVisible(false);
    aniWorking->setFixedHeight(10);
    aniWorking->setVisible(false);
    auto *leftLayout = new QVBoxLayout(left);
    // The logo takes the spare height; the bars and buttons stack beneath it in this order.
    leftLayout->addWidget(imgLogo, 1);
    leftLayout->addWidget(aniWorking);
    leftLayout->addWidget(pbDownload);
    leftLayout->addWidget(btnUpdateCancel);
    leftLayout->addWidget(btnUpdate);

    root->addWidget(left);
    // The right panel gets the stretch, so it takes all the width the fixed left column leaves.
    root->addWidget(right, 1);
    // The tab control's container is the right panel; keep it first there.
    tbTabSet->lower();

    // Page "Start"
    auto *start = new QWidget;
    lbKey = Named(new QLabel(QStringLiteral("Klucz autoryzacyjny:"), start), "lbKey");
    lbKey->setAlignment(Qt::AlignCenter);
    edAuthKey = Named(new QLineEdit(start), "edAuthKey");
    edAuthKey->setAlignment(Qt::AlignCenter);
    edAuthKey->setFont(SizedFont(edAuthKey, 14));
    btnTest = Named(new QPushButton(QStringLiteral("SPRAWDŹ POŁĄCZENIE Z CHMURĄ"), start), "btnTest");
    btnTest->setMinimumHeight(40);
    auto *startLayout = new QVBoxLayout(start);
    startLayout->setContentsMargins(30, 10, 30, 10);
    startLayout->addStretch();
    startLayout->addWidget(lbKey);
    startLayout->addWidget(edAuthKey);
    startLayout->addSpacing(16);
    startLayout->addWidget(btnTest);
    // The key rows land between the test button and the last stretch, so both stretches keep the
    // whole group centred in height.
    CreateApiControls(start, startLayout);
    startLayout->addStretch();

    // Page "Drukarka"
    auto *printer = new QWidget;
    gbParametryDrukarki =
        Named(new QGroupBox(QStringLiteral(" Parametry drukarki fiskalnej  "), printer), "gbParametryDrukarki");
    cbProtocol = Named(new QComboBox(gbParametryDrukarki), "cbProtocol");
    // The protocol is only chosen from the list, never typed.
    cbProtocol->setEditable(false);
    tsCom = Named(new QTabWidget(gbParametryDrukarki), "tsCom");
    auto *comPage = new QWidget;
    lbPort = Named(new QLabel(QStringLiteral("Port lub <IP>:<PORT> :"), comPage), "lbPort");
    lbPort->setTextFormat(Qt::PlainText);
    cbPort = Named(new QComboBox(comPage), "cbPort");
    cbPort->setEditable(true);
    // The port box takes a typed port name or address, but typing adds no item and the list offers
    // no completion.
    cbPort->setInsertPolicy(QComboBox::NoInsert);
    cbPort->setCompleter(nullptr);
    auto *comLayout = new QVBoxLayout(comPage);
    comLayout->setContentsMargins(6, 4, 6, 4);
    comLayout->addWidget(lbPort);
    comLayout->addWidget(cbPort);
    tsCom->addTab(comPage, QStringLiteral("COM / USB"));
    btnDetectPrinter = Named(new QPushButton(QStringLiteral("Wykryj drukarkę"), gbParametryDrukarki), "btnDetectPrinter");
    btnTester = Named(new QPushButton(QStringLiteral("Przetestuj ustawienia"), gbParametryDrukarki), "btnTester");
    btnPrnParag1gr = Named(new QPushButton(QStringLiteral("Drukuj paragon 1gr."), gbParametryDrukarki), "btnPrnParag1gr");
    btnPrnParag1gr->setEnabled(false);
    auto *gbLayout = new QVBoxLayout(gbParametryDrukarki);
    gbLayout->addWidget(cbProtocol);
    gbLayout->addWidget(tsCom);
    gbLayout->addWidget(btnDetectPrinter);
    gbLayout->addWidget(btnTester);
    gbLayout->addWidget(btnPrnParag1gr);
    gbLayout->addStretch();

    gbInne = Named(new QGroupBox(QStringLiteral("  Inne parametry  "), printer), "gbInne");
    chkAutoDisconnect = Named(new QCheckBox(QStringLiteral("Rozłączaj drukarkę po wydruku"), gbInne), "chkAutoDisconnect");
    // Disconnecting after each print is on until the settings say otherwise.
    chkAutoDisconnect->setChecked(true);
    chkBarCode = Named(new QCheckBox(QStringLiteral("Drukuj kod kreskowy na paragonie"), gbInne), "chkBarCode");
    chkAutostart = Named(new QCheckBox(QStringLiteral("Autostart po uruchomieniu systemu."), gbInne), "chkAutostart");
    chkPrintSymbol =
        Named(new QCheckBox(QStringLiteral("Drukuj symbol przed nazwą produktu"), gbInne), "chkPrintSymbol");
    lbLineWidth = Named(new QLabel(QStringLiteral("Ilość znaków w linii"), gbInne), "lbLineWidth");
    spLineWidth = Named(new QSpinBox(gbInne), "spLineWidth");
    spLineWidth->setRange(0, 999);
    // 30 matches fRowSize's starting value, so control and field agree before the settings load.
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
    btnDailyReport = Named(new QPushButton(QStringLiteral("Raport dobowy"), functions), "btnDailyReport");
    btnOpenDrawer = Named(new QPushButton(QStringLiteral("Otwórz szufladę"), functions), "btnOpenDrawer");
    btnCashState = Named(new QPushButton(QStringLiteral("Stan kasy"), functions), "btnCashState");
    btnPayIn = Named(new QPushButton(QStringLiteral("Wpłata gotówki"), functions), "btnPayIn");
    btnPayOut = Named(new QPushButton(QStringLiteral("Wypłata gotówki"), functions), "btnPayOut");
    btnPeriodicalReport = Named(new QPushButton(QStringLiteral("Raport okresowy"), functions), "btnPeriodicalReport");
    // Still placed in the grid: as index 5 it takes row 2, column 1.
    btnPeriodicalReport->setVisible(false);
    auto *functionsLayout = new QGridLayout(functions);
    int i = 0;
    for (QPushButton *b : {btnDailyReport, btnOpenDrawer, btnCashState, btnPayIn, btnPayOut, btnPeriodicalReport}) {
        b->setMinimumHeight(40);
        // Two buttons a row: indexes 0 and 1 go to row 0, 2 and 3 to row 1, 4 and 5 to row 2.
        functionsLayout->addWidget(b, i / 2, i % 2);
        ++i;
    }
    // The empty fourth row takes the spare height, so the button rows stay at the top.
    functionsLayout->setRowStretch(3, 1);

    // Page "Logi"
    auto *history = new QWidget;
    // This page is the history of printed documents, added as "Wydruki".
    CreateHistoryPage(history);

    // Page "Logi"
    auto *logs = new QWidget;
    mLog = Named(new QPlainTextEdit(logs), "mLog");
    mLog->setReadOnly(true);
    // A right-click emits customContextMenuRequested, which ConnectControls turns into the log
    // menu.
    mLog->setContextMenuPolicy(Qt::CustomContextMenu);
    mnLog = Named(new QMenu(mLog), "mnLog");
    mnOpenLogDir = Named(mnLog->addAction(QStringLiteral("Otwórz folder logów")), "mnOpenLogDir");
    auto *logsLayout = new QVBoxLayout(logs);
    logsLayout->setContentsMargins(2, 2, 2, 2);
    logsLayout->addWidget(mLog);

    tbTabSet->addTab(start, QStringLiteral("Start"));
    tbTabSet->addTab(printer, QStringLiteral("Drukarka"));
    tbTabSet->addTab(functions, QStringLiteral("Funkcje dodatkowe"));
    tbTabSet->addTab(history, QStringLiteral("Wydruki"));
    tbTabSet->addTab(logs, QStringLiteral("Logi"));
    // Tabs are 0 "Start" to 4 "Logi"; index 1 opens the window on the printer page.
    tbTabSet->setCurrentIndex(1);

    // Made before ConnectControls, which connects to its signals.
    FUpdate = new TUpdateCheck(this);
    ConnectControls();
}

// Page "Wydruki": the documents printed, newest first, those that need
// attention marked; a filter, and a row copied with Ctrl+C or the menu.
void TfMain::CreateHistoryPage(QWidget *Page)
{
    edHistoryFilter = Named(new QLineEdit(Page), "edHistoryFilter");
    edHistoryFilter->setPlaceholderText(QStringLiteral("Szukaj: numer dokumentu lub tekst"));
    edHistoryFilter->setClearButtonEnabled(true);
    chkHistoryAttention = Named(new QCheckBox(QStringLiteral("Tylko wymagające uwagi"), Page), "chkHistoryAttention");
    tvHistory = Named(new QTableView(Page), "tvHistory");
    // The view shows the filter, not the history model itself; the filter is a child of the
    // window.
    FHistoryFilter = new THistoryFilter(this);
    tvHistory->setModel(FHistoryFilter);
    tvHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvHistory->setWordWrap(false);
    tvHistory->verticalHeader()->setVisible(false);
    // One text line per row, with 6 pixels to spare.
    tvHistory->verticalHeader()->setDefaultSectionSize(tvHistory->fontMetrics().height() + 6);
    tvHistory->horizontalHeader()->setStretchLastSection(true);
    tvHistory->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tvHistory->horizontalHeader()->setHighlightSections(false);
    tvHistory->setContextMenuPolicy(Qt::CustomContextMenu);
    mnHistory = Named(new QMenu(tvHistory), "mnHistory");
    // The action belongs to the table and sits both on it, so its Ctrl+C works there, and in the
    // menu.
    mnCopyRow = Named(new QAction(QStringLiteral("Kopiuj wiersz"), tvHistory), "mnCopyRow");
    mnCopyRow->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies a row only while the focus is in the table, so copying in the filter field is
    // left alone.
    mnCopyRow->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tvHistory->addAction(mnCopyRow);
    mnHistory->addAction(mnCopyRow);
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(edHistoryFilter, 1);
    filterRow->addWidget(chkHistoryAttention);
    auto *layout = new QVBoxLayout(Page);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(filterRow);
    layout->addWidget(tvHistory, 1);
}

void TfMain::ConnectControls()
{
    // The engine works with what the controls show; every change reaches it
    // before the handler of the same change runs.
    connect(edAuthKey, &QLineEdit::textChanged, this, &TfMain::PushSettings);
    connect(cbPort, &QComboBox::currentTextChanged, this, &TfMain::PushSettings);
    // Typing changes only the current text; picking an item whose text is unchanged changes only
    // the index, so both signals reach the engine.
    connect(cbPort, &QComboBox::currentIndexChanged, this, &TfMain::PushSettings);
    connect(cbProtocol, &QComboBox::currentIndexChanged, this, &TfMain::PushSettings);
    for (QCheckBox *c : {chkAutoDisconnect, chkBarCode, chkAutostart, chkPrintSymbol})
        connect(c, &QCheckBox::toggled, this, &TfMain::PushSettings);
    connect(spLineWidth, &QSpinBox::valueChanged, this, [this](int Value) {
        // The width is stored before the push, so the settings pushed carry the new value.
        fRowSize = Value;
        PushSettings();
    });

    // Handlers; every error that gets this far is shown, never fatal.
    const auto on = [this](auto *sender, auto signal, void (TfMain::*handler)()) {
        connect(sender, signal, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    on(btnTest, &QPushButton::clicked, &TfMain::btnTestClick);
    on(btnTester, &QPushButton::clicked, &TfMain::btnTesterClick);
    on(btnDetectPrinter, &QPushButton::clicked, &TfMain::btnDetectPrinterClick);
    on(btnPrnParag1gr, &QPushButton::clicked, &TfMain::btnPrnParag1grClick);
    on(btnDailyReport, &QPushButton::clicked, &TfMain::btnDailyReportClick);
    on(btnOpenDrawer, &QPushButton::clicked, &TfMain::btnOpenDrawerClick);
    on(btnCashState, &QPushButton::clicked, &TfMain::btnCashStateClick);
    on(btnPayIn, &QPushButton::clicked, &TfMain::btnPayInClick);
    on(btnPayOut, &QPushButton::clicked, &TfMain::btnPayOutClick);
    // Only a change the user makes; the window's own selections block it.
    on(cbProtocol, &QComboBox::currentIndexChanged, &TfMain::cbProtocolChange);
    for (QCheckBox *c : {chkAutoDisconnect, chkBarCode, chkAutostart, chkPrintSymbol})
        on(c, &QCheckBox::clicked, &TfMain::chkChange);
    // Connected after the width lambda above, so chkChange already sees the new fRowSize.
    on(spLineWidth, &QSpinBox::valueChanged, &TfMain::chkChange);
    on(btnUpdate, &QPushButton::clicked, &TfMain::btnUpdateClick);
    on(mnOfficial, &QAction::triggered, &TfMain::mnOfficialClick);
    on(mnBeta, &QAction::triggered, &TfMain::mnBetaClick);
    on(mnOpenLogDir, &QAction::triggered, &TfMain::mnOpenLogDirClick);
    on(btnUpdateCancel, &QPushButton::clicked, &TfMain::btnUpdateCancelClick);
    on(mnCopyRow, &QAction::triggered, &TfMain::mnCopyRowClick);
    // The filter text and the attention-only switch go straight to the filter, with no Guarded
    // around them.
    connect(edHistoryFilter, &QLineEdit::textChanged, FHistoryFilter, &THistoryFilter::SetText);
    connect(chkHistoryAttention, &QCheckBox::toggled, FHistoryFilter, &THistoryFilter::SetAttentionOnly);
    connect(tvHistory, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { mnHistory->popup(tvHistory->viewport()->mapToGlobal(at)); });

    // The update check reports here; its errors reach the general error display.
    connect(FUpdate, &TUpdateCheck::Offered, this, &TfMain::UpdateOffered);
    connect(FUpdate, &TUpdateCheck::Downloaded, this, &TfMain::UpdateDownloaded);
    connect(FUpdate, &TUpdateCheck::Progress, this, &TfMain::UpdateProgress);
    // A failed update check is shown as a dialog with OK only.
    connect(FUpdate, &TUpdateCheck::Failed, this, [this](const QString &Text) { ShowMessageDlg(Text, TMsgButton::mbOK); });
    connect(FUpdate, &TUpdateCheck::Finished, this, &TfMain::UpdateFinished);
    connect(chkAutostart, &QCheckBox::clicked, this,
            [this](bool On) { Guarded([On] { SetAutostart(On, QCoreApplication::applicationFilePath()); }); });
    connect(mLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { mnLog->popup(mLog->viewport()->mapToGlobal(at)); });
    // The window's eventFilter sees the events of both boxes before they do.
    cbProtocol->installEventFilter(this);
    cbPort->installEventFilter(this);
}

} // namespace velmora
