#pragma once

#include "../processor/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// A choice's items as the panel engraves them: in capitals, in item order.
juce::StringArray panelLabels (const ostrel::ParameterInfo& choice);

// A self-drawn control bound to one parameter. The parameter's value reaches
// it on the message thread, whichever thread changed it; a press sets the
// parameter as one complete gesture, and only when the value changes.
class ParameterControl : public juce::Component
{
public:
    ~ParameterControl() override;

protected:
    explicit ParameterControl (juce::RangedAudioParameter& parameter);

    // Called by each control's constructor once its own state exists.
    void showParameter();

    // Takes the state a parameter value stands for; a repaint follows.
    virtual void showValue (float value) = 0;

    // Sends a value chosen by a press to the parameter and repaints.
    void pressed (float value);

private:
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterControl)
};

// A row of labelled segments, exactly one lit; selects a choice parameter.
class SegmentedSwitch final : public ParameterControl
{
public:
    SegmentedSwitch (juce::RangedAudioParameter& parameter, juce::StringArray segmentLabels);
    ~SegmentedSwitch() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    int getSelectedIndex() const noexcept { return selectedIndex; }
    const juce::StringArray& getLabels() const noexcept { return labels; }

private:
    void showValue (float value) override;

    juce::StringArray labels;
    int selectedIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedSwitch)
};

// A two-position paddle; up selects the top label, down the bottom one.
class RockerSwitch final : public ParameterControl
{
public:
    RockerSwitch (juce::RangedAudioParameter& parameter, const juce::String& upLabel,
                  const juce::String& downLabel);
    ~RockerSwitch() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    bool isPaddleDown() const noexcept { return isDown != 0; }
    juce::StringArray getLabels() const { return { topLabel, bottomLabel }; }

private:
    void showValue (float value) override;

    juce::String topLabel;
    juce::String bottomLabel;
    int isDown = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RockerSwitch)
};

// A push-button with a round lamp and a legend; each press toggles its parameter.
class LedButton final : public ParameterControl
{
public:
    LedButton (juce::RangedAudioParameter& parameter, const juce::String& legend, juce::Colour litColour);
    ~LedButton() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    bool isLit() const noexcept { return lit; }

    // The owner may change it at any time and then repaints the button.
    juce::Colour lampColour;

private:
    void showValue (float value) override;

    juce::String label;
    bool lit = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LedButton)
};
