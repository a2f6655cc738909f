/*
 * Wraps the engine's three blocking cloud calls: the key check, the document poll and the print
 * feedback. Each turns the results into log lines and, for a failed poll, an error file. Feedback
 * retries through the injected Pause, so a stop request can cut the retries short.
 */
#include "engine/CloudExchange.h"

#include "engine/ErrorText.h"
#include "cloud/CloudClient.h"
#include "engine/ReceiptDocument.h"

namespace velmora {

TCloudExchange::TCloudExchange(TEngineOutput &Output, std::function<bool(int)> Pause)
    : FOutput(Output), FPause(std::move(Pause))
{
}

int TCloudExchange::CheckKey(const QString &ClientID, const QString &Key, QString &Subdomain)
{
    FOutput.Log(QStringLiteral("Weryfikacja kodu autoryzacyjnego"));
    QString reply;
    if (!CheckCode(ClientID, Key, reply)) {
        bool ok = false;
        // A refused check carries the cloud's status in the reply; a reply that is not a number
        // gives -1.
        const int status = reply.toInt(&ok);
        return ok ? status : -1;
    }
    FOutput.Log(QStringLiteral("Kod poprawny"));
    // The subdomain is written only on success.
    Subdomain = reply;
    return 1;
}

bool TCloudExchange::FetchDocument(const QString &ClientID, QString &XML)
{
    // Cleared first, so a failed poll leaves no stale document.
    XML.clear();
    QString apiMessage;
    try {
        const bool result = ReceiptReady(ClientID, XML, apiMessage);
        if (!apiMessage.isEmpty())
            FOutput.Log(QStringLiteral("ReceiptReady: ") + apiMessage);
        else if (!XML.isEmpty())
            FOutput.Log(QStringLiteral("ReceiptReady: Pobrano XML"));
        else
            FOutput.Log(QStringLiteral("ReceiptReady: Błedna odpowiedź z serwera"));
        return result;
    } catch (const std::exception &e) {
        FOutput.Log(QStringLiteral("Błąd: ") + ErrorText(e) + QStringLiteral(" Komunikat API: ") +
                    apiMessage);
        // The error file keeps the API message and whatever XML had arrived before the failure.
        FOutput.ErrorFile(QStringLiteral("Komunikat API: ") + apiMessage + QStringLiteral("\r\n") + XML);
        return false;
    }
}

bool TCloudExchange::Feedback(const QString &ClientID, const TReceiptResult &Result, const QString &Subdomain)
{
    // A feedback the cloud refuses, or that does not reach it, is sent again
    // a few times; the journal makes a later hand-out of the document send it
    // once more after that.
    for (int attempt = 0;; ++attempt) {
        bool accepted = false;
        try {
            accepted = SendFeedback(ClientID, Result.DocumentID, Result.PrinterMsg, Subdomain, Result.Error);
        } catch (...) {
            // Exceptions get up to three resends, four sends in all, with 2000 ms pauses between
            // them. A pause ended by a stop request rethrows at once.
            if (attempt >= kFeedbackRetries || !FPause(kFeedbackRetryMs))
                throw;
            continue;
        }
        // A refusal is retried the same way, but after the last try it returns false instead of
        // throwing.
        if (accepted || attempt >= kFeedbackRetries || !FPause(kFeedbackRetryMs))
            return accepted;
    }
}

} // namespace velmora
