// The window's controls: their captions, layout and the handlers they call.
#include "app/MainWindow.h"

#include "app/Autostart.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "QuillmarkVersion.h"

namespace velmora {

namespace {

// The caption is joined with QM_VERSION when compiling, so the window title always shows the
// version the program was built as.
const QString kBuiltInCaption = QStringLiteral("Quillmark v" QM_VERSION);

// Copies the widget's current font and changes only its point size, so family and weight stay as
// the platform gives them.
QFont SizedFont(const QWidget *w, int points)
{
    QFont f = w->font();
    f.setPointSize(points);
    return f;
}

} // namespace

// The order inside matters: every control gets its start value (checked box, width 30, current
// tab) before any signal is connected, so building the window neither pushes settings to the
// engine nor runs a handler.
void TfMain::CreateControls()
{
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(kBuiltInCaption);
    // The window cannot be resized; the layouts below only share out these 750 by 395 pixels.
    setFixedSize(750, 395);

    auto *root = new QHBoxLayout(this);
    // No margin on the left and top, 6 pixels on the right and bottom, so the logo panel sits
    // against the window's edge.
    root->setContentsMargins(0, 0, 6, 6);

    // Created first: its position among its siblings is the "tab" setting,
    // 0 unless the settings move it.
    auto *right = new QWidget(this);
    tbTabSet = new QTabWidget(right);
    edStatus = new QLineEdit(right);
    edStatus->setReadOnly(true);
    // The status line uses a 14-point font; it is read-only and filled by SetStatus.
    edStatus->setFont(SizedFont(edStatus, 14));
    // With no focus the status line is skipped by Tab and a click does not take focus away from
    // the control being edited.
    edStatus->setFocusPolicy(Qt::NoFocus);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 6, 0, 0);
    rightLayout->addWidget(tbTabSet, 1);
    rightLayout->addWidget(edStatus);

    auto *left = new QWidget(this);
    // The left panel keeps 210 pixels; the right panel gets stretch 1 below and takes whatever
    // width is left.
    left->setFixedWidth(210);
    imgLogo = new QLabel(left);
    imgLogo->setAlignment(Qt::AlignCenter);
    imgLogo->setPixmap(QPixmap(QStringLiteral(":/quillmark/logo.png")));
    btnUpdate = new QPushButton(QStringLiteral("Aktualizuj"), left);
    // The menu is a child of the button, so it is destroyed with it; it is not attached with
    // setMenu, so the button alone does not pop it up.
    mnUpdate = new QMenu(btnUpdate);
    mnOfficial = mnUpdate->addAction(QStringLiteral("Wersja oficjana"));
    mnBeta = mnUpdate->addAction(QStringLiteral("Wersja beta"));
    pbDownload = new QProgressBar(left);
    pbDownload->setRange(0, 100);
    // The download bar counts in percent from 0 to 100 and stays hidden until a download shows it.
    pbDownload->setVisible(false);
    aniWorking = new QProgressBar(left);
    // A range of 0 to 0 makes Qt draw an endless busy animation instead of a value.
    aniWorking->setRange(0, 0);   // busy indicator
    aniWorking->setTextVisible(false);
    aniWorking->setFixedHeight(10);
    aniWorking->setVisible(false);
    auto *leftLayout = new QVBoxLayout(left);
    // The logo takes all spare height; the busy bar, the download bar and the update button stack
    // below it.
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
    // The pages are made without a parent; addTab further down puts them into tbTabSet.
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
    // The API token controls go between the test button and the last stretch, so the two stretches
    // keep the whole group centred vertically.
    CreateApiControls(start, startLayout);
    startLayout->addStretch();

