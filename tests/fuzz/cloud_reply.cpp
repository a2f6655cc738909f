// What the cloud answers, read as the client reads it: the HTTP status (first
// byte), the SOAP envelope of the body and, inside its "return", the JSON
// reply of the signed exchange and the update information.
#include "FuzzSupport.h"

#include "cloud/CloudClient.h"
#include "cloud/CloudService.h"
#include "cloud/Soap.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size < 1 || Size > 256 * 1024)
        return -1;
    static const int statuses[] = {200, 200, 200, 200, 500, 404, 302, 0};
    const int status = statuses[Data[0] % 8];
    const QByteArray body = fuzz::Bytes(Data + 1, Size - 1);
    TSoapResult result;
    try {
        result = ReadSoapResponse(status, QStringLiteral("Reason"), body);
    } catch (const std::exception &) {
        return 0;   // a fault, an HTTP error or a body that is no SOAP response
    }
    UpdateInfoLines(result.Text);
    if (const auto reply = ParseCloudReply(result.Text)) {
        for (const char *name : {"response_status", "xml", "subdomain"}) {
            try {
                ReadMember(*reply, QString::fromLatin1(name));
            } catch (const std::exception &) {
            }
        }
    }
    return 0;
}
