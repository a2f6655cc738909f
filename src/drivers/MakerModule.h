// Loading a shared library file and finding its exports, by the platform's
// own calls: LoadLibraryExW/GetProcAddress/FreeLibrary on Windows
// (MakerModule_win.cpp), dlopen/dlsym/dlclose elsewhere (MakerModule_unix.cpp).
// TMakerLibrary is the only user.
#pragma once

#include <QFunctionPointer>
#include <QString>

namespace velmora::module {

using THandle = void *;

// Loads the file at Path (a full path: nothing is searched for); nullptr and
// the system's text in Error when it does not load.
THandle Load(const QString &Path, QString &Error);
// The export's address, nullptr when there is none.
QFunctionPointer Export(THandle Module, const char *Name);
void Free(THandle Module);

} // namespace velmora::module
