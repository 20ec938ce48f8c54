/*
 * Tests the editor and its panel without a window: the window size restored from and written to
 * the "uiWidth" state property, a panel kept at an 880 × 526 design layout and scaled by
 * transform, the generated brushed plate, meter and lamp polling through timerCallback, knob
 * readouts and reset gestures, the switches' parameter bindings, and editor teardown while audio
 * runs on another thread. PanelTest gives each test a processor with an open editor; tests drive
 * the panel by calling its timer callback and mouse handlers directly and read results back from
 * parameters or widgets.
 */
#include "BlockHost.h"
#include "EditorTestSupport.h"
#include "PanelArt.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>

namespace
{
using editortest::mouseAt;
using q6vtest::getPlain;
using q6vtest::setPlain;

// Bounds at the origin, as getLocalBounds reports them.
juce::Rectangle<int> windowSize (int width, int height) { return { 0, 0, width, height }; }

// Opens an editor on a processor whose state holds the given "uiWidth".
juce::Rectangle<int> openedSize (const juce::var& stored)
{
    Q5VProcessor processor;
    // A void var leaves the property unset, so the editor chooses its default size.
    if (!stored.isVoid())
        processor.apvts.state.setProperty ("uiWidth", stored, nullptr);
    Q5VEditor editor (processor);
    // The editor must store the width it actually chose, so clamped or unreadable values are
    // replaced in the state.
    EXPECT_EQ ((int) processor.apvts.state.getProperty ("uiWidth"), editor.getWidth())
        << "opening writes the width back";
    return editor.getLocalBounds();
}

// Keys are child indices as strings, so two maps compare equal only if each child at each index
// has the same bounds.
std::map<juce::String, juce::Rectangle<int>> childBounds (juce::Component& panel)
{
    std::map<juce::String, juce::Rectangle<int>> bounds;
    for (int i = 0; i < panel.getNumChildComponents(); ++i)
        bounds[juce::String (i)] = panel.getChildComponent (i)->getBounds();
    return bounds;
}

//==============================================================================
TEST (Editor, WindowSizeFollowsTheStoredWidth)
{
    // Width is clamped to 660..1760 and height is width·526/880 rounded: 700 gives 418.4 → 418,
    // 1100 gives 657.5 → 658. Strings count by their leading number ("1320px" is 1320);
    // unreadable, empty, zero, negative, NaN and infinite values give 660; very large finite
    // values clamp to 1760; 1234.9 is cut to 1234.
    const std::pair<juce::var, juce::Rectangle<int>> cases[] = {
        { juce::var(), windowSize (660, 394) },
        { 880, windowSize (880, 526) },
        { 700, windowSize (700, 418) },
        { 1000, windowSize (1000, 598) },
        { 1100, windowSize (1100, 658) }, // 657.5 rounds to even
        { 500, windowSize (660, 394) },
        { 2000, windowSize (1760, 1052) },
        { -5, windowSize (660, 394) },
        { 0, windowSize (660, 394) },
        { "720", windowSize (720, 430) },
        { "1320px", windowSize (1320, 789) },
        { "wide", windowSize (660, 394) },
        { "", windowSize (660, 394) },
        { "99999999999999999999999", windowSize (1760, 1052) },
        { "-99999999999999999999999", windowSize (660, 394) },
        { 1234.9, windowSize (1234, 738) },
        { std::numeric_limits<double>::quiet_NaN(), windowSize (660, 394) },
        { std::numeric_limits<double>::infinity(), windowSize (660, 394) },
        { 1.0e300, windowSize (1760, 1052) },
    };

    // The framework's own text conversion of a NaN double is undefined, so
    // cases are named by their place in the table.
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (testing::Message() << "case " << i);
        EXPECT_EQ (openedSize (cases[i].first), cases[i].second);
    }
}

