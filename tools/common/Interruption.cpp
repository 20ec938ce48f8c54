#include "Interruption.h"

#include <array>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace q6vtools
{
namespace
{
std::atomic<int> requestedSignal{ 0 };

// A slot goes free -> filling -> ready; handlers only read ready slots.
enum SlotState : int
{
    slotFree,
    slotFilling,
    slotReady
};

struct TemporarySlot
{
    std::atomic<int> state{ slotFree };
    char path[PATH_MAX]{};
};

std::array<TemporarySlot, 16> temporaries;

static_assert (std::atomic<int>::is_always_lock_free, "the handlers read these atomics");

void removeTemporaries() noexcept
{
    for (auto& slot : temporaries)
        if (slot.state.load() == slotReady)
            ::unlink (slot.path);
}

// Signals whose default is to end the process and that a user or the system
// sends to ask for it: these become a stop request.
constexpr int stopSignals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Faults of the process itself: nothing can continue, but the temporaries go
// before the signal takes its default course (a core dump where enabled).
constexpr int crashSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS };

void onStopSignal (int signal)
{
    int expected = 0;
    if (requestedSignal.compare_exchange_strong (expected, signal))
        return;
    // Asked twice: the user is not waiting for the current step to finish.
    removeTemporaries();
    ::_exit (exitCodeForSignal (signal));
}

void onCrashSignal (int signal)
{
    removeTemporaries();
    ::signal (signal, SIG_DFL);
    ::raise (signal); // delivered when this handler returns, with the default action
}

using SignalAction = struct sigaction;

// Only over the default action: a signal the caller ignores (nohup, a
// background job's Ctrl-C) stays ignored, and a handler someone else installed
// (a sanitizer, a profiler) stays theirs.
void install (int signal, void (*handler) (int))
{
    SignalAction current{};
    if (::sigaction (signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0
        || current.sa_handler != SIG_DFL)
        return;
    SignalAction action{};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART; // a request must not break the write in progress
    ::sigaction (signal, &action, nullptr);
}
} // namespace

void installSignalHandling()
{
    for (const int signal : stopSignals)
        install (signal, onStopSignal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        install (signal, onStopSignal);
#endif
    for (const int signal : crashSignals)
        install (signal, onCrashSignal);
    // Past RLIMIT_FSIZE a write then fails with EFBIG, reported like a full disk.
    ::signal (SIGXFSZ, SIG_IGN);
}

int pendingSignal() noexcept { return requestedSignal.load(); }

const std::atomic<int>& stopSignal() noexcept { return requestedSignal; }

void clearPendingSignal() noexcept { requestedSignal.store (0); }

const char* describeSignal (int signal)
{
    const char* text = ::strsignal (signal);
    return text != nullptr ? text : "a signal";
}

bool registerTemporary (const char* path) noexcept
{
    if (std::strlen (path) >= PATH_MAX)
        return false;
    for (auto& slot : temporaries)
    {
        int expected = slotFree;
        if (slot.state.compare_exchange_strong (expected, slotFilling))
        {
            std::strcpy (slot.path, path);
            slot.state.store (slotReady);
            return true;
        }
    }
    return false;
}

void unregisterTemporary (const char* path) noexcept
{
    for (auto& slot : temporaries)
        if (slot.state.load() == slotReady && std::strcmp (slot.path, path) == 0)
        {
            slot.state.store (slotFree);
            return;
        }
}
} // namespace q6vtools
