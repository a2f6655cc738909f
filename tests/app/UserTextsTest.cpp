// What the user reads: English texts explained in Polish where they are
// shown, and Qt's own texts in Polish once its catalogues are loaded.
#include "engine/UserTexts.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTranslator>
#include <gtest/gtest.h>

using namespace velmora;

// Lets googletest print QString values in failure messages as quoted text. Being static, it serves
// this file only.
static void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Each raised text is checked twice: once for what the user sees, and once with the shown text fed
// back, which must come back unchanged. Running a message through UserMessage again therefore adds
// no second explanation. A known English phrase is explained in Polish with the original kept in
// brackets, also inside a longer Polish text and on each line of a multi-line text.
TEST(UserMessage, ExplainsKnownEnglishTextsAndKeepsThem)
{
    const struct {
        QString Raised, Shown;
    } cases[] = {
        {"Invalid tax rate", "Drukarka nie ma stawki VAT podanej w dokumencie (Invalid tax rate)"},
        {"Transmission error", "Błąd transmisji – drukarka nie odpowiada (Transmission error)"},
        {"Connection refused", "Połączenie odrzucone (Connection refused)"},
        {"Błąd połączenia z chmurą: Connection refused",
         "Błąd połączenia z chmurą: Połączenie odrzucone (Connection refused)"},
        {"Błąd: Value 'subdomain' not found", "Błąd: Brak pola 'subdomain' w odpowiedzi chmury (Value 'subdomain' not found)"},
        {"'1e400' is not a valid floating point value",
         "Wartość '1e400' nie jest poprawną liczbą ('1e400' is not a valid floating point value)"},
        {"Invalid printer date: 31-02-2021", "Niepoprawna data w drukarce (Invalid printer date): 31-02-2021"},
        {"Host api.nimbrel.pl not found", "Nie znaleziono adresu api.nimbrel.pl (Host api.nimbrel.pl not found)"},
        {"Host not found", "Nie znaleziono adresu (Host not found)"},
        {"Not Connected.", "Brak połączenia z drukarką (Not Connected.)"},
        {"Read timed out.\r\nNot Connected.",
         "Drukarka nie odpowiedziała w wyznaczonym czasie (Read timed out.)\r\nBrak połączenia z drukarką (Not Connected.)"},
        {"Wydruk wstrzymany: nie można zapisać dziennika wydrukowanych dokumentów /opt/q/printed.jsonl: "
         "Permission denied. Bez tego zapisu",
         "Wydruk wstrzymany: nie można zapisać dziennika wydrukowanych dokumentów /opt/q/printed.jsonl: "
         "Brak uprawnień (Permission denied). Bez tego zapisu"},
        // Polish texts and texts it does not know stay as they are.
        {"Błąd drukarki: brak papieru", "Błąd drukarki: brak papieru"},
        {"Printer says: paper jam", "Printer says: paper jam"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UserMessage(c.Raised), c.Shown);
        // The shown form must pass through UserMessage unchanged.
        EXPECT_EQ(UserMessage(c.Shown), c.Shown) << "twice";
    }
}

// Asks a loopback port nobody listens on; the socket's error text.
QString RefusedConnectionText()
{
    // Listening on a free loopback port and closing it again leaves a port nothing listens on, so
    // the connection below is refused rather than left waiting. waitForConnected caps the wait at
    // 5 s. The returned text comes in whatever language the installed translators give.
    QTcpServer server;
    // Without a port, this marker text makes the caller's comparison fail visibly instead of
    // connecting to an arbitrary port.
    if (!server.listen(QHostAddress::LocalHost))
        return "<no port>";
    const quint16 port = server.serverPort();
    server.close();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
    return socket.errorString();
}

TEST(QtTranslations, SocketErrorsAndButtonsComeInPolish)
{
    // Checked before any translator is installed, so the Polish text read later can only come from
    // InstallQtTranslations.
    ASSERT_EQ(RefusedConnectionText(), "Connection refused");
    const QList<QTranslator *> installed = InstallQtTranslations(*QCoreApplication::instance());
    ASSERT_FALSE(installed.isEmpty()) << "Qt's Polish catalogues are missing (Debian: qt6-translations-l10n)";
    const QString polish = RefusedConnectionText();
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    // The translators are removed and deleted once the texts are read, so later tests in the same
    // process see Qt's English texts again. The caller owns the returned translators.
    for (QTranslator *t : installed) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    EXPECT_EQ(polish, QString::fromUtf8("Połączenie odrzucone"));
    EXPECT_EQ(cancel, "Anuluj");
    // A Polish socket text passes UserMessage unchanged.
    EXPECT_EQ(UserMessage(polish), polish);
}

} // namespace
