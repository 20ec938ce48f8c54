/*
 * Drives the panel widgets directly with synthetic mouse events and ticks, and paints them into
 * images to check pixels. Each widget is bound to a parameter: the processor's own, or a
 * free-standing float parameter that can feed values a choice or bool never holds. HostSpy listens
 * on a parameter to count value changes and gesture starts and ends, and RepaintCounter counts
 * repaints between ticks. Together they check hit areas, rounding and thresholds of the switches
 * and lamp, the knob's drag sensitivity and glide, and the cell layout and knob drawing geometry.
 */
#include "EditorTestSupport.h"
#include "Knobs.h"
#include "PanelArt.h"
#include "PluginProcessor.h"
#include "Switches.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using editortest::mouseAt;
using editortest::RepaintCounter;

// Records what reaches the host from a parameter: value changes and gestures.
struct HostSpy final : juce::AudioProcessorParameter::Listener
{
    // Registers in the constructor and unregisters in the destructor, so a spy must not outlive
    // its parameter.
    explicit HostSpy (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostSpy() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++valueChanges; }
    // Starts and ends are counted separately, so a test can check that each start is matched by an
    // end.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? gestureStarts : gestureEnds); }

    juce::AudioProcessorParameter& parameter;
    int valueChanges = 0, gestureStarts = 0, gestureEnds = 0;
};

float plainValue (const juce::RangedAudioParameter& parameter)
{
    // The widget under test works on plain values, so the checks convert the normalised value
    // back.
    return parameter.convertFrom0to1 (parameter.getValue());
}

