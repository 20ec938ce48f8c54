#pragma once

#include <atomic>

// Signals for the command-line tools. A signal that asks a process to end
// (Ctrl-C, SIGTERM, SIGHUP and the other catchable ones) is turned into a
// request that the running tool honours between steps, so it can remove its
// temporary files and leave every target as it was. A second such signal ends
// the process at once, after removing the temporaries; so does a crash. A
// file-size limit makes writes fail instead of killing the process.
namespace q6vtools
{
// Installs the handlers where a signal still has its default action; call
// once at the start of main.
void installSignalHandling();

// The signal that asked the tool to stop, or 0.
int pendingSignal() noexcept;
const std::atomic<int>& stopSignal() noexcept;

// Forgets a handled request (for tests that raise signals in-process).
void clearPendingSignal() noexcept;

// The exit code of a run stopped by a signal: 128 + its number, as shells report it.
constexpr int exitCodeForSignal (int signal) noexcept { return 128 + signal; }

// "interrupted (Terminated); nothing was written"
const char* describeSignal (int signal);

// Temporary files the handlers remove when the process ends on a signal.
// Slots are fixed, so the handlers neither allocate nor lock.
bool registerTemporary (const char* path) noexcept;
void unregisterTemporary (const char* path) noexcept;
} // namespace q6vtools
