/*
 * Hosts VST3 and LV2 plug-ins through the framework's format manager for the test and benchmark
 * tools. HostSession registers both formats once; load picks a format by name, scans a bundle path
 * or URI for plug-in types and instantiates the first found. Free helpers locate the built
 * bundles, look parameters up by ID or name, set a parameter from text, and read the calling
 * thread's CPU time.
 */
#include "PluginHosting.h"

#include <ctime>

namespace q6vhost
{
HostSession::HostSession()
{
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());
}

juce::AudioPluginFormat* HostSession::format (const juce::String& formatName) const
{
    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == formatName)
            return candidate;
    return nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> HostSession::load (const juce::String& formatName,
                                                              const juce::String& fileOrIdentifier,
                                                              double sampleRate, int blockSize,
                                                              juce::String& error)
{
    auto* pluginFormat = format (formatName);
    if (pluginFormat == nullptr)
    {
        error = "no " + formatName + " hosting in this build";
        return nullptr;
    }
    // Only absolute paths are checked on disk; an LV2 URI is not a path and goes straight to the
    // scan.
    if (juce::File::isAbsolutePath (fileOrIdentifier) && !juce::File (fileOrIdentifier).exists())
    {
        error = fileOrIdentifier + " does not exist";
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    pluginFormat->findAllTypesForFile (found, fileOrIdentifier);
    if (found.isEmpty())
    {
        error = "no " + formatName + " plug-in found in " + fileOrIdentifier;
        return nullptr;
    }
    // Only the first type found is instantiated, even if the bundle holds several.
    auto instance = formats.createPluginInstance (*found.getFirst(), sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "could not create " + found.getFirst()->name;
    return instance;
}

namespace
{
juce::String fromEnvironment (const char* name, const char* fallback)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {});
    // An empty variable counts as unset, so the built-in path applies.
    return value.isNotEmpty() ? value : juce::String (fallback);
}
} // namespace

juce::String builtVst3Bundle() { return fromEnvironment ("Q6V_VST3", Q6V_BUILT_VST3); }
juce::String builtLv2Bundle() { return fromEnvironment ("Q6V_LV2", Q6V_BUILT_LV2); }

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& idOrName)
{
    // Every parameter is tried by ID before any by name, so an ID match wins over another
    // parameter whose name matches; names compare ignoring case.
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID() == idOrName)
                return parameter;
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (1024).equalsIgnoreCase (idOrName))
            return parameter;
    return nullptr;
}

bool setParameterText (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto normalised = parameter.getValueForText (text);
    // Text the parameter cannot read shows up as a non-finite value and leaves the parameter
    // untouched.
    if (!std::isfinite (normalised))
        return false;
    parameter.setValueNotifyingHost (normalised);
    return true;
}

double threadCpuSeconds()
{
    timespec now{};
    // Counts only the calling thread's CPU time, so other threads and time spent waiting are
    // excluded.
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}
} // namespace q6vhost
