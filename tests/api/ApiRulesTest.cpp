// The local print API's rules without a socket: the gate's reading of a
// request head, who may call, the routes and their description, JSON sale
// documents, amounts and the token file.
#include "api/ApiDocument.h"
#include "api/ApiHandler.h"
#include "api/ApiProtocol.h"
#include "api/ApiToken.h"

#include "TestFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <optional>

using namespace velmora;

namespace {

QString Field(const QByteArray &Xml, const QString &Table, int Row, const QString &Name)
{
    QXmlStreamReader r(Xml);
    QString table;
    int row = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        // Each table element starts its own row count, so Row means the row within the table last
        // opened.
        if (r.name() == QLatin1String("table")) {
            table = r.attributes().value("name").toString();
            row = 0;
        } else if (r.name() == QLatin1String("row")) {
            // The first row element raises row from 0 to 1, so rows are numbered from 1.
            ++row;
        } else if (r.name() == QLatin1String("field") && table == Table && row == Row &&
                   r.attributes().value("name") == Name) {
            // Only the first match is returned.
            return r.readElementText();
        }
    }
    // An error in the XML can end the loop early, so the two cases are told apart only here.
    return r.hasError() ? QStringLiteral("<xml error: %1>").arg(r.errorString()) : QStringLiteral("<none>");
}

} // namespace

