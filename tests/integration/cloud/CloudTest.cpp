// The cloud client against the fake cloud: PHP's SoapServer on loopback,
// which checks every envelope, member order, escaping and hash it receives.
#include "FakeCloud.h"

#include "cloud/CloudClient.h"
#include "cloud/CloudConfig.h"
#include "cloud/CloudService.h"
#include "support/BuildConfig.h"
#include "support/Numbers.h"

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <functional>

// Lets gtest print a QString as quoted text in failure messages. QString has no std::ostream
// operator, so without this the output would not show the readable string.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace velmora;

// Recomputes the request signature the way the test expects it: the MD5 of the text's Latin-1
// bytes, written as lowercase hex. Hash builds on it to check the "hash" member the client sends.
QString Md5(const QString &Text)
{
    return QString::fromLatin1(QCryptographicHash::hash(Text.toLatin1(), QCryptographicHash::Md5).toHex());
}

// The text of the cloud error f raises, or a marker when it raises none.
QString ErrorOf(const std::function<void()> &f)
{
    // Catches cloud errors before other std exceptions. Any other exception comes back as labelled
    // text, so a comparison fails and shows what was thrown instead of the test aborting.
    try {
        f();
    } catch (const ECloudError &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString("not a cloud error: ") + e.what();
    }
    // This marker is what the endpoint and HTTPS tests compare against to mean "accepted".
    return "<no error>";
}

// Collects the operation names of the recorded requests in the order they were sent. Tests compare
// whole call sequences with it, for example login, downloadUrlBrevio, logout.
QStringList Ops(const QList<QJsonObject> &Requests)
{
    QStringList out;
    for (const QJsonObject &r : Requests)
        out << r["op"].toString();
    return out;
}

// Each test gets its own running fake cloud and a config.ini written into the fake's folder. The
// program is pointed at that file before the test body runs.
class CloudTest : public ::testing::Test {
protected:
    // Records every request it receives, together with whether it passed its checks. Tests set
    // failures and state on it to shape the answers.
    qmtest::FakeCloud Cloud;
    // Lives inside the fake's folder. UseConfig rewrites it, and the missing-configuration test
    // edits it line by line.
    QString ConfigPath;

    void SetUp() override
    {
        // An assertion in SetUp stops the test, so no test body runs without a listening fake. The
        // fake's error text explains why it would not start.
        ASSERT_TRUE(Cloud.Start()) << Cloud.ErrorText().toStdString();
        ConfigPath = Cloud.Dir() + "/config.ini";
        UseConfig();
        // The timeout is process-wide state measured in milliseconds: 500 is later reported as
        // "0.5 s". Each test therefore starts from the same 30 s value.
        SetCloudTimeout(30000);
    }

    // Runs after every test body, whatever it expected. A request that broke the envelope rules
    // fails the test here even if the client accepted the reply.
    void TearDown() override
    {
        // Whatever the cloud answered, every request the program sent must
        // have passed the fake's checks.
        for (const QJsonObject &r : Cloud.Requests())
            EXPECT_TRUE(r["ok"].toBool()) << "request " << r["seq"].toInt() << " (" << r["op"].toString().toStdString()
                                          << "): " << QJsonDocument(r["problems"].toArray()).toJson().toStdString();
        // Stop comes after the loop because the loop reads the fake's recorded requests.
        Cloud.Stop();
        // Undoes the 500 ms timeout the hanging-server test sets, so later tests in the same
        // process do not inherit it.
        SetCloudTimeout(30000);
    }

    // Empty arguments leave the choice of endpoint and CA file to the fake's writer. The plain
    // call is the one that reaches the fake on this computer's address.
    void UseConfig(const QString &Endpoint = {}, const QString &CaFile = {})
    {
        ASSERT_TRUE(Cloud.WriteConfigIni(ConfigPath, Endpoint, CaFile));
        // The program only reads the settings through this path, so each rewrite of the file is
        // followed by pointing the program at it again.
        SetBuildConfigPath(ConfigPath);
    }

