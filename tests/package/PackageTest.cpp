// The Debian package as a shop's technician gets it: scripts/package run on
// this build folder, the package's contents and control fields, lintian's
// verdict, and the programs taken out of it answering --version.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "QuillmarkVersion.h"

namespace {

struct ProcessRun {
    int code = -1;
    QString out, err;
};

ProcessRun Start(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The path of every entry of "dpkg-deb -c" ("./usr/bin/qmctl -> ../lib/..." for links).
QStringList Entries(const QString &listing)
{
    QStringList entries;
    for (const QString &line : listing.split('\n', Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(" ./");
        if (at >= 0)
            entries << line.mid(at + 1);
    }
    return entries;
}

TEST(Package, HoldsTheProgramsAndTheirFilesAndPassesLintian)
{
    QTemporaryDir out;
    const ProcessRun package = Start(QStringLiteral(QM_SOURCE_DIR "/scripts/package"),
                              {"--build-dir", QM_BUILD_ROOT, "--out", out.path()}, 600000);
    ASSERT_EQ(package.code, 0) << package.out.toStdString() << package.err.toStdString();
    const QString deb = package.out.trimmed().section('\n', -1);
    EXPECT_EQ(QFileInfo(deb).fileName(), "quillmark_" QM_VERSION "_amd64.deb");
    ASSERT_TRUE(QFileInfo::exists(deb)) << deb.toStdString();

    {
        SCOPED_TRACE("contents");
        const ProcessRun listing = Start("dpkg-deb", {"-c", deb});
        ASSERT_EQ(listing.code, 0) << listing.err.toStdString();
        const QStringList entries = Entries(listing.out);
        for (const char *path :
             {"./usr/lib/quillmark/Quillmark", "./usr/lib/quillmark/qmhub", "./usr/lib/quillmark/qmctl",
              "./usr/lib/quillmark/qmcrypt", "./usr/lib/quillmark/qmsim", "./usr/lib/quillmark/main.xml",
              "./usr/bin/qmhub -> ../lib/quillmark/qmhub", "./usr/bin/qmctl -> ../lib/quillmark/qmctl",
              "./etc/quillmark/config.ini", "./usr/share/applications/quillmark.desktop",
              "./usr/share/applications/quillmark-hub.desktop", "./usr/share/icons/hicolor/16x16/apps/quillmark.png",
              "./usr/share/icons/hicolor/48x48/apps/quillmark.png",
              "./usr/share/icons/hicolor/128x128/apps/quillmark.png", "./usr/share/doc/quillmark/copyright",
              "./usr/share/doc/quillmark/changelog.gz"})
            EXPECT_TRUE(entries.contains(QString::fromLatin1(path))) << path << "\n" << listing.out.toStdString();
        // Test peers stay out: the printer makers' stand-in libraries and the tests.
        for (const QString &entry : entries)
            EXPECT_FALSE(entry.contains(QRegularExpression("elzabdr|fprnuser|\\.so|test", QRegularExpression::CaseInsensitiveOption)))
                << entry.toStdString();
        // Everything belongs to root.
        for (const QString &line : listing.out.split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(line.contains(" root/root ")) << line.toStdString();
    }
    {
        SCOPED_TRACE("control");
        const ProcessRun fields = Start("dpkg-deb", {"-f", deb, "Package", "Version", "Architecture", "Depends"});
        ASSERT_EQ(fields.code, 0);
        EXPECT_TRUE(fields.out.contains("Package: quillmark\n")) << fields.out.toStdString();
        EXPECT_TRUE(fields.out.contains("Version: " QM_VERSION "\n")) << fields.out.toStdString();
        EXPECT_TRUE(fields.out.contains("Architecture: amd64\n")) << fields.out.toStdString();
        for (const char *dependency : {"libqt6widgets6", "libqt6network6", "libqt6serialport6", "libpugixml1v5",
                                       "libssl3", "zlib1g", "ca-certificates"})
            EXPECT_TRUE(fields.out.contains(dependency)) << dependency << "\n" << fields.out.toStdString();
        const ProcessRun conffiles = Start("dpkg-deb", {"-I", deb, "conffiles"});
        EXPECT_EQ(conffiles.out.trimmed(), "/etc/quillmark/config.ini");
    }
    {
        SCOPED_TRACE("lintian");
        const ProcessRun lintian = Start("lintian", {"--tag-display-limit", "0", deb}, 300000);
        ASSERT_NE(lintian.code, -1) << "lintian did not run (scripts/setup-deps installs it)";
        for (const QString &line : (lintian.out + lintian.err).split('\n', Qt::SkipEmptyParts))
            EXPECT_FALSE(line.startsWith("E: ")) << line.toStdString();
    }
    {
        SCOPED_TRACE("taken out of the package");
        QTemporaryDir root;
        ASSERT_EQ(Start("dpkg", {"-x", deb, root.path()}).code, 0);
        for (const char *program : {"Quillmark", "qmhub", "qmctl", "qmcrypt", "qmsim"}) {
            const ProcessRun version = Start(root.filePath(QStringLiteral("usr/lib/quillmark/") + program), {"--version"});
            EXPECT_EQ(version.code, 0) << program << version.err.toStdString();
            EXPECT_EQ(version.out, QString::fromLatin1(program) + " " QM_VERSION "\n") << program;
        }
        // Through the link on the PATH, and help on stdout.
        const ProcessRun help = Start(root.filePath("usr/bin/qmhub"), {"--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_TRUE(help.out.startsWith("usage: qmhub")) << help.out.toStdString();

        QFile hub(root.filePath("usr/share/applications/quillmark-hub.desktop"));
        ASSERT_TRUE(hub.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(hub.readAll());
        EXPECT_TRUE(entry.contains("\nExec=/usr/lib/quillmark/qmhub /print")) << entry.toStdString();
        EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/" QM_URL_SCHEME ";\n")) << entry.toStdString();
        QFile main(root.filePath("usr/lib/quillmark/main.xml"));
        ASSERT_TRUE(main.open(QIODevice::ReadOnly));
        EXPECT_TRUE(main.readAll().contains("<version>" QM_VERSION "</version>"));
    }
}

} // namespace
