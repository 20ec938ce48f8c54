#pragma once

#include "AudioFiles.h"
#include "PluginProcessor.h"

#include <atomic>
#include <functional>
#include <vector>

// Runs an audio file through the processor offline, block by block, exactly as
// a host would, and measures what happened on the way.
namespace q6vrender
{
// What a long step reports on the way, and how it learns that it should stop.
struct Monitor
{
    std::function<void (double fractionDone)> progress;
    const std::atomic<int>* stopSignal = nullptr; // non-zero: abandon the work

    bool stopped() const { return stopSignal != nullptr && stopSignal->load() != 0; }
    void report (double fractionDone) const
    {
        if (progress)
            progress (fractionDone);
    }
};

struct RenderRequest
{
    juce::AudioFormatReader* input = nullptr;
    juce::AudioFormatReader* sidechain = nullptr; // optional key input
    AtomicAudioWriter* output = nullptr;
    int blockSize = 512;
    bool appendTail = false; // the output gets the plug-in's tail after the input's length
    Monitor monitor;
};

// Levels over time, one point per window of the input's timeline, and the
// gain reduction the meter showed, moved back by the latency so it lines up
// with the audio that caused it.
struct LevelTrace
{
    double secondsPerWindow = 0.01;
    std::vector<float> inputRmsDb, outputRmsDb, inputPeakDb, outputPeakDb;
    std::vector<std::pair<double, float>> gainReduction; // seconds, dB
};

struct RenderSummary
{
    double sampleRate = 0;
    int numChannels = 0;
    int64_t inputSamples = 0, outputSamples = 0;
    int latencySamples = 0;
    float inputPeakDb = -200, inputRmsDb = -200, outputPeakDb = -200, outputRmsDb = -200;
    float maxGainReductionDb = 0, meanGainReductionDb = 0;
    double seconds = 0, cpuSeconds = 0, realTimeFactor = 0;
    int64_t clippedSamples = 0;
};

// Decibels of a linear level, with a floor for silence.
float toDb (double linear);

// The processor must already hold its settings and bus layout; it is prepared
// here. Returns an error message, or empty on success; stopped by the monitor,
// it returns stoppedMessage.
constexpr const char* stoppedMessage = "stopped";

juce::String render (Q5VProcessor& processor, const RenderRequest& request, RenderSummary& summary,
                     LevelTrace& trace);

// Main and sidechain channel counts on the processor's buses; false if refused.
bool setBusLayout (Q5VProcessor& processor, int mainChannels, int sidechainChannels);
} // namespace q6vrender
