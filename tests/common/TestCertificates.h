/*
 * Writes the certificate extensions to server.ext, then runs openssl three times in order: a
 * self-signed CA, a server key with a signing request, and the CA's signature over that request
 * with server.ext applied. The && chain stops at the first failing step, whose command and output
 * are left in Error.
 */
#pragma once
// A throw-away certificate authority and a server certificate for the IP
// address 127.0.0.1 only (or the names SubjectAltName gives), made with the
// openssl command line into Dir: ca.pem, server.pem and server.key (EC P-256,
// valid two days).
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

inline bool MakeTestCertificates(const QString &Dir, const QString &CaName, const QString &ServerName,
                                 QString &Error, const QString &SubjectAltName = "IP:127.0.0.1")
{
    // Runs one openssl command in Dir with stdout and stderr merged, so Error carries everything
    // openssl printed; a 30 s timeout, a crash or a nonzero exit code all count as failure.
    auto openssl = [&](const QStringList &Args) {
        QProcess p;
        p.setWorkingDirectory(Dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("openssl", Args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            Error = "openssl " + Args.join(' ') + ": " + p.errorString() + " " + QString::fromLocal8Bit(p.readAll());
            return false;
        }
        return true;
    };
    QFile ext(Dir + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly)) {
        Error = "cannot write " + ext.fileName();
        return false;
    }
    // CA:FALSE, digitalSignature and serverAuth mark server.pem as a leaf certificate for TLS
    // server use, not a further CA.
    ext.write("subjectAltName=" + SubjectAltName.toLatin1() + "\nbasicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    ext.close();
    // -nodes leaves both keys unencrypted, so server.key loads without a passphrase.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return openssl(QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=" + CaName}) &&
           openssl(QStringList{"req"} + ec +
                   QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + ServerName}) &&
           openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}
