#pragma once
// TCloudExchange: the engine's three conversations with the cloud — the key
// check, the poll for a sale document and the feedback of a print (sent
// again a few times when the cloud refuses it or cannot be reached) — with
// their log lines and error files.
//
// Threads: made and used on the engine thread; its calls block that thread
// until the cloud answers (no event loop runs on it meanwhile).

#include "engine/EngineOutput.h"

#include <QString>
#include <functional>

namespace velmora {

struct TReceiptResult;

class TCloudExchange {
public:
    static constexpr int kFeedbackRetries = 3;
    static constexpr int kFeedbackRetryMs = 2000;

    // Pause blocks the engine for its milliseconds and says false when the
    // engine is asked to stop meanwhile.
    TCloudExchange(TEngineOutput &Output, std::function<bool(int Ms)> Pause);

    // The key check. Accepted: 1, with the session's subdomain in Subdomain;
    // else the cloud's status (403: a wrong key) or -1 when it gave none.
    // Throws when the cloud cannot be reached or its answer makes no sense.
    int CheckKey(const QString &ClientID, const QString &Key, QString &Subdomain);
    // One poll: true with the document's text in XML when one is ready.
    // Never throws: what went wrong is logged (and kept in an error file).
    bool FetchDocument(const QString &ClientID, QString &XML);
    // The outcome of a print for the cloud; true when the cloud took it.
    // Throws the last error when it could never be sent.
    bool Feedback(const QString &ClientID, const TReceiptResult &Result, const QString &Subdomain);

private:
    TEngineOutput &FOutput;
    const std::function<bool(int)> FPause;
};

} // namespace velmora