    // Last request of the JSON operation; checks its time lies in [Before, After].
    QJsonObject LastExchange(qint64 Before, qint64 After)
    {
        // The expectations here are EXPECT rather than ASSERT, because gtest's fatal assertions
        // can only be used in functions returning void.
        const QList<QJsonObject> all = Cloud.Requests();
        EXPECT_FALSE(all.isEmpty());
        if (all.isEmpty())
            return {};
        const QJsonObject r = all.last();
        EXPECT_EQ(r["op"].toString(), "breviodrukarkifiskalnej");
        // The client sends the time as a string of Unix seconds. Bracketing it with
        // LocalUnixSeconds taken before and after the call checks that it is the current local
        // time.
        const qint64 t = r["request"]["time"].toString().toLongLong();
        EXPECT_GE(t, Before);
        EXPECT_LE(t, After);
        return r;
    }

    // Signature as the fake checks it: time, then the configured secret, then a tail. The tail is
    // "0" for request types 0 and 2 and the document id for feedback, which is empty when there is
    // none.
    QString Hash(const QJsonObject &Record, const QString &Tail) const
    {
        return Md5(Record["request"]["time"].toString() + Cloud.Secret + Tail);
    }
};

// ---- the request text ----

TEST(CloudJson, RendersMembersWithTheProtocolEscaping)
{
    const struct {
        TCloudMembers Members;
        QString Json;
    } cases[] = {
        {{{"type", "0"}, {"clientID", "K1"}}, R"({"type":"0","clientID":"K1"})"},
        {{{"printerMsg", ""}, {"documentId", "7"}, {"error", ""}}, R"({"documentId":"7"})"},
        {{{"a", ""}}, "{}"},
        {{{"q", "\"\\/"}}, R"({"q":"\"\\\/"})"},
        {{{"c", "\b\t\n\f\r"}}, R"({"c":"\b\t\n\f\r"})"},
        {{{"c", QString::fromLatin1("\x01\x1f\x7f ~")}}, QString::fromLatin1("{\"c\":\"\\u0001\\u001F\x7f ~\"}")},
        {{{"error", "Błąd: Żółć €"}}, R"({"error":"B\u0142\u0105d: \u017B\u00F3\u0142\u0107 \u20AC"})"},
        {{{"e", QString::fromUtf8("\xF0\x9F\x98\x80")}}, R"({"e":"\uD83D\uDE00"})"},
        {{{"ł/", "x"}}, R"({"\u0142\/":"x"})"},
        {{{"printerMsg", "123/21-09-2021"}}, R"({"printerMsg":"123\/21-09-2021"})"},
    };
    // Each case is compared as the exact text, so a change in member order or escaping fails here.
    for (const auto &c : cases)
        EXPECT_EQ(RenderCloudJson(c.Members), c.Json);
}