TEST (Editor, ResizedWidthIsSavedAndReopenedFromTheState)
{
    Q5VProcessor source;
    {
        Q5VEditor editor (source);
        // Resizing writes the new width into the state at once.
        editor.setSize (1320, Q5VEditor::heightForWidth (1320));
        EXPECT_EQ ((int) source.apvts.state.getProperty ("uiWidth"), 1320);

        // A grip or host request passes through the constrainer: ratio and limits hold.
        editor.setBoundsConstrained ({ 0, 0, 3000, 300 });
        EXPECT_LE (editor.getWidth(), 1760);
        EXPECT_GE (editor.getWidth(), 660);
        // The aspect must stay within 0.005 of 880:526 whatever size was requested.
        EXPECT_NEAR ((double) editor.getWidth() / editor.getHeight(), 880.0 / 526.0, 0.005);
        EXPECT_EQ ((int) source.apvts.state.getProperty ("uiWidth"), editor.getWidth());

        // Back to 1320 before the editor closes, so the state holds 1320.
        editor.setSize (1320, Q5VEditor::heightForWidth (1320));
    }

    // A new editor on the same processor opens at 1320 × 789, since 1320·526/880 = 789.
    Q5VEditor reopened (source);
    EXPECT_EQ (reopened.getLocalBounds(), windowSize (1320, 789));

    // The width also survives saving the processor's state and restoring it into a new processor.
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    Q5VProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    Q5VEditor fromProject (restored);
    EXPECT_EQ (fromProject.getLocalBounds(), windowSize (1320, 789));
}

TEST (Editor, PanelKeepsItsDesignLayoutAndOnlyTheScaleChanges)
{
    Q5VProcessor processor;
    Q5VEditor editor (processor);
    auto& panel = editor.getPanel();

    // At the design width the children sit at their design coordinates; ten children are expected.
    editor.setSize (880, 526);
    const auto designBounds = childBounds (panel);
    ASSERT_EQ (designBounds.size(), 10u);
    EXPECT_EQ (panel.meter.getBounds(), juce::Rectangle<int> (26, 88, 276, 276));
    EXPECT_EQ (panel.oversamplingSwitch->getBounds(), juce::Rectangle<int> (702, 390, 144, 30));

    // The plate is rendered once and survives window resizes.
    editortest::paintedImage (editor);
    ASSERT_TRUE (panel.hasCachedPlate());

    for (const int width : { 660, 700, 1000, 1320, 1760 })
    {
        SCOPED_TRACE (width);
        // Resizing changes only the panel's transform, a uniform scale of width/880; its own
        // bounds and every child's stay at design size.
        editor.setSize (width, Q5VEditor::heightForWidth (width));
        EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 880, 526));
        EXPECT_EQ (childBounds (panel), designBounds);
        EXPECT_TRUE (panel.getTransform() == juce::AffineTransform::scale ((float) width / 880.0f));
        EXPECT_TRUE (panel.hasCachedPlate());
    }
}

TEST (Editor, PaintingCoversTheWholeWindowAtEveryWidth)
{
    Q5VProcessor processor;
    Q5VEditor editor (processor);

    for (const int width : { 660, 1000, 1760 })
    {
        SCOPED_TRACE (width);
        editor.setSize (width, Q5VEditor::heightForWidth (width));
        const auto image = editortest::paintedImage (editor);
        // Every pixel must be fully opaque at each scale.
        int transparent = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                transparent += image.getPixelAt (x, y).getAlpha() != 255 ? 1 : 0;
        EXPECT_EQ (transparent, 0);

        // The brand bar sits in the bottom 56 of 526 design rows at every scale.
        const auto scale = (float) width / 880.0f;
        // Samples design rows 500 (in the bar) and 440 (on the plate), mapped to window rows by
        // the scale; at width 660 these are rows 375 and 330.
        const auto bar = image.getPixelAt (width / 8, juce::roundToInt (500.0f * scale));
        const auto plate = image.getPixelAt (width / 8, juce::roundToInt (440.0f * scale));
        // By luma the bar is near black and the plate lighter than it.
        EXPECT_LT (editortest::luma (bar), 20.0f);
        EXPECT_GT (editortest::luma (plate), editortest::luma (bar));
    }
}

