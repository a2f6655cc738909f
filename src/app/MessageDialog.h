#pragma once
// The one dialog Quillmark talks to the user through: information (OK, does
// not block, closes itself after 15 s) or a question (Tak / Nie, blocks,
// never closes by itself). The answer is kept in Tag: 6 yes, 7 no, 0 else.

#include <QDialog>
#include <QFlags>

class QLabel;
class QLineEdit;
class QPushButton;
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
    QLineEdit *edMessage = nullptr;
    QWidget *ltButtons = nullptr;
    QPushButton *btnYes = nullptr;
    QPushButton *btnNo = nullptr;
    QTimer *CloseTimer = nullptr;

private:
    TMsgButtons FButtons = TMsgButton::mbOK;
    int FTag = mrNone;
};

} // namespace velmora