// ScanRequestHead sorts bytes into three states: Complete (head read), NeedMore (the blank line
// has not arrived yet) and Invalid (refused with a status). The size limits apply even while the
// head is still unfinished.
TEST(ApiRules, RequestHeadIsReadBeforeTheBody)
{
    // "X-A: " plus 9000 bytes makes one line longer than the 8 KB (8192-byte) line limit.
    const QByteArray longLine = "X-A: " + QByteArray(9000, 'a') + "\r\n";
    QByteArray manyLines;
    // 101 header lines, one more than the 100 allowed.
    for (int i = 0; i < 101; ++i)
        manyLines += "X-" + QByteArray::number(i) + ": 1\r\n";
    // 90 lines of 800 bytes: none too long, not too many, 70 KB in all.
    QByteArray longHead;
    // Each line is "X-n: " plus 790 bytes plus CRLF, about 800 bytes. Ninety of them exceed 65536
    // bytes in total, while each line stays under 8 KB and the count stays under 100.
    for (int i = 0; i < 90; ++i)
        longHead += "X-" + QByteArray::number(i) + ": " + QByteArray(790, 'a') + "\r\n";
    // Each expectation is checked only in the state it names, and a headSize of -1 skips the size
    // check.
    struct Case {
        const char *name;
        QByteArray bytes;
        TRequestHead::TState state;
        int status;          // Invalid
        qint64 length;       // Complete
        qsizetype headSize;  // Complete; -1: not checked
        const char *message = "";   // Invalid: a part of the answer's text
    };
    // HeadSize counts up to and including the blank line, not the body. For "GET /v1/status
    // HTTP/1.1" it is 25 + "Host: x" 9 + 2 = 36; for the bare-LF head it is 15 + 8 + 1 = 24,
    // excluding "rest"; for the POST it is 29 + 19 + 2 = 50, excluding "abcde". An oversized
    // Content-Length is not refused here; it reads as kApiMaxBody + 1.
    const Case cases[] = {
        {"plain GET", "GET /v1/status HTTP/1.1\r\nHost: x\r\n\r\n", TRequestHead::Complete, 0, 0, 36},
        {"line feeds only", "GET / HTTP/1.0\nHost: x\n\nrest", TRequestHead::Complete, 0, 0, 24},
        {"a body's length", "POST /v1/documents HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", TRequestHead::Complete, 0, 5, 50},
        {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length:5\r\n\r\n", TRequestHead::Complete, 0, 5, -1},
        {"a length past any limit", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         TRequestHead::Complete, 0, kApiMaxBody + 1, -1},
        {"head not over", "POST / HTTP/1.1\r\nContent-Length: 5\r\n", TRequestHead::NeedMore, 0, 0, -1},
        {"nothing yet", "", TRequestHead::NeedMore, 0, 0, -1},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", TRequestHead::Invalid, 400, 0, -1},
        {"a signed length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", TRequestHead::Invalid, 400, 0, -1},
        {"an empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", TRequestHead::Invalid, 400, 0, -1},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", TRequestHead::Invalid, 411, 0, -1},
        {"two words", "GET /v1/status\r\n\r\n", TRequestHead::Invalid, 400, 0, -1},
        {"two spaces", "GET  /v1/status HTTP/1.1\r\n\r\n", TRequestHead::Invalid, 400, 0, -1},
        {"another version", "GET / HTTP/2.0\r\n\r\n", TRequestHead::Invalid, 400, 0, -1},
        {"a folded line", "GET / HTTP/1.1\r\nX-A: 1\r\n  more\r\n\r\n", TRequestHead::Invalid, 400, 0, -1},
        {"a space before the colon", "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", TRequestHead::Invalid, 400, 0, -1},
        {"no colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", TRequestHead::Invalid, 400, 0, -1},
        {"a head without end", "GET / HTTP/1.1\r\n" + QByteArray(70 * 1024, 'a'), TRequestHead::Invalid, 431, 0, -1,
         "Wiersz żądania albo nagłówka jest za długi (najwyżej 8 KB)"},
        {"one long line", "GET / HTTP/1.1\r\n" + longLine + "\r\n", TRequestHead::Invalid, 431, 0, -1,
         "Wiersz żądania albo nagłówka jest za długi (najwyżej 8 KB)"},
        {"one long line not over yet", "GET / HTTP/1.1\r\n" + longLine.left(8500), TRequestHead::Invalid, 431, 0, -1,
         "za długi"},
        {"too many lines", "GET / HTTP/1.1\r\n" + manyLines + "\r\n", TRequestHead::Invalid, 431, 0, -1,
         "Żądanie ma za dużo nagłówków (najwyżej 100)"},
        {"short lines over 64 KB", "GET / HTTP/1.1\r\n" + longHead + "\r\n", TRequestHead::Invalid, 431, 0, -1,
         "Nagłówki żądania są razem za duże (najwyżej 64 KB)"},
        {"short lines over 64 KB not over yet", "GET / HTTP/1.1\r\n" + longHead, TRequestHead::Invalid, 431, 0, -1,
         "razem za duże"},
    };
    // SCOPED_TRACE adds the case name to any failure reported inside the iteration.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TRequestHead h = ScanRequestHead(c.bytes);
        EXPECT_EQ(h.State, c.state);
        if (c.state == TRequestHead::Invalid) {
            EXPECT_EQ(h.Status, c.status);
            // ApiHeadError turns an Invalid head into the answer, whose status must agree with the
            // scanner's.
            const TApiError e = ApiHeadError(h);
            EXPECT_EQ(e.Status, c.status);
            // Cases without a message keep the default "", which every string contains, so only
            // their status is checked.
            EXPECT_TRUE(e.Message.contains(QString::fromUtf8(c.message))) << e.Message.toStdString();
        }
        if (c.state == TRequestHead::Complete) {
            EXPECT_EQ(h.ContentLength, c.length);
            // The size is checked only when the case gives one.
            if (c.headSize >= 0)
                EXPECT_EQ(h.HeadSize, c.headSize);
        }
    }
    // The Expect value is matched without regard to case: "100-Continue" still sets
    // ExpectContinue.
    EXPECT_TRUE(ScanRequestHead("POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\n").ExpectContinue);
}

