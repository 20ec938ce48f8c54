#pragma once

#include "../processor/ParameterTable.h"
#include "Animation.h"
#include "ImageScaling.h"
#include "PixelCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Draws the knobs from the two embedded images; everything else stays V4.
class OstrelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Where the artwork puts things, in the knob body's own 300 x 300 pixels.
    static constexpr float kKnobImageSize = 300.0f;
    static constexpr float kKnobCentre = 150.0f;
    static constexpr float kSkirtRadius = 93.0f;
    static constexpr float kCapRadius = 57.0f;
    static constexpr float kPointerX = 117.0f;
    static constexpr float kPointerY = 57.0f;
    static constexpr int kPointerWidth = 68;
    static constexpr int kPointerHeight = 93;

    OstrelLookAndFeel();
    ~OstrelLookAndFeel() override;

    // The knob body and its pointer, both resampled from the artwork.
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // The two halves of drawRotarySlider: the body, into a layer, and the
    // pointer turned to a position 0..1, for a knob within `bounds`.
    void drawKnobBody (PixelCache::Layer& layer, juce::Rectangle<int> bounds) const;
    void drawKnobPointer (juce::Graphics& g, juce::Rectangle<int> bounds, float sliderPos) const;

    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    // The window's resize grip as three engraved grooves, lit while in use.
    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

private:
    // The knob image's square, as large as fits, centred in `bounds`.
    static juce::AffineTransform knobTransform (juce::Rectangle<int> bounds);

    juce::Image knobImage;
    juce::Image pointerImage;
    // What the artwork shows of each: the transparent margins around the
    // knob's shadow and the pointer are more than a third of their pixels,
    // and resampling them would cost as much as what they surround.
    ostrel::art::VisiblePart knobPart, pointerPart;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrelLookAndFeel)
};

// A rotary knob turned by vertical drags (finer with Shift held at the press).
// The drawn position glides toward values set from elsewhere and follows the
// value exactly while the user drags.
class OstrelSlider : public juce::Slider, public Animated
{
public:
    static constexpr int kDragPixels = 620;
    static constexpr int kFineDragPixels = 3200;
    static constexpr float kRotaryStart = 3.9215875f;
    static constexpr float kRotaryEnd = 8.6193047f;

    OstrelSlider();
    ~OstrelSlider() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // Whoever paints the panel behind the knob may paint its body there
    // (OstrelLookAndFeel::drawKnobBody); the knob then paints only its pointer.
    void setBodyPaintedBehind (bool behind);

    // One glide step; returns whether the knob is still gliding.
    bool tick() override;

    // The proportion 0..1 the knob is drawn at; -1 before the first step.
    float getDisplayedPosition() const noexcept { return displayedPos; }

private:
    void valueChanged() override;
    void startedDragging() override;
    void stoppedDragging() override;

    float displayedPos = -1.0f;
    bool dragInProgress = false;
    bool bodyPaintedBehind = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrelSlider)
};

// A titled knob with an optional 11-tick scale and a value readout below it.
class KnobCell : public juce::Component
{
public:
    KnobCell (const juce::String& name, bool showScale);
    ~KnobCell() override;

    void setValueFormatter (std::function<juce::String (double)> formatter);
    void setLabelSize (float size);

    // Reads the value out as the parameter's row says, and returns to the
    // row's default on a double-click or an Alt-click.
    void applyParameterInfo (const ostrel::ParameterInfo& row);

    // Binds the knob to the row's parameter: the range comes with the returned
    // attachment, the readout and the default from the row.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    attach (juce::AudioProcessorValueTreeState& state, const ostrel::ParameterInfo& row);

    // The readout text for the slider's current value.
    juce::String getReadout() const;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // What never changes once the cell is laid out: the title, the scale, the
    // readout's well and the knob's body, in the cell's coordinates. The cell
    // keeps them in a layer of its own unless its owner paints them into one
    // of its own and says so with setFixedPartsPaintedBehind(); the cell then
    // paints only the readout, and the knob only its pointer.
    void paintFixedParts (PixelCache::Layer& layer) const;
    void setFixedPartsPaintedBehind (bool behind);

    OstrelSlider slider;

private:
    // The strip at the bottom that holds the readout.
    juce::Rectangle<float> readoutArea() const;

    juce::String label;
    bool withScale;
    float labelSize = 15.0f;
    std::function<juce::String (double)> valueFormatter;
    bool fixedPartsPaintedBehind = false;
    PixelCache fixedLayer{ false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobCell)
};
