#include "drivers/MakerModule.h"

#include <QDir>
#include <windows.h>

namespace velmora::module {

THandle Load(const QString &Path, QString &Error)
{
    // By full path, and the library's own dependencies looked up in its
    // folder first; no error box when the file is not a library.
    const std::wstring path = QDir::toNativeSeparators(Path).toStdWString();
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = module ? 0 : GetLastError();
    SetThreadErrorMode(oldMode, nullptr);
    if (!module) {
        wchar_t *text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        Error = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("System error %1").arg(code);
        LocalFree(text);
    }
    return module;
}

QFunctionPointer Export(THandle Module, const char *Name)
{
    return Module ? reinterpret_cast<QFunctionPointer>(GetProcAddress(static_cast<HMODULE>(Module), Name)) : nullptr;
}

void Free(THandle Module)
{
    if (Module)
        FreeLibrary(static_cast<HMODULE>(Module));
}

} // namespace velmora::module
