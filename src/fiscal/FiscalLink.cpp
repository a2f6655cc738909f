// The printer link of the driver base: the link object chosen by Port,
// connect/disconnect, byte reads with a dead-link detector, writes with one
// automatic reconnection, and the one policy for what a command did.
#include "fiscal/FiscalPrinter.h"

#include "fiscal/PrinterLink.h"
#include "support/Text.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

namespace velmora {

namespace {

// Read time-outs in a row after which the link counts as dead.
constexpr int MaxReadTimeouts = 20;
// No reply of any printer is this long; a link that keeps sending bytes
// without ever completing one is not answering.
constexpr qint64 MaxReplyBytes = 1 << 20;
// A reply still arriving may take this many budgets; silence only one.
constexpr int ReplyInProgressBudgets = 4;
// A serial line counts as quiet after this long without a byte; a line
// that keeps talking is given up on after the longest drain.
constexpr int QuietLineMs = 250;
constexpr int LongestDrainMs = 3000;

QString ExceptionText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

bool Accepted(quint8 b, const QByteArray &Accept)
{
    return b >= 32 || b == 9 || b == 10 || b == 13 || Accept.contains(char(b));
}

} // namespace

void TvlFiscalPrinter::ParseNetworkPort(const QString &Text, QString &Host, quint16 &Port)
{
    const QStringList parts = Text.split(QLatin1Char(':'));
    Host = TrimText(parts.value(0));
    bool ok = false;
    const int value = TrimText(parts.value(1)).toInt(&ok);
    Port = (ok && value >= 0 && value <= 65535) ? quint16(value) : 0;
}

void TvlFiscalPrinter::UseWaitPhase(TWaitPhase Phase)
{
    fWaitPhase = Phase;
    switch (Phase) {
    case wpCommand: fWaitPolls = fWaitBudget.Polls; break;
    case wpConnect: fWaitPolls = fWaitBudget.ConnectPolls; break;
    case wpClose: fWaitPolls = fWaitBudget.ClosePolls; break;
    }
}

void TvlFiscalPrinter::OpenLink()
{
    CloseLink();
    fHost.clear();
    fTcpPort = 0;
    if (Network()) {
        ParseNetworkPort(fPort, fHost, fTcpPort);
        fLink = MakeTcpLink(fHost, fTcpPort, fReadTimeout, fConnectTimeout,
                            [this](const QString &Text) { DoLog(Text); });
    } else {
        fLink = MakeSerialLink(fPort);
    }
    fLink->Open();
}

void TvlFiscalPrinter::AttachLink(std::unique_ptr<TPrinterLink> Link)
{
    CloseLink();
    fLink = std::move(Link);
    fLinkLost = false;
}

void TvlFiscalPrinter::CloseLink()
{
    if (std::unique_ptr<TPrinterLink> link = std::move(fLink))
        link->Close();
}

bool TvlFiscalPrinter::IsConnected()
{
    try {
        return !fLinkLost && fLink && fLink->IsOpen();
    } catch (const std::exception &e) {
        DoLog(ExceptionText(e));
        return false;
    }
}

bool TvlFiscalPrinter::Connect()
{
    DoLog(QStringLiteral("Connecting..."));
    fConnecting = true;
    try {
        Disconnect();
    } catch (...) {
    }
    // A new link is not dead, whatever the old one did.
    fBreakWait = false;
    fReadTimeouts = 0;
    bool result = false;
    try {
        try {
            OpenLink();
        } catch (const std::exception &e) {
            DoLog(ExceptionText(e));
        }
        // Late answers of the last connection are still on their way on a
        // serial line: taken for the replies of this one they would put
        // every reply one behind.
        fStaleInput.clear();
        if (fLink && !Network() && fLink->IsOpen())
            DrainLine(std::exchange(fFirstQuietMs, 0));
        try {
            fVersion = TrimText(ReadVersion());
            if (!fVersion.isEmpty()) {
                if (!fOnline)
                    CancelReceipt();
                result = true;
            }
        } catch (...) {
            result = false;
            Disconnect();
            throw;
        }
        if (!result)
            Disconnect();
    } catch (const std::exception &e) {
        DebugLog(ExceptionText(e));
        result = false;
    } catch (...) {
        result = false;
    }
    fConnecting = false;
    fLinkLost = !result;
    DoLog(result ? QStringLiteral("Connected") : QStringLiteral("Can't connect"));
    return result;
}

void TvlFiscalPrinter::Disconnect()
{
    DoLog(QStringLiteral("Disconnecting..."));
    try {
        CloseLink();
    } catch (const std::exception &e) {
        DoLog(ExceptionText(e));
        DebugLog(ExceptionText(e));
    }
    DoLog(QStringLiteral("Disconnected"));
}

int TvlFiscalPrinter::InputCount()
{
    return fLink ? fLink->InputCount() : 0;
}

quint8 TvlFiscalPrinter::ReadByte()
{
    if (!fLink)
        throw ELinkError(TLinkFault::NotOpen,
                         Network() ? QStringLiteral("Not Connected.") : QStringLiteral("Port not open"));
    return fLink->ReadByte();
}

void TvlFiscalPrinter::ReadUntil(quint8 Terminator, int MaxCount, const QByteArray &Accept,
                                 QByteArray &Data)
{
    Data.clear();
    const bool tcp = Network();
    if (!tcp && InputCount() == 0)
        return;
    int passes = 0;
    for (;;) {
        bool got = false;
        quint8 b = 0;
        try {
            // A read of a TCP link blocks up to its time-out; never past the
            // reply's deadline.
            // It ends as a read time-out would, without the rest of the wait.
            if (tcp && fLink && !fReplyDeadline.isForever() && fLink->InputCount() == 0) {
                const qint64 rest = std::max<qint64>(0, fReplyDeadline.remainingTime());
                if (rest < fReadTimeout && !fLink->WaitForInput(int(rest)) && fLink->IsOpen())
                    throw ELinkError(TLinkFault::Timeout, QStringLiteral("Read timed out."));
            }
            b = ReadByte();
            got = true;
            if (tcp)
                fReadTimeouts = 0;
        } catch (const ELinkError &e) {
            if (passes > 0)
                DoLog(QStringLiteral("ReadAnsiChar: ") + e.Message());
            if (e.Fault() == TLinkFault::Timeout) {
                if (!tcp)
                    QThread::msleep(10);
                // Only a printer that is being looked for may be given up
                // on early; once connected, a long printout (the close of a
                // big receipt) keeps the whole budget of its command.
                if (++fReadTimeouts >= MaxReadTimeouts && fConnecting) {
                    passes = MaxCount;
                    fBreakWait = true;
                }
            } else {
                fBreakWait = true;
            }
        } catch (const std::exception &e) {
            if (passes > 0)
                DoLog(QStringLiteral("ReadAnsiChar: ") + ExceptionText(e));
            fBreakWait = true;
        }
        const bool accepted = got && Accepted(b, Accept);
        if (got && !accepted)
            WaitForInput(1);       // nothing came (serial 0) or a dropped byte
        ++passes;
        if (accepted)
            Data.append(char(b));
        if ((got && b == Terminator) || passes >= MaxCount)
            break;
        if (tcp && (!fLink || fLink->InputCount() == 0))
            break;
    }
}

QByteArray TvlFiscalPrinter::ReadUntil(quint8 Terminator, int MaxCount, const QByteArray &Accept)
{
    QByteArray data;
    ReadUntil(Terminator, MaxCount, Accept, data);
    return data;
}

void TvlFiscalPrinter::WriteLink(const QByteArray &Data)
{
    if (!fLink)
        throw ELinkError(TLinkFault::NotOpen,
                         Network() ? QStringLiteral("Not Connected.") : QStringLiteral("Port not open"));
    fLink->Write(Data);
}

// The reconnection, as a small state machine: a link that takes the write is
// open; one that fails is reconnected once for this write; when that fails
// too, the link is lost (IsConnected() false, the facade reports it) and the
// next write starts the same way again, so a printer switched back on is
// found by the first command after it returned.
void TvlFiscalPrinter::WriteData(const QByteArray &Data)
{
    QString failure;
    StartReplyWait();
    try {
        WriteLink(Data);
        fLinkLost = false;
        return;
    } catch (const std::exception &e) {
        if (fConnecting)
            return;
        failure = ExceptionText(e);
        DoLog(failure);
    }
    // A command that cannot go out must not pass for one the printer took:
    // the driver would read the silence (or the next status) as success.
    const TDocumentState state = fDocumentState;
    DoLog(QStringLiteral("Reconnecting"));
    if (!Connect()) {
        fLinkLost = true;
        if (state == dsClosing)
            throw EConfirmationLost(QStringLiteral("Brak połączenia z drukarką: ") + failure);
        throw EFiscalError(QStringLiteral("Brak połączenia z drukarką: ") + failure);
    }
    // The new connection cancelled what the printer had open; the rest of
    // the document would go into nothing. A close that may have gone out is
    // for the printer's counter to settle.
    if (state == dsClosing)
        throw EConfirmationLost(QStringLiteral("Połączenie z drukarką zostało przerwane w trakcie dokumentu: ")
                                + failure);
    if (state != dsNone)
        throw EFiscalError(QStringLiteral("Połączenie z drukarką zostało przerwane w trakcie dokumentu: ")
                           + failure);
    try {
        StartReplyWait();
        WriteLink(Data);
    } catch (const std::exception &e) {
        fLinkLost = true;
        throw EFiscalError(QStringLiteral("Brak połączenia z drukarką: ") + ExceptionText(e));
    }
}

void TvlFiscalPrinter::StartReplyWait()
{
    const int ms = WaitBudgetMs();
    fReplyDeadline = ms > 0 ? QDeadlineTimer(ms) : QDeadlineTimer(QDeadlineTimer::Forever);
    fReplyCap = ms > 0 ? QDeadlineTimer(qint64(ms) * ReplyInProgressBudgets) : QDeadlineTimer(QDeadlineTimer::Forever);
    fPassClock.start();
}

void TvlFiscalPrinter::ExtendReplyWait(qint64 Milliseconds)
{
    fReplyDeadline.setRemainingTime(
        std::min(std::max<qint64>(0, fReplyDeadline.remainingTime()) + Milliseconds,
                 std::max<qint64>(0, fReplyCap.remainingTime())));
}

void TvlFiscalPrinter::DrainLine(int FirstQuietMs)
{
    const int longestMs = LongestDrainMs + std::max(0, FirstQuietMs);
    QDeadlineTimer longest(longestMs);
    QDeadlineTimer quiet(std::max(QuietLineMs, FirstQuietMs));
    QByteArray stale;
    try {
        while (!quiet.hasExpired() && !longest.hasExpired() && fLink->IsOpen()) {
            const qint64 wait = std::min(quiet.remainingTime(), longest.remainingTime());
            if (fLink->WaitForInput(int(std::max<qint64>(0, wait)))) {
                stale += fLink->TakeInput();
                quiet.setRemainingTime(QuietLineMs);
            }
        }
    } catch (const std::exception &e) {
        DoLog(ExceptionText(e));
    }
    const qint64 took = longestMs - std::max<qint64>(0, longest.remainingTime());
    DoLog((quiet.hasExpired() ? QStringLiteral("Line quiet after %1 ms") : QStringLiteral("Line not quiet after %1 ms"))
              .arg(took));
    if (!stale.isEmpty())
        DoLog(QStringLiteral("Discarded: ") + QString::fromLatin1(stale.toPercentEncoding(" ")));
    fStaleInput = stale;
}

void TvlFiscalPrinter::DiscardInput()
{
    if (!fLink)
        return;
    const QByteArray stale = fLink->TakeInput();
    if (!stale.isEmpty())
        DoLog(QStringLiteral("Discarded: ") + QString::fromLatin1(stale.toPercentEncoding(" ")));
}

bool TvlFiscalPrinter::WaitForInput(int Milliseconds)
{
    if (Milliseconds < 0)
        Milliseconds = fWaitBudget.Pause;
    QDeadlineTimer deadline(Milliseconds);
    const bool ready = fLink && fLink->WaitForInput(Milliseconds);
    // A link that fails at once still costs the whole pause, as a sleep would.
    if (!ready) {
        const qint64 rest = deadline.remainingTime();
        if (rest > 0)
            QThread::msleep(static_cast<unsigned long>(rest));
    }
    return ready;
}

bool TvlFiscalPrinter::WaitMore(qsizetype Got, int &IdlePasses, qint64 &Received, const QString &Trace,
                                bool Pause)
{
    if (fBreakWait)
        return false;
    Received += Got;
    if (Received > MaxReplyBytes)
        return false;
    const bool timed = !fReplyDeadline.isForever();
    // The time of a pass that brought bytes, and of a pause that ended with
    // bytes waiting, is given back: a reply arriving in small pieces is read
    // at the pace of its bytes, up to a few budgets; only silence spends the
    // budget.
    const qint64 pass = timed ? fPassClock.restart() : 0;
    if (timed && (fReplyCap.hasExpired() || (Got == 0 && fReplyDeadline.hasExpired()))) {
        DebugLog(Trace + QStringLiteral("deadline"));
        return false;
    }
    if (Got > 0) {
        if (timed)
            ExtendReplyWait(pass);
        return true;
    }
    int pause = fWaitBudget.Pause;
    if (timed)
        pause = int(std::min<qint64>(pause, std::max<qint64>(0, fReplyDeadline.remainingTime())));
    if (Pause && WaitForInput(pause)) {
        if (timed)
            ExtendReplyWait(pass + fPassClock.restart());
        return true;
    }
    if (timed)
        fPassClock.restart();
    ++IdlePasses;
    DebugLog(Trace + QString::number(IdlePasses));
    if (timed && fReplyDeadline.hasExpired()) {
        DebugLog(Trace + QStringLiteral("deadline"));
        return false;
    }
    return timed || IdlePasses < fWaitPolls;
}

QString TvlFiscalPrinter::Conclude(const TCommandReply &Reply, const std::function<void()> &Cancel)
{
    switch (Reply.Kind) {
    case TCommandReply::Ok:
        fCancelDocumentOnError = true;
        return Reply.Data;
    case TCommandReply::NoAnswer: {
        const QString text = Reply.Text.isEmpty() ? QStringLiteral("Transmission error") : Reply.Text;
        DoLog(text);
        // The close went out: whether the printer printed is for its
        // counter to tell, not for the silence.
        if (fDocumentState == dsClosing && !fConnecting)
            throw EConfirmationLost(text);
        if (!DoError(text))
            throw EFiscalError(text);
        return {};
    }
    case TCommandReply::PrinterError:
        break;
    }
    // A refusal once the close went out (its own answer, or the error query
    // after it) may come from a printer that printed all the same: the
    // document stays closing, nothing is cancelled, and the facade believes
    // the refusal only when the printer's counter did not move.
    const bool cancel = CancelOnError() && fDocumentState != dsClosing;
    if (cancel && Cancel) {
        // A cancel that fails as well must not hide why this step failed.
        try {
            Cancel();
        } catch (const std::exception &e) {
            DoLog(ExceptionText(e));
        }
    }
    // The switch stays as the command left it: a driver that turned the
    // cancel off for a retried close keeps it off for the retry.
    if (!DoError(Reply.Text))
        throw EPrinterRefused(Reply.Code, Reply.Text);
    return {};
}

} // namespace velmora
