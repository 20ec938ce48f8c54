#include "PluginProcessor.h"
#include "../editor/PluginEditor.h"
#include "Presets.h"
#include "SavedState.h"

#include "InputLimit.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace
{
// The host sees a latency only from the message thread; the audio thread just
// leaves the new value behind, and this poll picks it up.
constexpr int latencyPollIntervalMs = 20;

// Outputs beyond the channels processed carry silence rather than whatever the host left there.
void clearChannelsFrom (juce::AudioBuffer<float>& buffer, int firstChannel, int numSamples) noexcept
{
    for (int ch = firstChannel; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
}

// A bus's share of the block, cut to the channels the buffer really holds: the
// LV2 wrapper ends the buffer before inputs the host left unconnected, and such
// a bus was not delivered.
juce::AudioBuffer<float> busView (const juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                                  bool isInput, int busIndex)
{
    if (busIndex >= processor.getBusCount (isInput))
        return {};
    const int offset = processor.getChannelIndexInProcessBlockBuffer (isInput, busIndex, 0);
    const int channels =
        std::min (processor.getChannelCountOfBus (isInput, busIndex), buffer.getNumChannels() - offset);
    if (channels <= 0)
        return {};
    return { buffer.getArrayOfWritePointers() + offset, channels, buffer.getNumSamples() };
}

// Main and key channels enter the work buffer limited, and everything
// downstream, the dry ring included, reads them from there. The key is an
// input only, so the host's copy of it is never written; an unused key is
// left alone, since it goes up as silence without being read.
void takeInputsWithinLimit (juce::AudioBuffer<float>& workBuffer, const juce::AudioBuffer<float>& mainIn,
                            const juce::AudioBuffer<float>& sidechain, int numChannels, bool keyed,
                            int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        ostrel::copyWithinLimit (workBuffer.getWritePointer (ch),
                                 mainIn.getReadPointer (std::min (ch, mainIn.getNumChannels() - 1)),
                                 numSamples);
        if (keyed)
            ostrel::copyWithinLimit (workBuffer.getWritePointer (numChannels + ch),
                                     sidechain.getReadPointer (std::min (ch, sidechain.getNumChannels() - 1)),
                                     numSamples);
    }
}
} // namespace

//==============================================================================
Q5VProcessor::Q5VProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      apvts (*this, nullptr, "OSTREL_Q5V", createLayout())
{
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (pid::bypass));
    peakReductionValue = apvts.getRawParameterValue (pid::peakReduction);
    gainValue = apvts.getRawParameterValue (pid::gain);
    modeValue = apvts.getRawParameterValue (pid::mode);
    emphasisValue = apvts.getRawParameterValue (pid::emphasis);
    mixValue = apvts.getRawParameterValue (pid::mix);
    outputValue = apvts.getRawParameterValue (pid::output);
    linkValue = apvts.getRawParameterValue (pid::link);
    extSidechainValue = apvts.getRawParameterValue (pid::extSidechain);
    oversamplingValue = apvts.getRawParameterValue (pid::oversampling);
    jassert (bypassParam != nullptr);

    startTimer (latencyPollIntervalMs);
}

Q5VProcessor::~Q5VProcessor() { stopTimer(); }

juce::AudioProcessorValueTreeState::ParameterLayout Q5VProcessor::createLayout()
{
    return ostrel::parameterLayout (ostrel::parameterTable);
}

//==============================================================================
const juce::String Q5VProcessor::getName() const { return "Q6V"; }
double Q5VProcessor::getTailLengthSeconds() const { return 0.05; }
bool Q5VProcessor::acceptsMidi() const { return false; }
bool Q5VProcessor::producesMidi() const { return false; }
bool Q5VProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorParameter* Q5VProcessor::getBypassParameter() const { return bypassParam; }
bool Q5VProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* Q5VProcessor::createEditor() { return new Q5VEditor (*this); }

