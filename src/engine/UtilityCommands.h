#pragma once
// TUtilityCommands: the printer's utilities the window offers — daily
// report, drawer, cash in the drawer, pay-in and pay-out, the search for a
// printer, the one-grosz test receipt (through print-once, like any fiscal
// document) and a change of protocol. Each makes sure of the printer first,
// as a receipt does, and says so when no printer answers.
//
// Threads: made and used on the engine thread, one command at a time in the
// engine's queue.

#include "engine/EngineOutput.h"

#include <QString>
#include <functional>

namespace velmora {

class TPrinterSession;
class TPrintOnce;
struct TJobSettings;
struct TReceiptResult;

class TUtilityCommands {
public:
    struct THooks {
        std::function<void(bool On)> SetPolling;
        std::function<void(bool On)> SetWorking;
        std::function<void(int Protocol, const QString &Port, const QString &Version)> PrinterDetected;
        std::function<QString()> ClientID;
        // A document printed or not, for the journal's outcome record and the history.
        std::function<void(const TReceiptResult &Result, const QString &Source)> Finished;
    };

    TUtilityCommands(TPrinterSession &Session, TPrintOnce &Once, TEngineOutput &Output, THooks Hooks);

    void DailyReport();
    void OpenDrawer();
    void CashState();
    // Amount in units of 1/10000, checked by the caller; 0 or less does nothing.
    void PayCash(qint64 Amount, bool In);
    void DetectPrinter();
    void PrintTestReceipt(const TJobSettings &Settings);
    void ProtocolChanged();

private:
    TPrinterSession &FSession;
    TPrintOnce &FOnce;
    TEngineOutput &FOutput;
    const THooks FHooks;
};

} // namespace velmora
