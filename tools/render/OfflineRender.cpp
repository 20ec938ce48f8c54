/*
 * Runs an input file offline through the processor one block at a time, and writes
 * latency-compensated output, plus an optional ringing tail, to the request's writer. Each block
 * reads the input and any sidechain into one buffer, processes it and records the gain reduction.
 * Only samples past the processor's latency are written. Two LevelWindows objects fill the trace's
 * RMS and peak vectors for input and output, and their running totals, together with the reduction
 * and timing figures, fill the summary.
 */
#include "OfflineRender.h"

#include "BusLayout.h"

#include <chrono>
#include <ctime>

namespace q6vrender
{
// Anything at or below 1e-10 reports -200, avoiding the log of zero; e.g. 0.5 gives about -6.02.
float toDb (double linear) { return linear > 1.0e-10 ? (float) (20.0 * std::log10 (linear)) : -200.0f; }

bool setBusLayout (Q5VProcessor& processor, int mainChannels, int sidechainChannels)
{
    return processor.setBusesLayout (q6vlayout::make (mainChannels, mainChannels, sidechainChannels));
}

namespace
{
// Accumulates level windows along one timeline.
class LevelWindows
{
public:
    LevelWindows (int windowLength, std::vector<float>& rmsDb, std::vector<float>& peakDb)
        : length (windowLength), rms (rmsDb), peak (peakDb)
    {
    }

    // Samples of all channels add to one window, which is flushed when `length` frames are filled,
    // so a window split across blocks continues into the next call.
    void add (const float* const* channels, int numChannels, int start, int numSamples)
    {
        for (int i = start; i < start + numSamples; ++i)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const double s = channels[ch][i];
                windowPower += s * s;
                windowPeak = std::max (windowPeak, std::abs (s));
                totalPower += s * s;
                totalPeak = std::max (totalPeak, std::abs (s));
            }
            totalValues += numChannels;
            if (++filled == length)
                flush (numChannels);
        }
    }

    // Flushes the last, partly filled window so the trace covers the end of the input.
    void finish (int numChannels)
    {
        if (filled > 0)
            flush (numChannels);
    }

    double overallRms() const
    {
        return totalValues > 0 ? std::sqrt (totalPower / (double) totalValues) : 0.0;
    }
    double overallPeak() const { return totalPeak; }

private:
    void flush (int numChannels)
    {
        // Power is averaged over every value in the window, all channels together, so a stereo
        // window of 480 frames divides by 960.
        rms.push_back (toDb (std::sqrt (windowPower / (double) (filled * numChannels))));
        peak.push_back (toDb (windowPeak));
        windowPower = windowPeak = 0;
        filled = 0;
    }

    int length;
    std::vector<float>& rms;
    std::vector<float>& peak;
    double windowPower = 0, windowPeak = 0, totalPower = 0, totalPeak = 0;
    int64_t totalValues = 0;
    int filled = 0;
};

// Reads one block of a file, silence past its end; the reader pads for us.
void readBlock (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, int firstChannel,
                int numChannels, int64_t position, int numSamples)
{
    // Sidechain channels start at firstChannel, after the main channels, in the same buffer.
    float* destinations[2]{};
    for (int ch = 0; ch < numChannels; ++ch)
        destinations[ch] = buffer.getWritePointer (firstChannel + ch);
    reader.read (destinations, numChannels, position, numSamples);
}
} // namespace