bool Q5VProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto output = layout.getMainOutputChannelSet();

    if (output != mono && output != stereo)
        return false;
    if (layout.getMainInputChannelSet() != output)
        return false;
    if (layout.inputBuses.size() > 1)
    {
        const auto sidechain = layout.getChannelSet (true, 1);
        if (!sidechain.isDisabled() && sidechain != mono && sidechain != stereo)
            return false;
    }
    return true;
}

//==============================================================================
void Q5VProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    jassert (sampleRate > 0.0 && maximumExpectedSamplesPerBlock > 0);
    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumExpectedSamplesPerBlock;
    preparedChannels = juce::jlimit (1, 2, getMainBusNumInputChannels());

    int largestLatency = 0;
    for (size_t stages = 0; stages < oversamplers.size(); ++stages)
    {
        oversamplers[stages].prepare (2 * preparedChannels, (int) stages, preparedBlockSize);
        largestLatency =
            std::max (largestLatency, juce::roundToInt (oversamplers[stages].getLatencyInSamples()));
    }

    workBuffer.setSize (2 * preparedChannels, preparedBlockSize, false, true, true);
    dryBuffer.setSize (preparedChannels, preparedBlockSize, false, true, true);
    dryDelayBuffer.setSize (preparedChannels, std::max (1, preparedBlockSize + largestLatency + 4), false,
                            true, true);
    workBuffer.clear();
    dryBuffer.clear();
    dryDelayBuffer.clear();
    dryDelayWritePos = 0;

    bypassMix = bypassParam->get() ? 1.0f : 0.0f;
    bypassStep = (float) (1.0 / std::max (1.0, 0.01 * preparedSampleRate));

    oversamplingIndex = juce::jlimit (0, 2, juce::roundToInt (oversamplingValue->load()));
    engine.setRate (std::ldexp (preparedSampleRate, oversamplingIndex), preparedChannels);
    engine.reset();

    grStage1 = grStage2 = 0.0f;
    meterCoeff =
        (float) (1.0 - std::exp (-((double) std::max (preparedBlockSize, 1) / preparedSampleRate) / 0.045));

    latencySamples = juce::roundToInt (oversamplers[(size_t) oversamplingIndex].getLatencyInSamples());
    setLatencySamples (latencySamples);
    pendingLatency.store (latencySamples);
    latencyChangePending.store (false);
}

void Q5VProcessor::releaseResources()
{
    for (auto& oversampler : oversamplers)
        oversampler.reset();
    engine.reset();
    dryDelayBuffer.clear();
    dryDelayWritePos = 0;
}

void Q5VProcessor::timerCallback() { reportPendingLatency(); }

void Q5VProcessor::reportPendingLatency()
{
    if (latencyChangePending.exchange (false))
        setLatencySamples (pendingLatency.load());
}

//==============================================================================
void Q5VProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0 || workBuffer.getNumSamples() == 0)
        return;

    auto mainIn = busView (*this, buffer, true, 0);
    auto mainOut = busView (*this, buffer, false, 0);
    if (mainIn.getNumChannels() == 0 || mainOut.getNumChannels() == 0)
        return;
    auto sidechain = busView (*this, buffer, true, 1);

    // A host may hand over more than it announced; such a block runs as
    // consecutive prepared-size spans, exactly as if delivered in pieces.
    const int span = workBuffer.getNumSamples();
    for (int start = 0; start < numSamples; start += span)
    {
        const int length = std::min (span, numSamples - start);
        const juce::AudioBuffer<float> inSpan (mainIn.getArrayOfWritePointers(), mainIn.getNumChannels(),
                                               start, length);
        juce::AudioBuffer<float> outSpan (mainOut.getArrayOfWritePointers(), mainOut.getNumChannels(), start,
                                          length);
        const bool hasSidechain = sidechain.getNumChannels() > 0;
        const juce::AudioBuffer<float> sidechainSpan (sidechain.getArrayOfWritePointers(),
                                                      sidechain.getNumChannels(), hasSidechain ? start : 0,
                                                      hasSidechain ? length : 0);
        processSpan (inSpan, outSpan, sidechainSpan, length);
    }
}

