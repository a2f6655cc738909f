#pragma once
// Starts the virtual printer (qmsim) as a real process for a test and reads
// back what it journaled. Stopped when the object goes away.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class SimProcess {
public:
    enum class Link { Tcp, Pty };

    // protocol: "thermal", "emar", "posnet", "novitus"; extra: further qmsim
    // options such as {"--fail", "1:\\$h:1037"}. keepState: the printer's
    // counters live in a file of the test's folder, so a Restart goes on
    // numbering where the printer stopped.
    SimProcess(const QString &protocol, Link link, const QStringList &extra = {}, bool keepState = false);
    ~SimProcess();

    bool Started() const { return started; }
    QString Error() const { return error; }
    // What a driver's Port is set to: "127.0.0.1:PORT" or the pty's link path.
    QString Port() const { return port; }

    QList<QJsonObject> Journal() const;             // every journal line
    QList<QJsonObject> Documents() const;           // lines of type "document"
    QList<QByteArray> FramesIn() const;             // bytes received, one entry per read
    QByteArray AllBytesIn() const;                  // everything received, joined
    QString Output();                               // what qmsim printed on stdout so far
    void Stop();
    // A fresh qmsim on the same port or pty path (its journal continues),
    // as a printer switched back on.
    bool Restart(const QStringList &extra = {});

    static QByteArray Unescape(const QString &journalData);

private:
    bool Start(const QStringList &extra);

    QString protocol;
    Link link;
    bool keepState = false;
    QTemporaryDir dir;
    QProcess process;
    QString port;
    QString error;
    bool started = false;
};