//==============================================================================
// The brushed plate as a viewer sees it. Each row carries one hairline whose
// ends fall at random within 220 units of the sides, light or dark, at most
// 0.036 opaque: so the texture runs along the rows, is faint (a line moves a
// pixel by at most 0.036 * 255, about 9 levels), thins out towards both
// sides, and no column stands out as a seam.
TEST (PanelPlate, BrushingIsFaintHorizontalWithoutSeamsAndTheSameOnEveryRender)
{
    const auto plate = Q5VPanel::renderPlate();
    // The plate is 470 rows high, the design height less the 56-row bar.
    ASSERT_EQ (plate.getBounds(), juce::Rectangle<int> (0, 0, 880, 470));
    // Luma of each pixel, row-major, so at(x, y) reads index y·880 + x.
    std::vector<float> luma (880 * 470);
    for (int y = 0; y < 470; ++y)
        for (int x = 0; x < 880; ++x)
            luma[(size_t) (y * 880 + x)] = editortest::luma (plate.getPixelAt (x, y));
    const auto at = [&luma] (int x, int y) { return luma[(size_t) (y * 880 + x)]; };

    // Mean size of the steps to the next pixel across and down, over columns [from, to).
    const auto steps = [&at] (int from, int to)
    {
        double across = 0.0, down = 0.0;
        // All 469 row pairs are used; the across step at column to - 1 reads column to, so to may
        // be at most 879.
        for (int y = 0; y + 1 < 470; ++y)
            for (int x = from; x < to; ++x)
            {
                across += std::abs (at (x + 1, y) - at (x, y));
                down += std::abs (at (x, y + 1) - at (x, y));
            }
        const double count = 469.0 * (to - from);
        return std::pair{ across / count, down / count };
    };

    const auto [acrossMiddle, downMiddle] = steps (220, 660); // every line crosses these columns
    // Down steps measure the hairlines, since each row differs from the next; across steps measure
    // variation along a row and must stay under a quarter of the down steps.
    EXPECT_GE (downMiddle, 1.0) << "the lines show";
    EXPECT_LE (downMiddle, 9.0) << "the lines stay faint";
    EXPECT_LT (acrossMiddle, 0.25 * downMiddle) << "the brushing runs along the rows";

    // About one line in twenty reaches the outer 22 columns.
    EXPECT_LT (steps (0, 22).second, 0.3 * downMiddle) << "left side";
    // The right band, columns 857 to 878, mirrors the left; its across steps reach column 879, the
    // last.
    EXPECT_LT (steps (857, 879).second, 0.3 * downMiddle) << "right side";

    // A seam would show as one column pair whose mean across step stands out; every pair must stay
    // under one luma level.
    for (int x = 0; x + 1 < 880; ++x)
    {
        double across = 0.0;
        for (int y = 0; y < 470; ++y)
            across += std::abs (at (x + 1, y) - at (x, y));
        ASSERT_LT (across / 470.0, 1.0) << "a seam between columns " << x << " and " << x + 1;
    }

    // A second render must match byte for byte; comparing 880·pixelStride bytes per row leaves out
    // any padding at the row ends.
    const auto again = Q5VPanel::renderPlate();
    const juce::Image::BitmapData a (plate, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (again, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < 470; ++y)
        ASSERT_EQ (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (880 * a.pixelStride)),
                   0)
            << "row " << y;
}

//==============================================================================
class PanelTest : public testing::Test
{
protected:
    Q5VProcessor processor;
    // Built from the processor declared above it, so the member order matters; the panel reference
    // is then taken from this editor.
    std::unique_ptr<Q5VEditor> editor = std::make_unique<Q5VEditor> (processor);
    Q5VPanel& panel = editor->getPanel();

