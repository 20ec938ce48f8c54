/*
 * Writes tool output without touching the target until the very end. resolveOutput follows
 * symlinks and vets the target, and create opens an exclusive temporary beside it, registered for
 * removal if a signal ends the process. Writes collect in a 64 KiB buffer and go out with pwrite
 * at tracked offsets. finish then flushes, fsyncs and closes, and commit renames the temporary
 * over the target and syncs the folder. The first failure and its errno are kept, every later
 * write refuses, and the destructor deletes the temporary unless commit succeeded. checkDistinct
 * compares identities, so no output can overwrite an input or another output.
 */
#include "AtomicFile.h"

#include <pthread.h>
#include <signal.h>

#include "Interruption.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace q6vtools
{
namespace
{
using FileStatus = struct stat;

const char* path (const juce::File& file) { return file.getFullPathName().toRawUTF8(); }

juce::String errnoText (int error) { return juce::String (std::strerror (error)); }

// The folder as the kernel reaches it, symlinks resolved, so that ".." in a
// link means what it means to the kernel; the folder as named if it is missing.
juce::File realFolder (const juce::File& folder)
{
    std::vector<char> resolved ((size_t) PATH_MAX + 1);
    // realpath fails when the folder does not exist, and the name as given is used instead.
    if (::realpath (path (folder), resolved.data()) == nullptr)
        return folder;
    return juce::File (juce::String::fromUTF8 (resolved.data()));
}

// Follows symlinks on the last component (not the folders, which the kernel
// follows anyway) to the file a write should reach. Nothing if they loop.
std::optional<juce::File> followLinks (const juce::File& spelled)
{
    auto file = spelled;
    // A chain of more than 40 links is treated as a loop.
    for (int hops = 0; hops < 40; ++hops)
    {
        FileStatus info{};
        // A failed lstat, such as for a missing file, also ends the walk, so a dangling link
        // yields the name its target would be created at.
        if (::lstat (path (file), &info) != 0 || !S_ISLNK (info.st_mode))
            return file;
        std::vector<char> link ((size_t) PATH_MAX + 1);
        // readlink does not terminate the text, so the string is built from exactly length bytes.
        // A relative target is taken from the link's resolved folder, and an absolute one replaces
        // that folder.
        const auto length = ::readlink (path (file), link.data(), link.size() - 1);
        if (length < 0)
            return std::nullopt;
        file = realFolder (file.getParentDirectory())
                   .getChildFile (juce::String::fromUTF8 (link.data(), (int) length));
    }
    return std::nullopt;
}

bool userMayWrite (const juce::File& file, const FileStatus& info)
{
    // Root may write anything, so for root a file without any write
    // permission counts as protected, as it would for its owner.
    if (::geteuid() == 0)
        return (info.st_mode & 0222) != 0;
    return ::access (path (file), W_OK) == 0;
}

// Routes a caller-owned stream into the AtomicFile, so its failures land in the same first-error
// state. flush does nothing because finish flushes and syncs once.
class ForwardingStream final : public juce::OutputStream
{
public:
    explicit ForwardingStream (AtomicFile& destination) : file (destination) {}
    void flush() override {} // the file flushes once, when finished
    bool setPosition (juce::int64 position) override { return file.seek (position); }
    juce::int64 getPosition() override { return file.position(); }
    bool write (const void* data, size_t bytes) override { return file.write (data, bytes); }

private:
    AtomicFile& file;
};

// 65536 bytes.
constexpr size_t bufferCapacity = 1 << 16;
} // namespace

// An existing file, with links followed by stat, is identified by device and inode, so differently
// spelled names for one file compare equal. A missing file gets zero device and inode plus its
// link-followed name under its realpath-resolved folder, so "out/../a.wav" and "a.wav" in an
// existing folder give one path.
FileIdentity identify (const juce::File& file)
{
    FileStatus info{};
    if (::stat (path (file), &info) == 0)
        return { info.st_dev, info.st_ino, {} };

    const auto target = followLinks (file).value_or (file);
    return { 0, 0,
             realFolder (target.getParentDirectory()).getChildFile (target.getFileName()).getFullPathName() };
}

juce::String checkDistinct (const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs)
{
    // Each output is checked against every input and then only against earlier outputs, so each
    // pair of outputs is compared once and the message names the earlier one.
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& output = outputs[i];
        const auto identity = identify (output.file);
        const auto clash = [&] (const NamedFile& other)
        {
            return output.role + " " + output.file.getFullPathName() + " would overwrite " + other.role
                   + (other.file == output.file ? juce::String() : " " + other.file.getFullPathName())
                   + "; choose another file";
        };
        for (const auto& input : inputs)
            if (identify (input.file) == identity)
                return clash (input);
        for (size_t j = 0; j < i; ++j)
            if (identify (outputs[j].file) == identity)
                return clash (outputs[j]);
    }
    return {};
}

