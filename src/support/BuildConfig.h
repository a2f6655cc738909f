// Values of the build (cloud domain, secrets, template password) from
// config.ini: plain name=value lines. Never log them.
// The file beside the program is used when it exists (a program folder of
// its own, as on Windows); otherwise the system-wide one of an installed
// package, /etc/quillmark/config.ini. One file is read, never a mix.
#pragma once

#include <QString>

namespace velmora {

// Value of key (name matched ignoring ASCII case; blanks around name and
// value stripped), or def when absent. Lines starting with # or ; are comments.
// Reads the file of BuildConfigPath() on first use.
QString BuildConfigValue(const QString &key, const QString &def = {});
// Points the reader at another file and re-reads it (tests, tools).
void SetBuildConfigPath(const QString &path);
// The config.ini in use: the one set, else applicationDirPath()/config.ini
// when it exists, else SystemDir/config.ini when that exists; empty when
// there is none.
QString BuildConfigPath();
// Where an installed package keeps its config.ini.
inline constexpr const char *kSystemConfigDir = "/etc/quillmark";

} // namespace velmora
