#pragma once
// What the box "Autostart po uruchomieniu systemu." does besides being kept
// in settings.ini.
//
// On Linux (freedesktop desktops) it writes or removes the autostart entry
// $XDG_CONFIG_HOME/autostart/quillmark.desktop (~/.config when the variable
// is unset), which starts Program when the user logs on. On Windows nothing
// is registered, as designed: the stored value is for whatever starts the
// program there.
//
// UI thread (a click of the box); touches no shared state.

#include <QString>

namespace velmora {

// The autostart entry's path; empty where the platform has none.
QString AutostartEntryPath();

// Writes (On) or removes the entry; Program is the executable to start.
// Throws EFileError when the entry cannot be written or removed.
void SetAutostart(bool On, const QString &Program);

// The text of the entry for Program.
QString AutostartEntry(const QString &Program);

} // namespace velmora