    // Sets the bus layout, prepares and processes one silent block, so sidechainActive reflects
    // whether this layout delivers a key.
    void processOneBlock (int mainChannels, int sidechainChannels)
    {
        ASSERT_TRUE (q6vtest::setLayout (processor, mainChannels, sidechainChannels));
        processor.prepareToPlay (48000.0, 256);
        q6vtest::runBlocks (processor, { q6vtest::Signal (256) }, {}, 256);
    }
};

TEST_F (PanelTest, PollingDrivesTheMeterTargets)
{
    // Each case is reduction, expected needle target and glow: the target follows the reduction
    // unclamped (30 stays 30), and the glow is reduction/12 capped at 1, so 3 gives 0.25 and 6
    // gives 0.5.
    const std::tuple<float, float, float> cases[] = { { 0.0f, 0.0f, 0.0f },
                                                      { 6.0f, 6.0f, 0.5f },
                                                      { 12.0f, 12.0f, 1.0f },
                                                      { 30.0f, 30.0f, 1.0f },
                                                      { 3.0f, 3.0f, 0.25f } };

    for (const auto& [reduction, target, glow] : cases)
    {
        SCOPED_TRACE (reduction);
        // The meter atomic is written directly and polled once; no audio runs.
        processor.gainReductionDb = reduction;
        panel.timerCallback();
        EXPECT_FLOAT_EQ (panel.meter.targetDb, target);
        EXPECT_FLOAT_EQ (panel.meter.glowTarget, glow);
    }
}

TEST_F (PanelTest, SidechainLampTurnsRubyWhileTheRequestedKeyIsMissing)
{
    const auto lamp = [this] { return panel.sidechainButton->lampColour; };

    setPlain (processor, pid::extSidechain, 1.0f);
    // Sidechain requested on a layout with no sidechain bus, so the processed block finds no key.
    processOneBlock (2, 0);
    ASSERT_FALSE (processor.sidechainActive.load());
    panel.timerCallback();
    // Requested but missing: the lamp turns ruby while staying lit.
    EXPECT_EQ (lamp(), ostrel::art::col::ruby) << "requested, no sidechain input";
    EXPECT_TRUE (panel.sidechainButton->isLit());

    // With a stereo sidechain bus the key arrives and the lamp returns to the accent colour.
    processOneBlock (2, 2);
    ASSERT_TRUE (processor.sidechainActive.load());
    panel.timerCallback();
    EXPECT_EQ (lamp(), ostrel::art::col::accent) << "the host delivers the key";

    // Losing the bus again turns it back to ruby.
    processOneBlock (2, 0);
    panel.timerCallback();
    EXPECT_EQ (lamp(), ostrel::art::col::ruby);

    // Switching the request off gives accent and an unlit lamp, with no block processed.
    setPlain (processor, pid::extSidechain, 0.0f);
    panel.timerCallback();
    EXPECT_EQ (lamp(), ostrel::art::col::accent) << "switched off";
    EXPECT_FALSE (panel.sidechainButton->isLit());
}

TEST_F (PanelTest, SidechainLampRepaintsOnlyWhenItsColourChanges)
{
    auto& counter = editortest::RepaintCounter::attachTo (*panel.sidechainButton);
    // Nothing has changed, so a poll must request no repaint.
    panel.timerCallback();
    EXPECT_EQ (counter.takeCount(), 0);

    setPlain (processor, pid::extSidechain, 1.0f);
    counter.takeCount(); // the lit state's own repaint
    // The key is requested but no block has run, so sidechainActive is false and the colour turns
    // ruby: exactly one repaint, and polling again at the same colour gives none.
    panel.timerCallback();
    EXPECT_EQ (counter.takeCount(), 1);
    panel.timerCallback();
    EXPECT_EQ (counter.takeCount(), 0);
}

