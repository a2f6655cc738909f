// qmcrypt: writes (and checks) the encrypted template files (.mtl) the
// program reads, e.g. main.mtl from main.xml.
//
//   qmcrypt encrypt IN OUT [--password-file F]
//   qmcrypt decrypt IN OUT [--password-file F]
//
// The password is the key "templatepassword" of config.ini (the same file
// the program reads: beside qmcrypt, else /etc/quillmark/), or the first
// line of F. --help and --version answer and exit 0; bad usage exits 2.

#include "support/BuildConfig.h"
#include "support/Crypt.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <cstdio>
#include <exception>

#include "QuillmarkVersion.h"

using namespace velmora;

namespace {

// Printed whole only for --help, on stdout; usage() writes just a one-line hint to stderr.
const char kUsage[] =
    "usage: qmcrypt encrypt|decrypt IN OUT [--password-file FILE]\n"
    "  password: config.ini key 'templatepassword' (beside qmcrypt, else /etc/quillmark/),\n"
    "  or the first line of FILE\n";

// Exit code 2 is kept for command-line mistakes, apart from 1, which fail() returns for problems
// at run time.
int usage()
{
    std::fputs("qmcrypt: bad usage; try 'qmcrypt --help'\n", stderr);
    return 2;
}

// Writes the message with the tool's prefix to stderr and yields exit code 1; callers return its
// value straight from main.
int fail(const QString &message)
{
    std::fprintf(stderr, "qmcrypt: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // --version and --help are looked for anywhere among the arguments before any other check, so
    // they answer even on an otherwise bad command line.
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("qmcrypt %s\n", QM_VERSION);
        return 0;
    }
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    QString passwordFile;
    // The option and its value are removed as a pair, so the three words left are mode, IN and OUT
    // wherever the option stood: [encrypt, --password-file, p, a, b] becomes [encrypt, a, b].
    const qsizetype opt = args.indexOf(QStringLiteral("--password-file"));
    if (opt >= 0) {
        if (opt + 1 >= args.size())
            return usage();
        passwordFile = args.at(opt + 1);
        args.remove(opt, 2);
    }
    if (args.size() != 3)
        return usage();
    const QString mode = args.at(0);
    if (mode != QLatin1String("encrypt") && mode != QLatin1String("decrypt"))
        return usage();

    QByteArray password;
    if (!passwordFile.isEmpty()) {
        QFile f(passwordFile);
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the password file %1").arg(passwordFile));
        // Only the first line counts; trailing CR and LF are chopped, so a file with Windows line
        // endings gives the same password.
        password = f.readLine();
        while (password.endsWith('\n') || password.endsWith('\r'))
            password.chop(1);
    } else {
        password = TemplatePassword();
    }
    // An empty password, from an empty first line or an unset key, is refused; the message names
    // BuildConfigPath(), or config.ini beside the executable when that is empty.
    if (password.isEmpty())
        return fail(QStringLiteral("no password: set templatepassword in %1 or use --password-file")
                        .arg(BuildConfigPath().isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/config.ini")
                                                         : BuildConfigPath()));

    QFile in(args.at(1));
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(args.at(1), in.errorString()));
    const QByteArray data = in.readAll();

    QByteArray result;
    // EncryptData reports failure by throwing, DecryptData by an empty result; both end in exit
    // code 1.
    if (mode == QLatin1String("encrypt")) {
        try {
            result = EncryptData(data, password);
        } catch (const std::exception &e) {
            return fail(QString::fromUtf8(e.what()));
        }
    } else {
        const auto plain = DecryptData(data, password);
        if (!plain)
            return fail(QStringLiteral("%1 cannot be decrypted (wrong password or damaged file)").arg(args.at(1)));
        result = *plain;
    }

    // QSaveFile replaces OUT only on commit, so a short write leaves an existing OUT as it was; IN
    // is already fully read, so OUT may name the same file.
    QSaveFile out(args.at(2));
    if (!out.open(QIODevice::WriteOnly) || out.write(result) != result.size() || !out.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(args.at(2), out.errorString()));
    return 0;
}
