/*
 * Draws the panel's knobs and also defines the three parameter-bound switches, each owning its
 * ParameterAttachment directly. OstrelLookAndFeel paints a rotary slider as a knob image scaled
 * into a square, with a pointer image turned about the knob's centre, and it sets the colours for
 * labels, text editors and tooltips. OstrelSlider is a vertical-drag rotary control whose drawn
 * position eases toward its value on a 16 ms timer, unless the user is holding it. KnobCell stacks
 * an engraved title, an optional tick scale, the slider and a readout well. Its resized and paint
 * use the same band heights, so the slider never overlaps the title or the readout.
 */
#include "Widgets.h"

#include "BinaryData.h"
#include "PanelArt.h"

#include <cmath>

namespace
{
namespace col = ostrel::art::col;

constexpr float degreesToRadians = 0.017453292f;
// The easing timer's period, about sixty ticks per second.
constexpr int animationIntervalMs = 16;

using ostrel::art::drawEngraved;
using ostrel::art::engravedShadow;

// The pointer's clockwise turn from straight up, in degrees; the knob image's
// pointer leans 0.928 degrees clockwise, which the offset takes back.
float pointerTurnDegrees (float proportion)
{
    const float p = juce::jlimit (0.0f, 1.0f, proportion);
    // At p = 0 the turn is -135.6394 degrees and at p = 1 it is 133.52008. Taking away the
    // pointer's 0.928 degree lean, the pointer then points along -135.2886 - 269.15948 p degrees,
    // which is the direction of KnobCell's scale tick at the same proportion.
    return -270.928f - (p * -269.15948f + -135.2886f);
}

// The parameter's value rounded to the nearest whole number, halves away from zero.
float nearestWhole (float value) { return std::round (value); }
} // namespace

OstrelLookAndFeel::OstrelLookAndFeel()
    : knobImage (juce::ImageCache::getFromMemory (BinaryData::knob_body_png, BinaryData::knob_body_pngSize)),
      pointerImage (
          juce::ImageCache::getFromMemory (BinaryData::knob_pointer_png, BinaryData::knob_pointer_pngSize))
{
    // Slider text boxes and their editors draw only text over the panel, because their backgrounds
    // and outlines are transparent.
    setColour (juce::Label::textColourId, col::readout);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::highlightColourId, col::accent.withAlpha ((juce::uint8) 0x59));
    setColour (juce::TextEditor::textColourId, col::readout);
    setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TooltipWindow::backgroundColourId, col::wellDark);
    setColour (juce::TooltipWindow::textColourId, col::legend);
}

OstrelLookAndFeel::~OstrelLookAndFeel() = default;

void OstrelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float, float, juce::Slider&)
{
    // Nothing is drawn without the knob image, and an empty clip skips the costly high-quality
    // resampling.
    if (!knobImage.isValid() || g.isClipEmpty())
        return;

    // The knob is scaled to the largest square that fits and centred along the longer side. A 60 x
    // 80 area gets a 60 px knob placed 10 px down.
    const auto side = (float) juce::jmin (width, height);
    const auto knobTransform = juce::AffineTransform::scale (side / kKnobImageSize)
                                   .translated (((float) width - side) * 0.5f + (float) x,
                                                ((float) height - side) * 0.5f + (float) y);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (knobImage, knobTransform);

    if (!pointerImage.isValid())
        return;

    // The pointer is placed at its offset in the knob image's pixels, turned about the knob centre
    // in those same pixels, and then carried by the knob's transform, so it scales and moves with
    // the knob.
    const auto pointerTransform =
        juce::AffineTransform::translation (kPointerX, kPointerY)
            .rotated (pointerTurnDegrees (sliderPos) * degreesToRadians, kKnobCentre, kKnobCentre)
            .followedBy (knobTransform);
    g.drawImageTransformed (pointerImage, pointerTransform);
}

void OstrelLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver,
                                           bool isMouseDragging)
{
    const auto width = (float) w;
    const auto height = (float) h;
    // The grip lines brighten while the mouse is over the resizer or dragging it.
    const auto lit =
        (isMouseOver || isMouseDragging) ? col::legend : col::legendDim.withAlpha ((juce::uint8) 0x99);

    // Draws three diagonal grip lines from the bottom edge to the right edge. Each is a black line
    // with a lit line drawn one pixel off it.
    for (const float inset : { 0.15f, 0.45f, 0.75f })
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x99));
        g.drawLine (width * inset, height, width, height * inset, 1.0f);
        g.setColour (lit);
        g.drawLine (width * inset + 1.0f, height, width, height * inset + 1.0f, 1.0f);
    }
}

juce::Label* OstrelLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class builds the label, and only its text justification changes here.
    auto* box = LookAndFeel_V4::createSliderTextBox (slider);
    box->setJustificationType (juce::Justification::centred);
    return box;
}

