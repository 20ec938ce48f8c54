#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The processor posts async updates and the editor parts use timers and fonts,
// so every test runs with the framework initialised as a host would have it.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
