#pragma once
// The window as main() runs it: the core first, the window given it, then
// the core started; the window goes before the core stops. Used like the
// window's own pointer (w->Job(), *w).

#include "engine/Core.h"
#include "window/MainWindow.h"

#include <memory>

namespace velmora {

class TRunningWindow {
public:
    TRunningWindow() = default;
    TRunningWindow(const TCoreOptions &Options, TMainHooks Hooks)
        : FCore(std::make_unique<TCore>(Options)), FWindow(std::make_unique<TfMain>(*FCore, std::move(Hooks)))
    {
        FCore->Start();
    }
    TRunningWindow(TRunningWindow &&Other) noexcept = default;
    TRunningWindow &operator=(TRunningWindow &&Other) noexcept
    {
        reset();
        FCore = std::move(Other.FCore);
        FWindow = std::move(Other.FWindow);
        return *this;
    }
    ~TRunningWindow() { reset(); }

    // The program stopped: the window closes, then the core ends.
    void reset()
    {
        FWindow.reset();
        FCore.reset();
    }
    TfMain *operator->() const { return FWindow.get(); }
    TfMain &operator*() const { return *FWindow; }
    TfMain *get() const { return FWindow.get(); }
    explicit operator bool() const { return bool(FWindow); }
    TCore &Core() const { return *FCore; }

private:
    std::unique_ptr<TCore> FCore;
    std::unique_ptr<TfMain> FWindow;
};

} // namespace velmora