//==============================================================================
OstrelSlider::OstrelSlider()
{
    setSliderStyle (RotaryVerticalDrag);
    // The final true means the knob stops at its ends on a drag instead of wrapping around.
    setRotaryParameters (kRotaryStart, kRotaryEnd, true);
    setTextBoxStyle (NoTextBox, false, 0, 0);
    // With velocity mode off, a drag moves the value in proportion to the distance, and
    // kDragPixels of travel covers the whole range.
    setVelocityBasedMode (false);
    setMouseDragSensitivity (kDragPixels);
    setScrollWheelEnabled (true);
    // The timer starts at once and keeps running for the slider's whole life.
    startTimer (animationIntervalMs);
}

OstrelSlider::~OstrelSlider() = default;

void OstrelSlider::mouseDown (const juce::MouseEvent& e)
{
    // The drag distance is chosen at each press. If shift is held when the press starts, the fine
    // distance applies for that whole drag.
    setMouseDragSensitivity (e.mods.isShiftDown() ? kFineDragPixels : kDragPixels);
    Slider::mouseDown (e);
}

void OstrelSlider::paint (juce::Graphics& g)
{
    // A negative displayedPos is treated as unset, and the value's own proportion is painted
    // instead.
    const float position =
        displayedPos >= 0.0f ? displayedPos : (float) valueToProportionOfLength (getValue());
    getLookAndFeel().drawRotarySlider (g, 0, 0, getWidth(), getHeight(), position, kRotaryStart, kRotaryEnd,
                                       *this);
}

void OstrelSlider::timerCallback()
{
    const auto target = (float) valueToProportionOfLength (getValue());
    // A drag counts as held whether the slider's drag notifications report it or the mouse button
    // is down.
    const bool userHolds = dragInProgress || isMouseButtonDown();

    // When not held and at least 0.0002 away, the drawn position closes 35% of the gap on each
    // tick. Easing from 0.2 toward 0.8, it goes to 0.41, then 0.5465, and so on.
    if (displayedPos >= 0.0f && !userHolds && std::abs (target - displayedPos) >= 0.0002f)
    {
        displayedPos += (target - displayedPos) * 0.35f;
        repaint();
        return;
    }

    // Otherwise the drawn position snaps to the value: while held, when the gap is tiny, or when
    // it was unset. It repaints only when the position actually changes.
    if (!juce::approximatelyEqual (displayedPos, target))
    {
        displayedPos = target;
        repaint();
    }
}

// The slider's own drag notifications mark a drag as well as the mouse source
// does, so events forwarded to the slider by its owner count too.
void OstrelSlider::startedDragging() { dragInProgress = true; }
void OstrelSlider::stoppedDragging() { dragInProgress = false; }

//==============================================================================
KnobCell::KnobCell (const juce::String& name, bool showScale)
    : label (name.toUpperCase()), withScale (showScale)
{
    // A double-click sets the slider's value to 0.0 in its own range.
    slider.setDoubleClickReturnValue (true, 0.0);
    addAndMakeVisible (slider);
    // The cell draws the readout itself, so every value change repaints the whole cell.
    slider.onValueChange = [this] { repaint(); };
}

KnobCell::~KnobCell() = default;

void KnobCell::setValueFormatter (std::function<juce::String (double)> formatter)
{
    // Repaints so the readout shows at once in the new format.
    valueFormatter = std::move (formatter);
    repaint();
}

void KnobCell::setLabelSize (float size)
{
    labelSize = size;
    // The title's height depends on labelSize, so the slider is laid out again.
    resized();
}

juce::String KnobCell::getReadout() const
{
    const double value = slider.getValue();
    // Without a formatter, the value is shown with one decimal place.
    return valueFormatter ? valueFormatter (value) : juce::String (value, 1);
}

