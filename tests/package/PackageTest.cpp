// The Debian package as a shop's technician gets it: scripts/package run on
// this build folder, the package's contents and control fields, lintian's
// verdict, the programs taken out of it answering --version, and its postinst
// run by a shell against stand-ins of the commands it calls.
#include <QDir>
#include <QFile>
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

ProcessRun Start(const QString &program, const QStringList &args, int timeoutMs = 120000,
                 const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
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

// Lines as a text (which gtest prints readably).
std::string Lines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + '\n';
    return text.toStdString();
}

// The postinst of the package run by /bin/sh with nothing on its PATH but
// stand-ins of the commands it may call, which note their arguments: any
// other command fails the script. DPKG_ROOT points it at a tree unpacked
// from the package, as dpkg does for a root elsewhere.
class Postinst {
public:
    Postinst(const QString &script, const QString &root) : FScript(script), FRoot(root)
    {
        // getent knows the group once addgroup made it; dpkg-statoverride
        // knows an override when the file "override" exists.
        Stub("getent", "[ -e " + Stubs("group") + " ]");
        Stub("addgroup", ": > " + Stubs("group"));
        Stub("dpkg-statoverride",
             "[ -e " + Stubs("override") + " ] || exit 1\necho root quillmark 0600 /etc/quillmark/config.ini");
        Stub("chown", ":");
        Stub("chmod", ":");
    }
    void GroupExists() { Touch("group"); }
    void Override() { Touch("override"); }

