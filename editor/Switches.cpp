/*
 * Implements the panel's parameter-bound switches: a segmented selector, a two-position rocker and
 * a lamp button. Each one derives from ParameterControl. The base class owns the attachment,
 * passes every parameter value through the subclass's showValue and then repaints, and sends a
 * press through pressed. A mouse press first sets the control's own state and then sends the
 * matching value, so the new picture does not depend on a reply from the parameter. Each
 * constructor calls showParameter last, after its labels and state are set.
 */
#include "Switches.h"

#include "PanelArt.h"

#include <cmath>

namespace
{
namespace col = ostrel::art::col;

using ostrel::art::drawEngraved;

// The parameter's value rounded to the nearest whole number, halves away from zero.
float nearestWhole (float value) { return std::round (value); }
} // namespace

// Walks choice.items in order. An empty item list gives an empty array, which SegmentedSwitch
// treats as having no segments.
juce::StringArray panelLabels (const ostrel::ParameterInfo& choice)
{
    juce::StringArray labels;
    for (const auto* item : choice.items)
        labels.add (juce::String (item).toUpperCase());
    return labels;
}

// Every value the attachment reports, including the initial one, goes through the subclass's
// showValue and then a repaint. This means showValue only has to record state.
ParameterControl::ParameterControl (juce::RangedAudioParameter& parameter)
    : attachment (parameter,
                  [this] (float value)
                  {
                      showValue (value);
                      repaint();
                  })
{
}

ParameterControl::~ParameterControl() = default;

// Pushes the parameter's current value through the callback above. From the base constructor, this
// virtual call could not reach the subclass's showValue, because the subclass is not yet
// constructed.
void ParameterControl::showParameter() { attachment.sendInitialUpdate(); }

void ParameterControl::pressed (float value)
{
    // The caller has already set its own state, and the repaint after the send shows that state
    // whether or not the parameter then reports a change.
    attachment.setValueAsCompleteGesture (value);
    repaint();
}

SegmentedSwitch::SegmentedSwitch (juce::RangedAudioParameter& parameter, juce::StringArray segmentLabels)
    : ParameterControl (parameter), labels (std::move (segmentLabels))
{
    showParameter();
}

SegmentedSwitch::~SegmentedSwitch() = default;

void SegmentedSwitch::showValue (float value)
{
    // lastIndex is floored at 0, so an empty label list still gives a valid 0..0 range instead of
    // 0..-1.
    const int lastIndex = juce::jmax (0, labels.size() - 1);
    // With three labels, a value of 1.6 rounds to 2 and stays 2, 7 clamps to 2, and -0.4 rounds to
    // 0.
    selectedIndex = (int) juce::jlimit (0.0f, (float) lastIndex, nearestWhole (value));
}

void SegmentedSwitch::mouseDown (const juce::MouseEvent& e)
{
    const int count = labels.size();
    // With no labels there is no segment to hit, and the division below would be by zero.
    if (count == 0)
        return;

    // Segments have equal widths. At 300 px with three labels each segment is 100 px, so a press
    // at x = 250 truncates 2.5 to index 2. jlimit keeps a press at the edge inside 0..count-1.
    const float segmentWidth = (float) getWidth() / (float) count;
    selectedIndex = juce::jlimit (0, count - 1, (int) ((float) e.x / segmentWidth));
    pressed ((float) selectedIndex);
}

void SegmentedSwitch::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The well is drawn before the empty check, so a switch with no labels still shows its recess.
    ostrel::art::drawWell (g, { 0.0f, 0.0f, w, h }, 4.0f);

    const int count = labels.size();
    if (count <= 0)
        return;

    const float segmentWidth = w / (float) count;

    for (int i = 0; i < count; ++i)
    {
        // Each cell is inset 2 px inside its segment on every side. Widths and heights are floored
        // at 0, so a very small control gives empty cells rather than negative ones.
        const juce::Rectangle<float> cell ((float) i * segmentWidth + 2.0f, 2.0f,
                                           juce::jmax (juce::jmax (segmentWidth, 0.0f) - 4.0f, 0.0f),
                                           juce::jmax (h - 4.0f, 0.0f));
        const bool selected = i == selectedIndex;

        if (selected)
        {
            // The selected cell shades from a lighter top to a darker bottom. Its accent outline
            // is pulled in half a pixel so the 1 px stroke stays inside the cell.
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3A4046), cell.getX(), cell.getY(),
                                                     juce::Colour (0xFF23272B), cell.getX(), cell.getBottom(),
                                                     false));
            g.fillRoundedRectangle (cell, 3.0f);
            g.setColour (col::accent.withAlpha (0.55f));
            g.drawRoundedRectangle (cell.reduced (0.5f), 3.0f, 1.0f);
        }

        ostrel::art::drawTracked (g, labels[i], cell, ostrel::art::legendFont (10.0f, selected), 1.4f,
                                  juce::Justification::centred, selected ? col::accent : col::legendDim);

        // Dividers sit on the inner segment boundaries, so n labels give n - 1 lines. They are
        // drawn after each cell so they lie on top of it.
        if (i >= 1)
        {
            g.setColour (juce::Colours::black.withAlpha (0.5f));
            g.drawLine ((float) i * segmentWidth, 3.0f, (float) i * segmentWidth, h - 3.0f, 1.0f);
        }
    }
}

//==============================================================================
RockerSwitch::RockerSwitch (juce::RangedAudioParameter& parameter, const juce::String& upLabel,
                            const juce::String& downLabel)
    : ParameterControl (parameter), topLabel (upLabel), bottomLabel (downLabel)
{
    showParameter();
}

RockerSwitch::~RockerSwitch() = default;

