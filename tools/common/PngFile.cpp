/*
 * Encodes an image as PNG into a new AtomicFile for the target, finishes it and hands it back
 * uncommitted, or returns nullptr with error set.
 */
#include "PngFile.h"

namespace q6vtools
{
std::unique_ptr<AtomicFile> writePng (const juce::Image& image, const OutputTarget& target,
                                      juce::String& error)
{
    auto file = AtomicFile::create (target, error);
    if (file == nullptr)
        return nullptr;
    bool encoded = false;
    {
        auto stream = file->stream();
        encoded = juce::PNGImageFormat().writeImageToStream (image, *stream);
    }
    // finish runs even when encoding failed, and its error takes precedence.
    if (!file->finish (error))
        return nullptr;
    if (!encoded)
    {
        error = "cannot encode the picture " + target.spelled.getFullPathName();
        return nullptr;
    }
    return file;
}
} // namespace q6vtools
