#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <memory>

// Loads plug-ins the way a host does: through the framework's format manager
// with the VST3 and LV2 formats. Shared by the hosted validation and the peer
// benchmark.
namespace q6vhost
{
// Owns the message manager and the formats; create one per process, on the
// thread that will act as the message thread.
class HostSession
{
public:
    HostSession();

    // fileOrIdentifier: a .vst3 bundle, a .lv2 bundle or an LV2 plug-in URI.
    // Null with a message in error when nothing loads.
    std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& formatName,
                                                     const juce::String& fileOrIdentifier, double sampleRate,
                                                     int blockSize, juce::String& error);

    juce::AudioPluginFormat* format (const juce::String& formatName) const;

private:
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioPluginFormatManager formats;
};

// The built bundles, as CMake placed them; Q6V_VST3 and Q6V_LV2 in the
// environment point elsewhere.
juce::String builtVst3Bundle();
juce::String builtLv2Bundle();

// A parameter by the ID a host sees, or else by its name (case ignored).
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& idOrName);

// Sets a parameter from a plain value through its own text parsing, which is
// what a host's generic editor does; returns false if the text was refused.
bool setParameterText (juce::AudioProcessorParameter& parameter, const juce::String& text);

// CPU time of the calling thread, in seconds.
double threadCpuSeconds();
} // namespace q6vhost