juce::String render (Q5VProcessor& processor, const RenderRequest& request, RenderSummary& summary,
                     LevelTrace& trace)
{
    auto& input = *request.input;
    const auto started = std::chrono::steady_clock::now();
    const auto cpuStarted = std::clock();
    const double rate = input.sampleRate;
    const int numChannels = (int) input.numChannels;
    const int sidechainChannels = request.sidechain != nullptr ? (int) request.sidechain->numChannels : 0;
    const int blockSize = request.blockSize;

    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, blockSize);
    const int latency = processor.getLatencySamples();
    // The tail is rounded up to whole samples, e.g. 0.5 s at 44100 Hz is 22050.
    const auto tail = request.appendTail ? (int64_t) std::ceil (processor.getTailLengthSeconds() * rate) : 0;
    const int64_t inputLength = input.lengthInSamples;
    const int64_t outputLength = inputLength + tail;

    summary = {};
    summary.sampleRate = rate;
    summary.numChannels = numChannels;
    summary.inputSamples = inputLength;
    summary.outputSamples = outputLength;
    summary.latencySamples = latency;

    trace = {};
    // trace was just reset, so this reads the field's default value. The window is rounded to
    // whole samples and secondsPerWindow is stored back as the exact length, e.g. 0.01 s at 44100
    // Hz gives 441 samples.
    const int window = std::max (1, juce::roundToInt (rate * trace.secondsPerWindow));
    trace.secondsPerWindow = window / rate;
    LevelWindows inputLevels (window, trace.inputRmsDb, trace.inputPeakDb);
    LevelWindows outputLevels (window, trace.outputRmsDb, trace.outputPeakDb);

    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
    juce::MidiBuffer midi;
    int64_t fed = 0, written = 0;
    double reductionSum = 0;
    int64_t reductionBlocks = 0;

    // Feeding continues past the input with silence until the latency has
    // been caught up and, if asked, the tail has rung out.
    while (written < outputLength)
    {
        if (request.monitor.stopped())
            return stoppedMessage;
        // Clearing each block leaves silence in channels past the end of the input and in an
        // absent or finished sidechain.
        buffer.clear();
        const auto inputLeft = std::max<int64_t> (0, inputLength - fed);
        const int fromInput = (int) std::min<int64_t> (blockSize, inputLeft);
        if (fromInput > 0)
        {
            readBlock (input, buffer, 0, numChannels, fed, fromInput);
            inputLevels.add (buffer.getArrayOfReadPointers(), numChannels, 0, fromInput);
        }
        if (request.sidechain != nullptr && fed < request.sidechain->lengthInSamples)
            readBlock (*request.sidechain, buffer, numChannels, sidechainChannels, fed,
                       (int) std::min<int64_t> (blockSize, request.sidechain->lengthInSamples - fed));

        processor.processBlock (buffer, midi);
        // fed advances by a full block even when padding with silence, which keeps the timeline on
        // block boundaries.
        fed += blockSize;

        // The block's end on the output timeline, shifted back by the latency; blocks that end
        // before output starts record no reduction.
        const double blockEndSeconds = (double) (fed - latency) / rate;
        const float reduction = processor.gainReductionDb.load();
        if (blockEndSeconds > 0.0)
        {
            trace.gainReduction.emplace_back (blockEndSeconds, reduction);
            // Only blocks ending within one block of the input's end count toward the mean and
            // maximum reduction, so the appended tail does not dilute them.
            if (blockEndSeconds * rate <= (double) inputLength + blockSize)
            {
                reductionSum += reduction;
                ++reductionBlocks;
                summary.maxGainReductionDb = std::max (summary.maxGainReductionDb, reduction);
            }
        }

        // The first `latency` samples out are the oversampler's delay, not audio.
        const int skip = (int) juce::jlimit<int64_t> (0, blockSize, latency - (fed - blockSize));
        // E.g. with latency 64 and block 512, the first block skips 64 and writes 448, and later
        // blocks skip 0. The cap on outputLength makes the last write stop exactly at the end.
        const int usable = (int) std::min<int64_t> (blockSize - skip, outputLength - written);
        if (usable > 0)
        {
            const float* out[2]{};
            for (int ch = 0; ch < numChannels; ++ch)
                out[ch] = buffer.getReadPointer (ch) + skip;
            if (!request.output->write (out, usable))
            {
                juce::String error;
                // finish is called here only to get the writer's error message; a generic message
                // is used if it gives none.
                request.output->finish (error);
                return error.isNotEmpty() ? error : juce::String ("writing the output failed");
            }
            // Only samples still within the input length count toward the output levels, so tail
            // samples stay out of the output statistics.
            const int measured = (int) juce::jlimit<int64_t> (0, usable, inputLength - written);
            outputLevels.add (out, numChannels, 0, measured);
            written += usable;
        }
        request.monitor.report ((double) written / (double) outputLength);
    }
    inputLevels.finish (numChannels);
    outputLevels.finish (numChannels);
    processor.releaseResources();

    summary.inputPeakDb = toDb (inputLevels.overallPeak());
    summary.inputRmsDb = toDb (inputLevels.overallRms());
    summary.outputPeakDb = toDb (outputLevels.overallPeak());
    summary.outputRmsDb = toDb (outputLevels.overallRms());
    summary.meanGainReductionDb =
        reductionBlocks > 0 ? (float) (reductionSum / (double) reductionBlocks) : 0.0f;
    summary.clippedSamples = request.output->clippedSamples();
    summary.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    summary.cpuSeconds = (double) (std::clock() - cpuStarted) / CLOCKS_PER_SEC;
    // Audio duration over wall time, e.g. 60 s of input rendered in 2 s gives 30.
    summary.realTimeFactor = summary.seconds > 0 ? (double) inputLength / rate / summary.seconds : 0.0;
    return {};
}
} // namespace q6vrender