TEST_F (PanelTest, ReadoutsShowTheParametersInTheirUnits)
{
    struct Case
    {
        KnobCell& cell;
        const juce::String& id;
        float value;
        const char* text;
    };
    // Parameters set in plain units against the readout text: gain 0..10 reads -20 to +20 dB at 4
    // dB per unit, mix shows whole percent (99.5 shows 100, 98.5 shows 98), output and emphasis
    // one decimal, peak reduction no unit.
    const Case cases[] = {
        { panel.gainCell, pid::gain, 5.0f, "0.0 dB" },
        { panel.gainCell, pid::gain, 0.0f, "-20.0 dB" },
        { panel.gainCell, pid::gain, 10.0f, "20.0 dB" },
        { panel.gainCell, pid::gain, 7.5f, "10.0 dB" },
        { panel.mixCell, pid::mix, 100.0f, "100 %" },
        { panel.mixCell, pid::mix, 99.5f, "100 %" },
        { panel.mixCell, pid::mix, 98.5f, "98 %" },
        { panel.mixCell, pid::mix, 0.0f, "0 %" },
        { panel.outputCell, pid::output, -3.5f, "-3.5 dB" },
        { panel.outputCell, pid::output, 12.0f, "12.0 dB" },
        { panel.peakCell, pid::peakReduction, 4.0f, "4.0" },
        { panel.emphasisCell, pid::emphasis, 0.0f, "0.0" },
        { panel.emphasisCell, pid::emphasis, 2.26f, "2.3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id + " " + juce::String (c.value));
        // The readout must follow the parameter with no timer callback or message loop run.
        setPlain (processor, c.id, c.value);
        EXPECT_EQ (c.cell.getReadout(), juce::String (c.text));
    }
}

TEST_F (PanelTest, DoubleClickAndAltClickReturnEachKnobToItsDefault)
{
    struct Case
    {
        KnobCell& cell;
        const juce::String& id;
        float moved;
        float fallback;
    };
    // Each moved value differs from its default, so a reset shows: peak reduction, emphasis and
    // output return to 0, gain to 5 and mix to 100.
    const Case cases[] = {
        { panel.peakCell, pid::peakReduction, 7.0f, 0.0f }, { panel.gainCell, pid::gain, 2.0f, 5.0f },
        { panel.emphasisCell, pid::emphasis, 4.0f, 0.0f },  { panel.mixCell, pid::mix, 40.0f, 100.0f },
        { panel.outputCell, pid::output, -6.0f, 0.0f },
    };

    for (const bool altClick : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.id + (altClick ? " alt-click" : " double-click"));
            // Confirms the move took effect before the gesture is sent.
            setPlain (processor, c.id, c.moved);
            ASSERT_FLOAT_EQ (getPlain (processor, c.id), c.moved);

            auto& knob = c.cell.slider;
            // Left button with Alt on mouse down, or a double click with a click count of 2, both
            // delivered straight to the slider at (10, 10).
            if (altClick)
                knob.mouseDown (
                    mouseAt (knob, { 10.0f, 10.0f },
                             juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
            else
                knob.mouseDoubleClick (
                    mouseAt (knob, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier, 2));

            EXPECT_FLOAT_EQ (getPlain (processor, c.id), c.fallback);
        }
}

TEST_F (PanelTest, KnobsAndChoicesFollowTheirParametersRows)
{
    const std::pair<KnobCell&, const juce::String&> knobs[] = {
        { panel.peakCell, pid::peakReduction }, { panel.gainCell, pid::gain },
        { panel.emphasisCell, pid::emphasis },  { panel.mixCell, pid::mix },
        { panel.outputCell, pid::output },
    };
    for (const auto& [cell, id] : knobs)
    {
        SCOPED_TRACE (id);
        // The slider's range, interval, double-click value and readout must equal the parameter's
        // row from parameterInfo.
        const auto& row = ostrel::parameterInfo (id);
        EXPECT_EQ (cell.slider.getMinimum(), row.start);
        EXPECT_EQ (cell.slider.getMaximum(), row.end);
        EXPECT_EQ (cell.slider.getInterval(), row.step);
        EXPECT_EQ (cell.slider.getDoubleClickReturnValue(), row.defaultValue);
        EXPECT_EQ (cell.getReadout(), ostrel::readoutOf (row) (cell.slider.getValue()));
    }

    // Choice switches must show each row item upper-cased, in order, with as many labels as items.
    const std::pair<juce::StringArray, const juce::String&> choices[] = {
        { panel.modeSwitch->getLabels(), pid::mode },
        { panel.oversamplingSwitch->getLabels(), pid::oversampling },
    };
    for (const auto& [labels, id] : choices)
    {
        SCOPED_TRACE (id);
        const auto& row = ostrel::parameterInfo (id);
        ASSERT_EQ (labels.size(), (int) row.items.size());
        for (int i = 0; i < labels.size(); ++i)
            EXPECT_EQ (labels[i], juce::String (row.items[(size_t) i]).toUpperCase());
    }
}

TEST_F (PanelTest, SwitchesAreBoundToTheirParameters)
{
    // Parameter to widget: mode 1 puts the paddle down, link off unlights its lamp and
    // oversampling index 1 is selected.
    setPlain (processor, pid::mode, 1.0f);
    setPlain (processor, pid::link, 0.0f);
    setPlain (processor, pid::oversampling, 1.0f);
    EXPECT_TRUE (panel.modeSwitch->isPaddleDown());
    EXPECT_FALSE (panel.linkButton->isLit());
    EXPECT_EQ (panel.oversamplingSwitch->getSelectedIndex(), 1);

    // Widget to parameter: a press at (5, 15) on the oversampling switch selects index 0, and a
    // press on the link button turns link back to 1.
    panel.oversamplingSwitch->mouseDown (mouseAt (*panel.oversamplingSwitch, { 5.0f, 15.0f }));
    panel.linkButton->mouseDown (mouseAt (*panel.linkButton, { 5.0f, 5.0f }));
    EXPECT_FLOAT_EQ (getPlain (processor, pid::oversampling), 0.0f);
    EXPECT_FLOAT_EQ (getPlain (processor, pid::link), 1.0f);
}

//==============================================================================
// The host opens and closes the editor while its audio thread keeps running;
// under AddressSanitizer this catches listeners, timers, attachments or the
// look-and-feel outliving what they point at.
TEST (Editor, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    Q5VProcessor processor;
    ASSERT_TRUE (q6vtest::setLayout (processor, 2, 2));
    // Stereo main with stereo sidechain, prepared once for 128-sample blocks.
    processor.prepareToPlay (48000.0, 128);

    std::atomic<bool> running{ true };
    std::atomic<int> blocks{ 0 };
    // The audio thread repeats 16-block runs of noise, with the noise also as key, until running
    // is cleared, counting each block processed.
    std::thread audio (
        [&]
        {
            const auto programme = q6vtest::noise (0.5f, 16 * 128, 7);
            q6vtest::BlockOptions options;
            options.eachBlock = [&blocks] (int, const std::function<void()>& processBlock)
            {
                processBlock();
                blocks.fetch_add (1);
            };
            while (running.load())
                q6vtest::runBlocks (processor, { programme }, { programme }, 128, options);
        });

    // Fifty rounds open the editor through the processor, resize it (660 to 1640 wide), move the
    // gain knob with a synchronous notification, paint every tenth round and run the message loop
    // so timers fire, 40 ms every fifth round and 1 ms otherwise.
    for (int round = 0; round < 50; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto& panel = dynamic_cast<Q5VEditor&> (*editor).getPanel();
        editor->setSize (660 + 20 * round, Q5VEditor::heightForWidth (660 + 20 * round));
        panel.gainCell.slider.setValue (round % 10, juce::sendNotificationSync);
        if (round % 10 == 0)
            editortest::paintedImage (*editor);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (round % 5 == 0 ? 40 : 1);
        // Destroying the editor must detach it from the processor.
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }

    running = false;
    audio.join();
    // At least one block must have run, so the audio thread really overlapped the editor rounds.
    EXPECT_GT (blocks.load(), 0);
}
} // namespace
