// The message dialog with texts of any length, the queue that shows the
// window's dialogs one after another, and the input box. Offscreen, real
// widgets.
#include "window/MessageDialog.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace velmora;

// Lets googletest print a QString in a failed expectation as its quoted UTF-8 text instead of raw
// bytes.
static void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {


// Counts the visible TfMessage widgets that findChildren finds under Owner, searching recursively;
// each bool adds 0 or 1, so the queue test can check that only one dialog is on screen.
int VisibleMessages(const QWidget &Owner)
{
    int n = 0;
    for (const TfMessage *m : Owner.findChildren<TfMessage *>())
        n += m->isVisible();
    return n;
}

TEST(MessageDialog, EveryTextIsReadableWhole)
{
    const QString sentence = QString::fromUtf8("Drukarka zgłosiła błąd podczas zamykania paragonu. ");
    // Each case says whether the label's font must shrink below kMessagePointSize and whether the
    // text needs vertical scrolling: "Gotowe" keeps full size and fits, forty sentences or thirty
    // lines shrink and scroll, and the repeated path is one long run that must still not scroll
    // sideways.
    const struct {
        const char *What;
        QString Text;
        bool SmallerFont;
        bool Scrolls;
    } cases[] = {
        {"short", "Gotowe", false, false},
        {"a few lines", sentence.repeated(3), true, false},
        {"a long printer error", sentence.repeated(40), true, true},
        {"one long word", QString("C:\\Program Files\\Quillmark\\").repeated(12), true, false},
        {"many lines", QString("linia\n").repeated(30), true, true},
    };
    QWidget owner;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        TfMessage m(&owner);
        m.SetText(c.Text);
        m.SetButtons(TMsgButton::mbOK);
        m.show();
        // Lets the show, layout and resize events run before anything is measured.
        QCoreApplication::processEvents();
        EXPECT_EQ(m.Text(), c.Text);   // as given, whatever the label needs to wrap it
        // The dialog keeps one size whatever the text; only the font and the scrolling adapt.
        EXPECT_EQ(m.size(), QSize(640, 206));
        EXPECT_EQ(m.lbMessage->font().pointSize() < kMessagePointSize, c.SmallerFont);
        EXPECT_GE(m.lbMessage->font().pointSize(), kMessageMinPointSize);
        // Nothing runs out sideways; every line is on the label, reachable by scrolling.
        EXPECT_LE(m.lbMessage->width(), m.saMessage->viewport()->width());
        // With the label no wider than the viewport, a horizontal range of 0 means no text runs
        // past the right edge.
        EXPECT_EQ(m.saMessage->horizontalScrollBar()->maximum(), 0);
        // The label is at least as tall as its wrapped text needs at its width, so no line is
        // clipped and the scroll area reaches all of it.
        EXPECT_GE(m.lbMessage->height(), m.lbMessage->heightForWidth(m.lbMessage->width()));
        EXPECT_EQ(m.saMessage->verticalScrollBar()->maximum() > 0, c.Scrolls);
        EXPECT_TRUE(m.saMessage->isVisible());
        EXPECT_TRUE(m.btnYes->isVisible());
    }
}

TEST(MessageQueue, InformationDialogsComeOneAfterAnother)
{
    QWidget owner;
    TMessageQueue queue(&owner);
    queue.Inform("Pierwszy", "Quillmark 1 v1");
    queue.Inform("Drugi", "Quillmark 1 v1");
    queue.Inform("Pierwszy", "Quillmark 1 v1");   // on screen already
    queue.Inform("Drugi", "Quillmark 1 v1");      // waiting already
    ASSERT_TRUE(queue.Current());
    EXPECT_EQ(queue.Current()->Text(), "Pierwszy");
    EXPECT_EQ(queue.Current()->windowTitle(), "Quillmark 1 v1");
    EXPECT_EQ(queue.Waiting(), QStringList{"Drugi"});
    EXPECT_EQ(VisibleMessages(owner), 1);

    // Clicking OK closes the first dialog, but the next one appears later, so the test polls with
    // WaitUntil instead of checking at once.
    queue.Current()->btnYes->click();
    ASSERT_TRUE(WaitUntil([&] { return queue.Current() && queue.Current()->Text() == "Drugi"; }));
    EXPECT_EQ(VisibleMessages(owner), 1);
    EXPECT_TRUE(queue.Current()->CloseTimer->isActive());   // its 15 s start now
    EXPECT_TRUE(queue.Waiting().isEmpty());

    // A question shows at once; what is told meanwhile waits for the answer.
    TfMessage *second = queue.Current();
    int shownDuringQuestion = -1;
    // Ask does not return until answered, so this zero-delay timer runs while the question is
    // open: it tells a third message, counts visible dialogs and answers Yes.
    QTimer::singleShot(0, &owner, [&] {
        queue.Inform("Trzeci", "Quillmark 1 v1");
        shownDuringQuestion = VisibleMessages(owner);
        for (TfMessage *m : owner.findChildren<TfMessage *>())
            if (m->isVisible() && m->Text() == QString::fromUtf8("Zamknąć program?"))
                m->btnYes->click();
    });
    EXPECT_EQ(queue.Ask(QString::fromUtf8("Zamknąć program?"), TMsgButton::mbYes | TMsgButton::mbNo, "Q"), mrYes);
    EXPECT_EQ(shownDuringQuestion, 2);   // the question over the dialog it interrupted
    EXPECT_EQ(queue.Current(), second);
    EXPECT_EQ(queue.Waiting(), QStringList{"Trzeci"});

    // Restarting the close timer with a 1 ms interval makes the second dialog behave as if its
    // time had run out, which lets "Trzeci" come next.
    second->CloseTimer->setInterval(1);   // what it does after 15 s
    second->CloseTimer->start();
    ASSERT_TRUE(WaitUntil([&] { return queue.Current() && queue.Current()->Text() == "Trzeci"; }));
    queue.Current()->close();
    ASSERT_TRUE(WaitUntil([&] { return !queue.Current() && VisibleMessages(owner) == 0; }));
}

TEST(InputBox, TitleFitsAndButtonsArePolish)
{
    QWidget owner;
    const QString title = QString::fromUtf8("Wypłata gotówki");
    {
        // The box lives only in this block, so the findChild in the cases below can find only the
        // dialog that InputQuery creates.
        std::unique_ptr<QInputDialog> box(CreateInputDialog(&owner, title, "Kwota", "0.00"));
        EXPECT_EQ(box->windowTitle(), title);
        EXPECT_EQ(box->labelText(), "Kwota");
        EXPECT_EQ(box->textValue(), "0.00");
        box->show();
        QCoreApplication::processEvents();
        QStringList buttons;
        for (const QPushButton *b : box->findChildren<QPushButton *>())
            buttons << b->text();
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Anuluj", "OK"}));
        EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(title) + 150);
    }
    const struct {
        bool Accept;
        std::optional<QString> Result;
    } cases[] = {{true, QString("12,50")}, {false, std::nullopt}};
    for (const auto &c : cases) {
        // Runs inside InputQuery's wait for an answer: it types "12,50" and then accepts or
        // rejects, which decides between the text and nullopt.
        QTimer::singleShot(0, &owner, [&] {
            auto *box = owner.findChild<QInputDialog *>();
            ASSERT_TRUE(box);
            box->findChild<QLineEdit *>()->setText("12,50");
            c.Accept ? box->accept() : box->reject();
        });
        EXPECT_EQ(InputQuery(&owner, title, "Kwota", "0.00"), c.Result);
        // Destroys any dialog this round queued for deletion, so the next round's findChild cannot
        // pick it up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