// Any value that rounds above 0 counts as down: 0.4 reads as up, while 0.5 and 1 read as down.
void RockerSwitch::showValue (float value) { isDown = nearestWhole (value) > 0.0f ? 1 : 0; }

void RockerSwitch::mouseDown (const juce::MouseEvent&)
{
    // isDown only ever holds 0 or 1, so 1 - isDown toggles it, and the new position is sent as 0
    // or 1.
    isDown = 1 - isDown;
    pressed (isDown == 1 ? 1.0f : 0.0f);
}

void RockerSwitch::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const bool down = isDown == 1;

    // The top band takes up to 14 px. The bottom band gets at most what the top band left, so the
    // two never overlap in short controls.
    const float topBand = juce::jmin (h, 14.0f);
    drawEngraved (g, topLabel, { 0.0f, 0.0f, w, topBand }, ostrel::art::legendFont (10.0f, !down), 1.6f,
                  juce::Justification::centred, down ? col::legendDim : col::legend);

    const float bottomBand = juce::jmin (h - topBand, 14.0f);
    drawEngraved (g, bottomLabel, { 0.0f, h - bottomBand, w, bottomBand },
                  ostrel::art::legendFont (10.0f, down), 1.6f, juce::Justification::centred,
                  down ? col::legend : col::legendDim);

    // The well is inset 18% of the width on each side and fills the space between the bands, with
    // 2 px gaps. Its size is floored at zero.
    const juce::Rectangle<float> well (0.18f * w, topBand + 2.0f, juce::jmax (w - 2.0f * (0.18f * w), 0.0f),
                                       juce::jmax (h - topBand - bottomBand - 4.0f, 0.0f));
    ostrel::art::drawWell (g, well, 0.3f * well.getWidth());

    const float paddleWidth = 0.72f * well.getWidth();
    const float corner = 0.3f * paddleWidth;
    // The paddle is 40% of the well's height and sits 24% of that height below centre when down,
    // above it otherwise. In a 50 px well it is 20 px tall and offset by 12 px.
    const float travel = 0.24f * well.getHeight() * (down ? 1.0f : -1.0f);
    const auto paddle = juce::Rectangle<float> (paddleWidth, 0.4f * well.getHeight())
                            .withCentre (well.getCentre().translated (0.0f, travel));

    // A dark copy of the paddle, 2 px lower, is drawn first as its shadow.
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRoundedRectangle (paddle.translated (0.0f, 2.0f), corner);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFB9BEC4), paddle.getX(), paddle.getY(),
                                             juce::Colour (0xFF4C5157), paddle.getX(), paddle.getBottom(),
                                             false));
    g.fillRoundedRectangle (paddle, corner);

    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.drawRoundedRectangle (paddle.reduced (0.6f), corner, 1.0f);

    if (down)
    {
        // When down, a ruby dot is drawn near the top of the well, in the part that the lowered
        // paddle leaves uncovered.
        g.setColour (col::ruby.withAlpha (0.85f));
        g.fillEllipse (paddle.getCentreX() - 2.5f, well.getY() + 3.0f, 5.0f, 5.0f);
    }
}

//==============================================================================
LedButton::LedButton (juce::RangedAudioParameter& parameter, const juce::String& legend,
                      juce::Colour litColour)
    : ParameterControl (parameter), lampColour (litColour), label (legend)
{
    showParameter();
}

LedButton::~LedButton() = default;

// Any value above 0.5 lights the lamp.
void LedButton::showValue (float value) { lit = value > 0.5f; }

void LedButton::mouseDown (const juce::MouseEvent&)
{
    // Toggles the lamp and sends 1 or 0.
    lit = !lit;
    pressed (lit ? 1.0f : 0.0f);
}

void LedButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The lamp is at most 12 px across and leaves 2 px above and below. At a height of 10 it is 6
    // px, and at a height of 4 or less it vanishes.
    const float diameter = juce::jmax (0.0f, juce::jmin (12.0f, h - 4.0f));
    // The lamp column is the lamp plus 10 px, capped at the width, and the legend takes the rest
    // of the width.
    const float lampColumn = juce::jmin (w, diameter + 10.0f);
    const auto lampBox =
        juce::Rectangle<float> (diameter, diameter).withCentre ({ lampColumn * 0.5f, h * 0.5f });

    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.fillEllipse (lampBox.expanded (1.5f));

    auto lampFill = lampColour;
    if (lit)
    {
        const auto centre = lampBox.getCentre();
        // The glow fades radially from 45% alpha at the centre to transparent at 1.6 diameters.
        // Expanding the box by 1.1 diameters on each side gives a disc of exactly that radius: 0.5
        // + 1.1.
        g.setGradientFill (juce::ColourGradient (lampColour.withAlpha (0.45f), centre,
                                                 juce::Colours::transparentBlack,
                                                 centre.translated (1.6f * diameter, 0.0f), true));
        g.fillEllipse (lampBox.expanded (1.1f * diameter));
    }
    else
    {
        // When unlit, the lamp shows a dark, desaturated version of its colour.
        lampFill = lampColour.withMultipliedBrightness (0.22f).withMultipliedSaturation (0.6f);
    }

    g.setColour (lampFill);
    g.fillEllipse (lampBox);

    // A small highlight near the upper left reads brighter while the lamp is lit.
    g.setColour (juce::Colours::white.withAlpha (lit ? 0.55f : 0.18f));
    g.fillEllipse (lampBox.getX() + 0.22f * diameter, lampBox.getY() + 0.16f * diameter, 0.3f * diameter,
                   0.24f * diameter);

    drawEngraved (g, label, { lampColumn, 0.0f, w - lampColumn, h }, ostrel::art::legendFont (10.0f, true),
                  1.5f, juce::Justification::centredLeft, lit ? col::legend : col::legendDim);
}
