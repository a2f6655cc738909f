/*
 * Turns one parsed request of the local print API into exactly one answer. TApiRequest::Read
 * builds the request from a scanned head, and Handle checks the Host header, the page's Origin
 * and, for closed routes, the bearer token before Route dispatches on the matched route. Documents
 * pass through the backend's Prepare and Print. Each document's entry in FDocuments holds its
 * outcome, an arrival number and the answers still waiting for it. The backend's start and finish
 * callbacks are queued back through Later, so FDocuments is only touched on this object's thread.
 * Every answer goes through a shared TAnswer that sends only once, so a timer and a finished print
 * racing for the same request cannot both reply.
 */
#include "api/ApiHandler.h"

#include "api/ApiDocument.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <mutex>
#include <optional>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the registration lives in this free
// function at global scope.
static void InitApiResources()
{
    Q_INIT_RESOURCE(Api);
}

namespace velmora {

namespace {

// Documents of this run kept by id for repeated requests and polling; the
// journal answers for older ones.
constexpr int kRememberedDocuments = 1000;
// Bounds of "?limit=" for the document list: a request without the parameter gets the default of
// 50, and values outside 1 to 1000 get a 400.
constexpr int kMaxListLimit = 1000;
constexpr int kDefaultListLimit = 50;

// The switch covers every state; the return after it only catches a value outside the enumerators.
const char *StateName(TApiOutcome::TState State)
{
    switch (State) {
    case TApiOutcome::Queued: return "queued";
    case TApiOutcome::Printing: return "printing";
    case TApiOutcome::Printed: return "printed";
    case TApiOutcome::Failed: return "failed";
    case TApiOutcome::Unknown: return "unknown";
    case TApiOutcome::Refused: return "refused";
    }
    return "unknown";
}

// Shortens client-supplied text for logs and messages. For example, a 250-character Host value
// becomes its first 100 characters plus an ellipsis, 101 characters in all.
QString Cut(const QString &Text, int Max = 100)
{
    return Text.size() <= Max ? Text : Text.left(Max) + QStringLiteral("…");
}

// Builds the Location of a document. The id is percent-encoded, so "A/17" becomes
// "/v1/documents/A%2F17", and MatchApiRoute decodes that single segment back to "A/17".
QByteArray DocumentPath(const QString &Id)
{
    return "/v1/documents/" + QUrl::toPercentEncoding(Id);
}

// "?wait=SECONDS": 0 to kApiMaxWaitS; none: the default.
std::optional<int> WaitSeconds(const QUrlQuery &Query)
{
    // With no "wait" parameter the default applies. A parameter that is present but not an
    // integer, such as "wait=abc", or that is out of range gives nullopt, which callers turn into
    // BadWait's 400. "wait=0" means answer at once with the current state.
    if (!Query.hasQueryItem(QStringLiteral("wait")))
        return kApiDefaultWaitS;
    bool ok = false;
    const int s = Query.queryItemValue(QStringLiteral("wait")).toInt(&ok);
    if (!ok || s < 0 || s > kApiMaxWaitS)
        return std::nullopt;
    return s;
}

TApiError BadWait()
{
    return {400, "bad_request",
            QStringLiteral("Parametr wait to liczba sekund od 0 do %1").arg(kApiMaxWaitS)};
}

} // namespace

// ---------------------------------------------------------------- TApiRequest

QByteArray TApiRequest::Header(const QByteArray &Name) const
{
    // Only the first match is returned, so callers that must refuse duplicates check HeaderCount
    // first. Handle does this for Host, Origin and Authorization.
    for (const auto &h : Headers)
        if (h.first.compare(Name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

int TApiRequest::HeaderCount(const QByteArray &Name) const
{
    int n = 0;
    for (const auto &h : Headers)
        n += h.first.compare(Name, Qt::CaseInsensitive) == 0;
    return n;
}

TApiRequest TApiRequest::Read(const TRequestHead &Head, const QByteArray &Bytes)
{
    TApiRequest q;
    q.Method = Head.Method;
    q.Headers = Head.Headers;
    QByteArray target = Head.Target;
    if (!target.startsWith('/')) {
        const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
        target = url.path(QUrl::FullyEncoded).toLatin1();
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        if (!url.authority().isEmpty()) {
            // Removing every Host before adding one leaves exactly one, so the HeaderCount("host")
            // > 1 refusal in Handle cannot trip on the replacement.
            q.Headers.removeIf([](const auto &h) { return h.first.compare("host", Qt::CaseInsensitive) == 0; });
            q.Headers << qMakePair(QByteArray("Host"), url.authority(QUrl::FullyEncoded).toLatin1());
        }
    }
    // Only the first '?' splits the target; later ones belong to the query.
    const qsizetype question = target.indexOf('?');
    q.Path = question < 0 ? target : target.left(question);
    if (question >= 0)
        q.Query = QUrlQuery(QString::fromLatin1(target.mid(question + 1)));
    // Takes the body that follows the head, up to ContentLength bytes; mid yields fewer bytes when
    // Bytes is shorter.
    q.Body = Bytes.mid(Head.HeadSize, Head.ContentLength);
    return q;
}

// ---------------------------------------------------------------- the answer

// One answer of one request, given once: later calls do nothing. Adds the
// headers every answer to this request carries (CORS).
class TApiHandler::TAnswer {
public:
    TAnswer(TReply Reply, QList<QPair<QByteArray, QByteArray>> Headers)
        : FReply(std::move(Reply)), FHeaders(std::move(Headers))
    {
    }
    // FDone makes the later calls from Wait's timer, RunCommand's timer or Finished harmless once
    // an answer has gone out. The CORS headers are appended after the response's own headers.
    void operator()(TApiResponse Response)
    {
        if (FDone)
            return;
        FDone = true;
        Response.Headers += FHeaders;
        FReply(Response);
    }
    // Lets timer callbacks skip their work when the answer was already sent.
    bool Done() const { return FDone; }

private:
    TReply FReply;
    QList<QPair<QByteArray, QByteArray>> FHeaders;
    bool FDone = false;
};

// ---------------------------------------------------------------- TApiHandler

TApiHandler::TApiHandler(TApiBackend &Backend, TConfig Config, QObject *Parent)
    : QObject(Parent), FBackend(Backend), FConfig(std::move(Config))
{
}

TApiHandler::~TApiHandler() = default;

// call_once registers the resource a single time even when several threads ask at once. An
// unreadable file yields empty bytes, which Route parses into an empty object before adding
// "servers".
QByteArray TApiHandler::OpenApiDescription()
{
    static std::once_flag loaded;
    std::call_once(loaded, [] { InitApiResources(); });
    QFile f(QStringLiteral(":/quillmark-api/openapi.json"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The call is queued even when made on this thread, so F always runs after the current call has
// returned.
void TApiHandler::Later(std::function<void()> F)
{
    QMetaObject::invokeMethod(this, std::move(F), Qt::QueuedConnection);
}

// The checks run in a fixed order: Host, then Origin, then the CORS preflight, then the route, and
// only then the token. A preflight therefore succeeds without Authorization, which browsers do not
// send on it.
void TApiHandler::Handle(const TApiRequest &Request, TReply Reply)
{
    const QByteArray origin = Request.Header("origin");
    // Two Origin headers count as coming from a page but are never allowed, so such a request gets
    // a 403.
    const bool fromPage = Request.HeaderCount("origin") > 0;
    const bool pageAllowed = Request.HeaderCount("origin") == 1 && ApiOriginAllowed(origin, FConfig.Domain);
    // Vary: Origin goes on every answer, because Access-Control-Allow-Origin depends on that
    // header.
    QList<QPair<QByteArray, QByteArray>> headers{{"Vary", "Origin"}};
    if (pageAllowed)
        headers << qMakePair(QByteArray("Access-Control-Allow-Origin"), origin.trimmed());
    // The answer is shared because timers and queued backend callbacks may outlive this call and
    // each must be able to reply.
    const auto answer = std::make_shared<TAnswer>(std::move(Reply), headers);

    // ApiHostAllowed lets an empty or missing Host pass; a repeated Host is refused here.
    if (Request.HeaderCount("host") > 1 || !ApiHostAllowed(Request.Header("host"))) {
        FBackend.Log(QStringLiteral("API: odmowa – nagłówek Host \"%1\" nie wskazuje tego komputera")
                         .arg(Cut(QString::fromLatin1(Request.Header("host")))));
        (*answer)(TApiResponse::Error({403, "host_forbidden",
                                       QStringLiteral("Lokalne API odpowiada tylko pod adresem tego komputera "
                                                      "(127.0.0.1, localhost, [::1])")}));
        return;
    }
    if (fromPage && !pageAllowed) {
        FBackend.Log(QStringLiteral("API: odmowa – strona %1 nie może korzystać z lokalnego API")
                         .arg(Cut(QString::fromLatin1(origin))));
        (*answer)(TApiResponse::Error(
            {403, "origin_forbidden",
             QStringLiteral("Ta strona nie może korzystać z lokalnego API Quillmark: dozwolone są tylko strony "
                            "usługi sprzedaży")}));
        return;
    }

    if (Request.Method == "OPTIONS") {
        // An empty method matches no route, so Allowed collects every method of the path. For
        // "/v1/documents" that gives "POST, GET", and Allow becomes "POST, GET, OPTIONS".
        const TRouteMatch m = MatchApiRoute(QByteArray(), Request.Path);
        if (m.Allowed.isEmpty()) {
            (*answer)(TApiResponse::Error({404, "not_found", QStringLiteral("Nie ma takiego adresu w lokalnym API")}));
            return;
        }
        const QByteArray methods = (m.Allowed + QStringList{QStringLiteral("OPTIONS")}).join(QStringLiteral(", ")).toLatin1();
        TApiResponse r;
        r.Status = 204;
        r.Headers << qMakePair(QByteArray("Allow"), methods);
        if (pageAllowed) {
            r.Headers << qMakePair(QByteArray("Access-Control-Allow-Methods"), methods)
                      << qMakePair(QByteArray("Access-Control-Allow-Headers"), QByteArray("Authorization, Content-Type"))
                      << qMakePair(QByteArray("Access-Control-Max-Age"), QByteArray("600"));
            // A public page calling into this computer: the browser asks
            // first, and only the sales service is told yes.
            if (Request.Header("access-control-request-private-network").trimmed().toLower() == "true")
                r.Headers << qMakePair(QByteArray("Access-Control-Allow-Private-Network"), QByteArray("true"));
        }
        (*answer)(r);
        return;
    }

    // No route for this method: an empty Allowed means the path is unknown (404); otherwise the
    // path exists and the answer is 405 with an Allow header.
    const TRouteMatch match = MatchApiRoute(Request.Method, Request.Path);
    if (!match.Route) {
        if (match.Allowed.isEmpty()) {
            (*answer)(TApiResponse::Error({404, "not_found", QStringLiteral("Nie ma takiego adresu w lokalnym API")}));
            return;
        }
        TApiResponse r = TApiResponse::Error(
            {405, "method_not_allowed",
             QStringLiteral("Ten adres przyjmuje tylko: %1").arg(match.Allowed.join(QStringLiteral(", ")))});
        r.Headers << qMakePair(QByteArray("Allow"), match.Allowed.join(QStringLiteral(", ")).toLatin1());
        (*answer)(r);
        return;
    }
    // Closed routes need exactly one Authorization header carrying the configured bearer token;
    // open routes skip the check.
    if (!match.Route->Open &&
        (Request.HeaderCount("authorization") != 1 || !ApiBearerMatches(Request.Header("authorization"), FConfig.Token))) {
        FBackend.Log(QStringLiteral("API: odmowa – brak lub błędny klucz (%1 %2)")
                         .arg(QString::fromLatin1(Request.Method), Cut(QString::fromLatin1(Request.Path))));
        TApiResponse r = TApiResponse::Error(
            {401, "unauthorized",
             QStringLiteral("Brak lub błędny klucz lokalnego API: wyślij nagłówek \"Authorization: Bearer <klucz>\" "
                            "z kluczem z ustawień Quillmark")});
        r.Headers << qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer realm=\"Quillmark\""));
        (*answer)(r);
        return;
    }
    Route(Request, match, answer);
}

void TApiHandler::Route(const TApiRequest &Request, const TRouteMatch &Match, const TAnswerPtr &Answer)
{
    // The switch lists every route. Status, PrintRequest and OpenApi answer at once, while the
    // others may answer later.
    switch (Match.Route->Route) {
    case TApiRoute::Status:
        (*Answer)(TApiResponse::Json(200, FBackend.Status()));
        return;
    case TApiRoute::PrintRequest:
        FBackend.RequestCloudPrint();
        (*Answer)(TApiResponse::Json(202, QJsonObject{{QStringLiteral("status"), QStringLiteral("requested")}}));
        return;
    case TApiRoute::PostDocument:
        PostDocument(Request, Answer);
        return;
    case TApiRoute::ListDocuments:
        ListDocuments(Request, Answer);
        return;
    case TApiRoute::GetDocument:
        GetDocument(Match.Id, Answer);
        return;
    case TApiRoute::DailyReport:
        RunCommand(TApiCommand::DailyReport, Request, Answer);
        return;
    case TApiRoute::Drawer:
        RunCommand(TApiCommand::Drawer, Request, Answer);
        return;
    case TApiRoute::Cash:
        RunCommand(TApiCommand::Cash, Request, Answer);
        return;
    case TApiRoute::CashIn:
        RunCommand(TApiCommand::CashIn, Request, Answer);
        return;
    case TApiRoute::CashOut:
        RunCommand(TApiCommand::CashOut, Request, Answer);
        return;
    case TApiRoute::OpenApi: {
        // The address the description names is where this server listens.
        QJsonObject description = QJsonDocument::fromJson(OpenApiDescription()).object();
        description.insert(QStringLiteral("servers"),
                           QJsonArray{QJsonObject{{QStringLiteral("url"),
                                                   QStringLiteral("http://127.0.0.1:%1").arg(FConfig.Port)}}});
        (*Answer)(TApiResponse::Json(200, description));
        return;
    }
    }
}

// ---------------------------------------------------------------- documents

void TApiHandler::PostDocument(const TApiRequest &Request, const TAnswerPtr &Answer)
{
    // Parses Content-Type. "application/json; charset=UTF-8" gives the type "application/json" and
    // the charset "utf-8", which is accepted. "charset=latin1" on JSON gives 415, and a missing
    // header splits into one empty type and also gives 415. A charset sent with XML is not
    // checked.
    const QList<QByteArray> type = Request.Header("content-type").split(';');
    const QByteArray mime = type.first().trimmed().toLower();
    const bool json = mime == "application/json";
    const bool xml = mime == "application/xml" || mime == "text/xml";
    QByteArray charset;
    for (const QByteArray &p : type.mid(1))
        if (p.trimmed().toLower().startsWith("charset="))
            charset = p.trimmed().mid(8).toLower().replace('"', "");
    if (!(json || xml) || (json && !charset.isEmpty() && charset != "utf-8")) {
        (*Answer)(TApiResponse::Error(
            {415, "unsupported_media_type",
             QStringLiteral("Dokument wyślij jako application/json (UTF-8) albo application/xml")}));
        return;
    }
    // The wait is checked before the body, so a bad parameter fails without converting or
    // preparing anything.
    const std::optional<int> wait = WaitSeconds(Request.Query);
    if (!wait) {
        (*Answer)(TApiResponse::Error(BadWait()));
        return;
    }
    // XML is passed on as it came; JSON is first converted to the same XML, so Prepare only ever
    // sees one form.
    QByteArray bytes = Request.Body;
    if (json) {
        auto converted = SaleDocumentFromJson(Request.Body);
        if (auto *e = std::get_if<TApiError>(&converted)) {
            FBackend.Log(QStringLiteral("API: dokument odrzucony – ") + e->Message);
            (*Answer)(TApiResponse::Error(*e));
            return;
        }
        bytes = std::get<QByteArray>(std::move(converted));
    }
    auto prepared = FBackend.Prepare(bytes);
    if (auto *e = std::get_if<TApiError>(&prepared)) {
        FBackend.Log(QStringLiteral("API: dokument odrzucony – ") + e->Message);
        (*Answer)(TApiResponse::Error(*e));
        return;
    }
    const TApiDocument document = std::get<TApiDocument>(std::move(prepared));
    const QString id = document.Id;

    // The same id again: the first one's outcome, never a second print.
    if (const auto known = FDocuments.find(id);
        known != FDocuments.end() && (known->Outcome.State == TApiOutcome::Printed || !known->Outcome.Final())) {
        if (known->Outcome.State == TApiOutcome::Printed) {
            FBackend.Log(QStringLiteral("API: dokument %1 był już wydrukowany (%2) – bez ponownego wydruku")
                             .arg(id, known->Outcome.PrinterMsg));
            (*Answer)(DocumentResponse(id, *known, true));
        } else {
            FBackend.Log(QStringLiteral("API: dokument %1 już czeka na wydruk – bez drugiego wydruku").arg(id));
            // The repeat joins the first request's wait with Repeated set, so it gets 200 rather
            // than 201 once the print is done.
            Wait(id, TWaiter{Answer, true}, *wait);
        }
        return;
    }
    TDocument &entry = FDocuments[id];
    // The entry is reset in case a final, unprinted outcome sat there. Arrival counts from 1, so a
    // zero Arrival only occurs in the temporary entries GetDocument builds from the journal.
    entry = TDocument{};
    entry.Arrival = ++FArrivals;
    FBackend.Log(QStringLiteral("API: dokument %1 przyjęty do wydruku").arg(id));
    // The backend may call back on any thread, so both callbacks only queue the work onto this
    // object through Later.
    FBackend.Print(
        document, [this, id] { Later([this, id] { Started(id); }); },
        [this, id](const TApiOutcome &Outcome) { Later([this, id, Outcome] { Finished(id, Outcome); }); });
    // Finished is queued through Later, so it cannot run before this Wait has added the waiter,
    // even when the print finishes at once.
    Wait(id, TWaiter{Answer, false}, *wait);
    // Trimming runs after the new entry is in, and the new entry is never picked because it is not
    // final.
    Forget();
}

void TApiHandler::Wait(const QString &Id, TWaiter Waiter, int Seconds)
{
    const auto it = FDocuments.find(Id);
    if (it == FDocuments.end())
        return;
    // With zero seconds the current state is sent at once; a fresh document then answers 202 with
    // a Location to poll.
    if (Seconds == 0) {
        (*Waiter.Answer)(DocumentResponse(Id, *it, Waiter.Repeated));
        return;
    }
    it->Waiters << Waiter;
    // At the timeout the answer carries the state at that moment, unless Finished already
    // answered. The timer uses this object as its context, so it is dropped if the handler is
    // destroyed first.
    QTimer::singleShot(Seconds * 1000, this, [this, Id, Waiter] {
        if (Waiter.Answer->Done())
            return;
        const auto doc = FDocuments.find(Id);
        if (doc == FDocuments.end())
            return;
        // Removing the waiter matters because Forget keeps entries that still have waiters.
        doc->Waiters.removeIf([&](const TWaiter &w) { return w.Answer == Waiter.Answer; });
        (*Waiter.Answer)(DocumentResponse(Id, *doc, Waiter.Repeated));
    });
}

void TApiHandler::Started(const QString &Id)
{
    const auto it = FDocuments.find(Id);
    // Only Queued moves to Printing, so a start that arrives after Finished cannot undo a final
    // state.
    if (it != FDocuments.end() && it->Outcome.State == TApiOutcome::Queued)
        it->Outcome.State = TApiOutcome::Printing;
}

void TApiHandler::Finished(const QString &Id, const TApiOutcome &Outcome)
{
    const auto it = FDocuments.find(Id);
    if (it == FDocuments.end())
        return;
    it->Outcome = Outcome;
    // Waiters is emptied before the answers go out, which leaves the entry free for Forget. Timers
    // for these answers later find Done() true and return.
    const QList<TWaiter> waiters = std::exchange(it->Waiters, {});
    for (const TWaiter &w : waiters)
        (*w.Answer)(DocumentResponse(Id, *it, w.Repeated));
}

void TApiHandler::Forget()
{
    // Each round removes the final entry with no waiters and the lowest Arrival. If every entry is
    // still pending or waited on, trimming stops and the map stays above the limit. For example,
    // with 1001 entries where the oldest is queued and the second oldest printed, the second
    // oldest goes.
    while (FDocuments.size() > kRememberedDocuments) {
        auto oldest = FDocuments.end();
        for (auto it = FDocuments.begin(); it != FDocuments.end(); ++it)
            if (it->Outcome.Final() && it->Waiters.isEmpty() && (oldest == FDocuments.end() || it->Arrival < oldest->Arrival))
                oldest = it;
        if (oldest == FDocuments.end())
            return;
        FDocuments.erase(oldest);
    }
}

QJsonObject TApiHandler::DocumentJson(const QString &Id, const TDocument &Document, bool Repeated) const
{
    const TApiOutcome &o = Document.Outcome;
    QJsonObject j{{QStringLiteral("id"), Id},
                  {QStringLiteral("status"), QLatin1String(StateName(o.State))},
                  {QStringLiteral("repeated"), Repeated || o.Repeated}};
    // Entries rebuilt from the journal have Arrival 0, so they carry no "arrival" field.
    if (Document.Arrival > 0)
        j.insert(QStringLiteral("arrival"), double(Document.Arrival));
    if (!o.At.isEmpty())
        j.insert(QStringLiteral("at"), o.At);
    switch (o.State) {
    case TApiOutcome::Printed:
        if (!o.Number.isEmpty())
            j.insert(QStringLiteral("number"), o.Number);
        j.insert(QStringLiteral("printerMsg"), o.PrinterMsg);
        if (!o.Warning.isEmpty())
            j.insert(QStringLiteral("warning"), o.Warning);
        break;
    case TApiOutcome::Failed:
        // Only the inner "error" object of ApiErrorObject is used, so the status numbers passed
        // here never appear in the body.
        j.insert(QStringLiteral("error"), ApiErrorObject({502, "print_failed", o.Error}).value(QStringLiteral("error")));
        break;
    case TApiOutcome::Unknown:
        j.insert(QStringLiteral("error"),
                 ApiErrorObject({502, "outcome_unknown", o.Error}).value(QStringLiteral("error")));
        break;
    case TApiOutcome::Refused:
        j.insert(QStringLiteral("error"),
                 ApiErrorObject({422, "invalid_document", o.Error}).value(QStringLiteral("error")));
        break;
    case TApiOutcome::Queued:
    case TApiOutcome::Printing:
        break;
    }
    return j;
}

TApiResponse TApiHandler::DocumentResponse(const QString &Id, const TDocument &Document, bool Repeated) const
{
    int status = 200;
    switch (Document.Outcome.State) {
    case TApiOutcome::Queued:
    case TApiOutcome::Printing:
        status = 202;
        break;
    case TApiOutcome::Printed:
        // A first print answers 201 with a Location. A repeat answers 200 without one, and 202
        // also sends a Location to poll.
        status = Repeated || Document.Outcome.Repeated ? 200 : 201;
        break;
    case TApiOutcome::Failed:
    case TApiOutcome::Unknown:
        status = 502;
        break;
    case TApiOutcome::Refused:
        status = 422;
        break;
    }
    TApiResponse r = TApiResponse::Json(status, DocumentJson(Id, Document, Repeated));
    if (status == 201 || status == 202)
        r.Headers << qMakePair(QByteArray("Location"), DocumentPath(Id));
    return r;
}

void TApiHandler::GetDocument(const QString &Id, const TAnswerPtr &Answer)
{
    // Memory is searched first, then the journal through Recorded. The answer is 200 whatever the
    // state, because the state is given in the body, unlike the statuses from DocumentResponse.
    if (const auto it = FDocuments.find(Id); it != FDocuments.end()) {
        (*Answer)(TApiResponse::Json(200, DocumentJson(Id, *it, false)));
        return;
    }
    if (const std::optional<TApiOutcome> recorded = FBackend.Recorded(Id)) {
        TDocument d;
        d.Outcome = *recorded;
        (*Answer)(TApiResponse::Json(200, DocumentJson(Id, d, false)));
        return;
    }
    (*Answer)(TApiResponse::Error(
        {404, "document_not_found", QStringLiteral("Lokalne API nie zna dokumentu o id %1").arg(Cut(Id))}));
}

void TApiHandler::ListDocuments(const TApiRequest &Request, const TAnswerPtr &Answer)
{
    int limit = kDefaultListLimit;
    if (Request.Query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = Request.Query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit < 1 || limit > kMaxListLimit) {
            (*Answer)(TApiResponse::Error(
                {400, "bad_request", QStringLiteral("Parametr limit to liczba od 1 do %1").arg(kMaxListLimit)}));
            return;
        }
    }
    QDateTime since;
    // A text that is not a date-time is tried as a plain date, taken as the start of that day in
    // local time; anything else gets a 400.
    if (Request.Query.hasQueryItem(QStringLiteral("since"))) {
        const QString text = Request.Query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded);
        since = QDateTime::fromString(text, Qt::ISODate);
        if (!since.isValid())
            if (const QDate d = QDate::fromString(text, Qt::ISODate); d.isValid())
                since = d.startOfDay();
        if (!since.isValid()) {
            (*Answer)(TApiResponse::Error(
                {400, "bad_request",
                 QStringLiteral("Parametr since to data albo data i czas, na przykład 2026-03-01T08:00:00")}));
            return;
        }
    }
    (*Answer)(TApiResponse::Json(200, QJsonObject{{QStringLiteral("documents"), FBackend.History(limit, since)}}));
}

// ---------------------------------------------------------------- commands

void TApiHandler::RunCommand(TApiCommand Command, const TApiRequest &Request, const TAnswerPtr &Answer)
{
    qint64 amount = 0;
    // Only the cash-in and cash-out commands carry an amount; the other commands pass 0.
    if (Command == TApiCommand::CashIn || Command == TApiCommand::CashOut) {
        const auto parsed = ApiAmount(Request.Body);
        if (const auto *e = std::get_if<TApiError>(&parsed)) {
            (*Answer)(TApiResponse::Error(*e));
            return;
        }
        amount = std::get<qint64>(parsed);
    }
    // The backend's result is queued onto this thread. Its error gives 502, an unconfirmed send
    // gives 202 "sent", and success gives 200, with the cash amount added only for Cash.
    FBackend.Command(Command, amount, [this, Answer, Command](const TApiCommandResult &Result) {
        Later([Answer, Command, Result] {
            if (!Result.Error.isEmpty()) {
                (*Answer)(TApiResponse::Error({502, "command_failed", Result.Error}));
                return;
            }
            if (Result.Sent) {
                (*Answer)(TApiResponse::Json(
                    202, QJsonObject{{QStringLiteral("status"), QStringLiteral("sent")},
                                     {QStringLiteral("message"),
                                      QStringLiteral("Polecenie wysłano do drukarki, która nie potwierdza jego "
                                                     "wykonania: potwierdź je na drukarce")}}));
                return;
            }
            QJsonObject j{{QStringLiteral("status"), QStringLiteral("done")}};
            if (Command == TApiCommand::Cash)
                j.insert(QStringLiteral("cash"), Result.Cash);
            (*Answer)(TApiResponse::Json(200, j));
        });
    });
    // If the backend has not answered within kApiCommandWaitS, this reply says the command is
    // queued. Whichever of the two comes first is sent, and TAnswer drops the other.
    QTimer::singleShot(kApiCommandWaitS * 1000, this, [Answer] {
        (*Answer)(TApiResponse::Json(
            202, QJsonObject{{QStringLiteral("status"), QStringLiteral("queued")},
                             {QStringLiteral("message"),
                              QStringLiteral("Polecenie czeka w kolejce drukarki i wykona się po bieżących "
                                             "wydrukach; jego wynik pokaże zakładka Logi")}}));
    });
}

} // namespace velmora
