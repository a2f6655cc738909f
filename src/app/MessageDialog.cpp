/*
 * Builds Quillmark's message box: a large centred label drawn over a disabled line edit, a row
 * with an OK button and a hidden "Nie" button, and a one-shot close timer started as soon as the
 * dialog is built. SetButtons with mbYes turns it into a Tak/Nie question and stops the timer.
 * Each way out stores its result in FTag and ends the dialog with done(FTag), so exec() and Tag()
 * give the same code.
 */
#include "app/MessageDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

QFont SizedFont(const QWidget *w, int points)
{
    QFont f = w->font();
    f.setPointSize(points);
    return f;
}

} // namespace

TfMessage::TfMessage(QWidget *Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("fMessage"));
    setWindowTitle(QStringLiteral("Informacja"));
    setFixedSize(640, 206);

    auto *area = new QWidget(this);
    auto *stack = new QStackedLayout(area);
    // StackAll shows every widget of the stack at once, so the label is drawn over the line edit,
    // which serves as a framed background; raise() keeps the label on top.
    stack->setStackingMode(QStackedLayout::StackAll);
    edMessage = new QLineEdit(area);
    edMessage->setReadOnly(true);
    // Disabled, so the background field takes no clicks and no focus.
    edMessage->setEnabled(false);
    edMessage->setFont(SizedFont(edMessage, 20));
    edMessage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lbMessage = new QLabel(area);
    lbMessage->setFont(SizedFont(lbMessage, 20));
    lbMessage->setAlignment(Qt::AlignCenter);
    lbMessage->setWordWrap(true);
    lbMessage->setTextFormat(Qt::PlainText);
    stack->addWidget(edMessage);
    stack->addWidget(lbMessage);
    lbMessage->raise();

    ltButtons = new QWidget(this);
    ltButtons->setFixedHeight(60);
    auto *buttons = new QHBoxLayout(ltButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    btnYes = new QPushButton(QStringLiteral("OK"), ltButtons);
    btnYes->setFont(SizedFont(btnYes, 20));
    btnYes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    btnNo = new QPushButton(QStringLiteral("Nie"), ltButtons);
    btnNo->setFont(SizedFont(btnNo, 20));
    btnNo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    btnNo->setVisible(false);
    buttons->addWidget(btnYes);
    buttons->addWidget(btnNo);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(area, 1);
    layout->addWidget(ltButtons);

    CloseTimer = new QTimer(this);
    // The 15 s countdown starts in the constructor, not when the dialog is shown.
    CloseTimer->setInterval(kMessageCloseMs);
    CloseTimer->setSingleShot(true);
    connect(CloseTimer, &QTimer::timeout, this, [this] { CloseTimerTimer(); });
    CloseTimer->start();

    connect(btnYes, &QPushButton::clicked, this, [this] { btnYesClick(); });
    connect(btnNo, &QPushButton::clicked, this, [this] { btnNoClick(); });
}

QString TfMessage::Text() const
{
    return lbMessage->text();
}

void TfMessage::SetText(const QString &Value)
{
    lbMessage->setText(Value);
}

void TfMessage::SetButtons(TMsgButtons Buttons)
{
    FButtons = Buttons;
    // Only mbYes changes anything; mbOK or mbNo alone leave the OK box with its timer running.
    if (!Buttons.testFlag(TMsgButton::mbYes))
        return;
    btnNo->setVisible(true);
    // The buttons get equal widths of 305 pixels, and a stretch at index 1 between them pushes
    // "Tak" to the left edge and "Nie" to the right.
    btnNo->setFixedWidth(305);
    btnYes->setFixedWidth(305);
    btnYes->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    btnYes->setText(QStringLiteral("Tak"));
    // The cast relies on ltButtons still having the QHBoxLayout made in the constructor.
    auto *buttons = static_cast<QHBoxLayout *>(ltButtons->layout());
    buttons->insertStretch(1);
    CloseTimer->stop();   // a question waits for its answer
}

void TfMessage::btnYesClick()
{
    // In an OK box FTag stays mrNone, so pressing OK returns 0, the same as the timer; only a
    // question answers with mrYes (6).
    if (FButtons.testFlag(TMsgButton::mbYes))
        FTag = mrYes;
    done(FTag);
}

void TfMessage::btnNoClick()
{
    FTag = mrNo;
    done(FTag);
}

void TfMessage::CloseTimerTimer()
{
    // A timeout returns 0, which callers cannot tell apart from OK.
    FTag = mrNone;
    done(FTag);
}

} // namespace velmora
