#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// Reading and writing the renderer's audio files: WAV, AIFF and FLAC only, and
// never a half-written target.
namespace q6vrender
{
// "WAV, AIFF or FLAC (.wav, .aif, .aiff, .flac)", for messages.
juce::String supportedFormatsText();

// The format that writes files with this name's extension, or null.
juce::AudioFormat* formatForExtension (const juce::File& file);

// Opens a file for reading; null with a message naming the problem.
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error);

// The bit depth a file of this kind gets when none is asked for: 32-bit float
// where the format stores floats (WAV), 24-bit integers otherwise.
int defaultBitDepth (const juce::File& target);

// Empty when the format stores samples at this depth, else why not.
juce::String checkBitDepth (const juce::File& target, int bits);

// Moves a finished temporary file over the target in one step (rename), so
// there is never a moment without a complete file under the target's name.
bool replaceWith (const juce::File& temporary, const juce::File& target, juce::String& error);

// A fresh name beside the target for writing it before the rename.
juce::File temporaryBeside (const juce::File& target);

// Writes beside the target under a temporary name and renames over the target
// only on commit, so a failed or interrupted render leaves any previous file
// as it was and no partial file behind.
class AtomicAudioWriter
{
public:
    static std::unique_ptr<AtomicAudioWriter> create (const juce::File& target, double sampleRate,
                                                      int numChannels, int bits, juce::String& error);
    ~AtomicAudioWriter();

    // 16-bit output gets triangular dither of one step either way, so quiet
    // passages fade into noise instead of distortion.
    bool write (const float* const* channels, int numSamples);
    bool commit (juce::String& error);

    int64_t clippedSamples() const { return clipped; }
    const juce::File& temporaryFile() const { return temporary; }

private:
    AtomicAudioWriter (const juce::File& target, const juce::File& temporary, int numChannels, int bits);

    juce::File target, temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<std::vector<int>> scratch;
    std::vector<const int*> pointers; // null-terminated, as the writers expect
    juce::Random dither{ 0x51ab };
    int numChannels, bits;
    int64_t clipped = 0;
    bool committed = false;
};
} // namespace q6vrender
