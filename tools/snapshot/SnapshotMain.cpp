#include "Interruption.h"
#include "Snapshot.h"

#include <iostream>

int main (int argc, char* argv[])
{
    // Fonts, images and the editor's timers need the framework's GUI side,
    // though nothing is ever put on a screen.
    juce::ScopedJuceInitialiser_GUI framework;
    q6vtools::installSignalHandling();
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    return q6vsnapshot::runCommandLine (arguments, std::cout, std::cerr);
}
