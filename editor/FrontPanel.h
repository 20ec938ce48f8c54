#pragma once

#include "../processor/PluginProcessor.h"
#include "Animation.h"
#include "Knobs.h"
#include "PixelCache.h"
#include "Switches.h"
#include "VuMeter.h"

#include <array>
#include <memory>

// The front panel, always laid out in its 880 x 526 design space; the editor
// scales it to the window. It owns every control, binds them to the
// parameters, and polls the processor for the meter and the sidechain lamp.
// One clock on the display's vertical blank moves the needle and the knobs
// while they have somewhere to go; the panel's own face is kept at the
// window's pixels.
class Q5VPanel : public juce::Component, private juce::Timer
{
public:
    static constexpr int kWidth = 880;
    static constexpr int kHeight = 526;
    static constexpr int kPlateHeight = 470;
    static constexpr int kPollIntervalMs = 33;

    // One engraved hairline of the brushed plate.
    struct Hairline
    {
        int row;
        int x1, x2;
        juce::Colour colour;
    };

    // The plate's hairlines in drawing order: a fixed seed, so every render
    // brushes the same texture.
    static std::array<Hairline, kPlateHeight> plateHairlines();

    // The plate without legends: gradient, hairlines and vignette.
    static juce::Image renderPlate();

    // The rendered plate, shared by every panel while one holds it.
    static juce::Image sharedPlate();

    explicit Q5VPanel (Q5VProcessor& p);
    ~Q5VPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // One poll of the processor; the panel's own timer calls it.
    void timerCallback() override;

    // Whether a cached plate is waiting for the next paint.
    bool hasCachedPlate() const noexcept { return backgroundCache.isValid(); }

    AnimationClock& getAnimationClock() noexcept { return animation; }

private:
    // Everything the panel draws itself, with what never changes in its knob
    // cells, into the layer kept at the window's pixels.
    void paintFace (PixelCache::Layer& layer);

    std::array<KnobCell*, 5> knobCells() noexcept
    {
        return { &peakCell, &gainCell, &emphasisCell, &mixCell, &outputCell };
    }

    Q5VProcessor& processorRef;
    OstrelLookAndFeel panelLookAndFeel;
    juce::Image backgroundCache;
    PixelCache faceLayer{ true };
    AnimationClock animation{ *this };

public:
    VuMeter meter;
    KnobCell peakCell{ ostrel::parameterInfo (pid::peakReduction).name, true };
    KnobCell gainCell{ ostrel::parameterInfo (pid::gain).name, true };
    KnobCell emphasisCell{ ostrel::parameterInfo (pid::emphasis).name, false };
    KnobCell mixCell{ ostrel::parameterInfo (pid::mix).name, false };
    KnobCell outputCell{ ostrel::parameterInfo (pid::output).name, false };
    std::unique_ptr<RockerSwitch> modeSwitch;
    std::unique_ptr<LedButton> linkButton;
    std::unique_ptr<LedButton> sidechainButton;
    std::unique_ptr<SegmentedSwitch> oversamplingSwitch;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<SliderAttachment> peakAttachment;
    std::unique_ptr<SliderAttachment> gainAttachment;
    std::unique_ptr<SliderAttachment> emphasisAttachment;
    std::unique_ptr<SliderAttachment> mixAttachment;
    std::unique_ptr<SliderAttachment> outputAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Q5VPanel)
};
