#pragma once
// What the local print API asks of the program around it. The API knows
// nothing of the window, the print-job engine or the journal; the program
// supplies this (engine/ApiBridge.h).
//
// Threads: every function is called on the API's own thread and must not
// wait for the printer or the cloud: whatever needs them is queued to the
// print-job engine, and its callbacks come later on the engine's thread (the
// API takes them over to its own). Each callback is called exactly once,
// unless the program ends first.

#include "api/ApiProtocol.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

namespace velmora {

// Where a document given to the API stands.
struct TApiOutcome {
    enum TState {
        Queued,     // waits for its turn in the engine's queue
        Printing,   // the engine works on it
        Printed,    // the printer accepted it (Warning: something after the close failed)
        Failed,     // not printed (Error); sending it again prints it
        Unknown,    // the printer's counter could not tell (Error); sending it
                    // again settles it by the counter first, never printing twice
        Refused     // a check the printer's own VAT rates needed refused it; nothing was sent
    };
    TState State = Queued;
    QString Number;       // the printer's number of the document, when it gave one
    QString PrinterMsg;   // what the cloud would be told: "<number>/<date>", or "-100"
    QString Warning;
    QString Error;
    bool Repeated = false;   // printed before: this request printed nothing
    QString At;              // ISO date and time of the outcome, when known

    bool Final() const { return State != Queued && State != Printing; }
};

// A sale document read and checked as far as possible without the printer.
struct TApiDocument {
    QString Id;
    QString XML;
};

enum class TApiCommand { DailyReport, Drawer, Cash, CashIn, CashOut };

struct TApiCommandResult {
    QString Error;        // empty: done (or sent)
    double Cash = 0;      // TApiCommand::Cash: the cash in the drawer
    bool Sent = false;    // it went out and the printer's answer is not read (Posnet's daily
                          // report waits for its operator): sent, not known done
};

class TApiBackend {
public:
    virtual ~TApiBackend() = default;

    // The printer, the engine and the last document, without waiting for either.
    virtual QJsonObject Status() = 0;
    // Asks for a print job of the cloud, as `qmhub /print` does.
    virtual void RequestCloudPrint() = 0;
    // A sale document's bytes as the cloud writes it: decoded as its
    // declaration says, checked as a cloud document is before the printer
    // (the error names the row and the field), its id read. The error is 422
    // for a document that fails, 400 for bytes that are no document.
    virtual std::variant<TApiDocument, TApiError> Prepare(const QByteArray &XmlBytes) = 0;
    // Queues a prepared document to print once by its id. Started when the
    // engine takes it up, Done with its final outcome.
    virtual void Print(const TApiDocument &Document, std::function<void()> Started,
                       std::function<void(const TApiOutcome &)> Done) = 0;
    // The documents the journal knows, newest first, at most Limit, none
    // before Since (when valid): one object per document.
    virtual QJsonArray History(int Limit, const QDateTime &Since) = 0;
    // What the journal knows of an API document this run has not seen; none
    // when it knows nothing.
    virtual std::optional<TApiOutcome> Recorded(const QString &Id) = 0;
    // A utility command, queued like the window's. Amount (1/10000) for cash in/out.
    virtual void Command(TApiCommand Command, qint64 Amount, std::function<void(const TApiCommandResult &)> Done) = 0;
    // A line for the program's running log ("Logi").
    virtual void Log(const QString &Text) = 0;
};

} // namespace velmora
