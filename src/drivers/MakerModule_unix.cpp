/*
 * Loads maker libraries with dlopen, finds exports with dlsym and unloads with dlclose; Export and
 * Free accept a null handle.
 */
#include "drivers/MakerModule.h"

#include <QFile>
#include <dlfcn.h>

namespace velmora::module {

THandle Load(const QString &Path, QString &Error)
{
    // RTLD_LOCAL: two makers' libraries never see each other's symbols.
    void *module = dlopen(QFile::encodeName(Path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char *text = dlerror();
        // dlerror may return null, so a fixed text is used then.
        Error = text ? QString::fromLocal8Bit(text) : QStringLiteral("dlopen failed");
    }
    return module;
}

QFunctionPointer Export(THandle Module, const char *Name)
{
    return Module ? reinterpret_cast<QFunctionPointer>(dlsym(Module, Name)) : nullptr;
}

void Free(THandle Module)
{
    if (Module)
        dlclose(Module);
}

} // namespace velmora::module