TEST(ApiRules, WhoMayCall)
{
    struct HostCase {
        QByteArray host;
        bool allowed;
    };
    // Allowed: no Host at all, any 127.x.y.z address with or without a port, localhost in any
    // case, and [::1]. Refused: other names and addresses, a name that only begins with a loopback
    // address, a non-numeric port, text after the bracket, and the loopback address written as one
    // decimal number.
    for (const HostCase &c : {HostCase{"", true}, {"127.0.0.1", true}, {"127.0.0.1:48765", true}, {"127.1.2.3:1", true},
                              {"localhost:48765", true}, {"LocalHost", true}, {"[::1]:48765", true}, {"[::1]", true},
                              {"evil.example:48765", false}, {"127.0.0.1.evil.example", false}, {"10.0.0.5", false},
                              {"[::2]", false}, {"127.0.0.1:x", false}, {"[::1]x", false}, {"2130706433", false}}) {
        SCOPED_TRACE(c.host.toStdString());
        EXPECT_EQ(ApiHostAllowed(c.host), c.allowed);
    }

    struct OriginCase {
        QByteArray origin;
        QString domain;
        bool allowed;
    };
    // An origin passes only over https, as the domain itself or a subdomain of it, compared
    // without case on both sides. It may carry no port but 443, and no path or user part.
    // "evilnimbrel.pl" shows that matching stops at a dot boundary; "null" and an empty domain
    // always fail.
    for (const OriginCase &c : {OriginCase{"https://nimbrel.pl", "nimbrel.pl", true},
                                {"https://sklep.nimbrel.pl", "nimbrel.pl", true},
                                {"https://SKLEP.nimbrel.pl:443", "Nimbrel.PL", true},
                                {"http://sklep.nimbrel.pl", "nimbrel.pl", false},
                                {"https://sklep.nimbrel.pl:8443", "nimbrel.pl", false},
                                {"https://nimbrel.pl.evil.com", "nimbrel.pl", false},
                                {"https://evilnimbrel.pl", "nimbrel.pl", false},
                                {"https://sklep.nimbrel.pl/path", "nimbrel.pl", false},
                                {"https://user@sklep.nimbrel.pl", "nimbrel.pl", false},
                                {"null", "nimbrel.pl", false},
                                {"https://sklep.nimbrel.pl", "", false}}) {
        SCOPED_TRACE(c.origin.toStdString());
        EXPECT_EQ(ApiOriginAllowed(c.origin, c.domain), c.allowed);
    }

    // A 43-character token, the same length the token file test expects.
    const QByteArray token = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
    struct BearerCase {
        QByteArray header;
        bool matches;
    };
    // The scheme word is matched without case, and spaces around the token are tolerated. The
    // token itself must match exactly: one character short or one extra fails, as do a missing or
    // different scheme.
    for (const BearerCase &c : {BearerCase{"Bearer " + token, true}, {"bearer   " + token + "  ", true},
                                {"Bearer " + token.chopped(1), false}, {"Bearer " + token + "x", false},
                                {token, false}, {"Basic " + token, false}, {"", false}, {"Bearer", false}}) {
        SCOPED_TRACE(c.header.toStdString());
        EXPECT_EQ(ApiBearerMatches(c.header, token), c.matches);
    }
    // An empty expected token matches nothing, even an empty one.
    EXPECT_FALSE(ApiBearerMatches("Bearer ", ""));
}

