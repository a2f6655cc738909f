// "settings.ini" as the program finds it: read by the real loader, the values
// the window asks for looked up, written back and read again. Besides
// crashes: what is written back reads as the same lines.
#include "FuzzSupport.h"

#include "engine/SettingsFile.h"
#include "support/StringList.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    fuzz::Start();
    if (Size > 256 * 1024)
        return -1;
    const QString dir = fuzz::ScratchDir();
    const QString path = dir + QStringLiteral("/settings.ini");
    if (!fuzz::WriteFile(path, fuzz::Bytes(Data, Size)))
        fuzz::Fail("scratch file", path);
    const IStringListPtr first = TIStringList::Create();
    LoadSettingsFile(*first, path);
    for (const char *name : {"authkey", "protocol", "port", "ip", "linewidth", "autostart", "autodisconnect", "barcode", "symbol", "subdomain", "url", "tab"})
        first->Values(QString::fromLatin1(name));
    const QString again = dir + QStringLiteral("/again/settings.ini");
    SaveSettingsFile(*first, again);
    const IStringListPtr second = TIStringList::Create();
    LoadSettingsFile(*second, again);
    if (second->Count() != first->Count())
        fuzz::Fail("line count changed on the round trip",
                   QStringLiteral("%1 -> %2").arg(first->Count()).arg(second->Count()));
    for (int i = 0; i < first->Count(); ++i)
        if (first->Items(i) != second->Items(i))
            fuzz::Fail("line changed on the round trip", first->Items(i) + QStringLiteral(" -> ") + second->Items(i));
    return 0;
}
