#pragma once
// "settings.ini": plain name=value lines without sections, CR LF line ends,
// Windows-1250 text. Names match without regard to case; lines with names the
// program does not know are kept and written back.

#include "support/StringList.h"

#include <QHash>
#include <QString>
#include <optional>

namespace velmora {

// Replaces the lines of List by those of the file; leaves List alone when
// the file does not exist or cannot be read.
bool LoadSettingsFile(IStringList &List, const QString &Path);
// Writes every line of List, creating the folder when missing. Throws
// EFileError when the file cannot be written.
void SaveSettingsFile(const IStringList &List, const QString &Path);

// What the window keeps in settings.ini, key by key in the order written.
struct TSettingsValues {
    QString AuthKey;                 // authkey
    QString Port;                    // port: the selected list item; empty when none (then ip)
    QString Ip;                      // ip: the typed text when no item is selected
    std::optional<QString> Protocol; // protocol: display name; none leaves the key as it is
    bool Barcode = false;            // barcode ("true"/"false")
    bool Autostart = false;          // autostart
    bool AutoDisconnect = false;     // autodisconnect
    bool Symbol = false;             // symbol
    int LineWidth = 30;              // linewidth
    int Tab = 0;                     // tab
};

// The settings file of one folder, read and written as a whole. Made and
// used on one thread (the window's).
inline constexpr char kSettingsFile[] = "settings.ini";

class TSettingsFile {
public:
    explicit TSettingsFile(QString Path);
    QString Path() const { return FPath; }

    // Reads the file when it exists; missing keys then read as absent.
    void Load();
    // The value of Name, "" when absent.
    QString Value(const char *Name) const;
    // Exactly "true" (case-sensitive), as the options are read.
    bool Flag(const char *Name) const;
    // A decimal integer, none when absent or not a number.
    std::optional<int> Number(const char *Name) const;

    // Reads the file again, puts Values into its lines (an empty value
    // removes its line) and writes it. A key changed on the file since the
    // program last read or wrote it, and not changed by the program, keeps
    // the file's value; lines of other names stay, so that what another
    // program or a person wrote meanwhile survives. Throws EFileError.
    void Save(const TSettingsValues &Values);

private:
    void Remember();

    QString FPath;
    IStringListPtr FLines;
    // The program's keys as last read or written, by lower-case name.
    QHash<QString, QString> FKnown;
};

} // namespace velmora
