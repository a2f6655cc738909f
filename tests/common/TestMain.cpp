// One main for every test program: GoogleTest inside a running Qt application
// object, so sockets, timers and event loops behave as in the programs.
#include <gtest/gtest.h>
#ifdef QM_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>
#include <cstdarg>

// Qt starts child processes (qmsim, the fake cloud, php) with
// clone(CLONE_VM | CLONE_VFORK). ThreadSanitizer's clone interceptor books
// that child as a fork, and the child, running in our memory, undoes the
// parent's bookkeeping once more: the thread that started it is left ignoring
// every lock and allocation it makes, which hides our races and invents
// others. Without CLONE_VM the child gets its own copy, as after fork(), and
// the interceptor's bookkeeping stays its own.
extern "C" int clone(int (*Fn)(void *), void *Stack, int Flags, void *Arg, ...)
{
    va_list rest;
    va_start(rest, Arg);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    using TClone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const auto sanitizerClone = reinterpret_cast<TClone>(dlsym(RTLD_NEXT, "clone"));
    if (Flags & CLONE_VFORK)
        Flags &= ~(CLONE_VM | CLONE_VFORK);
    return sanitizerClone(Fn, Stack, Flags, Arg, parentTid, tls, childTid);
}
#endif

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
