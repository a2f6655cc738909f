// What the program leaves on disk besides settings.ini: the running log with
// its rotation, the cap of the error files, the autostart entry, and where
// an installed program keeps its files.
#include "engine/Autostart.h"
#include "engine/Log.h"
#include "support/Numbers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "TestFiles.h"

using namespace velmora;

namespace {

QStringList Files(const QString &Dir, const QStringList &Filter = {})
{
    QStringList names = QDir(Dir).entryList(Filter, QDir::Files, QDir::Name);
    return names;
}

TEST(LogFile, KeepsEveryLineAndRotatesAtItsCap)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("log/quillmark.log");
    // Lines of 10 bytes with the LF; a cap of 25 bytes holds two of them.
    const auto line = [](int n) { return QString("line %1\r\n").arg(n, 3, 10, QChar('0')); };
    for (int n = 1; n <= 2; ++n)
        ASSERT_TRUE(AppendLogFile(dir.path(), line(n), 25, 3));
    EXPECT_EQ(ReadAll(log), "line 001\nline 002\n");
    // The third line would pass the cap: the file moves to .1 first.
    ASSERT_TRUE(AppendLogFile(dir.path(), line(3), 25, 3));
    EXPECT_EQ(ReadAll(log), "line 003\n");
    EXPECT_EQ(ReadAll(log + ".1"), "line 001\nline 002\n");
    for (int n = 4; n <= 7; ++n)
        ASSERT_TRUE(AppendLogFile(dir.path(), line(n), 25, 3));
    // Three files at most: the oldest lines are gone, the newest are in order.
    EXPECT_EQ(Files(dir.filePath("log")), (QStringList{"quillmark.log", "quillmark.log.1", "quillmark.log.2"}));
    EXPECT_EQ(ReadAll(log + ".2"), "line 003\nline 004\n");
    EXPECT_EQ(ReadAll(log + ".1"), "line 005\nline 006\n");
    EXPECT_EQ(ReadAll(log), "line 007\n");

    // A message of several lines keeps them, with LF endings; a line longer
    // than the cap is still written whole, into a file of its own.
    ASSERT_TRUE(AppendLogFile(dir.path(), FormatLogLine("Błąd:\r\ndrugi\rtrzeci", QDateTime(QDate(2026, 12, 13), QTime(18, 5, 1))), 25, 3));
    EXPECT_EQ(ReadAll(log), QString::fromUtf8("2026-12-13 18:05:01: Błąd:\ndrugi\ntrzeci\n").toUtf8());
    EXPECT_EQ(ReadAll(log + ".1"), "line 007\n");
}

TEST(LogFile, AnUnwritableFolderIsNotAnError)
{
    QTemporaryDir dir;
    WriteFile(dir.filePath("log"), "a file where the folder should be");
    EXPECT_FALSE(AppendLogFile(dir.path(), "x"));
}

TEST(ErrorLog, TheFolderKeepsTheNewestErrorFilesWithinItsCap)
{
    QTemporaryDir dir;
    const QDateTime start(QDate(2026, 12, 13), QTime(8, 0, 0));
    const TErrorLogCap cap{3, 1024 * 1024};
    ASSERT_TRUE(AppendLogFile(dir.path(), "the running log stays"));
    WriteFile(dir.filePath("log/notes.txt"), "not ours to remove");
    QStringList written;
    for (int i = 0; i < 5; ++i)
        written << QFileInfo(WriteErrorLog(dir.path(), QString("error %1").arg(i), {}, start.addSecs(i), cap)).fileName();
    EXPECT_EQ(Files(dir.filePath("log"), {"log*.log"}), written.mid(2));
    EXPECT_TRUE(QFile::exists(dir.filePath("log/quillmark.log")));
    EXPECT_TRUE(QFile::exists(dir.filePath("log/notes.txt")));

    // By size: files of about 100 bytes, 250 bytes allowed; the one just
    // written stays even when it alone is over the cap.
    const TErrorLogCap small{100, 250};
    WriteErrorLog(dir.path(), QString(40, 'x'), {}, start.addSecs(10), small);
    EXPECT_EQ(Files(dir.filePath("log"), {"log*.log"}).size(), 2);
    const QString big = WriteErrorLog(dir.path(), QString(400, 'y'), {}, start.addSecs(11), small);
    EXPECT_EQ(Files(dir.filePath("log"), {"log*.log"}), QStringList{QFileInfo(big).fileName()});
}

// The autostart entry goes where XDG_CONFIG_HOME says, and away again.
class AutostartTest : public ::testing::Test {
protected:
    QTemporaryDir Config;
    QByteArray Saved = qgetenv("XDG_CONFIG_HOME");
    void SetUp() override { qputenv("XDG_CONFIG_HOME", Config.path().toUtf8()); }
    void TearDown() override
    {
        if (Saved.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", Saved);
    }
};

TEST_F(AutostartTest, WritesAndRemovesTheEntry)
{
    const QString entry = Config.filePath("autostart/quillmark.desktop");
    EXPECT_EQ(AutostartEntryPath(), entry);
    SetAutostart(true, "/usr/lib/quillmark/Quillmark");
    const QString text = QString::fromUtf8(ReadAll(entry));
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nExec=\"/usr/lib/quillmark/Quillmark\"\n")) << text.toStdString();
    // Again: the same entry, no error.
    SetAutostart(true, "/usr/lib/quillmark/Quillmark");
    EXPECT_EQ(QString::fromUtf8(ReadAll(entry)), text);
    SetAutostart(false, "/usr/lib/quillmark/Quillmark");
    EXPECT_FALSE(QFile::exists(entry));
    // Removing what is not there is fine too.
    EXPECT_NO_THROW(SetAutostart(false, "/usr/lib/quillmark/Quillmark"));
}

TEST_F(AutostartTest, ExecLineQuotesWhatTheDesktopWouldReadOtherwise)
{
    // Spaces, a quote, a dollar and a percent sign in the program's path; the
    // file format doubles the backslashes of the Exec quoting once more.
    EXPECT_TRUE(AutostartEntry("/opt/my shop/\"Q\"$x%.bin")
                    .contains("\nExec=\"/opt/my shop/\\\\\"Q\\\\\"\\\\$x%%.bin\"\n"))
        << AutostartEntry("/opt/my shop/\"Q\"$x%.bin").toStdString();
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules say.
    qputenv("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(AutostartEntryPath(), QDir::homePath() + "/.config/autostart/quillmark.desktop");
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenIsAnError)
{
    WriteFile(Config.filePath("autostart"), "a file where the folder should be");
    EXPECT_THROW(SetAutostart(true, "/usr/lib/quillmark/Quillmark"), std::exception);
}

} // namespace