void setPlainValue (juce::RangedAudioParameter& parameter, float value)
{
    // Goes through setValueNotifyingHost, so a widget bound to the parameter hears the change as
    // it would from a host.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

// A free-standing parameter whose plain values are not whole numbers, to feed
// the widgets values a choice or bool parameter never would.
juce::AudioParameterFloat probeParameter (float low, float high)
{
    // Plain range low..high with the default at low; the ID and name only need to satisfy the
    // constructor.
    return { juce::ParameterID{ "probe", 1 }, "Probe", juce::NormalisableRange<float> (low, high), low };
}

class SwitchTest : public testing::Test
{
protected:
    Q5VProcessor processor;
    // Declared after processor, so these references are bound once it is fully constructed, by
    // member order.
    juce::RangedAudioParameter& oversampling = *processor.apvts.getParameter (pid::oversampling);
    juce::RangedAudioParameter& mode = *processor.apvts.getParameter (pid::mode);
    juce::RangedAudioParameter& link = *processor.apvts.getParameter (pid::link);
};

//==============================================================================
TEST_F (SwitchTest, SegmentedPressSelectsTheSegmentUnderIt)
{
    SegmentedSwitch selector (oversampling, { "OFF", "2X", "4X" });
    selector.setSize (144, 30);

    // Segments are 48 wide: 0..47, 48..95, 96..143.
    for (const auto& [x, segment] : { std::pair{ 47, 0 }, std::pair{ 48, 1 }, std::pair{ 143, 2 },
                                      std::pair{ 0, 0 }, std::pair{ 96, 2 } })
    {
        SCOPED_TRACE (x);
        // Selects a different segment first, namely (segment + 1) mod 3, so every press must
        // change the value.
        setPlainValue (oversampling, (float) ((segment + 1) % 3));
        selector.mouseDown (mouseAt (selector, { (float) x, 15.0f }));
        EXPECT_EQ (selector.getSelectedIndex(), segment);
        EXPECT_FLOAT_EQ (plainValue (oversampling), (float) segment);
    }
}

TEST_F (SwitchTest, PressOnTheSelectedSegmentSendsNothingToTheHost)
{
    SegmentedSwitch selector (oversampling, { "OFF", "2X", "4X" });
    selector.setSize (144, 30);
    setPlainValue (oversampling, 1.0f);
    auto& repaints = RepaintCounter::attachTo (selector);
    HostSpy host (oversampling);

    // x 60 falls in segment 1, the one already selected, so no value and no gesture may reach the
    // host; the widget still repaints.
    selector.mouseDown (mouseAt (selector, { 60.0f, 15.0f }));
    EXPECT_EQ (host.valueChanges + host.gestureStarts + host.gestureEnds, 0);
    EXPECT_GE (repaints.takeCount(), 1);

    // The same spy does see a press that changes the selection, as one gesture.
    selector.mouseDown (mouseAt (selector, { 10.0f, 15.0f }));
    EXPECT_EQ (host.gestureStarts, 1);
    EXPECT_EQ (host.gestureEnds, 1);
    EXPECT_GE (host.valueChanges, 1);
    EXPECT_FLOAT_EQ (plainValue (oversampling), 0.0f);
}

TEST (SegmentedSwitch, ParameterValuesRoundHalfAwayFromZeroAndClampToTheSegments)
{
    auto parameter = probeParameter (-2.0f, 10.0f);
    SegmentedSwitch selector (parameter, { "OFF", "2X", "4X" });

    // Rounding traces: 1.5 goes to 2, 1.49 to 1, 0.5 to 1 and -0.4 to 0. 7 is clamped to the last
    // segment, 2, and -1 to the first, 0.
    for (const auto& [value, segment] :
         { std::pair{ 1.5f, 2 }, std::pair{ 1.49f, 1 }, std::pair{ 0.5f, 1 }, std::pair{ 7.0f, 2 },
           std::pair{ -1.0f, 0 }, std::pair{ -0.4f, 0 }, std::pair{ 1.0f, 1 } })
    {
        SCOPED_TRACE (value);
        setPlainValue (parameter, value);
        EXPECT_EQ (selector.getSelectedIndex(), segment);
    }
}

TEST (SegmentedSwitch, ShowsTheParameterBeforeItIsFirstPaintedAndLightsTheSelectedCell)
{
    auto parameter = probeParameter (0.0f, 2.0f);
    // The value is set before the switch exists, so the index must be read from the parameter at
    // construction, with no paint or tick.
    setPlainValue (parameter, 2.0f);
    SegmentedSwitch selector (parameter, { "OFF", "2X", "4X" });
    selector.setSize (144, 30);
    ASSERT_EQ (selector.getSelectedIndex(), 2);

    // Near the top-left corner of a cell (clear of its label), the lit cell
    // shows its light grey gradient and the others the dark well.
    const auto image = editortest::paintedImage (selector);
    // Five pixels into the third cell and the first cell, near the top, clear of the labels.
    const auto litCell = image.getPixelAt (98 + 5, 6);
    const auto darkCell = image.getPixelAt (2 + 5, 6);
    EXPECT_NEAR (litCell.getRed(), 0x37, 3);
    EXPECT_LT (darkCell.getRed(), 0x14);
}

TEST_F (SwitchTest, RockerAndLampToggleFromAnyPress)
{
    RockerSwitch rocker (mode, "COMPRESS", "LIMIT");
    rocker.setSize (96, 150);
    LedButton lamp (link, "STEREO LINK", ostrel::art::col::accent);
    lamp.setSize (144, 26);

    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    const juce::ModifierKeys right = juce::ModifierKeys::rightButtonModifier;
    const juce::ModifierKeys middleWithShift =
        juce::ModifierKeys::middleButtonModifier | juce::ModifierKeys::shiftModifier;
    const struct
    {
        juce::Point<float> where;
        juce::ModifierKeys mods;
    } presses[] = { { { 0.0f, 0.0f }, left },
                    { { 48.0f, 140.0f }, right },
                    { { 95.0f, 20.0f }, middleWithShift },
                    { { 50.0f, 75.0f }, left } };

    // Starting with the paddle up and the lamp lit, each press below must flip both, whatever its
    // position, button or modifiers.
    setPlainValue (mode, 0.0f);
    setPlainValue (link, 1.0f);
    bool down = false, lit = true;
    for (const auto& press : presses)
    {
        SCOPED_TRACE (press.where.toString());
        rocker.mouseDown (mouseAt (rocker, press.where, press.mods));
        lamp.mouseDown (mouseAt (lamp, press.where, press.mods));
        down = !down;
        lit = !lit;
        EXPECT_EQ (rocker.isPaddleDown(), down);
        EXPECT_FLOAT_EQ (plainValue (mode), down ? 1.0f : 0.0f);
        EXPECT_EQ (lamp.isLit(), lit);
        EXPECT_FLOAT_EQ (plainValue (link), lit ? 1.0f : 0.0f);
    }
}

TEST (RockerSwitch, PaddleSitsInTheUpperOrLowerHalfOfTheWell)
{
    auto parameter = probeParameter (0.0f, 1.0f);
    RockerSwitch rocker (parameter, "COMPRESS", "LIMIT");
    rocker.setSize (96, 150);

    // Well (17.28, 16, 61.44, 118); the 47.2-high paddle is centred 28.32 above
    // or below the well's centre at y 75, so y 40 is paddle only when up and
    // y 110 only when down. The ruby dot at (48, 21.5) shows only when down.
    const auto paddleAt = [] (const juce::Image& image, int y)
    { return editortest::luma (image.getPixelAt (48, y)) > 70.0f; };
    const auto rubyAt = [] (const juce::Image& image)
    {
        const auto c = image.getPixelAt (48, 21);
        return c.getRed() > 150 && c.getGreen() < 110;
    };

    // Threshold traces for the rocker: 0.4 is up and 0.5 is down, so exactly half counts as down.
    for (const auto& [value, down] : { std::pair{ 0.0f, false }, std::pair{ 0.4f, false },
                                       std::pair{ 0.5f, true }, std::pair{ 1.0f, true } })
    {
        SCOPED_TRACE (value);
        setPlainValue (parameter, value);
        EXPECT_EQ (rocker.isPaddleDown(), down);
        const auto image = editortest::paintedImage (rocker);
        EXPECT_EQ (paddleAt (image, 40), !down);
        EXPECT_EQ (paddleAt (image, 110), down);
        EXPECT_EQ (rubyAt (image), down);
    }
}

TEST (LedButton, LitAboveHalfOnlyAndTheLampShowsTheLampColourOrItsDimmedForm)
{
    auto parameter = probeParameter (0.0f, 1.0f);
    LedButton lamp (parameter, "STEREO LINK", ostrel::art::col::accent);
    lamp.setSize (144, 26);

    // The lamp is 12 across, centred on (11, 13); that pixel is clear of the
    // specular spot. Unlit, accent (79, 195, 212) at a fifth of its brightness
    // and 0.6 of its saturation is (30, 45, 47).
    const auto lampPixel = [&lamp] { return editortest::paintedImage (lamp).getPixelAt (11, 13); };
    const auto expectColour = [] (juce::Colour actual, int r, int g, int b)
    {
        EXPECT_NEAR (actual.getRed(), r, 1);
        EXPECT_NEAR (actual.getGreen(), g, 1);
        EXPECT_NEAR (actual.getBlue(), b, 1);
    };

    // Threshold traces for the lamp: 0.5 stays unlit and 0.51 lights, so here exactly half counts
    // as off, unlike the rocker.
    for (const auto& [value, lit] : { std::pair{ 0.0f, false }, std::pair{ 0.5f, false },
                                      std::pair{ 0.51f, true }, std::pair{ 1.0f, true } })
    {
        SCOPED_TRACE (value);
        setPlainValue (parameter, value);
        EXPECT_EQ (lamp.isLit(), lit);
        if (lit)
            expectColour (lampPixel(), 79, 195, 212);
        else
            expectColour (lampPixel(), 30, 45, 47);
    }

    // A new lamp colour shows at the next paint without touching the state.
    lamp.lampColour = ostrel::art::col::ruby;
    expectColour (lampPixel(), 0xD8, 0x57, 0x4A);
    EXPECT_TRUE (lamp.isLit());
    EXPECT_FLOAT_EQ (parameter.get(), 1.0f);
}

//==============================================================================
class KnobTest : public testing::Test
{
protected:
    KnobTest()
    {
        // A 0..10 range, which makes the expected values below easy to trace against pixels of
        // travel.
        knob.setRange (0.0, 10.0);
        knob.setSize (100, 100);
    }

    // A vertical drag: press at y 700, move up by `travel` pixels, release.
    void drag (float travel, juce::ModifierKeys pressMods, juce::ModifierKeys dragMods = {})
    {
        const auto button = juce::ModifierKeys::leftButtonModifier;
        knob.mouseDown (mouseAt (knob, { 50.0f, 700.0f }, pressMods.withFlags (button)));
        knob.mouseDrag (mouseAt (knob, { 50.0f, 700.0f - travel }, dragMods.withFlags (button)));
        // The release carries dragMods without the button flag, as a real mouse-up does.
        knob.mouseUp (mouseAt (knob, { 50.0f, 700.0f - travel }, dragMods));
    }

    OstrelSlider knob;
};

TEST_F (KnobTest, DragSensitivityIsChosenAtThePress)
{
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    const struct
    {
        float travel;
        juce::ModifierKeys pressMods, dragMods;
        double expected;
        // Traces: 620 px covers the whole range, so 310 px gives 5. With Shift held at the press,
        // 3200 px is needed, so 620 px gives 10 × 620 / 3200 ≈ 1.94. Shift added only during the
        // drag keeps the normal rate. 700 px stops at the range's end.
        const char* name;
    } cases[] = {
        { 620.0f, {}, {}, 10.0, "620 px cover the range" },
        { 310.0f, {}, {}, 5.0, "half of it" },
        { 620.0f, shift, shift, 10.0 * 620.0 / 3200.0, "with Shift, 620 of 3200 px" },
        { 3200.0f, shift, {}, 10.0, "with Shift, 3200 px cover the range" },
        { 620.0f, {}, shift, 10.0, "Shift pressed after the press changes nothing" },
        { 700.0f, {}, {}, 10.0, "stops at the end" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        knob.setValue (0.0);
        drag (c.travel, c.pressMods, c.dragMods);
        EXPECT_NEAR (knob.getValue(), c.expected, 1.0e-6);
    }
}

TEST_F (KnobTest, OutsideChangesGlideAndSnapWhileDragsAreFollowedExactly)
{
    auto& repaints = RepaintCounter::attachTo (knob);
    knob.setValue (2.0);
    // Before the first tick the displayed position is -1, distinct from any real position in 0..1.
    EXPECT_FLOAT_EQ (knob.getDisplayedPosition(), -1.0f);

    knob.tick();
    // The first tick jumps straight to 2 / 10 = 0.2 instead of gliding from -1.
    EXPECT_FLOAT_EQ (knob.getDisplayedPosition(), 0.2f) << "the first tick snaps";
    repaints.takeCount();

    // From 0.2 to 1.0: each tick takes 35 % of what remains, until less than
    // 0.0002 remains (0.8 * 0.65^20 = 0.00014 is the first), then it lands.
    knob.setValue (10.0);
    repaints.takeCount(); // the slider's own repaint for the new value
    // After tick n the remaining distance is 0.8 × 0.65^n. For tick 19 that is about 0.00022,
    // still above the landing threshold.
    for (int tick = 1; tick <= 19; ++tick)
    {
        knob.tick();
        EXPECT_NEAR (1.0f - knob.getDisplayedPosition(), 0.8f * std::pow (0.65f, (float) tick), 1.0e-5f)
            << tick;
    }
    // Tick 20 leaves about 0.00014, still short of 1; tick 21 then lands exactly, for 21 repaints
    // in all.
    knob.tick();
    EXPECT_GT (1.0f - knob.getDisplayedPosition(), 0.0f);
    knob.tick();
    EXPECT_EQ (knob.getDisplayedPosition(), 1.0f);
    EXPECT_EQ (repaints.takeCount(), 21);

    for (int tick = 0; tick < 5; ++tick)
        knob.tick();
    EXPECT_EQ (repaints.takeCount(), 0) << "nothing moves, nothing repaints";

    // While the user holds the knob, the drawn position is the value.
    knob.mouseDown (mouseAt (knob, { 50.0f, 700.0f }));
    for (const float travel : { -100.0f, -310.0f, -620.0f })
    {
        knob.mouseDrag (mouseAt (knob, { 50.0f, 700.0f - travel }));
        knob.tick();
        EXPECT_EQ (knob.getDisplayedPosition(), (float) knob.valueToProportionOfLength (knob.getValue()))
            << travel;
    }
    // Released 620 px below the press, the value is at 0, and the display sits there immediately.
    knob.mouseUp (mouseAt (knob, { 50.0f, 1320.0f }, {}));
    EXPECT_EQ (knob.getDisplayedPosition(), 0.0f);

    knob.setValue (5.0);
    knob.tick();
    // Gliding from 0 toward 0.5, one tick covers 35 % of the distance: 0.175.
    EXPECT_NEAR (knob.getDisplayedPosition(), 0.35f * 0.5f, 1.0e-6f) << "released, it glides again";
}

TEST (KnobCell, DoubleClickAndAltClickReturnToTheSetValue)
{
    // Both gestures go to the same place: 0 when no return value was set, otherwise the set value,
    // even 100 at the range's end.
    for (const bool altClick : { false, true })
        for (const auto& [setValue, expected] :
             { std::pair{ std::optional<double>(), 0.0 }, std::pair{ std::optional<double> (5.0), 5.0 },
               std::pair{ std::optional<double> (100.0), 100.0 } })
        {
            SCOPED_TRACE (juce::String (altClick ? "alt-click" : "double-click") + " to "
                          + juce::String (expected));
            KnobCell cell ("Mix", false);
            auto& knob = cell.slider;
            knob.setRange (0.0, 100.0);
            if (setValue.has_value())
                knob.setDoubleClickReturnValue (true, *setValue);
            // Starts at 42, away from every expected result, so each return is observable.
            knob.setValue (42.0);

            if (altClick)
                knob.mouseDown (
                    mouseAt (knob, { 10.0f, 10.0f },
                             juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
            else
                knob.mouseDoubleClick (
                    mouseAt (knob, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier, 2));

            EXPECT_DOUBLE_EQ (knob.getValue(), expected);
        }
}

TEST (KnobCell, LayoutLeavesRoomForTitleScaleAndReadout)
{
    const struct
    {
        int width, height;
        bool scale;
        float labelSize;
        juce::Rectangle<int> expected;
    } cases[] = {
        { 200, 224, true, 15.0f, { 12, 31, 176, 176 } }, // the panel's large cells
        { 100, 132, false, 10.0f, { 0, 14, 100, 100 } }, // and its small ones
        { 100, 132, true, 10.0f, { 5, 26, 89, 89 } },    // height-limited: 132 - 13 - 13 - 17 = 89
        { 60, 10, true, 15.0f, { 30, 10, 0, 0 } },       // no room at all
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected.toString());
        KnobCell cell ("Gain", c.scale);
        cell.setLabelSize (c.labelSize);
        cell.setSize (c.width, c.height);
        EXPECT_EQ (cell.slider.getBounds(), c.expected);
    }
}

TEST (OstrelLookAndFeel, KnobBodyIsCentredWithItsSkirtFrom57To243)
{
    OstrelLookAndFeel lookAndFeel;
    OstrelSlider knob;
    auto image = editortest::blankImage (300, 300);
    {
        juce::Graphics g (image);
        // Pointer turned to the lower left, out of the way of the probes.
        lookAndFeel.drawRotarySlider (g, 0, 0, 300, 300, 0.0f, OstrelSlider::kRotaryStart,
                                      OstrelSlider::kRotaryEnd, knob);
    }
    const auto alphaAt = [&image] (int x, int y) { return image.getPixelAt (x, y).getAlpha(); };
    const auto lumaAt = [&image] (int x, int y) { return editortest::luma (image.getPixelAt (x, y)); };

    // These four points lie inside the opaque skirt on each side of the 300 px square.
    for (const auto& [x, y] :
         { std::pair{ 60, 150 }, std::pair{ 239, 150 }, std::pair{ 150, 60 }, std::pair{ 150, 239 } })
        EXPECT_EQ (alphaAt (x, y), 0xFF) << "skirt at " << x << ", " << y;
    // Just beyond the skirt, the image must be mostly transparent.
    for (const auto& [x, y] : { std::pair{ 52, 150 }, std::pair{ 247, 150 }, std::pair{ 150, 52 } })
        EXPECT_LT (alphaAt (x, y), 0x80) << "outside the skirt at " << x << ", " << y;

    // A near-black cap inside a lighter skirt, with a light spot at the centre.
    EXPECT_LT (lumaAt (150, 120) + 15.0f, lumaAt (150, 80));
    EXPECT_GT (lumaAt (150, 150), lumaAt (150, 130) + 15.0f);
}

TEST (OstrelLookAndFeel, PointerLinesUpWithTheScaleTicks)
{
    OstrelLookAndFeel lookAndFeel;
    OstrelSlider knob;

    // The cell's scale puts tick i of 10 at (i / 10) * -269.15948 - 135.2886
    // degrees; the drawn pointer must point there. Positions beyond the range
    // are clamped.
    for (const auto& [position, tickFraction] :
         { std::pair{ 0.0f, 0.0f }, std::pair{ 0.5f, 0.5f }, std::pair{ 1.0f, 1.0f }, std::pair{ 0.3f, 0.3f },
           std::pair{ 1.7f, 1.0f }, std::pair{ -0.2f, 0.0f } })
    {
        SCOPED_TRACE (position);
        auto image = editortest::blankImage (300, 300);
        {
            juce::Graphics g (image);
            lookAndFeel.drawRotarySlider (g, 0, 0, 300, 300, position, OstrelSlider::kRotaryStart,
                                          OstrelSlider::kRotaryEnd, knob);
        }
        // The pointer's angle is the centroid of bright red pixels between radius 30 and 85 around
        // the centre.
        const float drawn = editortest::centroidAngle (image, { 150.0f, 150.0f }, 30.0f, 85.0f,
                                                       [&image] (int x, int y)
                                                       { return image.getPixelAt (x, y).getRed() > 200; });
        // Out-of-range positions use their clamped fraction in the table, so 1.7 must point at the
        // last tick and -0.2 at the first.
        const float tick = tickFraction * -269.15948f - 135.2886f;
        EXPECT_NEAR (editortest::angleDifference (drawn, tick), 0.0f, 0.5f) << "drawn at " << drawn;
    }
}
} // namespace