TEST(CloudUpdateInfo, TurnsTheFlatReplyIntoNameValueLines)
{
    // The reply is a flat JSON object. Each member becomes a name=value line in its order, with \/
    // turned back into /, and both "{}" and empty text give no lines.
    const struct {
        QString Text;
        QStringList Lines;
    } cases[] = {
        {R"({"url":"https:\/\/dl.nimbrel.test\/q\/setup.exe","v":"2"})",
         {"url=https://dl.nimbrel.test/q/setup.exe", "v=2"}},
        {R"({"url":"http:\/\/x\/s.exe"})", {"url=http://x/s.exe"}},
        {"{}", {}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UpdateInfoLines(c.Text), c.Lines) << c.Text.toStdString();
}

// ---- the three request types end to end ----

TEST_F(CloudTest, ReceiptReadyHandsOutQueuedDocumentsThenTheStatus)
{
    // The queued document carries an escaped ampersand and Polish letters. The client must hand it
    // back exactly as the fake sent it.
    const QString first = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><export><table name=\"dk_faktury\"><row>"
                          "<field name=\"id\">77</field><field name=\"a_nazwa\">Żabka &amp; syn</field></row>"
                          "</table></export>";
    Cloud.QueueDocument(first);
    Cloud.QueueDocument("<export/>");

    // Two queued documents come out in order with an empty message. Once the queue is empty, the
    // call returns false with no XML and the message "404".
    const QStringList expected[] = {{first, ""}, {"<export/>", ""}, {"", "404"}};
    for (const QStringList &e : expected) {
        // Both outputs start as "old" so the test proves every call overwrites them, including the
        // empty results.
        QString xml = "old", message = "old";
        const qint64 before = LocalUnixSeconds();
        const bool ok = ReceiptReady("K1", xml, message);
        const QJsonObject r = LastExchange(before, LocalUnixSeconds());
        EXPECT_EQ(ok, !e[0].isEmpty());
        EXPECT_EQ(xml, e[0]);
        EXPECT_EQ(message, e[1]);
        // The type 0 request must carry exactly type, clientID, time and hash in this order. The
        // hash tail is "0".
        EXPECT_EQ(r["raw"].toString(), QString(R"({"type":"0","clientID":"K1","time":"%1","hash":"%2"})")
                                           .arg(r["request"]["time"].toString(), Hash(r, "0")));
    }
    // One request per call: three calls, three requests, with no retries or extra exchanges.
    EXPECT_EQ(Cloud.Requests().size(), 3);
}

TEST_F(CloudTest, CheckCodeSendsTheKeyAndReturnsTheSubdomain)
{
    // The checkcode member comes first, then type "2". An empty client id drops the clientID
    // member, as in the second and third cases, and the hash tail is always "0".
    const struct {
        QString ClientID, Code, Head;
    } cases[] = {
        {"K1", "K1-abc", R"("checkcode":"K1-abc","type":"2","clientID":"K1",)"},
        {"", "-abc", R"("checkcode":"-abc","type":"2",)"}, // key beginning with "-": no clientID
        {"", "abc", R"("checkcode":"abc","type":"2",)"},
    };
    for (const auto &c : cases) {
        QString reply;
        const qint64 before = LocalUnixSeconds();
        EXPECT_TRUE(CheckCode(c.ClientID, c.Code, reply));
        EXPECT_EQ(reply, "sklep");
        const QJsonObject r = LastExchange(before, LocalUnixSeconds());
        EXPECT_EQ(r["raw"].toString(), QString(R"({%1"time":"%2","hash":"%3"})")
                                           .arg(c.Head, r["request"]["time"].toString(), Hash(r, "0")));
    }
}

TEST_F(CloudTest, SendFeedbackCarriesTheOutcomeSigned)
{
    // The member order is printerMsg, documentId, subdomain, type, error, then clientID, time and
    // hash. Members whose value is empty are dropped, and the hash tail is the document id, which
    // is empty in the last case.
    const struct {
        QString DocumentID, PrinterMsg, Error, Head;
    } cases[] = {
        // printed: the slashes of the number go escaped
        {"1234", "123/21-09-2021", "",
         R"("printerMsg":"123\/21-09-2021","documentId":"1234","subdomain":"sklep","type":"1",)"},
        // printing failed: no printerMsg, the error with Polish letters as \u escapes
        {"1234", "", "Błąd drukarki: brak papieru (żółty)",
         R"("documentId":"1234","subdomain":"sklep","type":"1",)"
         R"j("error":"B\u0142\u0105d drukarki: brak papieru (\u017C\u00F3\u0142ty)",)j"},
        // document did not parse: no documentId, empty hash tail
        {"", "", "Niepoprawny dokument", R"("subdomain":"sklep","type":"1","error":"Niepoprawny dokument",)"},
    };
    for (const auto &c : cases) {
        const qint64 before = LocalUnixSeconds();
        EXPECT_TRUE(SendFeedback("K1", c.DocumentID, c.PrinterMsg, "sklep", c.Error));
        const QJsonObject r = LastExchange(before, LocalUnixSeconds());
        EXPECT_EQ(r["raw"].toString(), QString(R"({%1"clientID":"K1","time":"%2","hash":"%3"})")
                                           .arg(c.Head, r["request"]["time"].toString(), Hash(r, c.DocumentID)));
    }
}

TEST_F(CloudTest, EnvelopeAndHeadersAreExact)
{
    QString reply;
    ASSERT_TRUE(CheckCode("K1", "K1-abc", reply));
    const QJsonObject r = Cloud.Requests().last();
    EXPECT_EQ(r["soapAction"].toString(),
              "\"https://api.nimbrel.test/NimbrelAPI.php/NimbrelService.breviodrukarkifiskalnej\"");
    EXPECT_EQ(r["contentType"].toString(), "text/xml; charset=utf-8");
    EXPECT_EQ(r["path"].toString(), "/NimbrelAPI.php");
    // The JSON request is carried as the text of the data element, so it appears with &, <, > and
    // quotes HTML-escaped.
    const QString data = r["raw"].toString().toHtmlEscaped();
    EXPECT_EQ(r["envelope"].toString(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
              "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:NS2=\"http://api.nimbrel.test/soap/NimbrelService\">"
              "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
              "<NS1:NimbrelService.breviodrukarkifiskalnej xmlns:NS1=\"Array\">"
              "<data xsi:type=\"xsd:string\">" + data + "</data>"
              "</NS1:NimbrelService.breviodrukarkifiskalnej></SOAP-ENV:Body></SOAP-ENV:Envelope>");

    // The update check adds login, download and logout requests after the single CheckCode
    // request. That makes index 2 the download.
    ASSERT_TRUE(GetUpdateInfo(false));
    const QJsonObject d = Cloud.Requests()[2];
    ASSERT_EQ(d["op"].toString(), "downloadUrlBrevio");
    // The fake makes up the session id at login, so the expected envelope takes it from the
    // recorded parameters.
    const QString session = d["params"]["sessionData"]["sessionId"].toString();
    EXPECT_TRUE(d["envelope"].toString().contains(
        "<NS1:NimbrelService.downloadUrlBrevio xmlns:NS1=\"Array\">"
        "<sessionData xsi:type=\"NS2:param_array_php\"><id xsi:type=\"xsd:int\">7001</id>"
        "<sessionId xsi:type=\"xsd:string\">" + session + "</sessionId></sessionData>"
        "<id_program xsi:type=\"xsd:int\">2000</id_program>"
        "<year xsi:type=\"xsd:int\">" + QString::number(QDate::currentDate().year()) + "</year>"
        "<beta xsi:type=\"xsd:int\">0</beta><priority xsi:type=\"xsd:int\">0</priority>"
        "</NS1:NimbrelService.downloadUrlBrevio></SOAP-ENV:Body>"));
}

// ---- what the cloud answers ----

TEST_F(CloudTest, StatusAsTheNumber200CountsAsSuccess)
{
    // The fake now answers with the status as the number 200 instead of a string. All three
    // request types must still count that as success.
    Cloud.UpdateState([](QJsonObject &s) { s["statusAsNumber"] = true; });
    Cloud.QueueDocument("<export/>");
    QString reply, xml, message;
    EXPECT_TRUE(CheckCode("K1", "K1-abc", reply));
    EXPECT_EQ(reply, "sklep");
    EXPECT_TRUE(ReceiptReady("K1", xml, message));
    EXPECT_EQ(xml, "<export/>");
    EXPECT_TRUE(SendFeedback("K1", "77", "1/21-09-2021", "sklep", ""));
}

TEST_F(CloudTest, RefusedKeyAndStatus403)
{
    // Only "K1-good" is a known code. A refused code makes CheckCode return false with "403" as
    // its reply instead of raising.
    Cloud.UpdateState([](QJsonObject &s) { s["codes"] = QJsonArray{"K1-good"}; });
    QString reply;
    EXPECT_TRUE(CheckCode("K1", "K1-good", reply));
    EXPECT_FALSE(CheckCode("K1", "K1-bad", reply));
    EXPECT_EQ(reply, "403");

    // With every status forced to 403, each call returns false. ReceiptReady also empties the XML
    // it was given ("x") and puts "403" in the message.
    Cloud.SetFailure("status", "403");
    QString xml = "x", message;
    EXPECT_FALSE(CheckCode("K1", "K1-good", reply));
    EXPECT_EQ(reply, "403");
    EXPECT_FALSE(ReceiptReady("K1", xml, message));
    EXPECT_EQ(message, "403");
    EXPECT_EQ(xml, "");
    EXPECT_FALSE(SendFeedback("K1", "77", "1/21-09-2021", "sklep", ""));
}

TEST_F(CloudTest, RepliesThatAreNotJsonObjects)
{
    // Covers an HTML page, a JSON array and an empty body, none of them a JSON object.
    for (const QString &body : {QString("<html>Błąd serwera</html>"), QString("[1,2]"), QString()}) {
        SCOPED_TRACE(body.toStdString());
        Cloud.SetFailure("raw", body);
        QString xml, message, reply = "old";

        // type 0 raises
        const QString e0 = ErrorOf([&] { ReceiptReady("K1", xml, message); });
        // An empty reply and a non-object reply raise different messages. The second one quotes
        // the body.
        EXPECT_EQ(e0, body.isEmpty() ? "Pusta odpowiedź chmury" : "Niepoprawna odpowiedź chmury: " + body);
        // type 1 gives false
        EXPECT_FALSE(SendFeedback("K1", "77", "", "sklep", "Brak papieru"));
        // type 2 raises the reply itself; an empty one gives false and an empty reply
        if (body.isEmpty()) {
            EXPECT_FALSE(CheckCode("K1", "K1-abc", reply));
            EXPECT_EQ(reply, "");
        } else {
            EXPECT_EQ(ErrorOf([&] { CheckCode("K1", "K1-abc", reply); }), body);
        }
    }
}

TEST_F(CloudTest, MissingReplyMembersAreNamed)
{
    QString xml, message, reply;
    // response_status is present but the type-specific member is missing. The error names that
    // missing member.
    Cloud.SetFailure("raw", R"({"response_status":"200"})");
    EXPECT_EQ(ErrorOf([&] { CheckCode("K1", "K1-abc", reply); }), "Value 'subdomain' not found");
    EXPECT_EQ(ErrorOf([&] { ReceiptReady("K1", xml, message); }), "Value 'xml' not found");

    // With only "status", all three calls name response_status. This shows it is looked for before
    // any other member.
    Cloud.SetFailure("raw", R"({"status":200})");
    EXPECT_EQ(ErrorOf([&] { CheckCode("K1", "K1-abc", reply); }), "Value 'response_status' not found");
    EXPECT_EQ(ErrorOf([&] { ReceiptReady("K1", xml, message); }), "Value 'response_status' not found");
    EXPECT_EQ(ErrorOf([&] { SendFeedback("K1", "77", "", "sklep", "x"); }), "Value 'response_status' not found");
}

TEST_F(CloudTest, FaultsAndHttpErrorsCarryTheServersText)
{
    // HTTP 500 errors get the server's text after a colon only when there is text. A fault without
    // faultstring is reported as "SOAP fault" followed by its faultcode.
    const struct {
        QString Mode, Text, Error;
    } cases[] = {
        {"fault", "Usługa chwilowo niedostępna", "Usługa chwilowo niedostępna"},
        {"http500", "Awaria bazy danych", "Błąd HTTP 500 (Internal Server Error): Awaria bazy danych"},
        {"http500", "", "Błąd HTTP 500 (Internal Server Error)"},
        // a fault without faultstring, in an HTTP 200 answer
        {"body",
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault>"
         "<faultcode>e:Server</faultcode></e:Fault></e:Body></e:Envelope>",
         "SOAP fault e:Server"},
    };
    for (const auto &c : cases) {
        Cloud.SetFailure(c.Mode, c.Text);
        QString reply;
        EXPECT_EQ(ErrorOf([&] { CheckCode("K1", "K1-abc", reply); }), c.Error) << c.Mode.toStdString();
    }
}

TEST_F(CloudTest, AnAnswerLargerThanAnyTheServiceGivesIsRefused)
{
    // A 17 MB body is over the 16 MB the client accepts, so it is refused instead of parsed.
    Cloud.SetFailure("body", QString(17 * 1024 * 1024, QLatin1Char('x')));
    QString reply;
    EXPECT_EQ(ErrorOf([&] { CheckCode("K1", "K1-abc", reply); }), "Odpowiedź chmury jest za duża (ponad 16 MB)");
}

TEST_F(CloudTest, BrokenSoapAnswersRaiseAndNeverCrash)
{
    // Each of these malformed or incomplete answers must raise an error with the SOAP prefix.
    const QString bodies[] = {
        "",
        "not xml at all",
        "<html><body>Bramka</body></html>",
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Header/></e:Envelope>",
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/></e:Envelope>",
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><r>",
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><r/></e:Body></e:Envelope>",
    };
    for (const QString &body : bodies) {
        Cloud.SetFailure("body", body);
        QString reply;
        EXPECT_TRUE(ErrorOf([&] { CheckCode("K1", "K1-abc", reply); }).startsWith("Niepoprawna odpowiedź SOAP: "))
            << body.toStdString();
    }
    // a response with a nil return is an empty reply
    Cloud.SetFailure("body", "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><e:Body><r>"
                             "<return i:nil=\"true\"/></r></e:Body></e:Envelope>");
    // A nil return is not an error: CheckCode gives false and clears the reply that started as
    // "old".
    QString reply = "old";
    EXPECT_FALSE(CheckCode("K1", "K1-abc", reply));
    EXPECT_EQ(reply, "");
}

TEST_F(CloudTest, HangingServerEndsInATimeOut)
{
    // 500 ms is reported as "0.5 s". The fake would hold the answer for 60 s, so only the timeout
    // can end the call within the test.
    SetCloudTimeout(500);
    Cloud.SetFailure(QJsonObject{{"mode", "hang"}, {"seconds", 60}});
    QString reply;
    EXPECT_EQ(ErrorOf([&] { CheckCode("K1", "K1-abc", reply); }),
              "Przekroczono czas oczekiwania na odpowiedź chmury (0.5 s)");
    // Exactly one request means the client does not retry after the timeout.
    EXPECT_EQ(Cloud.Requests().size(), 1);
}

// ---- configuration and secrets ----

TEST_F(CloudTest, MissingConfigurationStopsTheFirstCall)
{
    // Each case removes one key and makes the first call that needs it. The error must name the
    // missing key.
    const struct {
        QString Key;
        std::function<void()> Call;
    } cases[] = {
        {"secret", [] { QString r; CheckCode("K1", "K1-abc", r); }},
        {"domain", [] { QString x, m; ReceiptReady("K1", x, m); }},
        {"serviceuser", [] { GetUpdateInfo(false); }},
        {"servicepassword", [] { GetUpdateInfo(true); }},
    };
    for (const auto &c : cases) {
        QFile f(ConfigPath);
        // The config is written in full each time, so only one key is missing per case.
        ASSERT_TRUE(Cloud.WriteConfigIni(ConfigPath));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        f.close();
        lines.removeIf([&](const QString &l) { return l.startsWith(c.Key + "="); });
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.join('\n').toUtf8());
        f.close();
        // The program is pointed at the edited file again so it reads the file without the key.
        SetBuildConfigPath(ConfigPath);
        EXPECT_EQ(ErrorOf(c.Call), "Brak ustawienia '" + c.Key + "' w config.ini");
    }
    // None of the missing-key cases sent anything, so the configuration is checked before any
    // network exchange.
    EXPECT_TRUE(Cloud.Requests().isEmpty());
}

// Every configured value the server echoes back is replaced by *** in the raised text.
TEST_F(CloudTest, ErrorTextsNeverShowConfiguredValues)
{
    // A server that echoes what it knows.
    Cloud.SetFailure("fault", "Zły podpis " + Cloud.Secret + " dla " + Cloud.ServiceUser + "/" +
                                  Cloud.ServicePassword + " na api." + Cloud.Domain);
    QString reply;
    const QString fault = ErrorOf([&] { CheckCode("K1", "K1-abc", reply); });
    EXPECT_EQ(fault, "Zły podpis *** dla ***/*** na api.***");

    // A dead endpoint: the address stays out of the text as well.
    const QString dead = "http://127.0.0.1:1/NimbrelAPI.php";
    UseConfig(dead);
    const QString refused = ErrorOf([&] { CheckCode("K1", "K1-abc", reply); });
    EXPECT_TRUE(refused.startsWith("Błąd połączenia z chmurą: ")) << refused.toStdString();
    // The connection error must not quote the endpoint, its host, the domain or the secret.
    for (const QString &v : {dead, QString("127.0.0.1"), Cloud.Domain, Cloud.Secret})
        EXPECT_FALSE(refused.contains(v)) << refused.toStdString();
}

TEST(CloudEndpoint, HttpsAnywherePlainHttpOnlyToThisComputer)
{
    const struct {
        const char *Url;
        bool Accepted;
    } cases[] = {
        {"https://api.nimbrel.pl/NimbrelAPI.php", true},
        {"HTTPS://api.nimbrel.pl:8443/x", true},
        {"https://10.0.0.5/x", true},
        {"http://127.0.0.1:8080/NimbrelAPI.php", true},
        {"http://127.45.6.7/x", true},
        {"http://[::1]:8080/x", true},
        {"http://localhost:8080/x", true},
        {"http://LocalHost/x", true},
        {"http://api.nimbrel.pl/NimbrelAPI.php", false},
        {"http://10.0.0.5/x", false},
        {"http://192.168.1.10:8080/x", false},
        {"http://128.0.0.1/x", false},
        {"http://[::2]/x", false},
        {"http://localhost.nimbrel.pl/x", false},
        {"http://127.0.0.1.nip.example/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1:8080", false},
    };
    for (const auto &c : cases) {
        const QString error = ErrorOf([&] { CheckEndpoint(QUrl(c.Url)); });
        if (c.Accepted)
            EXPECT_EQ(error, "<no error>") << c.Url;
        else
            EXPECT_NE(error, "<no error>") << c.Url;
    }
}

TEST_F(CloudTest, PlainHttpToAnotherHostIsRefusedBeforeAnyRequest)
{
    // The fake cloud itself, reached by a name that is not this computer's:
    // the refusal must come before any lookup or connection.
    UseConfig(QString("http://api.nimbrel.test:%1/NimbrelAPI.php").arg(QUrl(Cloud.Url()).port()));
    const QString expected = "Adres usługi chmury ('endpoint' w config.ini) musi zaczynać się od https:// – "
                             "połączenie bez szyfrowania jest dozwolone tylko z tym komputerem "
                             "(127.0.0.1, ::1, localhost)";
    QString reply, xml, message;
    EXPECT_EQ(ErrorOf([&] { CheckCode("K1", "K1-abc", reply); }), expected);
    EXPECT_EQ(ErrorOf([&] { ReceiptReady("K1", xml, message); }), expected);
    EXPECT_EQ(ErrorOf([&] { SendFeedback("K1", "7", "1/2021", "sklep", ""); }), expected);
    EXPECT_EQ(ErrorOf([] { GetUpdateInfo(false); }), expected);
    // The refusal raised by all four entry points came before any request reached the fake.
    EXPECT_TRUE(Cloud.Requests().isEmpty());

    // The same service on this computer's address is reached.
    UseConfig();
    // Back on the default config, the same call succeeds and sends exactly one request.
    EXPECT_TRUE(CheckCode("K1", "K1-abc", reply));
    EXPECT_EQ(Cloud.Requests().size(), 1);
}

// ---- the update check ----

TEST_F(CloudTest, GetUpdateInfoLogsInFetchesAndLogsOut)
{
    // Gives the fake a separate beta answer, so the beta flag visibly picks which URL and version
    // come back.
    Cloud.UpdateState([](QJsonObject &s) {
        s["updateBeta"] = QJsonObject{{"url", "https://download.nimbrel.test/quillmark/beta.exe"}, {"v", "3"}};
    });
    for (const bool beta : {false, true}) {
        // Clearing the requests makes indices 0 to 2 refer to this iteration's login, download and
        // logout.
        Cloud.ClearRequests();
        const IStringListPtr info = GetUpdateInfo(beta);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Count(), 2);
        EXPECT_EQ(info->Values("url"), beta ? "https://download.nimbrel.test/quillmark/beta.exe"
                                            : "https://download.nimbrel.test/quillmark/setup.exe");
        EXPECT_EQ(info->Values("v"), beta ? "3" : "2");

        const QList<QJsonObject> r = Cloud.Requests();
        ASSERT_EQ(Ops(r), QStringList({"login", "downloadUrlBrevio", "logout"}));
        EXPECT_EQ(r[0]["params"].toObject(),
                  QJsonObject({{"id", 5}, {"login", Cloud.ServiceUser}, {"pass", Cloud.ServicePassword}}));
        const QJsonObject download = r[1]["params"].toObject();
        const QJsonObject session = download["sessionData"].toObject();
        EXPECT_EQ(session["id"].toInt(), 7001);
        EXPECT_FALSE(session["sessionId"].toString().isEmpty());
        EXPECT_EQ(download["id_program"].toInt(), 2000);
        EXPECT_EQ(download["year"].toInt(), QDate::currentDate().year());
        EXPECT_EQ(download["beta"].toInt(), beta ? 1 : 0);
        EXPECT_EQ(download["priority"].toInt(), 0);
        // Logout reuses the session from the download and adds an empty msgError.
        EXPECT_EQ(r[2]["params"]["sessionData"].toObject(),
                  QJsonObject({{"id", 7001}, {"sessionId", session["sessionId"]}, {"msgError", ""}}));
        EXPECT_EQ(r[2]["soapAction"].toString(), "\"https://api.nimbrel.test/NimbrelAPI.php/NimbrelService.logout\"");
    }
}