std::optional<OutputTarget> resolveOutput (const juce::File& spelled, bool force, juce::String& error)
{
    const auto name = spelled.getFullPathName();
    const auto followed = followLinks (spelled);
    if (!followed)
    {
        error = "cannot write " + name + ": its symlinks loop or cannot be read";
        return std::nullopt;
    }
    OutputTarget target{ spelled, *followed };
    const auto folder = target.file.getParentDirectory();
    if (!folder.isDirectory())
    {
        error = "cannot write " + name + ": the folder " + folder.getFullPathName() + " does not exist";
        return std::nullopt;
    }

    FileStatus info{};
    // Any stat failure is treated as a file still to be created: exists stays false, with the
    // default 0666 permissions.
    if (::stat (path (target.file), &info) != 0)
        return target;
    if (S_ISDIR (info.st_mode))
    {
        error = "cannot write " + name + ": it is a folder";
        return std::nullopt;
    }
    if (!S_ISREG (info.st_mode))
    {
        error = "cannot write " + name + ": " + target.file.getFullPathName() + " is not a regular file";
        return std::nullopt;
    }
    // force skips only the write-permission test; folders and non-regular files are refused either
    // way.
    if (!force && !userMayWrite (target.file, info))
    {
        error = name + " is write-protected; give --force to replace it anyway";
        return std::nullopt;
    }
    target.exists = true;
    // The mask keeps the read, write and execute bits only, dropping setuid, setgid and sticky.
    target.permissions = info.st_mode & 0777;
    return target;
}

std::unique_ptr<AtomicFile> AtomicFile::create (const OutputTarget& target, juce::String& error)
{
    // Visible and named after the target, so a leftover after a power cut
    // or kill -9 is easy to recognise and remove.
    const auto folder = target.file.getParentDirectory();
    // Names try "a.wav.q6v-partial", then "a.wav.q6v-partial-2" up to "-999"; O_EXCL fails with
    // EEXIST on a name that is taken, and the loop moves on.
    const auto stem = target.file.getFileName() + ".q6v-partial";
    for (int attempt = 1; attempt < 1000; ++attempt)
    {
        const auto temporary =
            folder.getChildFile (attempt == 1 ? stem : stem + "-" + juce::String (attempt));
        // Signals wait while the file is made and registered, so that none
        // can end the process with the file there but not yet known for removal.
        sigset_t everySignal, previousMask;
        sigfillset (&everySignal);
        pthread_sigmask (SIG_BLOCK, &everySignal, &previousMask);
        // A replacement starts at 0600 until fchmod copies the old permissions; a new file takes
        // 0666 less the umask.
        const int descriptor =
            ::open (path (temporary), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, target.exists ? 0600 : 0666);
        // Saved at once, because pthread_sigmask may change errno.
        const int openError = errno;
        if (descriptor >= 0)
            registerTemporary (path (temporary));
        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
        if (descriptor < 0 && openError == EEXIST)
            continue;
        if (descriptor < 0)
        {
            error = "cannot write into " + folder.getFullPathName() + ": " + errnoText (openError);
            return nullptr;
        }
        // Owned from here on, so if fchmod fails the destructor closes and deletes the temporary.
        std::unique_ptr<AtomicFile> file (new AtomicFile (target, temporary, descriptor));
        if (target.exists && ::fchmod (descriptor, target.permissions) != 0)
        {
            error = "cannot set the permissions of " + temporary.getFullPathName() + ": " + errnoText (errno);
            return nullptr;
        }
        return file;
    }
    error = "cannot find a free temporary name beside " + target.file.getFullPathName();
    return nullptr;
}

AtomicFile::AtomicFile (const OutputTarget& target, const juce::File& temporaryFile, int openDescriptor)
    : destination (target), temporary (temporaryFile), descriptor (openDescriptor)
{
    buffer.reserve (bufferCapacity);
}

AtomicFile::~AtomicFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
    if (!committed)
    {
        ::unlink (path (temporary));
        unregisterTemporary (path (temporary));
    }
}

std::unique_ptr<juce::OutputStream> AtomicFile::stream()
{
    return std::make_unique<ForwardingStream> (*this);
}

bool AtomicFile::fail (const char* operation)
{
    // Only the first failure is kept. EIO stands in when errno is 0, so problem() always has an
    // error to report.
    if (failedErrno == 0)
    {
        failedErrno = errno != 0 ? errno : EIO;
        failedOperation = operation;
    }
    return false;
}