// MatchApiRoute gives a route and, for documents, the decoded id. Without a route it gives the
// path's methods, which stay empty when no such path exists.
TEST(ApiRules, RoutesAndTheirDescription)
{
    struct Case {
        QByteArray method, path;
        std::optional<TApiRoute> route;
        QString id;
        QStringList allowed;   // without a route: the path's methods (none: no such path)
    };
    // The id is percent-decoded as UTF-8: %2F becomes '/', %20 a space, and %C5%BC becomes "ż". A
    // trailing slash or another version prefix matches no path at all, so no methods are listed.
    const Case cases[] = {
        {"GET", "/v1/status", TApiRoute::Status, {}, {}},
        {"POST", "/v1/documents", TApiRoute::PostDocument, {}, {}},
        {"GET", "/v1/documents", TApiRoute::ListDocuments, {}, {}},
        {"GET", "/v1/documents/A%2F1%20%C5%BC", TApiRoute::GetDocument, QString::fromUtf8("A/1 ż"), {}},
        {"POST", "/v1/cash/in", TApiRoute::CashIn, {}, {}},
        {"POST", "/v1/status", std::nullopt, {}, {"GET"}},
        {"DELETE", "/v1/documents", std::nullopt, {}, {"POST", "GET"}},
        {"GET", "/v1/documents/", std::nullopt, {}, {}},
        {"GET", "/v1/status/", std::nullopt, {}, {}},
        {"GET", "/v2/status", std::nullopt, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.path).toStdString());
        const TRouteMatch m = MatchApiRoute(c.method, c.path);
        if (c.route) {
            ASSERT_NE(m.Route, nullptr);
            EXPECT_EQ(m.Route->Route, *c.route);
            EXPECT_EQ(m.Id, c.id);
        } else {
            EXPECT_EQ(m.Route, nullptr);
            EXPECT_EQ(m.Allowed, c.allowed);
        }
    }

    // docs/openapi.json is what the server gives, and it names exactly the
    // server's routes; only the two open ones go without a token.
    const QByteArray file = ReadAll(QStringLiteral(QM_SOURCE_DIR "/docs/openapi.json"));
    // The served description must equal the file byte for byte.
    EXPECT_EQ(TApiHandler::OpenApiDescription(), file);
    const QJsonObject description = QJsonDocument::fromJson(file).object();
    // The description must be OpenAPI 3.x.
    ASSERT_EQ(description["openapi"].toString().left(2), "3.");
    QSet<QString> described, served;
    const QJsonObject paths = description["paths"].toObject();
    // Every "METHOD path" pair in the description is collected, with methods upper-cased, and
    // compared as a set with the served routes. A route that is served but not described, or
    // described but not served, fails the equality below.
    for (auto p = paths.begin(); p != paths.end(); ++p)
        for (const QString &method : p.value().toObject().keys())
            described << method.toUpper() + ' ' + p.key();
    for (const TApiRouteInfo &r : ApiRoutes()) {
        served << QString::fromLatin1(r.Method) + ' ' + QLatin1String(r.Path);
        const QJsonObject operation = paths[QLatin1String(r.Path)].toObject()[QString::fromLatin1(r.Method).toLower()].toObject();
        // An operation counts as open exactly when it declares an empty security list, which in
        // OpenAPI lifts any token requirement. It must agree with the route's Open flag.
        EXPECT_EQ(operation.contains("security") && operation["security"].toArray().isEmpty(), r.Open) << r.Path;
    }
    EXPECT_EQ(described, served);
}

