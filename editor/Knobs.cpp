/*
 * Draws the knobs from two embedded images, a body and a pointer, each trimmed to its visible
 * part. The body is scaled into the knob's square and the pointer is turned about the knob's
 * centre by the slider's proportion. OstrelSlider draws only the pointer when its body is painted
 * behind it, and tick() eases a displayed position toward the slider's value. KnobCell lays out a
 * title, an optional scale, the slider and a readout. It draws the fixed parts (legend, ticks,
 * well, knob body) into a cached layer, or leaves them to an owner that paints them behind, and
 * repaints only the readout on every paint.
 */
#include "Knobs.h"

#include "BinaryData.h"
#include "PanelArt.h"

#include <cmath>

namespace
{
namespace col = ostrel::art::col;

constexpr float degreesToRadians = 0.017453292f;

using ostrel::art::drawEngraved;
using ostrel::art::engravedShadow;

// The pointer's clockwise turn from straight up, in degrees; the knob image's
// pointer leans 0.928 degrees clockwise, which the offset takes back.
float pointerTurnDegrees (float proportion)
{
    const float p = juce::jlimit (0.0f, 1.0f, proportion);
    // The inner expression is the same angle the scale ticks use, counter-clockwise from the
    // right. It is turned into a clockwise turn from straight up by subtracting it from -270, with
    // the 0.928 lean taken back. For example, p = 0 gives about -135.64, p = 0.5 about -1.06 and p
    // = 1 about 133.52 degrees. The clamp keeps the pointer within those stops.
    return -270.928f - (p * -269.15948f + -135.2886f);
}
} // namespace

OstrelLookAndFeel::OstrelLookAndFeel()
    : knobImage (juce::ImageCache::getFromMemory (BinaryData::knob_body_png, BinaryData::knob_body_pngSize)),
      pointerImage (
          juce::ImageCache::getFromMemory (BinaryData::knob_pointer_png, BinaryData::knob_pointer_pngSize)),
      knobPart (ostrel::art::visiblePart (knobImage)), pointerPart (ostrel::art::visiblePart (pointerImage))
{
    // Labels and text editors stay transparent, so the panel shows through the value box while it
    // is being edited.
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

juce::AffineTransform OstrelLookAndFeel::knobTransform (juce::Rectangle<int> bounds)
{
    // The image is fitted to the smaller side and centred. For bounds of (10, 20, 60 x 50), the
    // side is 50, the scale is 50 / kKnobImageSize, and the image is moved to (15, 20).
    const auto side = (float) juce::jmin (bounds.getWidth(), bounds.getHeight());
    return juce::AffineTransform::scale (side / kKnobImageSize)
        .translated (((float) bounds.getWidth() - side) * 0.5f + (float) bounds.getX(),
                     ((float) bounds.getHeight() - side) * 0.5f + (float) bounds.getY());
}

void OstrelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float, float, juce::Slider&)
{
    // A clipped-out paint skips the costly transformed resampling.
    if (!knobImage.isValid() || g.isClipEmpty())
        return;

    const juce::Rectangle<int> bounds (x, y, width, height);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // within() maps the trimmed part to where the whole knob image would land.
    g.drawImageTransformed (knobPart.pixels, knobPart.within (knobTransform (bounds)));
    drawKnobPointer (g, bounds, sliderPos);
}

void OstrelLookAndFeel::drawKnobBody (PixelCache::Layer& layer, juce::Rectangle<int> bounds) const
{
    // Only the body goes into the cached layer; the pointer moves and is painted live.
    if (knobPart.pixels.isValid())
        layer.drawImage (knobPart.pixels, knobPart.within (knobTransform (bounds)));
}

void OstrelLookAndFeel::drawKnobPointer (juce::Graphics& g, juce::Rectangle<int> bounds,
                                         float sliderPos) const
{
    if (!knobImage.isValid() || !pointerImage.isValid())
        return;

    // The pointer is placed and rotated in knob-image pixels, where kKnobCentre is measured, and
    // only then mapped into the bounds with the body. Scaling first would rotate it about the
    // wrong point.
    const auto pointerTransform =
        juce::AffineTransform::translation (kPointerX, kPointerY)
            .rotated (pointerTurnDegrees (sliderPos) * degreesToRadians, kKnobCentre, kKnobCentre)
            .followedBy (knobTransform (bounds));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (pointerPart.pixels, pointerPart.within (pointerTransform));
}

void OstrelLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver,
                                           bool isMouseDragging)
{
    const auto width = (float) w;
    const auto height = (float) h;
    const auto lit =
        (isMouseOver || isMouseDragging) ? col::legend : col::legendDim.withAlpha ((juce::uint8) 0x99);

    // Each of the three grip lines is a dark stroke with a lit stroke one pixel inward. For inset
    // 0.15, the line runs from (0.15w, h) to (w, 0.15h).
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
    auto* box = LookAndFeel_V4::createSliderTextBox (slider);
    box->setJustificationType (juce::Justification::centred);
    return box;
}

//==============================================================================
OstrelSlider::OstrelSlider()
{
    // No text box is shown, because KnobCell draws its own readout.
    setSliderStyle (RotaryVerticalDrag);
    setRotaryParameters (kRotaryStart, kRotaryEnd, true);
    setTextBoxStyle (NoTextBox, false, 0, 0);
    setVelocityBasedMode (false);
    setMouseDragSensitivity (kDragPixels);
    setScrollWheelEnabled (true);
}

OstrelSlider::~OstrelSlider() = default;

void OstrelSlider::mouseDown (const juce::MouseEvent& e)
{
    // The sensitivity is chosen at the press, before the base class starts the drag, so holding
    // shift then sets the fine rate for the whole drag.
    setMouseDragSensitivity (e.mods.isShiftDown() ? kFineDragPixels : kDragPixels);
    Slider::mouseDown (e);
}

void OstrelSlider::paint (juce::Graphics& g)
{
    // A negative displayedPos means no eased position exists yet, so the value's own proportion is
    // drawn.
    const float position =
        displayedPos >= 0.0f ? displayedPos : (float) valueToProportionOfLength (getValue());

    const auto* look = dynamic_cast<const OstrelLookAndFeel*> (&getLookAndFeel());
    // When the body is painted behind, only the pointer is drawn. Any other look-and-feel falls
    // back to a full rotary drawing.
    if (look != nullptr && bodyPaintedBehind)
    {
        if (!g.isClipEmpty())
            look->drawKnobPointer (g, getLocalBounds(), position);
        return;
    }
    getLookAndFeel().drawRotarySlider (g, 0, 0, getWidth(), getHeight(), position, kRotaryStart, kRotaryEnd,
                                       *this);
}

void OstrelSlider::setBodyPaintedBehind (bool behind)
{
    bodyPaintedBehind = behind;
    repaint();
}

bool OstrelSlider::tick()
{
    // The eased position follows the value by 35% of the remaining distance per call. For example,
    // from 0.2 toward 0.6 it goes to 0.34, then to 0.431. It returns true while it is still
    // moving.
    const auto target = (float) valueToProportionOfLength (getValue());
    const bool userHolds = dragInProgress || isMouseButtonDown();

    // While the user holds the knob, or once within 0.0002 of the target, the position snaps to
    // the target instead. A first call with no eased position also snaps.
    if (displayedPos >= 0.0f && !userHolds && std::abs (target - displayedPos) >= 0.0002f)
    {
        displayedPos += (target - displayedPos) * 0.35f;
        repaint();
        return true;
    }

    if (!juce::approximatelyEqual (displayedPos, target))
    {
        displayedPos = target;
        repaint();
    }
    return false;
}

void OstrelSlider::valueChanged() { startMoving(); }

// The slider's own drag notifications mark a drag as well as the mouse source
// does, so events forwarded to the slider by its owner count too.
void OstrelSlider::startedDragging() { dragInProgress = true; }
void OstrelSlider::stoppedDragging() { dragInProgress = false; }

//==============================================================================
KnobCell::KnobCell (const juce::String& name, bool showScale)
    : label (name.toUpperCase()), withScale (showScale)
{
    // A plain double-click resets to zero until applyParameterInfo replaces this with the
    // parameter's default.
    slider.setDoubleClickReturnValue (true, 0.0);
    // The cell paints the body among its fixed parts, so the slider draws only its pointer.
    slider.setBodyPaintedBehind (true);
    addAndMakeVisible (slider);
    // The readout shows the value, so the cell repaints on every change.
    slider.onValueChange = [this] { repaint(); };
}

KnobCell::~KnobCell() = default;

void KnobCell::setValueFormatter (std::function<juce::String (double)> formatter)
{
    valueFormatter = std::move (formatter);
    repaint();
}

void KnobCell::setLabelSize (float size)
{
    labelSize = size;
    // The title height follows the label size, so the layout is redone.
    resized();
}

void KnobCell::applyParameterInfo (const ostrel::ParameterInfo& row)
{
    setValueFormatter (ostrel::readoutOf (row));
    slider.setDoubleClickReturnValue (true, row.defaultValue, juce::ModifierKeys::altModifier);
}

std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
KnobCell::attach (juce::AudioProcessorValueTreeState& state, const ostrel::ParameterInfo& row)
{
    // The attachment sets a double-click value of its own, so the row's facts go on after it.
    auto attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, row.id, slider);
    applyParameterInfo (row);
    return attachment;
}

