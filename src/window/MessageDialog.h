#pragma once
// The one dialog Quillmark talks to the user through: information (OK, does
// not block, closes itself after 15 s) or a question (Tak / Nie, blocks,
// never closes by itself). The answer is kept in Tag: 6 yes, 7 no, 0 else.
// A long text wraps, shrinks down to a smaller font and, past that, scrolls;
// it is never cut off.
//
// TMessageQueue shows the window's dialogs one after another, and
// CreateInputDialog is the input box of the pay-in and pay-out commands.
// All of it lives on the UI thread.

#include <QDialog>
#include <QFlags>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>

class QInputDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QWidget;

namespace velmora {

enum class TMsgButton { mbYes = 1, mbNo = 2, mbOK = 4 };
Q_DECLARE_FLAGS(TMsgButtons, TMsgButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgButtons)

inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrNone = 0;
inline constexpr int kMessageCloseMs = 15000;
// The message's font: the design's size for texts that fit, down to the
// smallest before the text scrolls.
inline constexpr int kMessagePointSize = 20;
inline constexpr int kMessageMinPointSize = 12;

class TfMessage : public QDialog {
public:
    explicit TfMessage(QWidget *Owner);

    QString Text() const;
    void SetText(const QString &Value);
    void SetButtons(TMsgButtons Buttons);
    int Tag() const { return FTag; }

    void btnYesClick();
    void btnNoClick();
    void CloseTimerTimer();

    QLabel *lbMessage = nullptr;
    QScrollArea *saMessage = nullptr;   // around lbMessage: scrolls what does not fit
    QLineEdit *edMessage = nullptr;
    QWidget *ltButtons = nullptr;
    QPushButton *btnYes = nullptr;
    QPushButton *btnNo = nullptr;
    QTimer *CloseTimer = nullptr;

private:
    QSize TextArea() const;
    void FitText();

    QString FText;
    TMsgButtons FButtons = TMsgButton::mbOK;
    int FTag = mrNone;
};

// The window's dialogs, one at a time. An information dialog waits until the
// one before it is closed (its 15 s start when it shows); the same text
// waiting or on screen already is not queued twice. A question is what the
// user is asked now: it shows at once, on top, and the information dialogs
// still waiting come after it is answered.
class TMessageQueue : public QObject {
public:
    explicit TMessageQueue(QWidget *Owner);

    // Queues an information dialog; returns at once.
    void Inform(const QString &Text, const QString &Caption);
    // Shows a question and blocks until it is answered or closed: 6, 7 or 0.
    int Ask(const QString &Text, TMsgButtons Buttons, const QString &Caption);

    // The information dialog on screen, or none.
    TfMessage *Current() const { return FCurrent; }
    // Texts still waiting for their turn, in order.
    QStringList Waiting() const;

private:
    void ShowNext();

    QWidget *FOwner;
    QPointer<TfMessage> FCurrent;
    QList<std::pair<QString, QString>> FWaiting;   // text, caption
    int FAsking = 0;
};

// The input box: a title with room to be read in full, the prompt, the preset
// text selected, buttons "OK" and "Anuluj". Owned by Owner; the caller runs it.
QInputDialog *CreateInputDialog(QWidget *Owner, const QString &Title, const QString &Prompt,
                                const QString &Preset);
// Runs that box modally: the typed text, or none when cancelled.
std::optional<QString> InputQuery(QWidget *Owner, const QString &Title, const QString &Prompt,
                                  const QString &Preset);

} // namespace velmora
