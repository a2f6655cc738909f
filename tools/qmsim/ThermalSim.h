#pragma once
// The printer side of the Thermal protocol and of its Emar variant.
//
// A request is ESC 'P' <parameters ';'> <mnemonic> <fields> <check value>
// ESC '\'. The check value is 0xFF XOR every byte of the command, as two
// uppercase hex digits (Emar: no leading zero). Status queries ("#s", "#v")
// and the drawer pulse may come without a check value; every other command
// must carry a good one or is refused with error 2. Only queries answer; the
// result of every other command is kept as the last error for "23#s".
// Replies are ESC 'P' <p> '#' 'X' <data> ESC '\' with p = "1", or "10"/"25"
// for a daily record / no more records. Every command, queries included,
// passes the fault rules (SimFaults.h); a refused query goes unanswered.

#include "SimPrinter.h"
#include "SimProtocol.h"

#include <optional>

namespace qmsim {

class ThermalSim : public SimProtocol {
public:
    enum class CheckStyle { Thermal, Emar };

    ThermalSim(SimContext &ctx, CheckStyle style);

    QByteArray Feed(const QByteArray &bytes) override;
    void Reset() override;

    // 0xFF XOR every byte.
    static quint8 Xor(const QByteArray &bytes);
    // The check value the printer expects after these bytes.
    static QByteArray CheckValue(const QByteArray &bytes, CheckStyle style);

private:
    struct Command {
        QByteArray text;        // without the check value
        QList<QByteArray> params;
        QByteArray mnemonic;    // "#s", "$h", ...
        QByteArray rest;        // fields after the mnemonic
        bool checked = false;   // carried a good check value
    };

    QByteArray HandleFrame(const QByteArray &body);
    // The reply to a command that passed the fault rules (injected: the
    // code a rule refused it with).
    QByteArray Answer(const Command &c, std::optional<int> injected);
    std::optional<Command> Parse(const QByteArray &body) const;
    bool MayComeRaw(const Command &c) const;
    bool IsQuery(const Command &c) const;
    bool IsFooterLine(const Command &c) const;

    QByteArray Query(const Command &c);
    int Execute(const Command &c);

    int BeginDocument(const Command &c);
    int SaleLine(const Command &c);
    int Container(const Command &c);
    int DiscountOrMarkup(const Command &c);
    int PaymentLine(const Command &c);
    int CloseReceipt(const Command &c);
    int CloseInvoice(const Command &c);
    int FooterLine(const Command &c);
    int SetClock(const Command &c);
    int PeriodicalReport(const Command &c);
    int Cashier(const Command &c);
    int CashMove(const Command &c);
    int Display(const Command &c);
    int SetHeader(const Command &c);

    // A receipt closed by "$y" takes its footer lines until "28;0$z" or any
    // command other than a footer line or the error query; then it is printed.
    void FlushClosed();
    void Print(const SimDocument &d);

    int Code(SimError e, int inTransactionCode = 99) const;
    Grosze SalesTotal() const;     // lines - storno - discount + markup
    QByteArray Reply(const QByteArray &prefix, const QString &data) const;
    QString StatusData() const;

    CheckStyle style;
    QByteArray buffer;
    int lastError = 0;
    int selectedRecord = 0;        // "26;1#s<N>/"
    std::optional<SimDocument> closedAwaitingFooter;
};

} // namespace qmsim
