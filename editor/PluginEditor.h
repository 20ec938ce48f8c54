#pragma once

#include "FrontPanel.h"

// The plug-in window: the panel under a uniform scale, a fixed aspect ratio,
// and a width the host project remembers through the state's "uiWidth".
class Q5VEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kMinWidth = 660;
    static constexpr int kMinHeight = 394;
    static constexpr int kMaxWidth = 1760;
    static constexpr int kMaxHeight = 1052;
    static constexpr int kDefaultWidth = 660;

    // The window width for a stored "uiWidth" of any type; leading digits of a
    // string count, anything unusable gives the default.
    static int widthForStored (const juce::var& stored);

    // The height that keeps the design's aspect ratio at width w (halves round to even).
    static int heightForWidth (int width);

    explicit Q5VEditor (Q5VProcessor& p);
    ~Q5VEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    Q5VPanel& getPanel() noexcept { return panel; }

private:
    Q5VProcessor& processorRef;
    Q5VPanel panel;
    juce::ComponentBoundsConstrainer constrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Q5VEditor)
};
