// One request line as Quillmark's IPC server receives it from qmhub. Besides
// crashes: whatever a request decodes to must come through encoding and
// decoding again unchanged.
#include "FuzzSupport.h"

#include "shell/IpcMessage.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size > kIpcMaxRequestSize)
        return -1;
    const auto request = DecodeIpcRequest(fuzz::Bytes(Data, Size));
    if (!request)
        return 0;
    const QByteArray line = EncodeIpcRequest(request->first, request->second);
    if (line.indexOf('\n') != line.size() - 1)
        fuzz::Fail("request line holds a line break", QString::fromUtf8(line));
    const auto again = DecodeIpcRequest(line);
    if (!again || *again != *request)
        fuzz::Fail("request changed on its way", QString::fromUtf8(line));
    return 0;
}
