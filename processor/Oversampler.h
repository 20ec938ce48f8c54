#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace ostrel
{
// Up- and down-sampling by 1, 2 or 4 through cascaded half-band polyphase allpass filters, with up to
// four channels side by side in vector lanes. Sample for sample it is the framework's oversampler as
// the processor configures it (polyphase IIR, maximum quality, integer latency): the coefficients come
// from the framework's own filter design, every sum and product is taken in the framework's order, the
// filter states are snapped to zero at the end of each call where the framework snaps them, and the
// output goes through the same fractional delay that makes the latency a whole number of samples.
// Like the framework's, a call may carry fewer channels than prepared: the first stage, next to the
// host rate, takes only those, and the later stages run over every channel, on whatever their buffers
// hold for the others.
class Oversampler
{
public:
    static constexpr int maxChannels = 4;
    static constexpr int maxStages = 2;

    // Allocates; numStages 0 (factor 1), 1 (factor 2) or 2 (factor 4).
    void prepare (int numChannels, int numStages, int maximumBlockSize);
    void reset() noexcept;

    int getFactor() const noexcept { return 1 << stages.size(); }
    // The latency at the host rate as the framework states it, a whole number plus rounding error.
    float getLatencyInSamples() const noexcept { return latency; }

    // Up-samples the first numChannels channels of numSamples samples each; a null channel is
    // silence, which costs no copy. Returns numChannels channels of numSamples * getFactor() samples,
    // which the caller may change in place before processDown, except those of silent channels; with
    // factor 1 they are the input's own channels.
    float* const* processUp (float* const* input, int numChannels, int numSamples) noexcept;

    // Down-samples into output the first numChannels of the channels the last processUp returned.
    void processDown (float* const* output, int numChannels, int numSamples) noexcept;

private:
    static constexpr int maxAllpasses = 8;
    using ChannelStates = std::array<float, maxChannels>;

    // One direction of a half-band stage: its direct path's allpass coefficients, then its delayed
    // path's, and a state for each.
    struct Direction
    {
        std::vector<float> coefficients;
        std::array<ChannelStates, maxAllpasses> states{};
    };

    // First-order allpass fractional delay on the final output.
    struct FractionalDelay
    {
        bool active = false;
        float alpha = 0.0f;
        ChannelStates previousInput{}, previousOutput{};
    };

    struct Stage;
    using Upsampler = void (*) (Stage&, const float* const* input, float* const* output,
                                std::size_t numSamples, int channels, bool snap) noexcept;
    using Downsampler = void (*) (Stage&, FractionalDelay&, const float* const* input, float* const* output,
                                  std::size_t numSamples, int channels, bool snap) noexcept;

    struct Stage
    {
        Direction up, down;
        // Last delayed-path output on the way down, awaiting the next direct-path output.
        ChannelStates pendingDelayed{};
        // Output at twice the stage's input rate, one run of samples per channel.
        std::vector<float> buffer;
        std::size_t channelLength = 0;
        // Kernels for this stage's numbers of allpass sections.
        Upsampler upsampler = nullptr;
        Downsampler downsampler = nullptr;
        float* channel (int ch) noexcept { return buffer.data() + (std::size_t) ch * channelLength; }
    };

    template <std::size_t allpasses>
    static void upsample (Stage&, const float* const* input, float* const* output, std::size_t numSamples,
                          int channels, bool snap) noexcept;
    template <std::size_t allpasses, bool delayed>
    static void downsample (Stage&, FractionalDelay&, const float* const* input, float* const* output,
                            std::size_t numSamples, int channels, bool snap) noexcept;

    std::vector<Stage> stages;
    FractionalDelay fractionalDelay;
    float latency = 0.0f;
    int preparedChannels = 0;
    int upChannelCount = 0;
    bool snapsStates = true;
    // What silent channels and the lanes beyond the channels a stage runs over read, and where those
    // lanes write.
    std::vector<float> silence, discarded;
    std::array<float*, maxChannels> upChannels{};
};
} // namespace ostrel
