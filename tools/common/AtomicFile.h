#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

// Writing a tool's output without ever harming the user's files: the output
// is written beside its target under a visible temporary name, every write,
// the flush and the close are checked, the data reaches the disk (fsync), and
// only then is it renamed over the target in one step.
namespace q6vtools
{
// What a name on the command line resolves to: device and inode when the file
// exists, else the canonical path it would be created at. Two names that
// resolve alike reach one file, whatever their spelling, links or folders.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    juce::String canonicalPath; // for a file that does not exist yet
    bool operator== (const FileIdentity&) const = default;
};

FileIdentity identify (const juce::File& file);

// One file the run reads or writes, under the name it was given and the role
// it plays, for the same-file check and its messages.
struct NamedFile
{
    juce::String role; // "the input", "the plot", ...
    juce::File file;
};

// Refuses an output that is an input or another output under another name.
// Empty when all outputs are distinct from each other and from every input.
juce::String checkDistinct (const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

// Where an output really goes: symlinks are followed to the file they name,
// which is then replaced and the link kept.
struct OutputTarget
{
    juce::File spelled, file;
    bool exists = false;
    mode_t permissions = 0666; // of the file replaced, kept for its successor
};

// Refuses a folder, a missing folder, something that is not a regular file,
// and (unless forced) a write-protected file. Empty error on success.
std::optional<OutputTarget> resolveOutput (const juce::File& spelled, bool force, juce::String& error);

class AtomicFile
{
public:
    static std::unique_ptr<AtomicFile> create (const OutputTarget& target, juce::String& error);
    ~AtomicFile(); // removes the temporary unless committed

    // A stream into the temporary file for a writer that wants to own its
    // stream; it records the first failure here and must be deleted before
    // finish().
    std::unique_ptr<juce::OutputStream> stream();

    // Flushes, syncs to the disk and closes; false with the reason if any
    // write or these fail. Idempotent.
    bool finish (juce::String& error);

    // Renames the finished file over its target and syncs the folder.
    bool commit (juce::String& error);

    const juce::File& temporaryFile() const noexcept { return temporary; }
    const OutputTarget& target() const noexcept { return destination; }

    bool write (const void* data, size_t bytes);
    bool seek (int64_t position);
    int64_t position() const noexcept { return logicalPosition; }

private:
    AtomicFile (const OutputTarget& target, const juce::File& temporary, int descriptor);
    bool flushBuffer();
    bool fail (const char* operation);
    juce::String problem() const;

    OutputTarget destination;
    juce::File temporary;
    int descriptor;
    std::vector<char> buffer;
    int64_t logicalPosition = 0, bufferStart = 0;
    int failedErrno = 0;
    juce::String failedOperation;
    bool finished = false, committed = false;
};

// finish() and commit() over several files that belong together: all are
// finished before the first is renamed. Empty on success, else the first problem.
juce::String finishAll (const std::vector<AtomicFile*>& files);
juce::String commitAll (const std::vector<AtomicFile*>& files);
} // namespace q6vtools
