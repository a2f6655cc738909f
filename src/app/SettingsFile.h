#pragma once
// "settings.ini": plain name=value lines without sections, CR LF line ends,
// Windows-1250 text. Names match without regard to case; lines with names the
// program does not know are kept and written back.

#include "support/StringList.h"

#include <QString>

namespace velmora {

// Replaces the lines of List by those of the file; leaves List alone when
// the file does not exist or cannot be read.
bool LoadSettingsFile(IStringList &List, const QString &Path);
// Writes every line of List, creating the folder when missing. Throws
// EFileError when the file cannot be written.
void SaveSettingsFile(const IStringList &List, const QString &Path);

} // namespace velmora