TEST_F(CloudTest, GetUpdateInfoLogsOutAfterAFailure)
{
    // The cloud refuses the download.
    Cloud.SetFailure(QJsonObject{{"mode", "fault"}, {"text", "Brak wersji"}, {"op", "downloadUrlBrevio"}});
    EXPECT_EQ(ErrorOf([] { GetUpdateInfo(false); }), "Brak wersji");
    EXPECT_EQ(Ops(Cloud.Requests()), QStringList({"login", "downloadUrlBrevio", "logout"}));

    // A refused login is not examined: the download fails on the empty session.
    Cloud.ClearFailure();
    Cloud.ClearRequests();
    // A changed password makes the login fail. The client does not examine the login reply, so the
    // download is the call that fails, with the fake's session error, and logout still follows.
    Cloud.UpdateState([](QJsonObject &s) { s["servicePassword"] = "inne-haslo"; });
    EXPECT_EQ(ErrorOf([] { GetUpdateInfo(false); }), "Nieprawidłowa sesja");
    EXPECT_EQ(Ops(Cloud.Requests()), QStringList({"login", "downloadUrlBrevio", "logout"}));

    // A login that does not get through stops before anything else.
    Cloud.ClearRequests();
    // When the login itself gets an HTTP error, that error is raised and neither download nor
    // logout is sent.
    Cloud.SetFailure(QJsonObject{{"mode", "http500"}, {"text", "down"}, {"op", "login"}});
    EXPECT_EQ(ErrorOf([] { GetUpdateInfo(false); }), "Błąd HTTP 500 (Internal Server Error): down");
    EXPECT_EQ(Ops(Cloud.Requests()), QStringList({"login"}));
}

