// The window's files and helpers that need no widgets: settings.ini, the
// error files, the log line, main.xml and the date texts of a sale document.
#include "engine/AppInfo.h"
#include "engine/Log.h"
#include "engine/ReceiptDocument.h"
#include "engine/SettingsFile.h"
#include "support/BuildConfig.h"
#include "support/Crypt.h"
#include "support/Numbers.h"
#include "support/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "QuillmarkVersion.h"
#include "TestFiles.h"

using namespace velmora;

namespace {

TEST(SettingsFile, KeepsUnknownLinesAndWritesWindows1250WithCrLf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    // LF and CR LF mixed, a key in capitals, a line the program does not know.
    WriteFile(path, "AUTHKEY=12-ab\nmy own=line\r\nport=COM3\r\nprotocol=Posnet\r\n");
    const IStringListPtr list = TIStringList::Create();
    ASSERT_TRUE(LoadSettingsFile(*list, path));
    EXPECT_EQ(list->Values("authkey"), "12-ab");
    list->SetValues("authkey", QString::fromUtf8("zażółć-1"));
    list->SetValues("port", QString());   // an empty value removes the line
    list->SetValues("ip", "10.0.0.5:6001");
    SaveSettingsFile(*list, path);
    EXPECT_EQ(ReadAll(path), QByteArray("authkey=za\xbf\xf3\xb3\xe6-1\r\nmy own=line\r\nprotocol=Posnet\r\n"
                                        "ip=10.0.0.5:6001\r\n"));
}

TEST(SettingsFile, MissingFileLeavesTheListAlone)
{
    QTemporaryDir dir;
    const IStringListPtr list = TIStringList::Create();
    list->Add("tab=1");
    EXPECT_FALSE(LoadSettingsFile(*list, dir.filePath("settings.ini")));
    EXPECT_EQ(list->Count(), 1);
    // Saving creates the folder.
    SaveSettingsFile(*list, dir.filePath("sub/settings.ini"));
    EXPECT_EQ(ReadAll(dir.filePath("sub/settings.ini")), "tab=1\r\n");
}

// Lines added or changed in the file while the program runs survive its
// saves; what the program itself changed is written.
TEST(SettingsFile, SaveKeepsWhatOthersWroteMeanwhile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    WriteFile(path, "authkey=12-ab\r\nprotocol=Posnet\r\nlinewidth=30\r\n");
    TSettingsFile settings(path);
    settings.Load();
    TSettingsValues v;
    v.AuthKey = "12-ab";
    v.Protocol = "Posnet";
    v.Ip = "10.0.0.5:6001";
    // Someone adds the API's keys and changes the line width meanwhile.
    WriteFile(path, "authkey=12-ab\r\nprotocol=Posnet\r\nlinewidth=40\r\napiport=5000\r\n");
    v.AuthKey = "34-cd";
    settings.Save(v);
    EXPECT_EQ(ReadAll(path).toStdString(), std::string("authkey=34-cd\r\nprotocol=Posnet\r\nlinewidth=40\r\napiport=5000\r\n"
                                        "ip=10.0.0.5:6001\r\nbarcode=false\r\nautostart=false\r\n"
                                        "autodisconnect=false\r\nsymbol=false\r\ntab=0\r\n"));
    EXPECT_EQ(settings.Value("apiport"), "5000");

    // Removed meanwhile, unchanged by the program: stays removed; changed
    // by the program: written again.
    WriteFile(path, "authkey=34-cd\r\napi=false\r\n");
    v.LineWidth = 48;
    v.Protocol.reset();
    settings.Save(v);
    EXPECT_EQ(ReadAll(path).toStdString(), std::string("authkey=34-cd\r\napi=false\r\nlinewidth=48\r\n"));

    // The file gone: written from what the program holds.
    QFile::remove(path);
    v.Tab = 1;
    settings.Save(v);
    EXPECT_EQ(ReadAll(path).toStdString(), std::string("authkey=34-cd\r\napi=false\r\nlinewidth=48\r\ntab=1\r\n"));
}

TEST(ErrorLog, OneFilePerSecondWithBomAndCrLf)
{
    QTemporaryDir dir;
    const QDateTime at(QDate(2021, 9, 21), QTime(8, 30, 5));
    const QString expected = dir.filePath(QString("log/log%1.log").arg(LocalUnixSeconds(at)));
    EXPECT_EQ(LocalUnixSeconds(at), 1632213005);
    EXPECT_EQ(WriteErrorLog(dir.path(), "first", {}, at), expected);
    // A second error in the same second replaces the first; the file names
    // the time, the document, the protocol and the port.
    EXPECT_EQ(WriteErrorLog(dir.path(), QString::fromUtf8("Błąd\rdrugi\nwiersz\r\nkoniec\r\n"),
                            {"1001", "Thermal", "127.0.0.1:9100"}, at),
              expected);
    EXPECT_EQ(ReadAll(expected), QByteArray("\xEF\xBB\xBF") +
                                     QString::fromUtf8("Czas: 2021-09-21 08:30:05\r\nDokument: 1001\r\n"
                                                       "Protokół: Thermal\r\nPort: 127.0.0.1:9100\r\n\r\nBłąd")
                                         .toUtf8() +
                                     "\r\ndrugi\r\nwiersz\r\nkoniec\r\n");
    EXPECT_EQ(QDir(dir.filePath("log")).entryList(QDir::Files).size(), 1);
}

TEST(Log, LineFormatAndQueueingToTheUiThread)
{
    EXPECT_EQ(FormatLogLine("Kod poprawny", QDateTime(QDate(2021, 9, 1), QTime(18, 4, 59))),
              "2021-09-01 18:04:59: Kod poprawny");

    QObject context;
    QThread *ranOn = nullptr;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        TLog::Log([&] { ranOn = QThread::currentThread(); }, &context);
    }));
    worker->start();
    worker->wait();
    EXPECT_EQ(ranOn, nullptr);   // queued, not run on the worker
    QCoreApplication::processEvents();
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());

    // On the UI thread it runs at once.
    bool now = false;
    TLog::Log([&] { now = true; });
    EXPECT_TRUE(now);
}

class AppInfoTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    void TearDown() override { SetBuildConfigPath(QString()); }
};

TEST_F(AppInfoTest, ReadsTheSevenValues)
{
    WriteFile(Dir.filePath("main.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<app><id>7</id><title>Quillmark</title>"
              "<series>21</series><name>qm</name><icon>x</icon><version>21.9.21.0830</version>"
              "<type>desktop</type></app>");
    TAPPINFO app;
    ASSERT_TRUE(app.Load(Dir.path()));
    EXPECT_EQ(app.FID, 7);
    EXPECT_EQ(app.FTITLE, "Quillmark");
    EXPECT_EQ(app.FSERIES, 21);
    EXPECT_EQ(app.FNAME, "qm");
    EXPECT_EQ(app.FICON, 0);   // not a number
    EXPECT_EQ(app.FVERSION, "21.9.21.0830");
    EXPECT_EQ(app.FKIND, "desktop");
    EXPECT_EQ(app.Caption(), "Quillmark 21 v21.9.21.0830");
}

TEST_F(AppInfoTest, WithoutMainXmlNothingIsRead)
{
    TAPPINFO app;
    EXPECT_FALSE(app.Load(Dir.path()));
    EXPECT_EQ(app.Caption(), "Quillmark v" QM_VERSION);
}

TEST_F(AppInfoTest, EncryptedVariantStandsInForAMissingMainXml)
{
    WriteFile(Dir.filePath("config.ini"), "templatepassword=tajne-haslo\n");
    SetBuildConfigPath(Dir.filePath("config.ini"));
    WriteFile(Dir.filePath("main.mtl"),
              EncryptData("<app><id>3</id><title>QM</title><series>5</series><version>1.0</version></app>",
                          "tajne-haslo"));
    TAPPINFO app;
    ASSERT_TRUE(app.Load(Dir.path()));
    EXPECT_EQ(app.Caption(), "QM 5 v1.0");
    EXPECT_EQ(app.FID, 3);
}

TEST(DocumentDate, IsoAndSystemFormats)
{
    const auto day = [](int y, int m, int d) { return ToTDateTime(QDateTime(QDate(y, m, d), QTime(0, 0))); };
    EXPECT_EQ(ParseDocumentDate("2021-09-21"), day(2021, 9, 21));
    EXPECT_EQ(ParseDocumentDate(" 2021-09-21 "), day(2021, 9, 21));
    EXPECT_EQ(ParseDocumentDate("21.09.2021"), day(2021, 9, 21));
    EXPECT_EQ(ParseDocumentDate(QLocale::system().toString(QDate(2021, 9, 21), QLocale::ShortFormat)),
              day(2021, 9, 21));
    EXPECT_DOUBLE_EQ(ParseDocumentDate("2021-09-21T12:00:00"), day(2021, 9, 21) + 0.5);
    EXPECT_DOUBLE_EQ(ParseDocumentDate("2021-09-21 18:00:00"), day(2021, 9, 21) + 0.75);
    for (const char *bad : {"jutro", "2021-13-01", "32.01.2021"}) {
        try {
            ParseDocumentDate(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QString("Niepoprawna data '%1' (oczekiwana np. 2021-09-21)").arg(bad));
        }
    }
}

} // namespace
