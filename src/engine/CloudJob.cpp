#include "engine/CloudJob.h"

namespace velmora {

void TCloudJob::Request(quint64 Seq)
{
    ++FRequestGen;
    if (!fPrintIPC || FState == jsIdle)
        FPending = 1;
    else if (FState == jsPolling || FState == jsPrinting)
        ++FPending;   // the job has begun looking for its document: one more is wanted
    else
        FPending = std::max(FPending, 1);   // requested or verifying: the same job, renewed
    if (!Requested())
        FRequestSeq = Seq;
    fStartCount = 0;
    fPrintIPC = true;
    if (FState != jsPrinting)
        FState = jsRequested;
}

bool TCloudJob::Begin()
{
    if (!Requested())
        return false;
    fStartCount = 1;
    FState = jsVerifying;
    FPending = std::max(FPending, 1);
    return true;
}

void TCloudJob::BeginFromTester()
{
    fPrintIPC = true;
    if (fStartCount == 0)
        fStartCount = 1;
    FPending = std::max(FPending, 1);
    if (FState == jsIdle || FState == jsRequested)
        FState = jsVerifying;
}

bool TCloudJob::KeyChecked(bool Accepted)
{
    const bool job = fPrintIPC && FState == jsVerifying;
    if (Accepted) {
        if (job)
            FState = jsPolling;
        return job;
    }
    // A refused key ends the job it was checked for; a request waiting for
    // its own check (the start-up's check was not its) keeps waiting.
    if (job) {
        fPrintIPC = false;
        fStartCount = 0;
        FPending = 0;
        FState = jsIdle;
    }
    return false;
}

bool TCloudJob::PollEnded(const TPoll &Poll, bool Attempted)
{
    if (Attempted) {
        FPending = std::max(0, FPending - 1);
        ++fStartCount;
        if (FPending > 0) {
            // A request made while this document printed: the next job at once.
            fPrintIPC = true;
            fStartCount = 0;
            FState = jsRequested;
        } else {
            fPrintIPC = false;
            FState = jsIdle;
        }
    } else if (FRequestGen == Poll.Generation) {
        if (++fStartCount > kMaxPolls) {
            fPrintIPC = false;
            fStartCount = 0;
            FPending = 0;
            FState = jsIdle;
        }
    }
    // else a request came during this poll: the count stays 0 and the job
    // starts anew (key check, ten fresh polls)
    return fPrintIPC;
}

} // namespace velmora