TEST(ApiRules, JsonSaleDocumentBecomesTheCloudsXml)
{
    // The JSON number id becomes "17", and nrdok's <, &, > and quotes come back unchanged through
    // XML escaping. A null a_nip writes no field, and pozycje becomes dk_faktury_pr rows instead
    // of a header field. Prices and quantities keep the digits they were given ("4.5", "0.1"),
    // whether written as numbers or as strings.
    const auto xml = SaleDocumentFromJson(QString::fromUtf8(R"({"id": 17, "nrdok": "PAR/17 <&> \"x\"", "a_nip": null,
        "forma_platnosci": "gotówka",
        "pozycje": [{"nazwa": "Chleb", "sztuk": 2, "s_cena_brutto": 4.5, "stawka_vat": "8"},
                    {"nazwa": "Woda", "sztuk": 0.1, "s_cena_brutto": "1.99"}]})").toUtf8());
    // On failure the error's message is printed.
    ASSERT_TRUE(std::holds_alternative<QByteArray>(xml)) << std::get<TApiError>(xml).Message.toStdString();
    const QByteArray &x = std::get<QByteArray>(xml);
    EXPECT_EQ(Field(x, "dk_faktury", 1, "id"), "17");
    EXPECT_EQ(Field(x, "dk_faktury", 1, "nrdok"), "PAR/17 <&> \"x\"");
    EXPECT_EQ(Field(x, "dk_faktury", 1, "forma_platnosci"), QString::fromUtf8("gotówka"));
    EXPECT_EQ(Field(x, "dk_faktury", 1, "a_nip"), "<none>");
    EXPECT_EQ(Field(x, "dk_faktury", 1, "pozycje"), "<none>");
    EXPECT_EQ(Field(x, "dk_faktury_pr", 1, "s_cena_brutto"), "4.5");
    EXPECT_EQ(Field(x, "dk_faktury_pr", 2, "sztuk"), "0.1");
    EXPECT_EQ(Field(x, "dk_faktury_pr", 2, "nazwa"), "Woda");

    struct Case {
        QByteArray body;
        int status;
        const char *message;   // a part of it
    };
    // Text that is not JSON, or not an object, gets 400; a parsed document with wrong content gets
    // 422. The messages name the header or the item (counted from 1) and the field, and ids are
    // limited to 100 characters, so 101 fails.
    const Case bad[] = {
        {"{", 400, "nie jest poprawnym JSON"},
        {"[1]", 400, "obiektem"},
        {R"({"pozycje": [{"sztuk": 1}]})", 422, "pole id"},
        {R"({"id": "", "pozycje": [{"sztuk": 1}]})", 422, "pole id"},
        {R"({"id": "a\u0001b", "pozycje": [{"sztuk": 1}]})", 422, "znaki sterujące"},
        {"{\"id\": \"" + QByteArray(101, 'x') + "\", \"pozycje\": [{\"sztuk\": 1}]}", 422, "najwyżej 100"},
        {R"({"id": "1"})", 422, "pozycje"},
        {R"({"id": "1", "pozycje": {}})", 422, "pozycje"},
        {R"({"id": "1", "pozycje": []})", 422, "pozycje"},
        {R"({"id": "1", "pozycje": [{"sztuk": 1}, 5]})", 422, "Pozycja 2: pozycja musi być obiektem"},
        {R"({"id": "1", "pozycje": [{"sztuk": {"a": 1}}]})", 422, "Pozycja 1, pole sztuk"},
        {R"({"id": "1", "nrdok": [1], "pozycje": [{"sztuk": 1}]})", 422, "Nagłówek, pole nrdok"},
        {R"({"id": "1", "pozycje": [{"": 1}]})", 422, "Pozycja 1: niepoprawna nazwa pola"},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.body.toStdString());
        const auto r = SaleDocumentFromJson(c.body);
        ASSERT_TRUE(std::holds_alternative<TApiError>(r));
        EXPECT_EQ(std::get<TApiError>(r).Status, c.status);
        EXPECT_TRUE(std::get<TApiError>(r).Message.contains(QString::fromUtf8(c.message)))
            << std::get<TApiError>(r).Message.toStdString();
    }
}

TEST(ApiRules, AmountsOfTheCashCommands)
{
    struct Case {
        QByteArray body;
        qint64 amount;   // -1: refused
    };
    // Amounts are kept in units of 1/10000: 12.5 gives 125000, 0.1 gives 1000 and 9999999.99 gives
    // 99999999900. A string "12.50" is read like the number. Refused: zero, negatives, more than
    // two decimals (1.005), a decimal comma, 10000000 and more, null, a missing amount, and a body
    // that is not an object.
    for (const Case &c : {Case{R"({"amount": 12.5})", 125000}, {R"({"amount": "12.50"})", 125000},
                          {R"({"amount": 0.1})", 1000}, {R"({"amount": 9999999.99})", 99999999900},
                          {R"({"amount": 0})", -1}, {R"({"amount": -5})", -1}, {R"({"amount": 1.005})", -1},
                          {R"({"amount": "12,50"})", -1}, {R"({"amount": 10000000})", -1}, {R"({"amount": null})", -1},
                          {R"({})", -1}, {"12.50", -1}}) {
        SCOPED_TRACE(c.body.toStdString());
        const auto r = ApiAmount(c.body);
        if (c.amount < 0)
            EXPECT_TRUE(std::holds_alternative<TApiError>(r));
        else
            EXPECT_EQ(std::get<qint64>(r), c.amount);
    }
}

