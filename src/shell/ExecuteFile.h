#pragma once
// Starting another program, as the hub starts Quillmark and the updater starts
// a downloaded setup program.

#include <QString>

namespace velmora {

// Starts FileName with the space-separated Params in Directory (empty: the
// current one). Show asks for a visible window where the platform has that
// notion. With Wait the call returns only when the program has ended, checking
// every 100 ms. Returns whether the program was started; never throws.
bool ExecuteFile(const QString &FileName, const QString &Params, const QString &Directory,
                 bool Show, bool Wait);

} // namespace velmora
