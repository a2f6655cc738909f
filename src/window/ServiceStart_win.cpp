#include "window/ServiceStart.h"

#include <cstdio>
#include <cwchar>
#include <process.h>
#include <string>
#include <vector>
#include <windows.h>

namespace velmora {

int StartServiceProgram(int, char **)
{
    wchar_t self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    const size_t slash = path.find_last_of(L"\\/");
    path = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"qmservice.exe";
    // Windows has no exec: the service runs as a child, and this process
    // waits for it and ends with its exit code.
    int argc = 0;
    wchar_t **argw = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<const wchar_t *> args;
    args.push_back(path.c_str());
    for (int i = 1; i < argc; ++i)
        args.push_back(argw[i]);
    args.push_back(nullptr);
    const intptr_t code = _wspawnv(_P_WAIT, path.c_str(), args.data());
    LocalFree(argw);
    if (code == -1) {
        std::fwprintf(stderr, L"Quillmark: nie można uruchomić %ls\n", path.c_str());
        return 1;
    }
    return int(code);
}

} // namespace velmora
