/*
 * TfMessage is a fixed-size dialog that shows one text, shrinking its font until the text fits,
 * with either OK alone, which closes by itself when its timer runs out, or Yes and No, which wait;
 * its result is the code kept in its tag. TMessageQueue shows notices one at a time without
 * blocking, drops a text that is already shown or waiting, and runs questions modally through
 * exec, holding back every notice while any question is open. InputQuery builds a text box with OK
 * and cancel and returns the typed text, or none on cancel.
 */
#include "window/MessageDialog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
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

// A word wraps only at a break; a long path, number or code without one gets
// invisible breaks, so it wraps instead of running out of the window.
QString Breakable(const QString &Text)
{
    // After 20 characters without a space, a zero-width space goes before the 21st and the count
    // restarts at 1; a 45-character path gets breaks before characters 21 and 41.
    constexpr int kRun = 20;
    QString out;
    // Room for one added break per 20 characters.
    out.reserve(Text.size() + Text.size() / kRun);
    int run = 0;
    for (const QChar c : Text) {
        if (c.isSpace()) {
            run = 0;
        } else if (++run > kRun && !c.isLowSurrogate()) {
            out += QChar(0x200B);   // zero-width space
            run = 1;
        }
        out += c;
    }
    return out;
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
    // Both widgets are shown, one over the other: the disabled field is only the frame behind, and
    // the scroll area with the label is raised above it.
    stack->setStackingMode(QStackedLayout::StackAll);
    edMessage = new QLineEdit(area);
    edMessage->setReadOnly(true);
    edMessage->setEnabled(false);
    edMessage->setFont(SizedFont(edMessage, kMessagePointSize));
    edMessage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    saMessage = new QScrollArea(area);
    saMessage->setFrameShape(QFrame::NoFrame);
    saMessage->setWidgetResizable(true);
    saMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    saMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    saMessage->setAutoFillBackground(false);
    saMessage->viewport()->setAutoFillBackground(false);   // the frame behind shows through
    lbMessage = new QLabel;
    lbMessage->setFont(SizedFont(lbMessage, kMessagePointSize));
    lbMessage->setAlignment(Qt::AlignCenter);
    lbMessage->setWordWrap(true);
    lbMessage->setTextFormat(Qt::PlainText);
    saMessage->setWidget(lbMessage);
    stack->addWidget(edMessage);
    stack->addWidget(saMessage);
    saMessage->raise();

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
    // Started here, so each dialog closes itself this long after it is made unless SetButtons
    // stops the timer for a question.
    CloseTimer->setInterval(kMessageCloseMs);
    CloseTimer->setSingleShot(true);
    connect(CloseTimer, &QTimer::timeout, this, [this] { CloseTimerTimer(); });
    CloseTimer->start();

    connect(btnYes, &QPushButton::clicked, this, [this] { btnYesClick(); });
    connect(btnNo, &QPushButton::clicked, this, [this] { btnNoClick(); });
}

QString TfMessage::Text() const
{
    return FText;
}

void TfMessage::SetText(const QString &Value)
{
    FText = Value;
    lbMessage->setText(Breakable(Value));
    FitText();
}

// The room above the buttons, less a scroll bar's width so that a text that
// needs one still fits its lines.
QSize TfMessage::TextArea() const
{
    const QMargins m = layout()->contentsMargins();
    // A scroll bar's width is left out, so the text is measured as if a bar were already there.
    const int width = this->width() - m.left() - m.right() - saMessage->verticalScrollBar()->sizeHint().width();
    const int height = this->height() - m.top() - m.bottom() - layout()->spacing() - ltButtons->height();
    // At least 1 each, so FitText always measures against a positive area.
    return {qMax(width, 1), qMax(height, 1)};
}

// The design's font when the text fits; else the largest smaller one that
// fits; else the smallest, scrolling.
void TfMessage::FitText()
{
    const QSize room = TextArea();
    const QString shown = lbMessage->text();
    int points = kMessagePointSize;
    // Steps down by 2 points; the minimum size is never measured: it is taken when no larger size
    // fits, and the scroll area then scrolls.
    for (; points > kMessageMinPointSize; points -= 2) {
        const QFontMetrics fm(SizedFont(lbMessage, points));
        // The height is left practically unbounded, so the rectangle returned is the text's full
        // wrapped height.
        const QRect needed = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                             Qt::TextWordWrap | Qt::AlignHCenter, shown);
        if (needed.height() <= room.height() && needed.width() <= room.width())
            break;
    }
    lbMessage->setFont(SizedFont(lbMessage, points));
}