// ---- HTTPS ----

TEST_F(CloudTest, HttpsTrustsOnlyAVerifiedCertificateForTheHost)
{
    ASSERT_TRUE(Cloud.StartTls()) << Cloud.ErrorText().toStdString();
    const struct {
        const char *What;
        QString Endpoint, CaFile;
        QString Error; // empty: accepted
    } cases[] = {
        {"test CA given", Cloud.TlsUrl(), Cloud.CaFile(), {}},
        {"no CA", Cloud.TlsUrl(), {},
         "Błąd połączenia z chmurą: SSL handshake failed: The issuer certificate of a locally looked up "
         "certificate could not be found"},
        {"name mismatch", Cloud.TlsUrl("localhost"), Cloud.CaFile(),
         "Błąd połączenia z chmurą: SSL handshake failed: The host name did not match any of the valid "
         "hosts for this certificate"},
        {"unreadable CA file", Cloud.TlsUrl(), Cloud.Dir() + "/missing.pem",
         "Nie można wczytać certyfikatów CA z pliku podanego jako 'cafile'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        // Each case writes its own endpoint and CA file and clears the requests, so the counts
        // below belong to that case only.
        UseConfig(c.Endpoint, c.CaFile);
        Cloud.ClearRequests();
        QString reply;
        // The EXPECT inside the lambda only runs when CheckCode returns. In refused cases the
        // exception skips it and the error text is checked instead.
        const QString error = ErrorOf([&] { EXPECT_TRUE(CheckCode("K1", "K1-abc", reply)); });
        if (c.Error.isEmpty()) {
            EXPECT_EQ(error, "<no error>");
            EXPECT_EQ(reply, "sklep");
            EXPECT_EQ(Cloud.Requests().size(), 1);
        } else {
            // Only the start of the message is compared, because the text that follows it can be
            // longer.
            EXPECT_TRUE(error.startsWith(c.Error)) << error.toStdString();
            // A failed handshake or an unreadable CA file must leave the fake with no recorded
            // request.
            EXPECT_TRUE(Cloud.Requests().isEmpty());
        }
    }
}

} // namespace