// pwrite writes at an explicit offset, so seek never has to move the descriptor's file offset.
// EINTR is retried, and a zero-byte write counts as failure rather than looping forever.
bool AtomicFile::flushBuffer()
{
    size_t done = 0;
    while (done < buffer.size())
    {
        const auto written = ::pwrite (descriptor, buffer.data() + done, buffer.size() - done,
                                       (off_t) bufferStart + (off_t) done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail ("writing");
        done += (size_t) written;
    }
    bufferStart += (int64_t) buffer.size();
    buffer.clear();
    return true;
}

bool AtomicFile::write (const void* data, size_t bytes)
{
    if (failedErrno != 0 || descriptor < 0)
        return false;
    const auto* bytesIn = static_cast<const char*> (data);
    while (bytes > 0)
    {
        // For example, 100000 bytes into an empty buffer: 65536 are copied and flushed, and 34464
        // stay buffered.
        const auto now = std::min (bytes, bufferCapacity - buffer.size());
        buffer.insert (buffer.end(), bytesIn, bytesIn + now);
        bytesIn += now;
        bytes -= now;
        logicalPosition += (int64_t) now;
        if (buffer.size() == bufferCapacity && !flushBuffer())
            return false;
    }
    return true;
}

bool AtomicFile::seek (int64_t newPosition)
{
    // Pending bytes are written at their old offset before the position moves, and the new
    // position starts an empty buffer.
    if (failedErrno != 0 || descriptor < 0 || newPosition < 0 || !flushBuffer())
        return false;
    bufferStart = logicalPosition = newPosition;
    return true;
}

juce::String AtomicFile::problem() const
{
    const auto name = destination.spelled.getFullPathName();
    return "cannot write " + name + " (" + failedOperation + " " + temporary.getFileName()
           + "): " + errnoText (failedErrno) + "; "
           + (destination.exists ? "the existing " + destination.spelled.getFileName() + " was left as it was"
                                 : juce::String ("nothing was written"));
}

bool AtomicFile::finish (juce::String& error)
{
    // Runs at most once. After a failure the descriptor stays open until the destructor, and a
    // later call only reports the stored error.
    if (!finished && failedErrno == 0 && descriptor >= 0)
    {
        if (flushBuffer() && ::fsync (descriptor) != 0)
            fail ("syncing");
        // An interrupted close is not counted as a failure, and the descriptor is dropped either
        // way, since it is not closed again.
        if (::close (descriptor) != 0 && errno != EINTR)
            fail ("closing");
        descriptor = -1;
        finished = failedErrno == 0;
    }
    if (failedErrno != 0)
    {
        error = problem();
        return false;
    }
    return true;
}

bool AtomicFile::commit (juce::String& error)
{
    if (!finish (error))
        return false;
    // destination.file is the link-followed path, so a symlink named on the command line stays a
    // link and its target is replaced.
    if (::rename (path (temporary), path (destination.file)) != 0)
    {
        error = "cannot replace " + destination.file.getFullPathName() + ": " + errnoText (errno);
        return false;
    }
    // Set before the folder sync, so a sync failure leaves the renamed file alone and the
    // destructor does not try to remove the temporary.
    committed = true;
    unregisterTemporary (path (temporary));

    // The rename itself reaches the disk only with its folder.
    const int folder =
        ::open (path (destination.file.getParentDirectory()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        // EINVAL, which fsync returns where the folder cannot be synced, counts as success; a
        // folder that fails to open is skipped.
        const bool synced = ::fsync (folder) == 0 || errno == EINVAL;
        // Kept before close can overwrite errno.
        const int syncError = errno;
        ::close (folder);
        if (!synced)
        {
            error = "wrote " + destination.spelled.getFullPathName()
                    + " but could not sync its folder: " + errnoText (syncError);
            return false;
        }
    }
    return true;
}

// Stops at the first failure; files finished before it stay uncommitted, and their temporaries go
// with their destructors.
juce::String finishAll (const std::vector<AtomicFile*>& files)
{
    juce::String error;
    for (auto* file : files)
        if (!file->finish (error))
            return error;
    return {};
}

// Because every file is finished before any rename, a write failure leaves all targets untouched.
// A rename failing midway leaves the earlier targets already replaced. commit's own call to finish
// then just returns true.
juce::String commitAll (const std::vector<AtomicFile*>& files)
{
    if (auto error = finishAll (files); error.isNotEmpty())
        return error;
    juce::String error;
    for (auto* file : files)
        if (!file->commit (error))
            return error;
    return {};
}
} // namespace q6vtools