// One span, step by step in the order the signal flows, so each step can be read and changed alone.
void Q5VProcessor::processSpan (const juce::AudioBuffer<float>& mainIn, juce::AudioBuffer<float>& mainOut,
                                const juce::AudioBuffer<float>& sidechain, int numSamples) noexcept
{
    const int numChannels =
        juce::jlimit (1, preparedChannels, std::min (mainIn.getNumChannels(), mainOut.getNumChannels()));
    const bool keyed = extSidechainValue->load() > 0.5f && sidechain.getNumChannels() > 0;
    takeInputsWithinLimit (workBuffer, mainIn, sidechain, numChannels, keyed, numSamples);

    const bool bypassOn = bypassParam->get();
    runDryDelay (workBuffer, dryBuffer.getArrayOfWritePointers(), dryBuffer.getNumChannels(), numChannels,
                 numSamples);

    if (bypassOn && bypassMix >= 1.0f)
    {
        passDryOnly (mainOut, numChannels, numSamples);
        return;
    }

    runWetPath (numChannels, keyed, numSamples);
    blendWithDry (mainOut, numChannels, bypassOn ? 1.0f : 0.0f, numSamples);
    publishMeter();
}

// A finished bypass fade costs no engine time: the delayed dry goes straight out.
void Q5VProcessor::passDryOnly (juce::AudioBuffer<float>& mainOut, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        mainOut.copyFrom (ch, 0, dryBuffer, ch, 0, numSamples);
    clearChannelsFrom (mainOut, numChannels, numSamples);
    decayMeter();
}

// The work buffer goes up to the engine's rate, through the engine, and back down in place.
void Q5VProcessor::runWetPath (int numChannels, bool keyed, int numSamples) noexcept
{
    selectOversampling (juce::jlimit (0, 2, (int) std::round (oversamplingValue->load())), numChannels);
    auto& oversampler = oversamplers[(size_t) oversamplingIndex];

    sidechainActive.store (keyed);

    if (engine.numChannels != numChannels)
        engine.setRate (std::ldexp (preparedSampleRate, oversamplingIndex), numChannels);
    passEngineParameters();

    // An unused key goes up as silence, which is neither copied nor cleared: its filters still settle
    // as they would on silence, in vector lanes the main channels occupy anyway.
    std::array<float*, ostrel::Oversampler::maxChannels> carried{};
    std::copy_n (workBuffer.getArrayOfWritePointers(), keyed ? 2 * numChannels : numChannels,
                 carried.begin());
    auto* const* up = oversampler.processUp (carried.data(), 2 * numChannels, numSamples);
    engine.process (up, keyed ? up + numChannels : nullptr, numSamples * oversampler.getFactor());

    // Only the main channels come back down: the key's copy at the host rate
    // would be thrown away, and its filter states feed nothing else.
    oversampler.processDown (workBuffer.getArrayOfWritePointers(), numChannels, numSamples);
}

// Bypass fades between the wet path and the latency-aligned dry, so switching never clicks.
void Q5VProcessor::blendWithDry (juce::AudioBuffer<float>& mainOut, int numChannels, float bypassTarget,
                                 int numSamples) noexcept
{
    float mix = bypassMix;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* wet = workBuffer.getReadPointer (ch);
        const float* dry = dryBuffer.getReadPointer (ch);
        float* out = mainOut.getWritePointer (ch);
        mix = bypassMix;
        if (juce::exactlyEqual (mix, bypassTarget))
        {
            // No fade running: a constant blend, with no per-sample test.
            for (int i = 0; i < numSamples; ++i)
                out[i] = wet[i] + mix * (dry[i] - wet[i]);
            continue;
        }
        for (int i = 0; i < numSamples; ++i)
        {
            // Linear ramp that lands exactly on its end point, so a finished
            // fade leaves no residue of the other signal.
            if (!juce::exactlyEqual (mix, bypassTarget))
            {
                mix = juce::jlimit (0.0f, 1.0f, mix + (bypassTarget > mix ? bypassStep : -bypassStep));
                if (std::abs (bypassTarget - mix) < bypassStep)
                    mix = bypassTarget;
            }
            out[i] = wet[i] + mix * (dry[i] - wet[i]);
        }
    }
    bypassMix = mix;

    clearChannelsFrom (mainOut, numChannels, numSamples);
}

