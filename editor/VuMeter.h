#pragma once

#include "Animation.h"
#include "PixelCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The gain-reduction needle meter: a dial face, a needle turned about a pivot
// below the window with its own ballistics, and a warm lamp glow that grows
// with the reduction. The owner writes targetDb and glowTarget; the meter
// follows them in 16 ms steps and repaints only the area the needle and the
// glow sweep, over a face kept at the window's pixels.
class VuMeter : public juce::Component, public Animated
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
    void resized() override;

    // One ballistics step; returns whether the needle or the glow still moves.
    bool tick() override;

    // Whether a step now would leave the picture as it is.
    bool isAtRest() const;

    // Paints what lies behind the meter, in the meter's coordinates. Given one,
    // the meter keeps that background in its face layer and is opaque, so a
    // moving needle repaints nothing beneath it.
    void setBackground (std::function<void (juce::Graphics&)> paintBehind);

    float getDisplayedDb() const noexcept { return displayedDb; }
    float getGlow() const noexcept { return glow; }

    // Written by the owner: the gain reduction in dB the needle heads for, and
    // the lamp-glow level 0..1 the glow heads for.
    float targetDb = 0.0f;
    float glowTarget = 0.0f;

private:
    struct Step
    {
        float displayedDb, glow;
        bool needleMoves, glowMoves;
    };
    Step nextStep() const;

    // The face square within the bounds and the transform from the face
    // image's pixels onto it.
    struct Face
    {
        float side;
        juce::Point<float> origin;
        juce::AffineTransform transform;
    };
    Face face() const;

    // The alpha byte the lamp glow is laid on with; 0 draws no glow.
    static juce::uint8 glowAlpha (float glowLevel);

    juce::AffineTransform needleTransform (float reductionDb) const;
    juce::Rectangle<float> needleArea (float reductionDb) const;
    // The lamp glow's disc.
    juce::Rectangle<float> glowDisc() const;

    juce::Image faceImage;
    juce::Image needleImage;
    float displayedDb = 0.0f;
    float glow = 0.0f;
    // The needle image's visible pixels lie in this strip along its axis.
    juce::Path needleOutline;
    // Where the needle stood and how strong the glow was drawn when the last
    // repaint was asked for.
    float requestedDb = 0.0f;
    juce::uint8 requestedGlowAlpha = 0;
    std::function<void (juce::Graphics&)> paintBackground;
    PixelCache faceLayer{ false };
    PixelCache glowLayer{ false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuMeter)
};
