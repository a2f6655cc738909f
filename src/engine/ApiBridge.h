#pragma once
// TApiBridge: what the local print API (api/) gets from Quillmark. Documents
// go through the print-job engine's one queue, the cloud documents' checks
// (DocumentCheck.h) and the journal of printed documents, which prints each
// id once; utility commands are queued like the window's. The API's
// documents are kept in the journal under the client "api" with the source
// "api": their ids are the calling program's own and never meet the cloud's.
//
// What it answers of a document, while it prints and after any restart, is
// read from the journal's index (JournalIndex.h), the one the engine writes
// through: the number, the printer's message, the time of the print, and a
// refusal told apart from a failure.
//
// Threads: made and destroyed on the UI thread; its TApiBackend functions
// run on the API's thread and never wait for the engine (the engine's
// getters and the journal's index only). Callbacks come from the engine
// thread. The engine must stop before this object goes.

#include "api/ApiBackend.h"

#include <QDateTime>
#include <functional>
#include <memory>

namespace velmora {

class TJournalIndex;
class TPrintJob;

class TApiBridge : public TApiBackend {
public:
    // The journal's client for the API's documents (their source is
    // kJournalSourceApi, the same word).
    static constexpr char kClient[] = "api";

    // Log gets lines for the running log ("Logi"); it is called on any thread.
    TApiBridge(TPrintJob &Job, QString DataDir, std::function<void(const QString &Text)> Log);

    QJsonObject Status() override;
    void RequestCloudPrint() override;
    std::variant<TApiDocument, TApiError> Prepare(const QByteArray &XmlBytes) override;
    void Print(const TApiDocument &Document, std::function<void()> Started,
               std::function<void(const TApiOutcome &)> Done) override;
    QJsonArray History(int Limit, const QDateTime &Since) override;
    std::optional<TApiOutcome> Recorded(const QString &Id) override;
    void Command(TApiCommand Command, qint64 Amount, std::function<void(const TApiCommandResult &)> Done) override;
    void Log(const QString &Text) override;

private:
    TPrintJob &FJob;
    const std::function<void(const QString &)> FLog;
    const std::shared_ptr<TJournalIndex> FJournal;
};

} // namespace velmora