void KnobCell::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The title band is labelSize + 3 tall, capped at the height, with letter tracking of 30% of
    // the size.
    drawEngraved (g, label, { 0.0f, 0.0f, w, juce::jmin (h, labelSize + 3.0f) },
                  ostrel::art::legendFont (labelSize, true), labelSize * 0.3f, juce::Justification::centred,
                  col::legend);

    if (withScale)
    {
        const auto knob = slider.getBounds().toFloat();
        // The ticks lie on a ring starting 4 px outside the slider's radius and are 4.5 px long.
        const float innerRadius = knob.getWidth() * 0.5f + 4.0f;
        const float outerRadius = innerRadius + 4.5f;

        for (int i = 0; i <= 10; ++i)
        {
            // Eleven ticks run from -135.2886 to -404.44808 degrees, counter-clockwise from +x
            // with y up, which is clockwise on screen. Ticks 0, 5 and 10 are major.
            const float angle = ((float) i / 10.0f * -269.15948f + -135.2886f) * degreesToRadians;
            const auto pointAt = [&] (float radius)
            {
                // The sine is subtracted because screen y points down.
                return juce::Point<float> (knob.getCentreX() + radius * std::cos (angle),
                                           knob.getCentreY() - radius * std::sin (angle));
            };
            const juce::Line<float> tick (pointAt (innerRadius), pointAt (outerRadius));
            const bool major = i % 5 == 0;

            // Each tick first gets a shadow one pixel lower.
            g.setColour (engravedShadow);
            g.drawLine ({ tick.getStart().translated (0.0f, 1.0f), tick.getEnd().translated (0.0f, 1.0f) },
                        major ? 1.8f : 1.0f);
            g.setColour (major ? col::legend.withAlpha ((juce::uint8) 0xF2)
                               : col::legendDim.withAlpha ((juce::uint8) 0xA6));
            g.drawLine (tick, major ? 1.6f : 0.9f);
        }
    }

    // The readout takes the bottom 17 px, which is the same band that resized reserves below the
    // slider.
    const float readoutHeight = juce::jmin (h, 17.0f);
    const float readoutTop = h - readoutHeight;
    // The readout well is inset 22% of the width on each side.
    const float inset = 0.22f * w;
    ostrel::art::drawWell (g,
                           { inset, readoutTop + 1.0f, juce::jmax (w - 2.0f * inset, 0.0f),
                             juce::jmax (readoutHeight - 2.0f, 0.0f) },
                           3.0f);

    ostrel::art::drawTracked (g, getReadout(), { 0.0f, readoutTop, w, readoutHeight },
                              ostrel::art::legendFont (11.0f, true), 0.9f, juce::Justification::centred,
                              col::readout);
}

void KnobCell::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // For a 100 x 120 cell with labelSize 10 and a scale: the title is 13, the gap 13, top 26 and
    // rest 94. After the 17 px readout, 77 remain, so the slider gets a 77 px square at (11, 26).
    const int titleHeight = juce::jmin (h, (int) labelSize + 3);
    int top = titleHeight;
    int rest = h - titleHeight;

    if (withScale)
    {
        const int gap = juce::jmin (rest, 13);
        top += gap;
        rest -= gap;
    }

    // jmin keeps rest from going negative in a very short cell.
    rest -= juce::jmin (rest, 17);

    const int side = juce::jmin (rest, w);
    slider.setBounds ((w - side) / 2, top + (rest - side) / 2, side, side);
}

//==============================================================================
SegmentedSwitch::SegmentedSwitch (juce::RangedAudioParameter& parameter, juce::StringArray segmentLabels)
    : labels (std::move (segmentLabels)), attachment (parameter, [this] (float value) { showValue (value); })
{
    // Sends the parameter's current value through showValue, so the switch starts by showing it.
    attachment.sendInitialUpdate();
}

SegmentedSwitch::~SegmentedSwitch() = default;

void SegmentedSwitch::showValue (float value)
{
    // The floor at 0 keeps the clamp range valid when there are no labels.
    const int lastIndex = juce::jmax (0, labels.size() - 1);
    selectedIndex = (int) juce::jlimit (0.0f, (float) lastIndex, nearestWhole (value));
    repaint();
}

void SegmentedSwitch::mouseDown (const juce::MouseEvent& e)
{
    const int count = labels.size();
    // With no labels there is no segment to hit and no width to divide.
    if (count == 0)
        return;

    const float segmentWidth = (float) getWidth() / (float) count;
    // The press's segment is x divided by the equal segment width, truncated and clamped to a
    // valid index.
    selectedIndex = juce::jlimit (0, count - 1, (int) ((float) e.x / segmentWidth));
    attachment.setValueAsCompleteGesture ((float) selectedIndex);
    repaint();
}

void SegmentedSwitch::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The well is drawn even when there are no labels.
    ostrel::art::drawWell (g, { 0.0f, 0.0f, w, h }, 4.0f);

    const int count = labels.size();
    if (count <= 0)
        return;

    const float segmentWidth = w / (float) count;

    for (int i = 0; i < count; ++i)
    {
        // Cells are inset 2 px inside their segments, and their sizes are floored at zero.
        const juce::Rectangle<float> cell ((float) i * segmentWidth + 2.0f, 2.0f,
                                           juce::jmax (juce::jmax (segmentWidth, 0.0f) - 4.0f, 0.0f),
                                           juce::jmax (h - 4.0f, 0.0f));
        const bool selected = i == selectedIndex;

        if (selected)
        {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3A4046), cell.getX(), cell.getY(),
                                                     juce::Colour (0xFF23272B), cell.getX(), cell.getBottom(),
                                                     false));
            g.fillRoundedRectangle (cell, 3.0f);
            g.setColour (col::accent.withAlpha (0.55f));
            g.drawRoundedRectangle (cell.reduced (0.5f), 3.0f, 1.0f);
        }

        ostrel::art::drawTracked (g, labels[i], cell, ostrel::art::legendFont (10.0f, selected), 1.4f,
                                  juce::Justification::centred, selected ? col::accent : col::legendDim);

        // Dividers go between segments and are drawn over the cells.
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
    : topLabel (upLabel), bottomLabel (downLabel),
      attachment (parameter, [this] (float value) { showValue (value); })
{
    attachment.sendInitialUpdate();
}

