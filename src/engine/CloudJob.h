#pragma once
// TCloudJob: the state of the cloud's print job as a plain value — events in,
// state out; no threads, no I/O, no timers. The engine keeps one under its
// queue's lock and asks it what to do; the table in CloudJobTest shows every
// rule.
//
// A request ("/print") asks for a job: the key is checked with the cloud,
// then the cloud is polled for a sale document (at most kMaxPolls empty
// polls), the document is printed and the job ends. Rules:
// - a request arriving while the job verifies the key or polls renews it
//   (a new key check, ten fresh polls);
// - a request arriving after the job began polling counts as one more
//   document wanted: after a printed document the next job starts at once;
// - the end of a print never clears a request made meanwhile;
// - a key the cloud refuses ends the job: nothing polls until a new request
//   passes the check;
// - ten empty polls end the job and every request counted so far.

#include <QtGlobal>
#include <algorithm>

namespace velmora {

class TCloudJob {
public:
    enum TState { jsIdle, jsRequested, jsVerifying, jsPolling, jsPrinting };
    static constexpr int kMaxPolls = 10;

    // A request arrived; Seq is its place among the engine's queued steps (a
    // command queued before it runs first).
    void Request(quint64 Seq);
    // A job is asked for and has not begun: its start is the next step.
    bool Requested() const { return fPrintIPC && fStartCount == 0; }
    // The queue place of the request that waits for its job.
    quint64 RequestSeq() const { return FRequestSeq; }

    // The requested job begins (its key check follows). False when no job
    // is asked for any more.
    bool Begin();
    // The settings tester checks the key as a job would: the job a waiting
    // request would have started.
    void BeginFromTester();
    // The cloud answered the key check. Accepted: true when a job polls for
    // its document now (at once), false when no job waits (the polls only
    // count). Refused (or not reached): the job in its key check ends.
    bool KeyChecked(bool Accepted);

    // One poll: what it is for, taken as it begins.
    struct TPoll {
        quint64 Generation = 0;   // requests seen so far
        bool ForJob = false;      // a job wants a document (else the tick only counts)
    };
    TPoll PollBegins() const { return TPoll{FRequestGen, fPrintIPC}; }
    // A document was fetched: it prints now.
    void Printing() { FState = jsPrinting; }
    // The poll ended; Attempted when a document was fetched and its print
    // attempted. True when polling goes on.
    bool PollEnded(const TPoll &Poll, bool Attempted);

    // ---- state
    bool Active() const { return fPrintIPC; }
    int StartCount() const { return fStartCount; }
    TState State() const { return FState; }
    int Pending() const { return FPending; }

private:
    bool fPrintIPC = false;      // a job is wanted
    int fStartCount = 0;         // 0: to start; then 1 + the empty polls so far
    TState FState = jsIdle;
    int FPending = 0;            // documents wanted, not yet fetched
    quint64 FRequestGen = 0;     // counts every request
    quint64 FRequestSeq = 0;     // arrival of the request that awaits its job
};

} // namespace velmora