// The meter shows the block's deepest reduction, scaled by how much of the wet path is heard.
void Q5VProcessor::publishMeter() noexcept
{
    const float reductionDb =
        -ostrel::fastGainToDecibels (std::max (1.0f - engine.gainReductionPeak, 0.0001f));
    followMeter ((1.0f - bypassMix) * reductionDb);
    gainReductionDb.store (std::max (grStage2, 0.0f));
}

// The dry signal waits as long as the wet path takes, so bypass and Mix blend aligned signals.
void Q5VProcessor::runDryDelay (const juce::AudioBuffer<float>& mainIn, float* const* destination,
                                int numDestinations, int numChannels, int numSamples) noexcept
{
    const int ringLength = dryDelayBuffer.getNumSamples();
    if (ringLength == 0 || numDestinations == 0)
        return;
    const int delay = juce::jlimit (0, ringLength - 1, latencySamples);
    const int channels = std::min (numChannels, dryDelayBuffer.getNumChannels());

    // Whole runs are copied: each piece is written before it is read, so a
    // zero delay is a plain copy, and a piece no longer than the ring minus
    // the delay never overwrites what it has still to read. The ring holds a
    // prepared block beyond the largest latency, so a block is one piece.
    const int longestPiece = ringLength - delay;
    for (int done = 0; done < numSamples;)
    {
        const int length = std::min (longestPiece, numSamples - done);
        const int readPos = (dryDelayWritePos - delay + ringLength) % ringLength;
        for (int ch = 0; ch < channels; ++ch)
        {
            float* ring = dryDelayBuffer.getWritePointer (ch);
            const float* in = mainIn.getReadPointer (std::min (ch, mainIn.getNumChannels() - 1)) + done;
            float* out = destination[std::min (ch, numDestinations - 1)] + done;
            const int written = std::min (length, ringLength - dryDelayWritePos);
            std::copy_n (in, written, ring + dryDelayWritePos);
            std::copy_n (in + written, length - written, ring);
            const int read = std::min (length, ringLength - readPos);
            std::copy_n (ring + readPos, read, out);
            std::copy_n (ring, length - read, out + read);
        }
        dryDelayWritePos = (dryDelayWritePos + length) % ringLength;
        done += length;
    }
}

void Q5VProcessor::decayMeter() noexcept
{
    followMeter (0.0f);
    gainReductionDb.store (0.0f);
}

// Two one-pole stages in series smooth the needle, so it swings rather than jumps from block to block.
void Q5VProcessor::followMeter (float targetDb) noexcept
{
    grStage1 += meterCoeff * (targetDb - grStage1);
    grStage2 += meterCoeff * (grStage1 - grStage2);
}

void Q5VProcessor::selectOversampling (int index, int numChannels) noexcept
{
    if (index == oversamplingIndex)
        return;

    oversamplingIndex = index;
    oversamplers[(size_t) index].reset();
    engine.setRate (std::ldexp (preparedSampleRate, index), numChannels);
    latencySamples = juce::roundToInt (oversamplers[(size_t) index].getLatencyInSamples());
    dryDelayBuffer.clear();
    dryDelayWritePos = 0;
    pendingLatency.store (latencySamples);
    latencyChangePending.store (true);
}

void Q5VProcessor::passEngineParameters() noexcept
{
    // Each input is its parameter's law applied to the live value; a switch's law gives 1 for on.
    namespace row = ostrel::parameters;
    engine.setParameters (row::peakReduction.law (peakReductionValue->load()),
                          row::gain.law (gainValue->load()), row::output.law (outputValue->load()),
                          row::mix.law (mixValue->load()), row::emphasis.law (emphasisValue->load()),
                          row::mode.law (modeValue->load()) > 0.0f, row::link.law (linkValue->load()) > 0.0f);
}

