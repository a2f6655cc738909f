// Values of the build (cloud domain, secrets, template password) from
// config.ini beside the program: plain name=value lines. Never log them.
#pragma once

#include <QString>

namespace velmora {

// Value of key (name matched ignoring ASCII case; blanks around name and
// value stripped), or def when absent. Lines starting with # or ; are comments.
// Reads applicationDirPath()/config.ini on first use.
QString BuildConfigValue(const QString &key, const QString &def = {});
// Points the reader at another file and re-reads it (tests, tools).
void SetBuildConfigPath(const QString &path);

} // namespace velmora