    // The exit code; Calls() then holds what it called, a line per call.
    int Run(const QStringList &args)
    {
        QFile::remove(Stubs("calls"));
        QProcessEnvironment env;
        env.insert("PATH", FStubs.path());
        env.insert("DPKG_ROOT", FRoot);
        const ProcessRun run = Start("/bin/sh", QStringList{FScript} + args, 30000, env);
        FOutput = run.out + run.err;
        return run.code;
    }
    std::string Calls() const
    {
        QFile f(Stubs("calls"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    std::string Output() const { return FOutput.toStdString(); }

private:
    QString Stubs(const QString &name) const { return FStubs.filePath(name); }
    void Touch(const QString &name)
    {
        QFile f(Stubs(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    void Stub(const QString &name, const QString &body)
    {
        QFile f(Stubs(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\necho \"" + name + " $*\" >> " + Stubs("calls") + "\n" + body + "\n").toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir FStubs;
    QString FScript, FRoot, FOutput;
};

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
              "./usr/share/doc/quillmark/changelog.gz", "./usr/share/man/man1/quillmark.1.gz",
              "./usr/share/man/man1/qmhub.1.gz", "./usr/share/man/man1/qmctl.1.gz", "./usr/share/man/man1/qmsim.1.gz",
              "./usr/share/lintian/overrides/quillmark"})
            EXPECT_TRUE(entries.contains(QString::fromLatin1(path))) << path << "\n" << listing.out.toStdString();
        // Test peers stay out: the printer makers' stand-in libraries and the tests.
        for (const QString &entry : entries)
            EXPECT_FALSE(entry.contains(QRegularExpression("elzabdr|fprnuser|\\.so|test", QRegularExpression::CaseInsensitiveOption)))
                << entry.toStdString();
        // Everything belongs to root; config.ini, which holds the secrets, is
        // not for every account (the postinst gives it to the group).
        for (const QString &line : listing.out.split('\n', Qt::SkipEmptyParts)) {
            EXPECT_TRUE(line.contains(" root/root ")) << line.toStdString();
            if (line.endsWith(" ./etc/quillmark/config.ini"))
                EXPECT_TRUE(line.startsWith("-rw-r----- ")) << line.toStdString();
        }
    }
    {
        SCOPED_TRACE("control");
        const ProcessRun fields =
            Start("dpkg-deb", {"-f", deb, "Package", "Version", "Architecture", "Depends", "Recommends"});
        ASSERT_EQ(fields.code, 0);
        EXPECT_TRUE(fields.out.contains("Package: quillmark\n")) << fields.out.toStdString();
        EXPECT_TRUE(fields.out.contains("Version: " QM_VERSION "\n")) << fields.out.toStdString();
        EXPECT_TRUE(fields.out.contains("Architecture: amd64\n")) << fields.out.toStdString();
        EXPECT_TRUE(fields.out.contains("Recommends: qt6-translations-l10n\n")) << fields.out.toStdString();
        for (const char *dependency : {"libqt6widgets6", "libqt6network6", "libqt6serialport6", "libpugixml1v5",
                                       "libssl3", "zlib1g", "ca-certificates", "adduser"})
            EXPECT_TRUE(fields.out.contains(dependency)) << dependency << "\n" << fields.out.toStdString();
        const ProcessRun conffiles = Start("dpkg-deb", {"-I", deb, "conffiles"});
        EXPECT_EQ(conffiles.out.trimmed(), "/etc/quillmark/config.ini");
        // No postrm: a purge leaves the group and the shop's files alone.
        EXPECT_NE(Start("dpkg-deb", {"-I", deb, "postrm"}).code, 0);
    }
    {
        SCOPED_TRACE("lintian");
        const ProcessRun lintian = Start("lintian", {"--tag-display-limit", "0", deb}, 300000);
        ASSERT_NE(lintian.code, -1) << "lintian did not run (scripts/setup-deps installs it)";
        for (const QString &line : (lintian.out + lintian.err).split('\n', Qt::SkipEmptyParts))
            EXPECT_FALSE(line.startsWith("E: ") || line.startsWith("W: ")) << line.toStdString();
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
        // The link that ran it is handed over (and ignored by qmhub).
        EXPECT_TRUE(entry.contains("\nExec=/usr/lib/quillmark/qmhub /print %u\n")) << entry.toStdString();
        EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/" QM_URL_SCHEME ";\n")) << entry.toStdString();
        QFile main(root.filePath("usr/lib/quillmark/main.xml"));
        ASSERT_TRUE(main.open(QIODevice::ReadOnly));
        EXPECT_TRUE(main.readAll().contains("<version>" QM_VERSION "</version>"));
    }
    {
        SCOPED_TRACE("postinst");
        QTemporaryDir control, root;
        ASSERT_EQ(Start("dpkg-deb", {"-e", deb, control.path()}).code, 0);
        ASSERT_EQ(Start("dpkg", {"-x", deb, root.path()}).code, 0);
        const QString script = control.filePath("postinst");
        QFile text(script);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        EXPECT_TRUE(text.readAll().contains("addgroup --system quillmark"));

        const QString config = root.filePath("etc/quillmark/config.ini");
        const QStringList lookup{"getent group quillmark"};
        const QStringList make{"addgroup --system quillmark"};
        const QStringList override{"dpkg-statoverride --list /etc/quillmark/config.ini"};
        const QStringList give = override + QStringList{"chown root:quillmark " + config, "chmod 0640 " + config};
        {
            // Installed, then configured again (an upgrade): the group is made once.
            Postinst postinst(script, root.path());
            EXPECT_EQ(postinst.Run({"configure"}), 0) << postinst.Output();
            EXPECT_EQ(postinst.Calls(), Lines(lookup + make + give));
            EXPECT_EQ(postinst.Run({"configure", QM_VERSION}), 0) << postinst.Output();
            EXPECT_EQ(postinst.Calls(), Lines(lookup + give));
        }
        struct Case {
            const char *what;
            QStringList args;
            bool overridden;
            QStringList calls;
        };
        const Case cases[] = {
            {"an owner and mode set by the administrator stay", {"configure", QM_VERSION}, true, lookup + override},
            {"a failed upgrade rolled back", {"abort-upgrade", QM_VERSION}, false, {}},
            {"a failed removal rolled back", {"abort-remove"}, false, {}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            Postinst postinst(script, root.path());
            postinst.GroupExists();
            if (c.overridden)
                postinst.Override();
            EXPECT_EQ(postinst.Run(c.args), 0) << postinst.Output();
            EXPECT_EQ(postinst.Calls(), Lines(c.calls));
        }
        {
            SCOPED_TRACE("a config.ini the administrator deleted stays deleted");
            ASSERT_TRUE(QFile::remove(config));
            Postinst postinst(script, root.path());
            EXPECT_EQ(postinst.Run({"configure", QM_VERSION}), 0) << postinst.Output();
            EXPECT_EQ(postinst.Calls(), Lines(lookup + make));
        }
    }
}

} // namespace
