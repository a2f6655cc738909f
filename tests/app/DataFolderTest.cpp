// Where the program's own files go: beside the program when it may write
// there, else in the user's data folder (with what the program's folder held),
// else nowhere, and then no sale document prints.
#include "engine/DataFolder.h"
#include "engine/PrintedJournal.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ReadOnlyFolder.h"
#include "TestFiles.h"

using namespace velmora;

namespace {

QString Slash(const QString &Dir) { return Dir + "/"; }

TEST(DataFolder, ProgramFolderWhenWritableElseTheUsersElseNone)
{
    QTemporaryDir program, user;
    WriteFile(program.filePath("settings.ini"), "authkey=12-AB\r\n");
    WriteFile(program.filePath("printed.jsonl"), "{\"client\":\"12\",\"id\":\"1\",\"printerMsg\":\"5/x\"}\n");
    WriteFile(program.filePath("a-file"), "");

    TDataFolder d = ChooseDataFolder(program.path(), user.path());
    EXPECT_EQ(d.Kind, TDataFolderKind::dkProgram);
    EXPECT_EQ(d.Path, Slash(program.path()));
    EXPECT_TRUE(d.Description().isEmpty());
    EXPECT_TRUE(QDir(user.path()).isEmpty());   // nothing copied, nothing left by the probe
    EXPECT_EQ(QDir(program.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);

    ReadOnlyFolder readOnly(program.path());
    if (!readOnly.Ok())
        GTEST_SKIP() << "this machine cannot make a folder read-only";

    // The user's folder is made when missing; the program's files come along,
    // writable even where the installed ones are not.
    QFile::setPermissions(program.filePath("settings.ini"), QFile::ReadOwner | QFile::ReadOther);
    const QString userDir = user.filePath("share/Quillmark");
    d = ChooseDataFolder(program.path(), userDir);
    EXPECT_EQ(d.Kind, TDataFolderKind::dkUser);
    EXPECT_EQ(d.Path, Slash(userDir));
    EXPECT_EQ(ReadAll(userDir + "/settings.ini"), "authkey=12-AB\r\n");
    EXPECT_TRUE(QFileInfo(userDir + "/settings.ini").permissions() & QFile::WriteOwner);
    EXPECT_EQ(TPrintedJournal(d.Path + "printed.jsonl").PrinterMsg("12", "1").value_or("<none>"), "5/x");
    EXPECT_TRUE(d.Description().contains(QDir::toNativeSeparators(program.path()))) << d.Description().toStdString();
    EXPECT_TRUE(d.Description().contains(QDir::toNativeSeparators(userDir)));

    // What the user's folder holds already is not overwritten.
    WriteFile(userDir + "/settings.ini", "authkey=34-CD\r\n");
    ChooseDataFolder(program.path(), userDir);
    EXPECT_EQ(ReadAll(userDir + "/settings.ini"), "authkey=34-CD\r\n");

    // Neither can be written (a folder cannot be made below a file), or the
    // system names no user folder: the program's folder, read-only.
    for (const QString &none : {program.filePath("a-file/Quillmark"), QString()}) {
        d = ChooseDataFolder(program.path(), none);
        EXPECT_EQ(d.Kind, TDataFolderKind::dkNone);
        EXPECT_FALSE(d.Writable());
        EXPECT_EQ(d.Path, Slash(program.path()));
        EXPECT_TRUE(d.Description().startsWith(QString::fromUtf8("Nie można zapisywać plików"))) << d.Description().toStdString();
    }
}

#ifndef Q_OS_WIN
TEST(DataFolder, UserFolderFollowsXdgDataHomeThenHome)
{
    const struct {
        const char *Xdg;   // nullptr: unset
        const char *Home;
        QString Folder;
    } cases[] = {
        {"/srv/data", "/home/kasa", "/srv/data/Quillmark/"},
        {"/srv/data/", "/home/kasa", "/srv/data/Quillmark/"},
        {nullptr, "/home/kasa", "/home/kasa/.local/share/Quillmark/"},
        {"", "/home/kasa", "/home/kasa/.local/share/Quillmark/"},
        {"relative/data", "/home/kasa", "/home/kasa/.local/share/Quillmark/"},   // the XDG rules ignore it
        {nullptr, "", ""},
    };
    for (const auto &c : cases) {
        ScopedEnv home("HOME", c.Home);
        ScopedEnv xdg("XDG_DATA_HOME", c.Xdg ? c.Xdg : "");
        if (!c.Xdg)
            qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(UserDataFolder(), c.Folder) << (c.Xdg ? c.Xdg : "<unset>") << " " << c.Home;
    }
}
#endif

TEST(DataFolder, PrintsAreRefusedWhenTheJournalCannotBeWritten)
{
    QTemporaryDir dir;
    const QString journal = dir.filePath("printed.jsonl");

    // Writable: the check leaves no file behind, and an existing journal as it was.
    EXPECT_EQ(PrintRefusal(journal), "");
    EXPECT_FALSE(QFile::exists(journal));
    WriteFile(journal, "{}\n");
    EXPECT_EQ(PrintRefusal(journal), "");
    EXPECT_EQ(ReadAll(journal), "{}\n");
    QFile::remove(journal);

    const QString belowAFile = journal + "/printed.jsonl";
    WriteFile(journal, "");
    const QString refusal = PrintRefusal(belowAFile);
    EXPECT_TRUE(refusal.startsWith(QString::fromUtf8("Wydruk wstrzymany: nie można zapisać dziennika wydrukowanych "
                                                     "dokumentów ") +
                                   QDir::toNativeSeparators(belowAFile)))
        << refusal.toStdString();
    QFile::remove(journal);

    ReadOnlyFolder readOnly(dir.path());
    if (!readOnly.Ok())
        GTEST_SKIP() << "this machine cannot make a folder read-only";
    EXPECT_NE(PrintRefusal(journal), "");
    EXPECT_FALSE(QFile::exists(journal));
}

} // namespace
