#pragma once
// TApiHandler: one request of the local print API in, one answer out, as
// the routes say (docs/api.md). It decides who may call, reads the body,
// queues documents and commands through TApiBackend and answers when their
// outcome is known or the wait is over, whichever comes first. It remembers
// the documents of this run by id, so that a document sent twice, also while
// the first is still queued, prints once and both answers tell its outcome.
//
// Threads: made, used and destroyed on the API's thread. The backend's
// callbacks may come on any thread; they are queued to this object. It must
// outlive the backend's work: the program stops the engine first.

#include "api/ApiBackend.h"
#include "api/ApiProtocol.h"

#include <QHash>
#include <QObject>
#include <QUrlQuery>
#include <functional>
#include <memory>

namespace velmora {

// A request as the server received it.
struct TApiRequest {
    QByteArray Method;   // "GET", "POST", "OPTIONS", ...
    QByteArray Path;     // the URL's path as sent (percent-encoded)
    QUrlQuery Query;
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;

    // The first header of that name (any letter case); empty when none.
    QByteArray Header(const QByteArray &Name) const;
    int HeaderCount(const QByteArray &Name) const;

    // The request whose Complete head Head is and whose bytes (head and
    // body, nothing after) are Bytes. The target is the path and the query;
    // in the absolute form ("http://host:port/path") its host stands for
    // the Host header.
    static TApiRequest Read(const TRequestHead &Head, const QByteArray &Bytes);
};

class TApiHandler : public QObject {
public:
    struct TConfig {
        QByteArray Token;   // the bearer token; empty: every closed route answers 401
        QString Domain;     // the cloud's domain: its https pages may call (CORS)
        quint16 Port = kApiDefaultPort;   // as the description's server address says
    };
    // Gets the answer once, now or later on this thread.
    using TReply = std::function<void(const TApiResponse &Response)>;

    TApiHandler(TApiBackend &Backend, TConfig Config, QObject *Parent = nullptr);
    ~TApiHandler() override;

    void Handle(const TApiRequest &Request, TReply Reply);

    // The OpenAPI description the server gives (docs/openapi.json).
    static QByteArray OpenApiDescription();

private:
    class TAnswer;
    using TAnswerPtr = std::shared_ptr<TAnswer>;
    struct TWaiter {
        TAnswerPtr Answer;
        bool Repeated = false;
    };
    struct TDocument {
        TApiOutcome Outcome;
        quint64 Arrival = 0;
        QList<TWaiter> Waiters;
    };

    void Route(const TApiRequest &Request, const TRouteMatch &Match, const TAnswerPtr &Answer);
    void PostDocument(const TApiRequest &Request, const TAnswerPtr &Answer);
    void GetDocument(const QString &Id, const TAnswerPtr &Answer);
    void ListDocuments(const TApiRequest &Request, const TAnswerPtr &Answer);
    void RunCommand(TApiCommand Command, const TApiRequest &Request, const TAnswerPtr &Answer);
    void Wait(const QString &Id, TWaiter Waiter, int Seconds);
    void Started(const QString &Id);
    void Finished(const QString &Id, const TApiOutcome &Outcome);
    void Forget();
    QJsonObject DocumentJson(const QString &Id, const TDocument &Document, bool Repeated) const;
    TApiResponse DocumentResponse(const QString &Id, const TDocument &Document, bool Repeated) const;
    // Runs F on this object's thread, unless this object is gone by then.
    void Later(std::function<void()> F);

    TApiBackend &FBackend;
    const TConfig FConfig;
    QHash<QString, TDocument> FDocuments;
    quint64 FArrivals = 0;
};

} // namespace velmora
