#include "window/ServiceStart.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace velmora {

int StartServiceProgram(int, char **argv)
{
    // The program's own folder, whatever link it was started through.
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]);
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kServiceProgram;
    // The same process (and pid, which systemd watches) goes on as the service.
    execv(path.c_str(), argv);
    std::fprintf(stderr, "Quillmark: nie można uruchomić %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
}

} // namespace velmora
