/*
 * A mono or stereo dynamics processor with an optional mono or stereo key input, built around the
 * leveler engine. Each block is cut into prepared-size spans. Inputs are limited into the work
 * buffer, and a dry copy is delayed by the current oversampler's latency. The work buffer goes
 * through the chosen oversampler and the engine, then blends with the dry copy for the bypass
 * fade. The audio thread leaves latency changes in the pending atomics, and a message-thread timer
 * reports them to the host. The editor reads gainReductionDb and sidechainActive. prepareToPlay
 * must size the buffers first, since processBlock returns at once while the work buffer is empty.
 */
#pragma once

#include "LevelerEngine.h"
#include "Oversampler.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

class Q5VProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    Q5VProcessor();
    ~Q5VProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    // Tells the host a latency that the audio thread left in pendingLatency.
    // Message thread only; the processor's own timer calls it.
    void reportPendingLatency();

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float> gainReductionDb{ 0.0f };
    std::atomic<bool> sidechainActive{ false };

private:
    void timerCallback() override;
    void processSpan (const juce::AudioBuffer<float>& mainIn, juce::AudioBuffer<float>& mainOut,
                      const juce::AudioBuffer<float>& sidechain, int numSamples) noexcept;
    void runDryDelay (const juce::AudioBuffer<float>& mainIn, float* const* destination, int numDestinations,
                      int numChannels, int numSamples) noexcept;
    void passDryOnly (juce::AudioBuffer<float>& mainOut, int numChannels, int numSamples) noexcept;
    void runWetPath (int numChannels, bool keyed, int numSamples) noexcept;
    void blendWithDry (juce::AudioBuffer<float>& mainOut, int numChannels, float bypassTarget,
                       int numSamples) noexcept;
    void publishMeter() noexcept;
    void decayMeter() noexcept;
    void followMeter (float targetDb) noexcept;
    void selectOversampling (int index, int numChannels) noexcept;
    void passEngineParameters() noexcept;

    ostrel::LevelerEngine engine;
    // The index is the stage count. The engine runs at the host rate times 2 to that power, so
    // 48000 at index 2 runs at 192000.
    std::array<ostrel::Oversampler, 3> oversamplers;
    // Stays -1 until prepareToPlay sets it. After that, selectOversampling changes it only when
    // the parameter rounds to another index, and clears the dry ring when it does.
    int oversamplingIndex = -1;
    // Holds main channels first and key channels after them. Its sample count sets the span
    // length.
    juce::AudioBuffer<float> workBuffer;
    juce::AudioBuffer<float> dryBuffer;
    // Its length is a prepared block plus the largest latency plus 4, so one block copies in one
    // piece.
    juce::AudioBuffer<float> dryDelayBuffer;
    int dryDelayWritePos = 0;
    // 0 is fully wet and 1 is fully dry. It moves by bypassStep each sample, which is 1/480 at 48
    // kHz, a 10 ms fade.
    float bypassMix = 0.0f;
    float bypassStep = 1.0f;
    float grStage1 = 0.0f, grStage2 = 0.0f;
    // Recomputed per block length: 512 samples at 48000 gives 1 - exp(-0.0107/0.045), about 0.21.
    float meterCoeff = 0.1f;
    double preparedSampleRate = 44100.0;
    int preparedBlockSize = 512;
    int preparedChannels = 2;
    // The audio thread's latency, which aligns the dry ring. The host learns it only through
    // pendingLatency.
    int latencySamples = 0;
    std::atomic<int> pendingLatency{ 0 };
    std::atomic<bool> latencyChangePending{ false };

public:
    // Program and state calls may come from more than one host thread.
    std::atomic<int> currentProgram{ 0 };

private:
    juce::AudioParameterBool* bypassParam = nullptr;
    std::atomic<float>* peakReductionValue = nullptr;
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* emphasisValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* outputValue = nullptr;
    std::atomic<float>* linkValue = nullptr;
    std::atomic<float>* extSidechainValue = nullptr;
    std::atomic<float>* oversamplingValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Q5VProcessor)
};
