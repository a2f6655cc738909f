#pragma once
// The Posnet protocol of the virtual printer ("posnet"): frames STX, text, ETX
// where the text is a command name and TAB-separated fields (two-letter name,
// then the value), ended by TAB, "#" and the CRC-16/XMODEM of everything
// before "#" as four upper-case hex digits. Text is Windows-1250.
//
// Every command is answered: with the command name and the reply fields, or
// with "?code": frame faults (bad or missing CRC, empty field, unknown
// command, missing or malformed field) as "ERR", TAB, "cm" + command, TAB,
// "?code"; refusals of the printer model as the command name, TAB, "?code".
// --online makes the version say "online" and switches the invoice commands
// to the online form. With --chunk the replies also carry DC1 (XON) bytes,
// as a printer pacing its line does: one after STX and one before "#".

#include "SimPrinter.h"
#include "SimProtocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace qmsim {

// CRC-16/XMODEM: polynomial 0x1021, start 0, not reflected, no final XOR.
quint16 PosnetCrc(const QByteArray &bytes);
QByteArray PosnetEncode(const QString &text);     // Windows-1250, '?' for the rest
QString PosnetDecode(const QByteArray &bytes);
// Reply frame: STX, text, "#", CRC, ETX (text should end with TAB).
QByteArray PosnetFrame(const QString &text);

class PosnetSim : public SimProtocol {
public:
    explicit PosnetSim(SimContext &ctx);

    QByteArray Feed(const QByteArray &bytes) override;
    void Reset() override;

    // The printer's error codes for its own checks.
    enum Code {
        CodeUnknownCommand = 1,
        CodeMissingField = 2,
        CodeBadValue = 3,
        CodeBadCrc = 5,
        CodeEmptyField = 6,
        CodeNoCrc = 15,
        CodeNoDailyReport = 383,
        CodeDiscountTooHigh = 1985,
        CodeBadRate = 2000,
        CodeNoTransaction = 2005,
        CodeBadPrice = 2006,
        CodeBadQuantity = 2007,
        CodeBadTotal = 2008,
        CodeBadContainerTotal = 2009,
        CodeBadDate = 2024,
        CodeBadTaxNumber = 2031,
        CodeNoLines = 2041,
        CodePaymentsTooLow = 2054,
        CodeBadName = 2055,
        CodeBadTransactionState = 2060,
        CodeCashTooLow = 2074,
        CodeBadFormNumber = 2501,
        CodeFormNotStarted = 2505,
        CodeFormStarted = 2506,
        CodeBadCopies = 2532,
        CodeNoInvoiceNumber = 2533,
        CodeBadFooterId = 2702,
        CodeBadPaymentForm = 2705,
    };

private:
    struct Command {
        QString name;
        QList<QPair<QString, QString>> fields;   // in frame order
        bool Has(const char *field) const;
        QString Value(const char *field) const;  // first of that name; empty when missing
    };

    QByteArray Handle(const QByteArray &body);
    // Runs a parsed command; returns the reply fields (without the name) or
    // sets *code.
    QString Execute(const Command &c, int *code);
    QByteArray Reply(const QString &text) const;

    QString VersionText() const;
    QString TaxRatesReply() const;
    QString DailyRecordReply(int *code) const;
    int MapError(SimError e) const;
    void Journal(const QString &what, const QJsonObject &extra = {});
    void FinishPrintout();                       // the receipt whose footer was open

    QByteArray input;
    bool footerOpen = false;     // "trend" with fe0 closed the fiscal part, footer lines may follow
    bool packOnly = false;       // "trpackinit": a receipt of containers alone
    int formOpen = -1;           // number of the open non-fiscal report, -1 none
};

} // namespace qmsim
