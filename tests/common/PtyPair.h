#pragma once
// Two linked pseudo-terminals made by socat: what one side writes the other
// reads, as over a null-modem cable. The sides appear as symlinks in a
// private temporary folder; the Qt serial port opens them directly.
//
//   PtyPair pty;
//   ASSERT_TRUE(pty.Start()) << pty.Error();
//   driver.SetPort(pty.PrinterSide());   // the driver's end
//   peer opens pty.PeerSide()            // the test printer's end
//
// Compile tests/common/PtyPair.cpp into the test; needs socat
// (scripts/setup-deps installs it).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Starts socat and waits (up to 10 s) until both sides exist.
    bool Start();
    // Ends socat: both sides vanish and an open port sees its device die.
    void Stop();
    bool Running() const;

    QString PrinterSide() const { return a; }
    QString PeerSide() const { return b; }
    QString Error() const { return error; }

private:
    QTemporaryDir dir;
    QProcess socat;
    QString a;
    QString b;
    QString error;
};
