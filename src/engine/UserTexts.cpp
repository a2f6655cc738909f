/*
 * Pairs English texts, as regular expressions, with Polish explanations, in a table built on first
 * use. UserMessage runs every row over the text in table order, each row on the output of the rows
 * before it, and writes each match as the Polish explanation followed by the English in brackets.
 * PrinterUnreachable builds one sentence from a port and a protocol. InstallQtTranslations loads
 * Qt's Polish catalogues into the application.
 */
#include "engine/UserTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>

namespace velmora {

namespace {

// One row of the table: a pattern for the English text and the Polish explanation that goes in
// front of it.
struct TExplained {
    QRegularExpression English;   // with its own groups for the values it carries
    // Each \N is replaced by the trimmed text of capture group N of the match.
    QString Polish;               // \1, \2: those values
};

// A fixed English text as a pattern: not when it already stands in brackets
// behind its explanation.
QString Fixed(const char *English)
{
    // The lookbehind skips a match right after "(" and the lookahead one right before ")". So
    // "(Invalid tax rate)", left by an earlier pass, is not explained a second time.
    return QStringLiteral("(?<!\\()") + QRegularExpression::escape(QString::fromLatin1(English)) +
           QStringLiteral("(?!\\))");
}

const QList<TExplained> &Explanations()
{
    // A function-local static, so the patterns are compiled once, on the first call.
    static const QList<TExplained> table = [] {
        const struct {
            QString Pattern;
            const char *Polish;
        } rows[] = {
            // Drivers and the printer link.
            {Fixed("Transmission error"), "Błąd transmisji – drukarka nie odpowiada"},
            {Fixed("Invalid tax rate"), "Drukarka nie ma stawki VAT podanej w dokumencie"},
            {Fixed("can't read TaxRates"), "Nie można odczytać stawek VAT z drukarki"},
            {Fixed("Invalid printer date"), "Niepoprawna data w drukarce"},
            {Fixed("Not Connected."), "Brak połączenia z drukarką"},
            {Fixed("Read timed out."), "Drukarka nie odpowiedziała w wyznaczonym czasie"},
            {Fixed("Write timed out"), "Nie udało się wysłać danych do drukarki w wyznaczonym czasie"},
            {Fixed("Port not open"), "Port drukarki nie jest otwarty"},
            {Fixed("Currency overflow"), "Kwota poza zakresem obsługiwanym przez program"},
            {QStringLiteral("(?<!\\()'([^']*)' is not a valid floating point value(?!\\))"),
             "Wartość '\\1' nie jest poprawną liczbą"},
            {QStringLiteral("(?<!\\()'([^']*)' is not a valid integer value(?!\\))"),
             "Wartość '\\1' nie jest poprawną liczbą całkowitą"},
            {QStringLiteral("(?<!\\()'([^']*)' is not a valid date and time(?!\\))"),
             "Wartość '\\1' nie jest poprawną datą"},
            // The cloud's reply.
            {QStringLiteral("(?<!\\()Value '([^']*)' not found(?!\\))"), "Brak pola '\\1' w odpowiedzi chmury"},
            // Sockets, the network and the serial port, when Qt's catalogue is missing.
            {Fixed("Connection refused"), "Połączenie odrzucone"},
            {QStringLiteral("(?<!\\()Host (\\S+ )?not found(?!\\))"), "Nie znaleziono adresu \\1"},
            {Fixed("Network unreachable"), "Sieć jest nieosiągalna"},
            {Fixed("Socket operation timed out"), "Przekroczono czas oczekiwania na połączenie"},
            {Fixed("Connection timed out"), "Przekroczono czas oczekiwania na połączenie"},
            {Fixed("Network operation timed out"), "Przekroczono czas oczekiwania na połączenie"},
            {Fixed("The remote host closed the connection"), "Urządzenie po drugiej stronie zamknęło połączenie"},
            {Fixed("Connection closed"), "Połączenie zostało zamknięte"},
            {Fixed("SSL handshake failed"), "Nie udało się nawiązać bezpiecznego połączenia"},
            {Fixed("No such file or directory"), "Nie ma takiego pliku ani urządzenia"},
            {Fixed("Permission denied"), "Brak uprawnień"},
            {Fixed("Operation not permitted"), "Operacja niedozwolona"},
            {Fixed("Read-only file system"), "System plików tylko do odczytu"},
            {Fixed("No space left on device"), "Brak miejsca na dysku"},
            {Fixed("Device or resource busy"), "Urządzenie jest zajęte przez inny program"},
            {Fixed("Unknown error"), "Nieznany błąd"},
        };
        QList<TExplained> out;
        for (const auto &r : rows)
            out.append({QRegularExpression(r.Pattern), QString::fromUtf8(r.Polish)});
        return out;
    }();
    return table;
}

} // namespace

QString UserMessage(const QString &Text)
{
    QString out = Text;
    // One rebuild of the text per row that matches; several rows share one explanation, such as
    // the three time-outs.
    for (const TExplained &e : Explanations()) {
        QString next;
        qsizetype from = 0;
        QRegularExpressionMatchIterator it = e.English.globalMatch(out);
        // A row with no match leaves the text as it is.
        if (!it.hasNext())
            continue;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            QString polish = e.Polish;
            // With "Host (\S+ )?not found", the group captures the host and its space, and
            // trimming drops the space. For "Host not found" the group is empty, so the
            // explanation ends in a space that polish.trimmed() removes below.
            for (int g = 1; g <= e.English.captureCount(); ++g)
                polish.replace(QStringLiteral("\\%1").arg(g), m.captured(g).trimmed());
            // Appends the text between the previous match and this one, then the explanation and
            // the English in brackets.
            next += out.mid(from, m.capturedStart() - from) + polish.trimmed() + QStringLiteral(" (") +
                    m.captured() + QLatin1Char(')');
            from = m.capturedEnd();
        }
        // The text after the last match is added unchanged.
        out = next + out.mid(from);
    }
    return out;
}

QString PrinterUnreachable(const QString &Port, const QString &Protocol)
{
    const bool network = Port.contains(QLatin1Char(':')) && Port.contains(QLatin1Char('.'));
    // The three-argument arg fills %1, %2 and %3 in one pass, so a '%' in Port or Protocol is not
    // substituted again.
    return QStringLiteral("Nie można połączyć się z drukarką fiskalną na porcie %1 – sprawdź, czy drukarka jest "
                          "włączona i %2 oraz czy ma ustawiony protokół %3.")
        .arg(Port.trimmed(),
             network ? QStringLiteral("dostępna w sieci pod tym adresem") : QStringLiteral("podłączona do tego portu"),
             Protocol);
}

QList<QTranslator *> InstallQtTranslations(QCoreApplication &App)
{
    // Qt's own translations folder is tried first, then "translations" beside the executable; the
    // first successful load wins.
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
    const QLocale polish(QLocale::Polish, QLocale::Poland);
    QList<QTranslator *> installed;
    // Each catalogue is loaded and installed on its own, so a missing qtserialport file does not
    // stop qtbase.
    for (const char *catalogue : {"qtbase", "qtserialport"}) {
        // Parented to App, so an installed translator lives as long as the application; one that
        // fails to load or install is deleted at once.
        auto *t = new QTranslator(&App);
        bool loaded = false;
        for (const QString &folder : folders)
            if (!loaded)
                loaded = t->load(polish, QString::fromLatin1(catalogue), QStringLiteral("_"), folder);
        if (loaded && QCoreApplication::installTranslator(t))
            installed << t;
        else
            delete t;
    }
    return installed;
}

} // namespace velmora
