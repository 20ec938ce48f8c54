#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The gain-reduction needle meter: a dial face, a needle turned about a pivot
// below the window with its own ballistics, and a warm lamp glow that grows
// with the reduction. The owner writes targetDb and glowTarget; the meter
// follows them on its 16 ms timer and repaints only while something moves.
class VuMeter : public juce::Component, private juce::Timer
{
public:
    // Scale calibration: the dB of every labelled mark and the fraction of the
    // needle's travel (0 = left stop, 1 = right stop) at which it lies.
    static constexpr std::array<float, 11> kMarkDb{ -20.0f, -10.0f, -7.0f, -5.0f, -3.0f, -2.0f,
                                                    -1.0f,  0.0f,   1.0f,  2.0f,  3.0f };
    static constexpr std::array<float, 11> kMarkFrac{ 0.02809f,  0.11714f,  0.212062f, 0.311289f,
                                                      0.414039f, 0.518942f, 0.623454f, 0.726204f,
                                                      0.826019f, 0.921332f, 1.010578f };

    // Artwork geometry in the face image's 500 x 500 pixels. Angles are in
    // degrees, counter-clockwise from the positive x axis with y pointing up.
    static constexpr float kFaceSize = 500.0f;
    static constexpr float kPivotX = 250.12138f;
    static constexpr float kPivotY = 488.20602f;
    static constexpr float kNeedleRestAngle = 69.41137f;
    static constexpr float kNeedleImageX = 273.0f;
    static constexpr float kNeedleImageY = 159.0f;
    static constexpr int kNeedleImageWidth = 121;
    static constexpr int kNeedleImageHeight = 253;

    // The needle's angle for a travel fraction v.
    static constexpr float needleAngle (float fraction) { return 116.88524f - 51.09476f * fraction; }

    // The needle's travel fraction for a level in dB (piecewise linear through
    // the marks, continued below -20 dB down to the left stop, 1 above +3 dB).
    static float fractionForDb (float levelDb);

    VuMeter();
    ~VuMeter() override;

    void paint (juce::Graphics& g) override;

    // One ballistics step; the meter's own 16 ms timer calls it.
    void timerCallback() override;

    float getDisplayedDb() const noexcept { return displayedDb; }
    float getGlow() const noexcept { return glow; }

    // Written by the owner: the gain reduction in dB the needle heads for, and
    // the lamp-glow level 0..1 the glow heads for.
    float targetDb = 0.0f;
    float glowTarget = 0.0f;

private:
    juce::Image faceImage;
    juce::Image needleImage;
    float displayedDb = 0.0f;
    float glow = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuMeter)
};