RockerSwitch::~RockerSwitch() = default;

void RockerSwitch::showValue (float value)
{
    // Any value that rounds above 0 puts the paddle down.
    isDown = nearestWhole (value) > 0.0f ? 1 : 0;
    repaint();
}

void RockerSwitch::mouseDown (const juce::MouseEvent&)
{
    // isDown only ever holds 0 or 1, so this toggles it.
    isDown = 1 - isDown;
    attachment.setValueAsCompleteGesture (isDown == 1 ? 1.0f : 0.0f);
    repaint();
}

void RockerSwitch::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const bool down = isDown == 1;

    const float topBand = juce::jmin (h, 14.0f);
    drawEngraved (g, topLabel, { 0.0f, 0.0f, w, topBand }, ostrel::art::legendFont (10.0f, !down), 1.6f,
                  juce::Justification::centred, down ? col::legendDim : col::legend);

    // The bottom band takes only what the top band left, so the two never overlap.
    const float bottomBand = juce::jmin (h - topBand, 14.0f);
    drawEngraved (g, bottomLabel, { 0.0f, h - bottomBand, w, bottomBand },
                  ostrel::art::legendFont (10.0f, down), 1.6f, juce::Justification::centred,
                  down ? col::legend : col::legendDim);

    const juce::Rectangle<float> well (0.18f * w, topBand + 2.0f, juce::jmax (w - 2.0f * (0.18f * w), 0.0f),
                                       juce::jmax (h - topBand - bottomBand - 4.0f, 0.0f));
    ostrel::art::drawWell (g, well, 0.3f * well.getWidth());

    const float paddleWidth = 0.72f * well.getWidth();
    const float corner = 0.3f * paddleWidth;
    // The paddle shifts 24% of the well height below centre when down and above centre when up.
    const float travel = 0.24f * well.getHeight() * (down ? 1.0f : -1.0f);
    const auto paddle = juce::Rectangle<float> (paddleWidth, 0.4f * well.getHeight())
                            .withCentre (well.getCentre().translated (0.0f, travel));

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
        // The dot sits in the upper part of the well, which the lowered paddle leaves uncovered.
        g.setColour (col::ruby.withAlpha (0.85f));
        g.fillEllipse (paddle.getCentreX() - 2.5f, well.getY() + 3.0f, 5.0f, 5.0f);
    }
}

//==============================================================================
LedButton::LedButton (juce::RangedAudioParameter& parameter, const juce::String& legend,
                      juce::Colour litColour)
    : label (legend), lampColour (litColour),
      attachment (parameter, [this] (float value) { showValue (value); })
{
    attachment.sendInitialUpdate();
}

LedButton::~LedButton() = default;

void LedButton::showValue (float value)
{
    // Any value above 0.5 lights the lamp.
    lit = value > 0.5f;
    repaint();
}

void LedButton::mouseDown (const juce::MouseEvent&)
{
    lit = !lit;
    attachment.setValueAsCompleteGesture (lit ? 1.0f : 0.0f);
    repaint();
}

void LedButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The lamp is at most 12 px across with 2 px to spare above and below, and it shrinks to zero
    // at a height of 4.
    const float diameter = juce::jmax (0.0f, juce::jmin (12.0f, h - 4.0f));
    const float lampColumn = juce::jmin (w, diameter + 10.0f);
    const auto lampBox =
        juce::Rectangle<float> (diameter, diameter).withCentre ({ lampColumn * 0.5f, h * 0.5f });

    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.fillEllipse (lampBox.expanded (1.5f));

    auto lampFill = lampColour;
    if (lit)
    {
        const auto centre = lampBox.getCentre();
        // The glow disc reaches 1.6 diameters from the centre, where the gradient fades to
        // transparent.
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

    g.setColour (juce::Colours::white.withAlpha (lit ? 0.55f : 0.18f));
    g.fillEllipse (lampBox.getX() + 0.22f * diameter, lampBox.getY() + 0.16f * diameter, 0.3f * diameter,
                   0.24f * diameter);

    drawEngraved (g, label, { lampColumn, 0.0f, w - lampColumn, h }, ostrel::art::legendFont (10.0f, true),
                  1.5f, juce::Justification::centredLeft, lit ? col::legend : col::legendDim);
}
