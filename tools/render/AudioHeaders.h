#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

// What a WAV, AIFF or FLAC header claims, held against the file it heads.
// Streamed files carry placeholder sizes (0 or 0xFFFFFFFF) and truncated ones
// claim audio that is not there; both are read as the audio really present.
namespace q6vrender
{
struct HeaderCheck
{
    enum class Kind
    {
        unknown,
        wav,
        aiff,
        flac
    };
    Kind kind = Kind::unknown;

    // An encoding the readers cannot decode, named for the user ("A-law",
    // "64-bit float"); empty when the samples are readable.
    juce::String unsupportedEncoding;

    // The header's size fields rewritten to what the file really holds.
    struct Correction
    {
        int64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Correction> corrections;

    // Sample frames the header announces; -1 when it leaves that open (a
    // streamed WAV, a FLAC without a length).
    int64_t claimedFrames = -1;
};

// Reads the header from the start of the stream.
HeaderCheck checkHeader (juce::InputStream& stream);

// The file with the corrections laid over its header, so a reader sees honest
// sizes. Reads end as at the end of the file once a stop is asked for, so
// that even a long scan of a FLAC file without a length stops promptly.
class CorrectedStream final : public juce::InputStream
{
public:
    CorrectedStream (std::unique_ptr<juce::InputStream> source,
                     std::vector<HeaderCheck::Correction> corrections, const std::atomic<int>* stopSignal);

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override;
    int read (void* destination, int maximumBytes) override;
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

private:
    bool stopped() const { return stop != nullptr && stop->load() != 0; }

    std::unique_ptr<juce::InputStream> source;
    std::vector<HeaderCheck::Correction> corrections;
    const std::atomic<int>* stop;
};
} // namespace q6vrender
