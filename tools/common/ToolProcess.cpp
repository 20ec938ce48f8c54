/*
 * Runs a tool as a child process and watches it from the test. The constructor builds argv, then
 * forks either onto a pseudo-terminal or with one pipe each for standard output and error; the
 * child resets signals and limits and execs. readAvailable gathers whatever the tool prints, and
 * waitForOutput and finish call it until the text appears or the descriptors close; finish then
 * reaps the child and records how it ended, and the destructor kills a child finish never reaped.
 * waitForFileNamed watches a folder with inotify, and CrampedFolder gives a tool too little room
 * by a file size limit or a small tmpfs.
 */
#include "ToolProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace q6vtesting
{
namespace
{
// After fork only what is safe between fork and exec in a threaded process.
[[noreturn]] void runInChild (char* const* argv, const ToolProcess::Setup& setup)
{
    // A clean start: default dispositions, nothing blocked, no core files.
    sigset_t none;
    // The child inherits the test's mask and handlers, so everything is reset before the ignored
    // signals are applied; in the other order SIG_DFL would undo them. SIGKILL and SIGSTOP cannot
    // be changed.
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::signal (signal, SIG_DFL);
    for (const int signal : setup.ignoredSignals)
        ::signal (signal, SIG_IGN);
    const rlimit noCore{ 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);
    if (setup.fileSizeLimit)
    {
        // Soft and hard limits are both set, so the tool cannot raise its own limit.
        const rlimit size{ (rlim_t) *setup.fileSizeLimit, (rlim_t) *setup.fileSizeLimit };
        setrlimit (RLIMIT_FSIZE, &size);
    }
    execv (argv[0], argv);
    // Reached only when execv fails; 127 is the exit code shells use for a command that cannot
    // run.
    _exit (127);
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

ToolProcess::ToolProcess (const std::string& program, const juce::StringArray& arguments, const Setup& setup)
{
    // words keeps the strings alive while argv points into them; argv is built before forking and
    // ends with the nullptr execv needs.
    std::vector<std::string> words{ program };
    for (const auto& argument : arguments)
        words.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    if (setup.terminalColumns > 0)
    {
        winsize size{};
        size.ws_col = (unsigned short) setup.terminalColumns;
        size.ws_row = 24;
        // On a terminal standard output and error share the one descriptor, so errorDescriptor
        // stays -1 and all text lands in output.
        child = forkpty (&outputDescriptor, nullptr, nullptr, &size);
        if (child == 0)
            runInChild (argv.data(), setup);
        return;
    }

    int outputPipe[2], errorPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the executed tool; dup2 does not copy the flag, so
    // descriptors 1 and 2 survive exec.
    if (pipe2 (outputPipe, O_CLOEXEC) != 0 || pipe2 (errorPipe, O_CLOEXEC) != 0)
        return;
    child = fork();
    if (child == 0)
    {
        dup2 (outputPipe[1], STDOUT_FILENO);
        dup2 (errorPipe[1], STDERR_FILENO);
        runInChild (argv.data(), setup);
    }
    // The parent drops its write ends so reads reach end of file once the tool and its children
    // have closed theirs.
    close (outputPipe[1]);
    close (errorPipe[1]);
    outputDescriptor = outputPipe[0];
    errorDescriptor = errorPipe[0];
}

ToolProcess::~ToolProcess()
{
    // A child still running is killed and reaped so no zombie remains.
    if (child > 0 && !ended)
    {
        kill (child, SIGKILL);
        waitpid (child, nullptr, 0);
    }
    for (const int descriptor : { outputDescriptor, errorDescriptor })
        if (descriptor >= 0)
            close (descriptor);
}

bool ToolProcess::readAvailable (int timeoutMilliseconds)
{
    std::vector<pollfd> watched;
    for (const int descriptor : { outputDescriptor, errorDescriptor })
        if (descriptor >= 0)
            watched.push_back ({ descriptor, POLLIN, 0 });
    // A timeout or poll error returns false; true means at least one descriptor was ready.
    if (watched.empty() || poll (watched.data(), watched.size(), timeoutMilliseconds) <= 0)
        return false;
    for (const auto& entry : watched)
    {
        if (entry.revents == 0)
            continue;
        char buffer[4096];
        // One read of up to 4096 bytes per ready descriptor per call; a hang-up also sets revents,
        // and its read returns 0 or fails, which closes that side.
        const auto count = read (entry.fd, buffer, sizeof (buffer));
        auto& into = entry.fd == errorDescriptor ? result.errors : result.output;
        if (count > 0)
            into.append (buffer, (size_t) count);
        else
        {
            // End of file, or EIO from a terminal whose tool has gone.
            close (entry.fd);
            (entry.fd == errorDescriptor ? errorDescriptor : outputDescriptor) = -1;
        }
    }
    return true;
}

bool ToolProcess::waitForOutput (const std::string& text, double timeoutSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    // Text printed on either stream counts.
    while (result.output.find (text) == std::string::npos && result.errors.find (text) == std::string::npos)
    {
        if (outputDescriptor < 0 && errorDescriptor < 0)
            return false;
        if (secondsSince (start) > timeoutSeconds)
            return false;
        readAvailable (50);
    }
    return true;
}

void ToolProcess::pause()
{
    kill (child, SIGSTOP);
    int status = 0;
    // WUNTRACED makes waitpid return once the child has actually stopped.
    waitpid (child, &status, WUNTRACED);
}

void ToolProcess::resume() { kill (child, SIGCONT); }

void ToolProcess::send (int signal) { kill (child, signal); }

ToolResult ToolProcess::finish (double timeoutSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    // After the timeout, any open descriptor means the tool is still running, so it is killed and
    // its result shows SIGKILL.
    while ((outputDescriptor >= 0 || errorDescriptor >= 0) && secondsSince (start) < timeoutSeconds)
        readAvailable (50);
    int status = 0;
    if (outputDescriptor >= 0 || errorDescriptor >= 0)
        kill (child, SIGKILL);
    waitpid (child, &status, 0);
    ended = true;
    // exitCode stays -1 when a signal ended the child.
    if (WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    if (WIFSIGNALED (status))
        result.signal = WTERMSIG (status);
    return result;
}

bool waitForFileNamed (const juce::File& folder, const std::string& part, double timeoutSeconds)
{
    const int watcher = inotify_init1 (IN_CLOEXEC);
    // The watch is added before existing files are listed, so a file created in between is still
    // seen.
    inotify_add_watch (watcher, folder.getFullPathName().toRawUTF8(), IN_CREATE);
    bool found = false;
    for (const auto& existing : folder.findChildFiles (juce::File::findFiles, false))
        found = found || existing.getFileName().contains (part);

    const auto start = std::chrono::steady_clock::now();
    while (!found && secondsSince (start) < timeoutSeconds)
    {
        pollfd entry{ watcher, POLLIN, 0 };
        if (poll (&entry, 1, 50) <= 0)
            continue;
        alignas (inotify_event) char buffer[4096];
        const auto count = read (watcher, buffer, sizeof (buffer));
        for (ssize_t at = 0; at < count;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
            found = found || (event->len > 0 && std::string (event->name).find (part) != std::string::npos);
            // Each event is its header plus len bytes of padded name, so the next event starts
            // there.
            at += (ssize_t) (sizeof (inotify_event) + event->len);
        }
    }
    close (watcher);
    return found;
}

namespace
{
constexpr long page = 4096;
}

long CrampedFolder::diskBytesFor (const std::vector<long>& fileSizes)
{
    long pages = 0;
    for (const long size : fileSizes)
        pages += std::max (1L, (size + page - 1) / page);
    return pages * page;
}

CrampedFolder::CrampedFolder (const juce::File& folder, Limit kind, long bytes, bool fits)
    : where (folder), limit (kind)
{
    where.createDirectory();
    if (limit == Limit::fileSize)
    {
        // When it must not fit, the limit is one byte short of bytes.
        toolSetup.fileSizeLimit = bytes - (fits ? 0 : 1);
        return;
    }
    // Mounting needs privilege; when it fails isReady stays false.
    const auto options = "size=" + std::to_string (bytes - (fits ? 0 : page));
    isMounted = mount ("tmpfs", where.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) == 0;
    isReady = isMounted;
    if (!isReady)
        std::cout
            << "mounting a tmpfs is not permitted here; the file size limit stands in for a full disk\n";
}

CrampedFolder::~CrampedFolder()
{
    // Unmounting first discards the tmpfs contents and leaves the plain directory for
    // deleteRecursively.
    if (isMounted)
        umount (where.getFullPathName().toRawUTF8());
    where.deleteRecursively();
}

} // namespace q6vtesting
