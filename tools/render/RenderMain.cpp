#include "Interruption.h"
#include "RenderRun.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
int terminalColumns (int descriptor)
{
    if (isatty (descriptor) == 0)
        return 0;
    winsize size{};
    if (ioctl (descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
} // namespace

int main (int argc, char* argv[])
{
    // The processor polls for latency changes on a timer, which needs the
    // framework's message machinery even without a window.
    juce::ScopedJuceInitialiser_GUI framework;
    q6vtools::installSignalHandling();
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    return q6vrender::runCommandLine (arguments, std::cout, std::cerr, terminalColumns (STDERR_FILENO));
}
