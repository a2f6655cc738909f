// TvlFiscalPrinter: the abstract driver of one fiscal printer.
//
// How a driver is written. Derive from TvlFiscalPrinter and override the
// virtual operations your protocol supplies (an operation left alone either
// has the base behaviour listed below or throws EAbstractError). Always call
// the base part of CashierLogIn, CashierLogOut, both AddProduct forms,
// StornoProduct, AddContainer, StornoContainer, AddPayment, BeginReceipt,
// BeginInvoice, Discount and GetReceiptID, so the document lists and the
// totals (CashTotal ... OutContainersTotal) stay complete; your ReadVersion
// asks the printer, stores the trimmed answer in fVersion and calls
// TvlFiscalPrinter::ReadVersion() last. A serial/TCP driver's Connect calls
// TvlFiscalPrinter::Connect() first (it opens the link chosen by Port, calls
// your ReadVersion and CancelReceipt, logs "Connected"/"Can't connect") and
// does its own set-up only when that returned true; Elzab/Farex-style drivers
// replace Connect, Disconnect and IsConnected entirely and hold no link.
//
// One command path. A driver frames a command, WriteData(bytes), reads the
// reply with ReadUntil/WaitMore, and decodes it into a TCommandReply (ok with
// its data, a printer error with code and text, or no answer). It then calls
// Conclude(reply), which applies the one policy for every driver: a printer
// error is logged, cancels the open document when CancelOnError() says so,
// goes to OnError and is thrown unless handled; no answer is "Transmission
// error" — or, once the command that closes a document went out (BeginClose),
// EConfirmationLost, which the facade settles by the printer's counter. A
// refusal after BeginClose cancels nothing and leaves the document closing:
// the facade checks the counter before it believes the refusal.
// Call BeginClose() right before the close command and DocumentAccepted() the
// moment the printer confirmed it: from then on the document counts as
// printed, and a later failure of the close (footer, number) is a warning
// (AddWarning for what the printer refused without the document failing).
// Log with DoLog, trace polling with DebugLog (support/Text.h). Names go
// through CleanText, amounts through FormatDecimal. When you override one
// AddProduct form, add `using TvlFiscalPrinter::AddProduct;` so the other
// stays visible. A driver that overrides Disconnect calls it from its own
// destructor too (the base destructor only runs the base Disconnect).
// Registration: expose `void Register<Family>Printer()` calling
// RegisterPrinterClass(fpXxx, [] { return std::make_unique<TvlXxxPrinter>(); })
// (fiscal/Fiscalizer.h); programs call RegisterAllDrivers() once, tests may
// call yours directly.
// Thread: a printer object, its link and all its state belong to the thread
// that runs its commands (the print-job engine, or qmctl's main thread);
// nothing in it is shared with another thread, and nothing here is global.
#pragma once

#include "fiscal/FiscalTypes.h"
#include "fiscal/Reports.h"
#include "support/StringList.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

namespace velmora {

class TPrinterLink;

// Where the current document stands on the printer.
enum TDocumentState {
    dsNone,       // no document since the last one ended
    dsOpen,       // begun, not closed yet: losing the link loses the document
    dsClosing,    // the close went out, the printer has not confirmed it yet
    dsAccepted    // the printer confirmed its fiscal close: it is printed
};

// What one command got back, decoded by the driver.
struct TCommandReply {
    enum TKind {
        Ok,            // the printer took the command; Data is its reply
        PrinterError,  // the printer refused it: Code and Text
        NoAnswer       // nothing usable came back: it may or may not have run
    };
    TKind Kind = Ok;
    QString Data;
    int Code = 0;
    QString Text;

