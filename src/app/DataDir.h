#pragma once
// The folder where Quillmark keeps what it writes: settings.ini, the log/
// folder, printed.jsonl, download/.
//
// As designed, that is the program's own folder, and so it stays wherever
// the program has a folder of its own (Windows, a copied folder, a build).
// A program installed by the Debian package lives in a system folder that a
// till's user cannot write to; its files then go to the user's data folder,
// $XDG_DATA_HOME/quillmark (~/.local/share/quillmark), where main.xml and
// main.mtl of the program folder are reached through links.
//
// Called once at start, on the UI thread, before the window exists.

#include <QString>

namespace velmora {

// ProgramDir itself, or the user's data folder when ProgramDir is
// InstalledDir (where the package installs the program) or cannot be written.
// The data folder is created and gets its links; when that fails, ProgramDir.
QString ProgramDataDir(const QString &ProgramDir, const QString &InstalledDir);

} // namespace velmora