void Q5VProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    auto mainIn = busView (*this, buffer, true, 0);
    auto mainOut = busView (*this, buffer, false, 0);
    const int numChannels = std::min (preparedChannels, mainOut.getNumChannels());

    // The dry signal is taken through the work buffer, limited, as in
    // processBlock, in spans that fit it.
    const int span = workBuffer.getNumSamples();
    if (mainIn.getNumChannels() > 0 && numChannels > 0 && span > 0)
        for (int start = 0; start < numSamples; start += span)
        {
            const int length = std::min (span, numSamples - start);
            const juce::AudioBuffer<float> inSpan (mainIn.getArrayOfWritePointers(), mainIn.getNumChannels(),
                                                   start, length);
            takeInputsWithinLimit (workBuffer, inSpan, {}, numChannels, false, length);
            float* destination[2]{};
            for (int ch = 0; ch < numChannels; ++ch)
                destination[ch] = mainOut.getWritePointer (ch, start);
            runDryDelay (workBuffer, destination, numChannels, numChannels, length);
        }

    bypassMix = 1.0f;
    decayMeter();
}

//==============================================================================
int Q5VProcessor::getNumPrograms() { return ostrel::numPresets; }
int Q5VProcessor::getCurrentProgram() { return currentProgram.load(); }

const juce::String Q5VProcessor::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, ostrel::numPresets) ? juce::String (ostrel::presets[index].name)
                                                                : juce::String();
}

void Q5VProcessor::changeProgramName (int, const juce::String&) {}

void Q5VProcessor::setCurrentProgram (int index)
{
    if (!juce::isPositiveAndBelow (index, ostrel::numPresets))
        return;

    currentProgram = index;
    ostrel::applyPreset (ostrel::presets[index], apvts);
}

//==============================================================================
void Q5VProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("program", currentProgram.load(), nullptr);
    ostrel::writeStateBlock (state, destData);
}

void Q5VProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto restored = ostrel::readStateBlock (data, sizeInBytes, apvts.state.getType());
    if (!restored)
        return;
    auto& tree = *restored;

    // Every number the restore reads is parsed here, so the framework's own
    // text conversion (whose digit loops overflow on long runs) never sees
    // outside text. A value no parameter can hold falls back to the
    // parameter's default instead of poisoning the engine. The parameter
    // state binds any child whose "id" names a parameter, whatever its type,
    // and the last such child wins; storedValues follows the same rule.
    std::vector<std::optional<float>> storedValues ((size_t) getParameters().size());
    for (auto child : tree)
    {
        auto* parameter = apvts.getParameter (child.getProperty ("id").toString());
        if (parameter == nullptr)
            continue;
        auto& stored = storedValues[(size_t) parameter->getParameterIndex()];
        stored.reset();
        if (!child.hasProperty ("value"))
            continue;
        if (const auto value = ostrel::parseStoredNumber (child.getProperty ("value").toString()))
        {
            child.setProperty ("value", *value, nullptr);
            stored = (float) *value;
        }
        else
            child.removeProperty ("value", nullptr);
    }

    const auto program =
        ostrel::parseStoredNumber (tree.getProperty ("program", 0).toString()).value_or (0.0);
    currentProgram = (int) juce::jlimit (0.0, (double) (ostrel::numPresets - 1), program);
    apvts.replaceState (tree);

    // The parameter state pushes a stored value only where it differs from the
    // parameter's plain value, and a switch keeps whatever normalised value a
    // host gave it: one left at 0.545 already reads as on, so restoring "on"
    // would leave it at 0.545. Every parameter is therefore set to the exact
    // normalised form of what the state holds, and hosts hear every value,
    // changed or not: an LV2 host cannot ask, it learns values only from the
    // plug-in's announcements.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& stored = storedValues[(size_t) parameter->getParameterIndex()];
            ranged->setValueNotifyingHost (stored ? ranged->convertTo0to1 (*stored)
                                                  : ranged->getDefaultValue());
        }
    engine.snapSmoothing();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new Q5VProcessor(); }
