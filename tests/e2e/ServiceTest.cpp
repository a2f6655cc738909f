// "Quillmark --service" as a till without a desktop runs it: no display, the
// printer and the key from settings.ini, qmhub's request printed and fed
// back, the local API answering, no widget or GUI library in the process,
// and SIGTERM ending it with the journal whole.
#include "FakeCloud.h"
#include "Installation.h"
#include "SimProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>

namespace {

QByteArray Receipt(int id)
{
    QFile f(QStringLiteral(QM_SOURCE_DIR "/tests/fixtures/documents/receipt.xml"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().replace(">1001<", ">" + QByteArray::number(id) + "<");
}

// One plain HTTP/1.1 exchange on loopback; the whole answer.
QByteArray HttpGet(quint16 port, const QByteArray &path, const QByteArray &token)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(5000))
        return {};
    s.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
            "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (s.waitForReadyRead(5000))
        answer += s.readAll();
    return answer + s.readAll();
}

TEST(Service, PrintsThroughQmhubAnswersTheApiLoadsNoWidgetsAndEndsOnSigterm)
{
    qmtest::FakeCloud cloud;
    ASSERT_TRUE(cloud.Start()) << cloud.ErrorText().toStdString();
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    Installation shop;
    shop.Install("Quillmark", "Quillmark");
    shop.Install("qmservice", "qmservice");
    shop.Install("qmhub", "qmhub");
    ASSERT_TRUE(cloud.WriteConfigIni(shop.Path("config.ini")));
    shop.Write("settings.ini", QStringLiteral("authkey=SKLEP7-E2E-KEY\r\nip=%1\r\nprotocol=Thermal\r\napiport=0\r\n")
                                   .arg(sim.Port())
                                   .toLocal8Bit());
    cloud.QueueDocument(QString::fromUtf8(Receipt(5001)));

    QProcess service;
    QProcessEnvironment env = shop.Environment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    service.setProcessEnvironment(env);
    service.start(shop.Path("Quillmark"), {"--service"});
    ASSERT_TRUE(service.waitForStarted(5000));
    QByteArray errors;
    const auto logged = [&](const QByteArray &text) {
        service.waitForReadyRead(100);
        errors += service.readAllStandardError();
        return errors.contains(text);
    };
    // Its log lines reach standard error (journald keeps them).
    ASSERT_TRUE(WaitFor([&] { return logged("Lokalne API: http://"); }, 30000)) << errors.toStdString();
    const QRegularExpressionMatch port =
        QRegularExpression("Lokalne API: http://127\\.0\\.0\\.1:(\\d+)/v1").match(QString::fromUtf8(errors));
    ASSERT_TRUE(port.hasMatch()) << errors.toStdString();

    // The same process goes on as the service, and maps no widget or GUI library.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(service.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("qmservice")) << "not replaced by qmservice";
    EXPECT_TRUE(mapped.contains("libQt6Core"));
    EXPECT_FALSE(mapped.contains("libQt6Widgets"));
    EXPECT_FALSE(mapped.contains("libQt6Gui"));

    int hubExit = -1;
    shop.RunHub({"/print"}, &hubExit);
    EXPECT_EQ(hubExit, 0);
    // qmhub found the service running: it started no window beside it.
    EXPECT_TRUE(PidsOf(shop.Path("Quillmark")).isEmpty());
    ASSERT_TRUE(WaitFor([&] {
        for (const QJsonObject &r : cloud.Requests())
            if (r["request"].toObject()["type"].toString() == "1")
                return true;
        return false;
    }, 60000)) << errors.toStdString();
    ASSERT_EQ(sim.Documents().size(), 1);
    QJsonObject feedback;
    for (const QJsonObject &r : cloud.Requests())
        if (r["request"].toObject()["type"].toString() == "1")
            feedback = r["request"].toObject();
    EXPECT_EQ(feedback["documentId"], "5001");
    EXPECT_FALSE(feedback.contains("error")) << QJsonDocument(feedback).toJson().toStdString();

    QFile tokenFile(shop.Path("api-token"));
    ASSERT_TRUE(tokenFile.open(QIODevice::ReadOnly));
    const QByteArray token = tokenFile.readAll().trimmed();
    const QByteArray status = HttpGet(quint16(port.captured(1).toUInt()), "/v1/status", token);
    EXPECT_TRUE(status.startsWith("HTTP/1.1 200")) << status.toStdString();
    EXPECT_TRUE(status.contains("\"5001\"")) << status.toStdString();

    ::kill(pid_t(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(15000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    errors += service.readAllStandardError();
    EXPECT_TRUE(errors.contains("Zakończono")) << errors.toStdString();
    // Every journal line whole: the printed record of 5001 among them.
    const QStringList journal = ReadLines(shop.Path("printed.jsonl"));
    bool printed = false;
    for (const QString &line : journal) {
        const QJsonDocument record = QJsonDocument::fromJson(line.toUtf8());
        ASSERT_TRUE(record.isObject()) << line.toStdString();
        printed = printed || (record["id"] == "5001" && record.object().contains("printerMsg"));
    }
    EXPECT_TRUE(printed);
}

} // namespace
