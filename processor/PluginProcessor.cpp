#include "PluginProcessor.h"
#include "../editor/PluginEditor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace ostrel
{
struct Preset
{
    const char* name;
    float peakReduction, gain, emphasis, mix, output;
    int mode;
    bool link;
};

// Row 0 equals the parameter defaults, so a fresh instance already is "Init".
constexpr Preset presets[] = {
    { "Init", 0.0f, 5.0f, 0.0f, 100.0f, 0.0f, 0, true },
    { "Electric Guitar", 4.5f, 6.3f, 0.0f, 100.0f, 0.0f, 0, true },
    { "Guitar Slam", 7.5f, 7.2f, 0.0f, 100.0f, -1.0f, 0, true },
    { "Vocal Presence", 4.0f, 6.0f, 1.0f, 100.0f, 0.0f, 0, true },
    { "Vocal Control", 6.0f, 6.8f, 0.5f, 100.0f, 0.0f, 0, true },
    { "Snare Snap", 5.5f, 6.2f, 0.0f, 85.0f, 0.0f, 0, false },
    { "Drum Room", 8.0f, 7.8f, 0.0f, 55.0f, -1.5f, 0, true },
    { "Bass Control", 3.5f, 5.8f, 5.0f, 100.0f, 0.0f, 0, true },
    { "Parallel Grit", 9.0f, 8.0f, 0.0f, 30.0f, 0.0f, 0, true },
    { "Bus Tighten", 2.8f, 5.4f, 2.0f, 100.0f, 0.0f, 0, true },
    { "Peak Limit", 6.0f, 5.5f, 0.0f, 100.0f, 0.0f, 1, true },
};
constexpr int numPresets = (int) std::size (presets);
} // namespace ostrel