void TfMessage::SetButtons(TMsgButtons Buttons)
{
    FButtons = Buttons;
    // Without Yes the dialog keeps OK alone and its timer; with Yes it gets two 305-pixel buttons,
    // a stretch between them and no timer.
    if (!Buttons.testFlag(TMsgButton::mbYes))
        return;
    btnNo->setVisible(true);
    btnNo->setFixedWidth(305);
    btnYes->setFixedWidth(305);
    btnYes->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    btnYes->setText(QStringLiteral("Tak"));
    auto *buttons = static_cast<QHBoxLayout *>(ltButtons->layout());
    buttons->insertStretch(1);
    CloseTimer->stop();   // a question waits for its answer
}

void TfMessage::btnYesClick()
{
    // Only a question turns OK into a yes; a dialog with OK alone closes with the tag as it
    // stands.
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
    // A dialog closed by its timer returns mrNone, which no button gives.
    FTag = mrNone;
    done(FTag);
}

// ---------------------------------------------------------------- one after another

TMessageQueue::TMessageQueue(QWidget *Owner) : QObject(Owner), FOwner(Owner) {}

void TMessageQueue::Inform(const QString &Text, const QString &Caption)
{
    // A text already shown or waiting is dropped, so a repeated notice does not stack up dialogs.
    if (FCurrent && FCurrent->Text() == Text)
        return;
    for (const auto &w : FWaiting)
        if (w.first == Text)
            return;
    FWaiting.append({Text, Caption});
    ShowNext();
}

int TMessageQueue::Ask(const QString &Text, TMsgButtons Buttons, const QString &Caption)
{
    ++FAsking;
    // exec runs its own event loop, and the owner may be destroyed meanwhile; the guarded pointer
    // then becomes null and the answer is mrNone.
    QPointer<TfMessage> dialog = new TfMessage(FOwner);
    dialog->SetText(Text);
    dialog->SetButtons(Buttons);
    dialog->setWindowTitle(Caption);
    dialog->exec();
    int result = mrNone;
    if (dialog) {   // gone only when its owner went while it was open
        result = dialog->Tag();
        dialog->deleteLater();
    }
    --FAsking;
    // Notices held back while the question was open start again.
    ShowNext();
    return result;
}

QStringList TMessageQueue::Waiting() const
{
    QStringList out;
    for (const auto &w : FWaiting)
        out << w.first;
    return out;
}

void TMessageQueue::ShowNext()
{
    // One notice at a time, and none while any question is open.
    if (FCurrent || FAsking > 0 || FWaiting.isEmpty())
        return;
    const auto [text, caption] = FWaiting.takeFirst();
    auto *dialog = new TfMessage(FOwner);
    dialog->SetText(text);
    dialog->SetButtons(TMsgButton::mbOK);
    dialog->setWindowTitle(caption);
    FCurrent = dialog;
    // The finished dialog is deleted later and the next notice is shown from a zero timer, after
    // the click that closed it has been handled.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->deleteLater();
        if (FCurrent == dialog)
            FCurrent = nullptr;
        // After the closing click has been handled, not inside it.
        QTimer::singleShot(0, this, [this] { ShowNext(); });
    });
    dialog->show();
}

// ---------------------------------------------------------------- input box

QInputDialog *CreateInputDialog(QWidget *Owner, const QString &Title, const QString &Prompt, const QString &Preset)
{
    auto *dialog = new QInputDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->setWindowTitle(Title);
    dialog->setLabelText(Prompt);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextValue(Preset);
    dialog->setOkButtonText(QStringLiteral("OK"));
    dialog->setCancelButtonText(QStringLiteral("Anuluj"));
    // The title bar also holds the icon and the close button: leave room for
    // them beside the whole title. The box takes its size from its contents,
    // so the room is given to the edit field.
    const QFontMetrics fm(dialog->font());
    // A title 200 pixels wide gives max(360, 300 + 160) = 460 pixels; the edit field gets that
    // width less the layout's margins.
    const int width = qMax(360, fm.horizontalAdvance(Title) * 3 / 2 + 160);
    const QMargins m = dialog->layout() ? dialog->layout()->contentsMargins() : QMargins();
    if (auto *edit = dialog->findChild<QLineEdit *>())
        edit->setMinimumWidth(width - m.left() - m.right());
    return dialog;
}

std::optional<QString> InputQuery(QWidget *Owner, const QString &Title, const QString &Prompt, const QString &Preset)
{
    QPointer<QInputDialog> dialog = CreateInputDialog(Owner, Title, Prompt, Preset);
    const bool ok = dialog->exec() == QDialog::Accepted;
    // A box destroyed during exec, along with its owner, counts as a cancel.
    if (!dialog)
        return std::nullopt;
    const QString text = dialog->textValue();
    dialog->deleteLater();
    return ok ? std::optional<QString>(text) : std::nullopt;
}

} // namespace velmora
