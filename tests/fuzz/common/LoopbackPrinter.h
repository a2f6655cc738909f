// A protocol driver whose link is a script: every time the driver has
// written something (a command, a status poll), the printer's end answers
// with the next reply of the script — the fuzz input's replies, or what a
// live qmsim answers to the same bytes (recording seeds). The answer is
// waiting before the driver reads, so a run does not depend on timing; once
// the script has nothing more to say, a read is a time-out at once and the
// driver's own budget ends its waiting.
//
// Everything else, ReadUntil, WriteData, the reply checks and the policy of
// the driver base, is the driver's. The targets only call the drivers'
// public operations; this file alone knows how the link is set up.
// One thread: the caller of the fuzz target owns the printer and its link.
#pragma once

#include "FuzzSupport.h"
#include "fiscal/FiscalTypes.h"
#include "fiscal/PrinterLink.h"

#include <functional>
#include <memory>
#include <utility>

namespace fuzz {

// Between two replies of an input. Bytes no printer sends in a row; in the
// targets' dictionaries (tests/fuzz/*.dict) so that mutations keep them.
inline const QByteArray kReplySeparator = QByteArrayLiteral("\xFE\xED\xFA\xCE");

// The input's replies: the first answers the driver's first write, and so
// on; writes beyond them get no answer. An input without a separator is one
// reply.
inline QList<QByteArray> SplitReplies(const QByteArray &Input)
{
    QList<QByteArray> replies;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = Input.indexOf(kReplySeparator, from);
        if (at < 0) {
            replies.append(Input.mid(from));
            return replies;
        }
        replies.append(Input.mid(from, at - from));
        from = at + kReplySeparator.size();
    }
}

inline QByteArray JoinReplies(const QList<QByteArray> &Replies)
{
    return Replies.join(kReplySeparator);
}

// Answers one write of the driver: gets what the driver wrote, returns the
// printer's reply.
using TReplySource = std::function<QByteArray(const QByteArray &Written)>;

// The printer's end: answers each write at once into the link's input.
class TScriptLink final : public velmora::TPrinterLink {
public:
    explicit TScriptLink(TReplySource Source) : fSource(std::move(Source)) {}

    void Open() override {}
    void Close() override {}
    bool IsOpen() override { return true; }
    void Write(const QByteArray &Data) override { fInput += fSource(Data); }
    quint8 ReadByte() override
    {
        if (fInput.isEmpty())
            throw velmora::ELinkError(velmora::TLinkFault::Timeout, QStringLiteral("Read timed out."));
        const quint8 b = quint8(fInput.at(0));
        fInput.remove(0, 1);
        return b;
    }
    int InputCount() override { return int(fInput.size()); }
    QByteArray TakeInput() override { return std::exchange(fInput, {}); }
    bool WaitForInput(int) override { return !fInput.isEmpty(); }
    bool Network() const override { return true; }

private:
    TReplySource fSource;
    QByteArray fInput;
};

template <class Driver>
class TLoopbackPrinter : public Driver {
public:
    // Gives the driver a link whose printer answers each write with Source.
    bool Attach(TReplySource Source)
    {
        this->SetPort(QStringLiteral("127.0.0.1:9100"));
        this->SetWaitBudget({.Pause = 0});
        this->UseWaitPhase(velmora::wpCommand);
        this->AttachLink(std::make_unique<TScriptLink>(std::move(Source)));
        return true;
    }

    // Answers with the replies of a fuzz input, one per write.
    bool Attach(const QList<QByteArray> &Replies)
    {
        return Attach([Replies, next = qsizetype(0)](const QByteArray &) mutable {
            return next < Replies.size() ? Replies.at(next++) : QByteArray();
        });
    }
};

// Runs operation Op % Printer::Operations on a fresh Printer (a
// TLoopbackPrinter with Run(int) and Operations) whose printer answers with
// the replies of Input. A refused or garbled reply is an error with a
// message, as it should be. True when the operation ran to its end.
template <class Printer>
bool FeedReplies(int Op, const QByteArray &Input)
{
    Printer printer;
    if (!printer.Attach(SplitReplies(Input)))
        Fail("loopback link", QStringLiteral("no connection"));
    try {
        printer.Run(Op % Printer::Operations);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace fuzz