namespace
{
juce::String oneDecimal (float value, int) { return juce::String (value, 1); }
juce::String wholePercent (float value, int) { return juce::String (juce::roundToInt (value)) + " %"; }
juce::String decibels (float value, int) { return juce::String (value, 1) + " dB"; }

juce::NormalisableRange<float> linearRange (float start, float end, float step)
{
    return { start, end, step, 1.0f };
}

// The host sees a latency only from the message thread; the audio thread just
// leaves the new value behind, and this poll picks it up.
constexpr int latencyPollIntervalMs = 20;

// Restoring a state parses outside input with the framework's recursive XML
// reader, which also loops forever on a processing instruction inside an
// element and reads past the end of broken UTF-8. Text that could trip it is
// refused before it gets there; no state this plug-in writes comes near.
constexpr int maximumStateNesting = 64;

// Strict UTF-8 up to the first zero byte: every lead byte has all its
// continuation bytes, with no overlong forms, surrogates or values past U+10FFFF.
bool isWellFormedUtf8 (const char* text, size_t length)
{
    const auto* bytes = reinterpret_cast<const uint8_t*> (text);
    for (size_t i = 0; i < length && bytes[i] != 0;)
    {
        const uint8_t lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        const size_t extra = lead >= 0xc2 && lead <= 0xdf   ? 1
                             : lead >= 0xe0 && lead <= 0xef ? 2
                             : lead >= 0xf0 && lead <= 0xf4 ? 3
                                                            : 0;
        if (extra == 0)
            return false;
        uint32_t codePoint = lead & (0x3fu >> extra);
        for (size_t k = 1; k <= extra; ++k)
        {
            if (i + k >= length || (bytes[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
        }
        static constexpr uint32_t smallestForLength[] = { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallestForLength[extra] || codePoint > 0x10ffff
            || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// Counts open elements (a self-closing tag opens and closes one) and refuses
// deep nesting and processing instructions inside an element. It only ever
// overestimates the depth, so it may refuse crafted text but never our own.
bool structureIsSafeToParse (const char* text, size_t length)
{
    int depth = 0;
    bool inOpeningTag = false;
    for (size_t i = 0; i < length && text[i] != 0; ++i)
    {
        const char c = text[i];
        if (c == '>' && inOpeningTag)
        {
            inOpeningTag = false;
            if (i > 0 && text[i - 1] == '/')
                --depth;
        }
        if (c != '<' || i + 1 >= length)
            continue;
        const char next = text[i + 1];
        if (next == '/')
            --depth;
        else if (next == '?' && depth > 0)
            return false;
        else if (next != '?' && next != '!')
        {
            inOpeningTag = true;
            if (++depth > maximumStateNesting)
                return false;
        }
    }
    return true;
}

bool isSafeStateText (const char* text, size_t length)
{
    return isWellFormedUtf8 (text, length) && structureIsSafeToParse (text, length);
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
    using Float = juce::AudioParameterFloat;
    using Attributes = juce::AudioParameterFloatAttributes;
    auto id = [] (const juce::String& text) { return juce::ParameterID{ text, 1 }; };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (
        std::make_unique<Float> (id (pid::peakReduction), "Peak Reduction", linearRange (0.0f, 10.0f, 0.01f),
                                 0.0f, Attributes().withStringFromValueFunction (oneDecimal)),
        std::make_unique<Float> (id (pid::gain), "Gain", linearRange (0.0f, 10.0f, 0.01f), 5.0f,
                                 Attributes().withStringFromValueFunction (oneDecimal)),
        std::make_unique<juce::AudioParameterChoice> (id (pid::mode), "Mode",
                                                      juce::StringArray{ "Compress", "Limit" }, 0),
        std::make_unique<Float> (id (pid::emphasis), "Emphasis", linearRange (0.0f, 10.0f, 0.01f), 0.0f,
                                 Attributes().withStringFromValueFunction (oneDecimal)),
        std::make_unique<Float> (id (pid::mix), "Mix", linearRange (0.0f, 100.0f, 0.1f), 100.0f,
                                 Attributes().withLabel ("%").withStringFromValueFunction (wholePercent)),
        std::make_unique<Float> (id (pid::output), "Output", linearRange (-12.0f, 12.0f, 0.1f), 0.0f,
                                 Attributes().withLabel ("dB").withStringFromValueFunction (decibels)),
        std::make_unique<juce::AudioParameterBool> (id (pid::link), "Stereo Link", true),
        std::make_unique<juce::AudioParameterBool> (id (pid::extSidechain), "External Sidechain", false),
        std::make_unique<juce::AudioParameterChoice> (id (pid::oversampling), "Oversampling",
                                                      juce::StringArray{ "Off", "2x", "4x" }, 2),
        std::make_unique<juce::AudioParameterBool> (id (pid::bypass), "Bypass", false));
    return layout;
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

    const auto oversamplerChannels = (size_t) (2 * preparedChannels);
    int largestLatency = 0;
    for (size_t stages = 0; stages < oversamplers.size(); ++stages)
    {
        oversamplers[stages] = std::make_unique<juce::dsp::Oversampling<float>> (
            oversamplerChannels, stages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true,
            true);
        oversamplers[stages]->initProcessing ((size_t) preparedBlockSize);
        oversamplers[stages]->reset();
        largestLatency =
            std::max (largestLatency, juce::roundToInt (oversamplers[stages]->getLatencyInSamples()));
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

    latencySamples = juce::roundToInt (oversamplers[(size_t) oversamplingIndex]->getLatencyInSamples());
    setLatencySamples (latencySamples);
    pendingLatency.store (latencySamples);
    latencyChangePending.store (false);
}

void Q5VProcessor::releaseResources()
{
    for (auto& oversampler : oversamplers)
        if (oversampler != nullptr)
            oversampler->reset();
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

void Q5VProcessor::processSpan (const juce::AudioBuffer<float>& mainIn, juce::AudioBuffer<float>& mainOut,
                                const juce::AudioBuffer<float>& sidechain, int numSamples) noexcept
{
    const int numChannels =
        juce::jlimit (1, preparedChannels, std::min (mainIn.getNumChannels(), mainOut.getNumChannels()));

    const bool bypassOn = bypassParam->get();
    const float bypassTarget = bypassOn ? 1.0f : 0.0f;

    runDryDelay (mainIn, dryBuffer.getArrayOfWritePointers(), dryBuffer.getNumChannels(), numChannels,
                 numSamples);

    if (bypassOn && bypassMix >= 1.0f)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            mainOut.copyFrom (ch, 0, dryBuffer, ch, 0, numSamples);
        for (int ch = numChannels; ch < mainOut.getNumChannels(); ++ch)
            mainOut.clear (ch, 0, numSamples);
        decayMeter();
        return;
    }

    selectOversampling (juce::jlimit (0, 2, (int) std::round (oversamplingValue->load())), numChannels);
    if (oversamplingIndex < 0 || oversamplers[(size_t) oversamplingIndex] == nullptr)
        return;
    auto& oversampler = *oversamplers[(size_t) oversamplingIndex];

    const bool keyed = extSidechainValue->load() > 0.5f && sidechain.getNumChannels() > 0;
    sidechainActive.store (keyed);

    if (engine.numChannels != numChannels)
        engine.setRate (std::ldexp (preparedSampleRate, oversamplingIndex), numChannels);
    passEngineParameters();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        workBuffer.copyFrom (ch, 0, mainIn, ch, 0, numSamples);
        if (keyed)
            workBuffer.copyFrom (numChannels + ch, 0, sidechain,
                                 std::min (ch, sidechain.getNumChannels() - 1), 0, numSamples);
        else
            workBuffer.clear (numChannels + ch, 0, numSamples);
    }

    auto work = juce::dsp::AudioBlock<float> (workBuffer)
                    .getSubsetChannelBlock (0, (size_t) (2 * numChannels))
                    .getSubBlock (0, (size_t) numSamples);
    auto up = oversampler.processSamplesUp (work);

    float* io[2]{};
    const float* key[2]{};
    for (int ch = 0; ch < numChannels; ++ch)
    {
        io[ch] = up.getChannelPointer ((size_t) ch);
        key[ch] = up.getChannelPointer ((size_t) (numChannels + ch));
    }
    engine.process (io, keyed ? key : nullptr, (int) up.getNumSamples());

    // Only the main channels come back down: the key's copy at the host rate
    // would be thrown away, and its filter states feed nothing else.
    auto mainChannels = work.getSubsetChannelBlock (0, (size_t) numChannels);
    oversampler.processSamplesDown (mainChannels);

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

    for (int ch = numChannels; ch < mainOut.getNumChannels(); ++ch)
        mainOut.clear (ch, 0, numSamples);

    const float reductionDb =
        -ostrel::fastGainToDecibels (std::max (1.0f - engine.gainReductionPeak, 0.0001f));
    const float target = (1.0f - bypassMix) * reductionDb;
    grStage1 += meterCoeff * (target - grStage1);
    grStage2 += meterCoeff * (grStage1 - grStage2);
    gainReductionDb.store (std::max (grStage2, 0.0f));
}

void Q5VProcessor::runDryDelay (const juce::AudioBuffer<float>& mainIn, float* const* destination,
                                int numDestinations, int numChannels, int numSamples) noexcept
{
    const int ringLength = dryDelayBuffer.getNumSamples();
    if (ringLength == 0 || numDestinations == 0)
        return;
    const int delay = juce::jlimit (0, ringLength - 1, latencySamples);
    const int channels = std::min (numChannels, dryDelayBuffer.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* in = mainIn.getReadPointer (std::min (ch, mainIn.getNumChannels() - 1));
        float* ring = dryDelayBuffer.getWritePointer (ch);
        float* out = destination[std::min (ch, numDestinations - 1)];
        int write = dryDelayWritePos;
        for (int i = 0; i < numSamples; ++i)
        {
            // Write before read, so a zero delay is a plain copy.
            ring[write] = in[i];
            const int read = write - delay;
            out[i] = ring[read < 0 ? read + ringLength : read];
            if (++write == ringLength)
                write = 0;
        }
    }
    dryDelayWritePos = (dryDelayWritePos + numSamples) % ringLength;
}

void Q5VProcessor::decayMeter() noexcept
{
    grStage1 += meterCoeff * (0.0f - grStage1);
    grStage2 += meterCoeff * (grStage1 - grStage2);
    gainReductionDb.store (0.0f);
}

void Q5VProcessor::selectOversampling (int index, int numChannels) noexcept
{
    if (index == oversamplingIndex || oversamplers[(size_t) index] == nullptr)
        return;

    oversamplingIndex = index;
    oversamplers[(size_t) index]->reset();
    engine.setRate (std::ldexp (preparedSampleRate, index), numChannels);
    latencySamples = juce::roundToInt (oversamplers[(size_t) index]->getLatencyInSamples());
    dryDelayBuffer.clear();
    dryDelayWritePos = 0;
    pendingLatency.store (latencySamples);
    latencyChangePending.store (true);
}

void Q5VProcessor::passEngineParameters() noexcept
{
    const float p = juce::jlimit (0.0f, 1.0f, peakReductionValue->load() * 0.1f);
    const float thresholdOffsetDb = 54.0f * std::pow (p, 0.65f) - 26.0f;
    const float makeupGain = juce::Decibels::decibelsToGain (gainValue->load() * 40.0f / 10.0f - 20.0f);
    const float outputGain = juce::Decibels::decibelsToGain (outputValue->load());
    engine.setParameters (thresholdOffsetDb, makeupGain, outputGain, mixValue->load() * 0.01f,
                          emphasisValue->load() * 0.1f, modeValue->load() > 0.5f, linkValue->load() > 0.5f);
}

void Q5VProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    auto mainIn = busView (*this, buffer, true, 0);
    auto mainOut = busView (*this, buffer, false, 0);
    const int numChannels = std::min (preparedChannels, mainOut.getNumChannels());

    if (numSamples > 0 && mainIn.getNumChannels() > 0 && numChannels > 0)
        runDryDelay (mainIn, mainOut.getArrayOfWritePointers(), mainOut.getNumChannels(), numChannels,
                     numSamples);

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
    const auto& preset = ostrel::presets[index];
    const std::pair<const juce::String&, float> values[] = {
        { pid::peakReduction, preset.peakReduction },
        { pid::gain, preset.gain },
        { pid::emphasis, preset.emphasis },
        { pid::mix, preset.mix },
        { pid::output, preset.output },
        { pid::mode, (float) preset.mode },
        { pid::link, preset.link ? 1.0f : 0.0f },
    };
    for (const auto& [id, value] : values)
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

//==============================================================================
void Q5VProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("program", currentProgram.load(), nullptr);
    destData.reset();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void Q5VProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return;
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return;
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength <= 0)
        return;
    const auto textLength = (size_t) std::min (declaredLength, sizeInBytes - 8);
    if (!isSafeStateText (bytes + 8, textLength))
        return;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) textLength));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (!tree.isValid())
        return;

    // Every number the restore reads is parsed here, so the framework's own
    // text conversion (whose digit loops overflow on long runs) never sees
    // outside text. A value no parameter can hold falls back to the
    // parameter's default instead of poisoning the engine. The parameter
    // state binds any child whose "id" names a parameter, whatever its type.
    for (auto child : tree)
    {
        if (apvts.getParameter (child.getProperty ("id").toString()) == nullptr
            || !child.hasProperty ("value"))
            continue;
        if (const auto value = parseStoredNumber (child.getProperty ("value").toString()))
            child.setProperty ("value", *value, nullptr);
        else
            child.removeProperty ("value", nullptr);
    }

    const auto program = parseStoredNumber (tree.getProperty ("program", 0).toString()).value_or (0.0);
    currentProgram = (int) juce::jlimit (0.0, (double) (ostrel::numPresets - 1), program);
    apvts.replaceState (tree);
    engine.snapSmoothing();
}

std::optional<double> Q5VProcessor::parseStoredNumber (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const char* begin = utf8.data();
    const char* end = begin + utf8.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0.0;
    const auto [next, error] = std::from_chars (begin, end, value);
    if (error == std::errc::invalid_argument)
        return 0.0;
    if (error != std::errc() || !std::isfinite (value))
        return std::nullopt;
    return value;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new Q5VProcessor(); }
