#pragma once

#include "AtomicFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

// Reading and writing the renderer's audio files: WAV, AIFF and FLAC only.
namespace q6vrender
{
// "WAV, AIFF or FLAC (.wav, .aif, .aiff, .flac)", for messages.
juce::String supportedFormatsText();

// The format that writes files with this name's extension, or null.
juce::AudioFormat* formatForExtension (const juce::File& file);

// Opens a file for reading the audio it really holds: to the end of its data
// when a streamed header leaves the length open, and no further than the file
// goes when a header claims more. Null with a message naming the problem
// (including an encoding that cannot be read); `shortfall` gets a warning when
// the file holds less than its header announces.
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error,
                                                        juce::String* shortfall = nullptr,
                                                        const std::atomic<int>* stopSignal = nullptr);

// "1.25 s", "4:05.0", "6:12:40": a length for messages.
juce::String durationText (int64_t frames, double sampleRate);

// The bit depth a file of this kind gets when none is asked for: 32-bit float
// where the format stores floats (WAV), 24-bit integers otherwise.
int defaultBitDepth (const juce::File& target);

// Empty when the format stores samples at this depth, else why not.
juce::String checkBitDepth (const juce::File& target, int bits);

// An audio file written atomically (see q6vtools::AtomicFile): the target
// keeps its old contents until the run commits it.
class AtomicAudioWriter
{
public:
    static std::unique_ptr<AtomicAudioWriter> create (const q6vtools::OutputTarget& target, double sampleRate,
                                                      int numChannels, int bits, juce::String& error);

    // 16-bit output gets triangular dither of one step either way, so quiet
    // passages fade into noise instead of distortion.
    bool write (const float* const* channels, int numSamples);

    // Completes the header and syncs the file; the run then commits it.
    bool finish (juce::String& error);
    bool commit (juce::String& error) { return finish (error) && file->commit (error); }

    q6vtools::AtomicFile& atomicFile() { return *file; }
    int64_t clippedSamples() const { return clipped; }

private:
    AtomicAudioWriter (std::unique_ptr<q6vtools::AtomicFile> file, int numChannels, int bits);

    std::unique_ptr<q6vtools::AtomicFile> file; // outlives the writer, which writes through it
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<std::vector<int>> scratch;
    std::vector<const int*> pointers; // null-terminated, as the writers expect
    juce::Random dither{ 0x51ab };
    int numChannels, bits;
    int64_t clipped = 0;
};
} // namespace q6vrender
