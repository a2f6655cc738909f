// The fuzz target as a plain program: every file named on the command line,
// and every file inside a folder named there, goes through the target once,
// in name order. A folder that does not exist holds nothing to replay.
// A target that picks operations from its input fails the replay when one
// of them was never run to its end by any input (FuzzSupport.h).
//
//   fuzz_<target> --record-seeds HOST:PORT DIR
// (driver targets) runs every operation against the printer at HOST:PORT
// (qmsim) and writes each whole conversation into DIR as a seed.
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);
extern "C" __attribute__((weak)) int QmFuzzRecordSeeds(const char *PrinterPort, const char *Dir);

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--record-seeds") == 0) {
        if (argc != 4 || !QmFuzzRecordSeeds) {
            std::fprintf(stderr, "usage: %s --record-seeds HOST:PORT DIR (driver targets only)\n", argv[0]);
            return 2;
        }
        return QmFuzzRecordSeeds(argv[2], argv[3]);
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path p(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> here;
            for (const auto &e : fs::directory_iterator(p))
                if (e.is_regular_file() && e.path().filename().string().rfind('.', 0) != 0)
                    here.push_back(e.path());
            std::sort(here.begin(), here.end());
            inputs.insert(inputs.end(), here.begin(), here.end());
        } else if (fs::is_regular_file(p, ec)) {
            inputs.push_back(p);
        }
    }
    for (const fs::path &p : inputs) {
        std::ifstream f(p, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay %s (%zu bytes)\n", p.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    const QStringList never = fuzz::OperationsNeverCompleted();
    if (!never.isEmpty()) {
        std::fprintf(stderr,
                     "no input runs these operations to their end, so the fuzzer does not reach all their "
                     "replies: %s\n(scripts/fuzz-seeds records a seed for each from qmsim)\n",
                     qPrintable(never.join(QStringLiteral(", "))));
        return 1;
    }
    return 0;
}