TEST(ApiRules, AnAnswerSaysItsLengthAndClosesTheConnection)
{
    TApiResponse r = TApiResponse::Error({422, "invalid_document", QString::fromUtf8("Pozycja 1, pole sztuk: źle")});
    r.Headers << qMakePair(QByteArray("Location"), QByteArray("/v1/documents/1"));
    const QByteArray bytes = SerializeApiResponse(r);
    // The status line carries its reason phrase, and added headers come right after it in the
    // order given.
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 422 Unprocessable Content\r\nLocation: /v1/documents/1\r\n"));
    // Content-Length is the body's size in bytes.
    EXPECT_TRUE(bytes.contains("\r\nContent-Length: " + QByteArray::number(r.Body.size()) + "\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nConnection: close\r\n"));
    // The head ends with a blank line, and the body follows unchanged.
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n" + r.Body));
    // An error body is JSON whose error.code is the code given to Error.
    EXPECT_EQ(QJsonDocument::fromJson(r.Body).object()["error"].toObject()["code"], "invalid_document");

    TApiResponse empty;
    empty.Status = 204;
    // A 204 answer carries no Content-Length line.
    EXPECT_FALSE(SerializeApiResponse(empty).contains("Content-Length"));
}

TEST(ApiRules, TokenIsMadeOnceAndKeptForItsOwnerOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kApiTokenFile);
    // The first load creates the file, and its Note says so.
    const TApiToken first = LoadApiToken(dir.path());
    ASSERT_TRUE(first.Error.isEmpty()) << first.Error.toStdString();
    EXPECT_TRUE(ApiTokenWellFormed(first.Token));
    EXPECT_EQ(first.Token.size(), 43);
    EXPECT_TRUE(first.Note.contains("Utworzono"));
#ifndef Q_OS_WIN
    // Outside Windows the file is readable and writable by its owner only, with no rights for
    // group or others.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(path) & others, 0);
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner), QFile::ReadOwner | QFile::WriteOwner);
#endif
    // A second load reads the same token back and adds no note.
    const TApiToken again = LoadApiToken(dir.path());
    EXPECT_EQ(again.Token, first.Token);
    EXPECT_TRUE(again.Note.isEmpty());
    // Another folder gets a token of its own, so tokens are made afresh and not fixed.
    EXPECT_NE(LoadApiToken(QTemporaryDir().path()).Token, first.Token);

#ifndef Q_OS_WIN
    // Readable by others: tightened, and said.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Loose rights do not cost the token: it is kept, the rights are narrowed, and the Note
    // reports it.
    const TApiToken loose = LoadApiToken(dir.path());
    EXPECT_EQ(loose.Token, first.Token);
    EXPECT_FALSE(loose.Note.isEmpty());
    EXPECT_FALSE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther));
#endif
    // Not a token of ours: replaced.
    WriteFile(path, "short\n");
    // A file that is not well formed gets a new token, and the new token is written back.
    const TApiToken replaced = LoadApiToken(dir.path());
    EXPECT_TRUE(ApiTokenWellFormed(replaced.Token));
    EXPECT_NE(replaced.Token, first.Token);
    // The file is compared with surrounding whitespace trimmed.
    EXPECT_EQ(ReadAll(path).trimmed(), replaced.Token);
}
