// Seeds for the driver targets, recorded from a live printer (qmsim): each
// operation runs on the real driver, whose writes go through the loopback
// printer's end to the printer and whose replies come back the same way; the
// replies, one per write, are the seed. A seed is kept only when replaying it
// runs the operation to its end again. scripts/fuzz-seeds starts qmsim and
// calls this through "fuzz_<target> --record-seeds HOST:PORT DIR".
#pragma once

#include "LoopbackPrinter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>

namespace fuzz {

// What the printer at Port answers to Written: its first byte within a
// second, then whatever follows until it is quiet for 150 ms.
class TPrinterRelay {
public:
    explicit TPrinterRelay(const QString &Port)
    {
        const qsizetype colon = Port.lastIndexOf(QLatin1Char(':'));
        fSocket.connectToHost(Port.left(colon), quint16(Port.mid(colon + 1).toUInt()));
        if (!fSocket.waitForConnected(5000))
            Fail("printer", Port + QStringLiteral(": ") + fSocket.errorString());
        fSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    QByteArray operator()(const QByteArray &Written)
    {
        fSocket.readAll();
        fSocket.write(Written);
        while (fSocket.bytesToWrite() > 0 && fSocket.waitForBytesWritten(5000)) {
        }
        QByteArray reply;
        if (!fSocket.waitForReadyRead(1000))
            return reply;
        do
            reply += fSocket.readAll();
        while (fSocket.waitForReadyRead(150));
        return reply;
    }

private:
    QTcpSocket fSocket;
};

// Runs every operation of Printer against the printer at Port and writes
// the seeds into Dir; FirstByte(Op) is the input's first byte that picks Op.
// Returns 1 when an operation did not run to its end (said on stderr).
template <class Printer, class FirstByteOf>
int RecordSeeds(const QString &Port, const QString &Dir, const QStringList &Names, FirstByteOf FirstByte)
{
    QDir().mkpath(Dir);
    int failed = 0;
    // The daily report first: the printer then has a last report to read.
    QList<int> order{9};
    for (int op = 0; op < Printer::Operations; ++op)
        if (op != 9)
            order << op;
    for (int op : order) {
        QList<QByteArray> replies;
        QString error;
        {
            TPrinterRelay relay(Port);
            Printer printer;
            const auto record = [&](const QByteArray &Written) {
                replies.append(relay(Written));
                return replies.last();
            };
            if (!printer.Attach(record))
                Fail("loopback link", QStringLiteral("no connection"));
            try {
                printer.Run(op);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
        }
        const QString name = QStringLiteral("%1 %2").arg(op).arg(Names.value(op));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%-32s failed on the printer: %s\n", qPrintable(name), qPrintable(error));
            ++failed;
            continue;
        }
        const QByteArray seed = char(FirstByte(op)) + JoinReplies(replies);
        if (!FeedReplies<Printer>(op, seed.mid(1))) {
            std::fprintf(stderr, "%-32s does not replay to its end\n", qPrintable(name));
            ++failed;
            continue;
        }
        const QString file = QDir(Dir).filePath(
            QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex()));
        if (!WriteFile(file, seed))
            Fail("seed", file);
        std::fprintf(stderr, "%-32s %lld replies -> %s\n", qPrintable(name), qlonglong(replies.size()),
                     qPrintable(QDir(Dir).relativeFilePath(file)));
    }
    return failed ? 1 : 0;
}

} // namespace fuzz
