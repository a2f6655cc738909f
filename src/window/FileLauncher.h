#pragma once

#include <QString>

namespace velmora {

// Asks the desktop to open a file or folder (the folder in the file manager).
class TFileLauncher {
public:
    static void Open(const QString &FilePath);
};

} // namespace velmora
