#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A built tool run as a process of its own, the way a user runs it: on a
// terminal or not, under a file-size limit, sent real signals.
namespace q6vtesting
{
struct ToolResult
{
    int exitCode = -1;          // -1 when a signal ended it
    int signal = 0;             // the signal that ended it, or 0
    std::string output, errors; // on a terminal both arrive in output
};

class ToolProcess
{
public:
    struct Setup
    {
        int terminalColumns = 0;             // > 0: standard output and error on a terminal this wide
        std::optional<long> fileSizeLimit{}; // RLIMIT_FSIZE, bytes
        std::vector<int> ignoredSignals{};   // as nohup leaves SIGHUP
    };

    ToolProcess (const std::string& program, const juce::StringArray& arguments, const Setup& setup);
    ~ToolProcess(); // kills a tool still running

    // Reads what the tool prints until `text` appears; false if it ends or
    // the time runs out first.
    bool waitForOutput (const std::string& text, double timeoutSeconds);

    // SIGSTOP, returning once the tool has stopped; SIGCONT.
    void pause();
    void resume();
    void send (int signal);

    // Waits for the end and collects the rest of the output.
    ToolResult finish (double timeoutSeconds = 180.0);

private:
    bool readAvailable (int timeoutMilliseconds);

    pid_t child = -1;
    int outputDescriptor = -1, errorDescriptor = -1;
    ToolResult result;
    bool ended = false;
};

// Waits until a file whose name contains `part` appears in the folder.
bool waitForFileNamed (const juce::File& folder, const std::string& part, double timeoutSeconds);

// A folder in which a tool runs out of room: under a file size limit (for
// each file), or on a tmpfs where mounting is permitted.
class CrampedFolder
{
public:
    enum class Limit
    {
        fileSize,
        diskSize
    };

    // Room for `bytes` when it fits, else for one unit less: a byte under the
    // file size limit, a page on the disk, which allocates whole pages.
    CrampedFolder (const juce::File& folder, Limit limit, long bytes, bool fits);

    // The room a set of files takes on the disk.
    static long diskBytesFor (const std::vector<long>& fileSizes);
    ~CrampedFolder(); // unmounts and removes the folder

    // False where a tmpfs cannot be mounted; the case is then left to the file size limit.
    bool ready() const { return isReady; }
    const juce::File& folder() const { return where; }
    const ToolProcess::Setup& setup() const { return toolSetup; }

    // What the tool should report when the room runs out.
    const char* failure() const
    {
        return limit == Limit::fileSize ? "File too large" : "No space left on device";
    }
    juce::String describe() const { return limit == Limit::fileSize ? "file size limit" : "small disk"; }

private:
    juce::File where;
    Limit limit;
    ToolProcess::Setup toolSetup;
    bool isReady = true, isMounted = false;
};
} // namespace q6vtesting
