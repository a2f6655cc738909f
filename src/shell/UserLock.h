#pragma once
// Lock files of the calling user, for what must happen once per user at a
// time (one Quillmark; one qmhub starting it).

#include <QString>

namespace velmora {

// Name + the user's id + ".lock" in the temporary folder, where the IPC
// socket lives too (on Windows the folder is the user's own).
QString UserLockPath(const QString &Name);

} // namespace velmora
