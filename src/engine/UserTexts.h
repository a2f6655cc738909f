#pragma once
// Texts for the people at the till. Everything the program shows is Polish;
// a few texts still arrive in English: those the drivers raise as designed
// ("Transmission error", "Invalid tax rate", …), the printer link's and the
// cloud client's ("Not Connected.", "Value 'xml' not found") and the
// operating system's or Qt's (a socket's "Connection refused"). The log and
// the error files keep every text as raised; the message dialog shows it
// through UserMessage. Qt's own texts (standard buttons, socket and network
// errors) come in Polish once InstallQtTranslations has run.
//
// Plain functions; InstallQtTranslations runs once on the UI thread before
// the window is created.

#include <QList>
#include <QString>

class QCoreApplication;
class QTranslator;

namespace velmora {

// Text with a Polish explanation in front of every known English text in it,
// the English kept in brackets for whoever reads the error files:
//   "Invalid tax rate" -> "Drukarka nie ma stawki VAT podanej w dokumencie (Invalid tax rate)"
//   "Błąd połączenia z chmurą: Connection refused"
//                      -> "Błąd połączenia z chmurą: Połączenie odrzucone (Connection refused)"
// Texts it does not know are returned unchanged; applying it twice changes
// nothing more.
QString UserMessage(const QString &Text);

// The settings tester's one sentence for a printer it could not reach:
//   "127.0.0.1:6001", "Thermal" -> "Nie można połączyć się z drukarką fiskalną
//   na porcie 127.0.0.1:6001 – sprawdź, czy drukarka jest włączona i podłączona
//   oraz czy ma ustawiony protokół Thermal."
QString PrinterUnreachable(const QString &Port, const QString &Protocol);

// Loads Qt's Polish catalogues (qtbase_pl, qtserialport_pl) from Qt's
// translations folder, or from the folder "translations" beside the program
// (an installation that brings its own Qt), and installs them into App.
// Returns the catalogues installed, children of App; none when no file was
// found (Qt's texts then stay English and UserMessage still explains them).
QList<QTranslator *> InstallQtTranslations(QCoreApplication &App);

} // namespace velmora