    // Page "Drukarka"
    auto *printer = new QWidget;
    gbParametryDrukarki = new QGroupBox(QStringLiteral(" Parametry drukarki fiskalnej  "), printer);
    cbProtocol = new QComboBox(gbParametryDrukarki);
    cbProtocol->setEditable(false);
    tsCom = new QTabWidget(gbParametryDrukarki);
    auto *comPage = new QWidget;
    // Plain text, because "<IP>:<PORT>" could otherwise be taken for rich-text tags and vanish
    // from the label.
    lbPort = new QLabel(QStringLiteral("Port lub <IP>:<PORT> :"), comPage);
    lbPort->setTextFormat(Qt::PlainText);
    cbPort = new QComboBox(comPage);
    // The box is editable so that a network address can be typed. NoInsert keeps typed text out of
    // the item list, and with no completer the text is not filled in from the port names.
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
    // Disabled from the start; only other code enables it.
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
    // Checked before the connections below exist, so this default does not count as a change.
    chkAutoDisconnect->setChecked(true);
    chkBarCode = new QCheckBox(QStringLiteral("Drukuj kod kreskowy na paragonie"), gbInne);
    chkAutostart = new QCheckBox(QStringLiteral("Autostart po uruchomieniu systemu."), gbInne);
    chkPrintSymbol = new QCheckBox(QStringLiteral("Drukuj symbol przed nazwą produktu"), gbInne);
    lbLineWidth = new QLabel(QStringLiteral("Ilość znaków w linii"), gbInne);
    spLineWidth = new QSpinBox(gbInne);
    // The default of 30 matches fRowSize's start value, and setting it before the connections
    // keeps the two equal without running the lambda.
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
    // Hidden, yet it still takes its grid cell at row 2, column 1.
    btnPeriodicalReport->setVisible(false);
    auto *functionsLayout = new QGridLayout(functions);
    int i = 0;
    // Two buttons per row: i / 2 is the row and i % 2 the column, so 0 goes to (0,0), 3 to (1,1)
    // and 5 to (2,1).
    for (QPushButton *b : {btnDailyReport, btnOpenDrawer, btnCashState, btnPayIn, btnPayOut, btnPeriodicalReport}) {
        b->setMinimumHeight(40);
        functionsLayout->addWidget(b, i / 2, i % 2);
        ++i;
    }
    // Row 3 holds no button; its stretch pushes the three button rows to the top of the page.
    functionsLayout->setRowStretch(3, 1);

    // Page "Logi"
    auto *logs = new QWidget;
    mLog = new QPlainTextEdit(logs);
    mLog->setReadOnly(true);
    // The default context menu is replaced; the customContextMenuRequested connection further down
    // opens mnLog instead.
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
    // The window opens on index 1, the "Drukarka" page.
    tbTabSet->setCurrentIndex(1);

    // The engine works with what the controls show; every change reaches it
    // before the handler of the same change runs.
    connect(edAuthKey, &QLineEdit::textChanged, this, &TfMain::PushSettings);
    // Typing changes only the text, while picking an item changes the index and the text, so both
    // signals are connected and a typed address also reaches the engine.
    connect(cbPort, &QComboBox::currentTextChanged, this, &TfMain::PushSettings);
    connect(cbPort, &QComboBox::currentIndexChanged, this, &TfMain::PushSettings);
    connect(cbProtocol, &QComboBox::currentIndexChanged, this, &TfMain::PushSettings);
    for (QCheckBox *c : {chkAutoDisconnect, chkBarCode, chkAutostart, chkPrintSymbol})
        connect(c, &QCheckBox::toggled, this, &TfMain::PushSettings);
    // fRowSize is updated before PushSettings runs, so the settings sent to the engine already
    // carry the new line width.
    connect(spLineWidth, &QSpinBox::valueChanged, this, [this](int Value) {
        fRowSize = Value;
        PushSettings();
    });

    // Handlers; every error that gets this far is shown, never fatal.
    const auto on = [this](auto *sender, auto signal, void (TfMain::*handler)()) {
        // The handler's member pointer is captured, and any signal arguments are dropped because
        // the lambda takes none; Guarded shows any error in a message box.
        connect(sender, signal, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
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
    // chkChange listens to clicked, which only a user's click sends, while PushSettings above
    // listens to toggled, which setChecked also sends.
    for (QCheckBox *c : {chkAutoDisconnect, chkBarCode, chkAutostart, chkPrintSymbol})
        on(c, &QCheckBox::clicked, &TfMain::chkChange);
    // Qt calls slots in the order they were connected, so the width lambda above has already set
    // fRowSize and pushed the settings when chkChange runs.
    on(spLineWidth, &QSpinBox::valueChanged, &TfMain::chkChange);
    // textEdited comes only from typing, unlike the textChanged connection to PushSettings, which
    // setText also fires.
    on(edAuthKey, &QLineEdit::textEdited, &TfMain::edAuthKeyChange);
    on(btnUpdate, &QPushButton::clicked, &TfMain::btnUpdateClick);
    on(mnOfficial, &QAction::triggered, &TfMain::mnOfficialClick);
    on(mnBeta, &QAction::triggered, &TfMain::mnBetaClick);
    on(mnOpenLogDir, &QAction::triggered, &TfMain::mnOpenLogDirClick);
    // Connected after chkChange, so on a click the settings are handled first and then the
    // autostart entry is written for this executable's path.
    connect(chkAutostart, &QCheckBox::clicked, this,
            [this](bool On) { Guarded([On] { SetAutostart(On, QCoreApplication::applicationFilePath()); }); });
    // For a scroll area the position arrives in viewport coordinates, so the viewport maps it to
    // the screen.
    connect(mLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { mnLog->popup(mLog->viewport()->mapToGlobal(at)); });
    // Events for both combo boxes first pass through TfMain::eventFilter.
    cbProtocol->installEventFilter(this);
    cbPort->installEventFilter(this);
}

} // namespace velmora