juce::String KnobCell::getReadout() const
{
    const double value = slider.getValue();
    // Without a formatter, the value shows one decimal, so 3.14159 reads "3.1".
    return valueFormatter ? valueFormatter (value) : juce::String (value, 1);
}

void KnobCell::setFixedPartsPaintedBehind (bool behind)
{
    fixedPartsPaintedBehind = behind;
    // The cached fixed parts are dropped so the next paint rebuilds them, or they stop holding
    // memory while painted behind.
    fixedLayer.clear();
    repaint();
}

void KnobCell::paintFixedParts (PixelCache::Layer& layer) const
{
    auto& g = layer.graphics;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The title strip is min(h, labelSize + 3) tall, the same height resized() reserves.
    drawEngraved (g, label, { 0.0f, 0.0f, w, juce::jmin (h, labelSize + 3.0f) },
                  ostrel::art::legendFont (labelSize, true), labelSize * 0.3f, juce::Justification::centred,
                  col::legend);

    if (withScale)
    {
        const auto knob = slider.getBounds().toFloat();
        // The ticks start 4 px outside the knob's edge and are 4.5 px long. A 50 px knob gives
        // radii of 29 and 33.5.
        const float innerRadius = knob.getWidth() * 0.5f + 4.0f;
        const float outerRadius = innerRadius + 4.5f;

        // There are eleven ticks, from the low stop to the high stop. The major ones are 0, 5
        // (straight up) and 10.
        for (int i = 0; i <= 10; ++i)
        {
            const float angle = ((float) i / 10.0f * -269.15948f + -135.2886f) * degreesToRadians;
            const auto pointAt = [&] (float radius)
            {
                return juce::Point<float> (knob.getCentreX() + radius * std::cos (angle),
                                           knob.getCentreY() - radius * std::sin (angle));
            };
            const juce::Line<float> tick (pointAt (innerRadius), pointAt (outerRadius));
            const bool major = i % 5 == 0;

            // The shadow stroke is drawn one pixel lower and slightly wider, under the tick.
            g.setColour (engravedShadow);
            g.drawLine ({ tick.getStart().translated (0.0f, 1.0f), tick.getEnd().translated (0.0f, 1.0f) },
                        major ? 1.8f : 1.0f);
            g.setColour (major ? col::legend.withAlpha ((juce::uint8) 0xF2)
                               : col::legendDim.withAlpha ((juce::uint8) 0xA6));
            g.drawLine (tick, major ? 1.6f : 0.9f);
        }
    }

    const auto readout = readoutArea();
    // The well is inset 22% of the width on each side, so w = 100 gives x = 22 and a width of 56.
    const float inset = 0.22f * w;
    ostrel::art::drawWell (g,
                           { inset, readout.getY() + 1.0f, juce::jmax (w - 2.0f * inset, 0.0f),
                             juce::jmax (readout.getHeight() - 2.0f, 0.0f) },
                           3.0f);

    if (const auto* look = dynamic_cast<const OstrelLookAndFeel*> (&getLookAndFeel()))
        look->drawKnobBody (layer, slider.getBounds());
}

void KnobCell::paint (juce::Graphics& g)
{
    // When the fixed parts are painted behind by an owner, only the readout is drawn here.
    if (!fixedPartsPaintedBehind)
        fixedLayer.draw (g, *this, [this] (PixelCache::Layer& layer) { paintFixedParts (layer); });

    ostrel::art::drawTracked (g, getReadout(), readoutArea(), ostrel::art::legendFont (11.0f, true), 0.9f,
                              juce::Justification::centred, col::readout);
}

juce::Rectangle<float> KnobCell::readoutArea() const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The readout takes the bottom 17 px, or the whole height if shorter, matching the 17 px
    // resized() holds back.
    const float readoutHeight = juce::jmin (h, 17.0f);
    return { 0.0f, h - readoutHeight, w, readoutHeight };
}

void KnobCell::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    const int titleHeight = juce::jmin (h, (int) labelSize + 3);
    int top = titleHeight;
    int rest = h - titleHeight;

    if (withScale)
    {
        // With a scale, a gap of up to 13 px under the title leaves room for the ticks above the
        // knob.
        const int gap = juce::jmin (rest, 13);
        top += gap;
        rest -= gap;
    }

    rest -= juce::jmin (rest, 17);

    // The knob is the largest centred square left over. For w = 80, h = 120, labelSize = 11 and a
    // scale, top is 27, rest is 76, and the slider is at (2, 27) and 76 px square.
    const int side = juce::jmin (rest, w);
    slider.setBounds ((w - side) / 2, top + (rest - side) / 2, side, side);
}