    static TCommandReply Done(const QString &Data = {}) { return {Ok, Data, 0, {}}; }
    static TCommandReply Refused(int Code, const QString &Text) { return {PrinterError, {}, Code, Text}; }
    static TCommandReply Silent(const QString &Why) { return {NoAnswer, {}, 0, Why}; }
};

// The close of a document went out and its confirmation never came (lost,
// late beyond the budget, garbled): only the printer's counter can tell.
class EConfirmationLost : public EFiscalError {
public:
    using EFiscalError::EFiscalError;
};

// A printer's refusal of a command, with its code.
class EPrinterRefused : public EFiscalError {
public:
    EPrinterRefused(int Code, const QString &Message) : EFiscalError(Message), FCode(Code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

// Which part of the wait budget the next commands get.
enum TWaitPhase { wpCommand, wpConnect, wpClose };

class TvlFiscalPrinter {
public:
    TvlFiscalPrinter();
    virtual ~TvlFiscalPrinter();
    TvlFiscalPrinter(const TvlFiscalPrinter &) = delete;
    TvlFiscalPrinter &operator=(const TvlFiscalPrinter &) = delete;

    // ---- virtual operations, in their fixed order ----
    virtual void RequestStatus();                                    // abstract
    virtual void RequestEnquiry();                                   // abstract
    virtual QString CleanText(const QString &Text, bool Truncate);
    virtual QString ReadVersion();
    virtual QByteArray Checksum(const QByteArray &Data);             // abstract
    virtual bool IsConnected();
    virtual void WritePrinterDate(TDateTime Value);                  // abstract
    virtual TDateTime ReadPrinterDate();                             // abstract
    virtual void ClearDocument();
    virtual bool IsInTransaction();                                  // abstract
    virtual QString SendCommand(const QString &CMD, bool Wait);      // abstract
    virtual QString GetReceiptID();
    virtual QString GetInvoiceID();
    virtual void CashierLogIn(int Checkout, const QString &Name);
    virtual void CashierLogOut(int Checkout, const QString &Name);
    virtual void CashierReport(const QString &Name, bool Reset);     // abstract
    virtual void Barcode(const QString &Text);                       // abstract
    virtual void DailyReport();                                      // abstract
    virtual std::unique_ptr<TFiscalDailyReport> GetLastDailyReportRecord(); // abstract
    virtual void MonthlyReport(int Y, int M);                        // abstract
    virtual void PeriodicalReport(TDateTime dateStart, TDateTime dateEnd); // abstract
    virtual void Report(TReportKind Kind);                           // abstract
    virtual void OpenDrawer();                                       // abstract
    virtual void Display(const QStringList &Lines);                  // abstract
    virtual void PayIn(double Value);                                // abstract
    virtual void PayOut(double Value);                               // abstract
    virtual double ReadCash();                                       // abstract
    virtual void SetHeader(const QStringList &Lines);                // abstract
    virtual QString ReadHeader();                                    // abstract
    virtual void Discount(double Value, const QString &Name);
    virtual void Markup(double Value, const QString &Name);
    virtual void BeginReceipt(const QString &TaxNo, bool Pharmaceutical);
    virtual void CancelReceipt();                                    // abstract
    virtual QString CloseReceipt(const QString &Symbol, double Charge); // abstract
    virtual void BeginInvoice(const QString &Symbol, const QString &TaxNo,
                              const QString &PaymentMethod, const QString &Customer,
                              TDateTime SellDate, TDateTime PaymentDate);
    virtual void CancelInvoice();                                    // abstract
    virtual QString CloseInvoice(const QString &Symbol, double Charge); // abstract
    virtual void StornoProduct(const QString &Name, double Qty, const QString &QtyUnit,
                               double PTU, double Price, double Value,
                               const QString &Desc, const QString &PLU, double Charge);
    // PTU as a rate in percent (negative: tax-free letter, driver's choice).
    virtual void AddProduct(const QString &Name, double Qty, const QString &QtyUnit,
                            double PTU, double Price, double Value,
                            const QString &Desc, const QString &PLU, double Charge,
                            bool Storno);
    // PTU as the tax letter itself ('A' to 'G').
    virtual void AddProduct(const QString &Name, double Qty, const QString &QtyUnit,
                            char PTU, double Price, double Value,
                            const QString &Desc, const QString &PLU, double Charge,
                            bool Storno);
    virtual void StornoContainer(const QString &Name, double Qty, double Price);
    virtual void AddContainer(const QString &Name, double Qty, double Price);
    virtual void AdditionalLine(const QString &Line);
    virtual void Payment(TPaymentMethod Method, const QString &Name, double Value, double Rate);
    virtual void AddPayment(TPaymentMethod Method, const QString &Name, double Value, double Rate);
    virtual bool Connect();
    virtual void Disconnect();

    // The number of the last fiscal receipt (Invoice: invoice) the printer
    // printed, read from the printer; empty when it gives none. Asked before
    // a document begins, so a document whose print was cut off can be found
    // printed or not. By default the number a close returns (GetInvoiceID
    // for invoices when the printer keeps its own, else GetReceiptID).
    virtual QString LastDocumentNumber(bool Invoice);
    // What the bytes a serial line still delivered when this connection
    // began (TakeStaleInput) say of a close whose answer came too late:
    // Ok — the printer confirmed it; PrinterError — it refused it; NoAnswer
    // — no answer of a close among them. By default NoAnswer.
    virtual TCommandReply CloseAnswerIn(const QByteArray &Stale);

    // ---- properties ----
    bool InTransaction() { return IsInTransaction(); }
    TOnError OnError() const { return FOnError; }
    void SetOnError(TOnError Value) { FOnError = std::move(Value); }
    TLogCallback OnLog() const { return fOnLog; }
    void SetOnLog(TLogCallback Value) { fOnLog = std::move(Value); }
    int RowSize() const { return fRowSize; }
    void SetRowSize(int Value) { fRowSize = Value; }
    int FloatPrecision() const { return fFloatPrecision; }
    void SetFloatPrecision(int Value) { fFloatPrecision = Value; }
    int InvoiceCopies() const { return fInvoiceCopies; }
    void SetInvoiceCopies(int Value) { fInvoiceCopies = Value; }
    const QStringList &TaxRates() const { return fTaxRates; }
    bool Network() const;                      // Port contains ':' and '.'
    bool Connected() { return IsConnected(); }
    QString Port() const { return fPort; }
    void SetPort(const QString &Value);        // disconnects first when connected
    QString IP() const;
    void SetIP(const QString &Value);
    QString Version() { return ReadVersion(); }
    TDateTime PrinterDate() { return ReadPrinterDate(); }
    void SetPrinterDate(TDateTime Value) { WritePrinterDate(Value); }
    bool Online() const { return fOnline; }
    void SetOnline(bool Value) { fOnline = Value; }
    QString Cashier() const { return fCashier; }
    int Checkout() const { return fCheckout; }
    QString AccountNumber() const { return fAccountNumber; }
    void SetAccountNumber(const QString &Value) { fAccountNumber = CleanText(Value, false); }
    QString Address() const { return fAddress; }
    void SetAddress(const QString &Value) { fAddress = CleanText(Value, false); }
    QString strPaymentDate() const { return fstrPaymentDate; }
    void SetstrPaymentDate(const QString &Value) { fstrPaymentDate = CleanText(Value, false); }
    QString PaymentMethod() const { return fPaymentMethod; }
    void SetPaymentMethod(const QString &Value) { fPaymentMethod = CleanText(Value, false); }
    QString strSellDate() const { return fstrSellDate; }
    void SetstrSellDate(const QString &Value) { fstrSellDate = CleanText(Value, false); }

    // The next Connect on a serial line waits up to Milliseconds for the line
    // to speak before its first query (once): a printer still printing a
    // close answers it late, and that answer must not pass for the reply of
    // the query.
    void ListenForLateAnswers(int Milliseconds) { fFirstQuietMs = Milliseconds; }
    // What a serial line still delivered when the last Connect began,
    // before its first query (late answers of the connection before);
    // taking it clears it.
    QByteArray TakeStaleInput() { return std::exchange(fStaleInput, {}); }
    // The last utility command went out without its answer being read;
    // taking it clears it.
    bool TakeSentUnanswered() { return std::exchange(fSentUnanswered, false); }

    // The document on the printer; the facade ends it after the close.
    TDocumentState DocumentState() const { return fDocumentState; }
    void EndDocument() { fDocumentState = dsNone; }
    // What failed after the printer accepted the document without making it
    // fail (a refused footer line); taking them clears the list.
    QStringList TakeWarnings() { return std::exchange(fWarnings, {}); }

    // The wait budget of this printer's link, and the part of it in use.
    void SetWaitBudget(const TWaitBudget &Value) { fWaitBudget = Value; }
    const TWaitBudget &WaitBudget() const { return fWaitBudget; }
    // The phase lasts until the next call: the facade sets it around a
    // connection and a close, and every reply waited for meanwhile gets the
    // phase's budget on the clock.
    void UseWaitPhase(TWaitPhase Phase);
    TWaitPhase WaitPhase() const { return fWaitPhase; }
    int WaitPolls() const { return fWaitPolls; }
    // The phase's budget for one reply, in milliseconds (passes x Pause).
    int WaitBudgetMs() const { return fWaitPolls * fWaitBudget.Pause; }
    // The link was lost and could not be opened again: the printer counts as
    // disconnected until the next Connect.
    bool LinkLost() const { return fLinkLost; }

    // Read-only views for tests and tools.
    bool BreakWait() const { return fBreakWait; }
    QString TcpHost() const { return fHost; }       // set by OpenLink
    quint16 TcpPort() const { return fTcpPort; }    // 0 when the text is no number

    // Splits '<host>:<port>' (parts trimmed); Port is 0 when not a number 0..65535.
    static void ParseNetworkPort(const QString &Text, QString &Host, quint16 &Port);

protected:
    // ---- helpers for the drivers ----
    void DoLog(const QString &Text);
    bool DoError(const QString &Err);          // OnError(Err), false when unassigned
    void UpdatePrecision(double Qty);
    void RecordProduct(const QString &Name, double Qty, double Price, double Value, bool Storno);
    double CashTotal();                        // cash payments, cut to 2 decimals
    double PaymentsTotal();                    // all payments, cut to 2 decimals
    double ProductsTotal();                    // product values, not rounded
    double DiscountValue();                    // discount when Given, else 0
    double DocumentTotal();                    // products - discount, cut to 2 decimals
    double ChangeTotal();                      // payments - document, cut to 2 decimals
    double InContainersTotal();                // returned containers Qty*Price
    double OutContainersTotal();               // issued containers Qty*Price
    // The close command is about to go out: from now on silence is no
    // failure, only the printer's counter can tell.
    void BeginClose() { fDocumentState = dsClosing; }
    // The printer confirmed the fiscal close of the open document.
    void DocumentAccepted() { fDocumentState = dsAccepted; }
    // Something the printer refused after accepting the document.
    void AddWarning(const QString &Text) { fWarnings.append(Text); }
    // The utility command just sent is not answered by design: it is
    // reported as sent, not as done.
    void SentWithoutAnswer() { fSentUnanswered = true; }
    // The one policy for what a command did (see the top of this file):
    // returns the reply's data, or logs, cancels, reports and throws.
    // Cancel is the driver's cancel of the open document.
    QString Conclude(const TCommandReply &Reply, const std::function<void()> &Cancel);
    // The link is gone for good (a maker's library reports it): connect again first.
    void SetLinkLost(bool Value) { fLinkLost = Value; }
    // A failed command cancels the open document: not in online mode, not
    // when the driver switched it off for this command, and never once the
    // document is fiscally closed.
    bool CancelOnError() const
    {
        return fCancelDocumentOnError && !fOnline && fDocumentState != dsAccepted;
    }

    // ---- the link ----
    // Link failures inside these are ELinkError (fiscal/PrinterLink.h).
    // TCP: waits up to the read time-out (500 ms) and throws "Read timed
    // out."; a closed or missing link throws another message.
    // Serial: one byte without waiting, 0 when nothing came.
    quint8 ReadByte();
    // Collects the bytes that have arrived: accepted are codes >= 32, TAB, LF,
    // CR and the bytes of Accept (others, like the 0 of an empty serial read,
    // are dropped). Stops at Terminator, after MaxCount passes, or on TCP when
    // nothing more is buffered; serial with nothing waiting returns at once.
    // While connecting, 20 read time-outs in a row (across calls, until a byte
    // arrives) set fBreakWait; afterwards a slow printer keeps the whole wait
    // budget of its command. Any other read failure (a closed link) sets
    // fBreakWait. Never throws.
    void ReadUntil(quint8 Terminator, int MaxCount, const QByteArray &Accept, QByteArray &Data);
    QByteArray ReadUntil(quint8 Terminator, int MaxCount, const QByteArray &Accept = {});
    // Starts the wait for a reply: it ends WaitBudgetMs() from now.
    // WriteData starts it for every command it sends.
    void StartReplyWait();
    void ExtendReplyWait(qint64 Milliseconds);
    // Writes the bytes unchanged. On failure outside Connect: logs the error
    // and "Reconnecting", reconnects once (virtual Connect) and writes again
    // (that write's failure is thrown). Throws EFiscalError instead when the
    // data cannot go out: the reconnection failed (the link then counts as
    // lost, and the next write tries a new connection again), or a document
    // was open (the new connection cancelled it, so the document has failed —
    // once its close went out, EConfirmationLost). During Connect failures
    // are swallowed.
    void WriteData(const QByteArray &Data);
    // Drops whatever has arrived and was not read (a late reply of an
    // earlier command), so it cannot pass for the reply of the next one.
    void DiscardInput();
    // The pause between two reading passes: waits up to Milliseconds
    // (-1: the budget's Pause) and returns early as soon as bytes are
    // waiting. True when bytes are waiting.
    bool WaitForInput(int Milliseconds = -1);
    // The wait budget of one reply, asked after each reading pass that
    // brought Got bytes: true to read again. The wait ends at the deadline
    // StartReplyWait set (each pass without a byte traced as Trace and its
    // number), at a dead link (fBreakWait) and at more bytes than any reply
    // holds. The time of passes that brought bytes is given back (a reply
    // arriving in pieces), up to four budgets in all. With Pause an empty
    // pass is followed by WaitForInput (never past the deadline). Without a
    // deadline (a phase budget of 0 ms) WaitPolls() passes without a byte
    // end the wait.
    bool WaitMore(qsizetype Got, int &IdlePasses, qint64 &Received, const QString &Trace,
                  bool Pause = true);
    // Bytes received and not read yet (0 without a link).
    int InputCount();
    // Opens the link chosen by Port (TCP when Network(), else the serial
    // device); ELinkError(OpenFailed) when it cannot.
    void OpenLink();
    void CloseLink();
    // Uses a link made elsewhere (an in-memory printer for fuzzing), as if
    // OpenLink had opened it.
    void AttachLink(std::unique_ptr<TPrinterLink> Link);

    // ---- state (fields in the designed order) ----
    TLogCallback fOnLog;
    TOnError FOnError;
    bool fConnecting = false;
    QString fPort;
    bool fBreakWait = false;
    bool fOnlinePrinter = false;
    bool fInvoice = false;
    std::unique_ptr<TDiscount> fDiscount;
    int fRowSize = 30;
    int fInvoiceCopies = 0;
    int fFloatPrecision = 2;
    bool fOnline = false;
    QString fVersion;
    QString fCustomer;
    bool fPharmaceutical = false;
    QStringList fTaxRates;
    TAssocList<TContainer> fInContainers;
    TAssocList<TContainer> fOutContainers;
    TAssocList<TPayment> fPayments;
    TAssocList<TContainer> fProducts;
    QStringList fAdditionalLines;
    QString fTaxNo;
    TDateTime fPaymentDate = 0;
    QString fstrPaymentDate;
    TDateTime fSellDate = 0;
    QString fstrSellDate;
    QString fAccountNumber;
    QString fPaymentMethod;
    QString fAddress;
    QString fCashier;
    int fCheckout = 0;
    bool fCancelDocumentOnError = true;
    TDocumentState fDocumentState = dsNone;
    QStringList fWarnings;
    std::unique_ptr<TPrinterLink> fLink;
    bool fLinkLost = false;
    TWaitBudget fWaitBudget;
    TWaitPhase fWaitPhase = wpCommand;
    int fWaitPolls = TWaitBudget{}.Polls;
    QDeadlineTimer fReplyDeadline{QDeadlineTimer::Forever};
    QDeadlineTimer fReplyCap{QDeadlineTimer::Forever};
    QElapsedTimer fPassClock;
    QByteArray fStaleInput;
    int fFirstQuietMs = 0;
    bool fSentUnanswered = false;

    // Link settings and counters.
    QString fHost;
    quint16 fTcpPort = 0;
    int fReadTimeout = 500;        // ms, one TCP read
    int fConnectTimeout = 5000;    // ms, TCP connect
    int fReadTimeouts = 0;         // read time-outs in a row

private:
    void WriteLink(const QByteArray &Data);
    // Serial: reads what the line still delivers until it has been quiet a
    // while (FirstQuietMs before the first byte, if longer; bounded), into
    // fStaleInput, and logs it.
    void DrainLine(int FirstQuietMs);
};

} // namespace velmora
