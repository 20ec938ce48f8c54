#include "Animation.h"
#include "BinaryData.h"
#include "EditorTestSupport.h"
#include "PixelCache.h"
#include "PluginEditor.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using editortest::RepaintCounter;

// Moves for as many steps as it is told to.
struct Mover final : Animated
{
    bool tick() override
    {
        ++steps;
        stepsLeft = juce::jmax (0, stepsLeft - 1);
        return stepsLeft > 0;
    }

    void moveFor (int count)
    {
        stepsLeft = count;
        startMoving();
    }

    int steps = 0;
    int stepsLeft = 0;
};

// The clock releases the vertical blank from the message loop.
void dispatchMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); }

TEST (AnimationClock, StepsEvery16MillisecondsWhateverTheDisplayRate)
{
    // Over one second the steps due at 0, 0.016, ..., 0.992 s: 63 of them.
    for (const int rate : { 24, 30, 60, 100, 144, 240 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        juce::Component window;
        AnimationClock clock (window);
        Mover mover;
        clock.add (mover);
        mover.moveFor (1000);
        mover.steps = 0;

        for (int frame = 0; frame <= rate; ++frame)
            clock.frame (1000.0 + (double) frame / rate);
        EXPECT_EQ (mover.steps, 63);
    }
}

TEST (AnimationClock, LateFrameCatchesUpFourStepsAtMostAndCarriesOn)
{
    juce::Component window;
    AnimationClock clock (window);
    Mover mover;
    clock.add (mover);
    mover.moveFor (1000);

    const struct
    {
        double seconds;
        int steps;
    } frames[] = {
        { 10.0, 1 },   // a start steps at once
        { 10.017, 1 }, //
        { 10.2, 4 },   // 180 ms late: four of the eleven steps due, the rest dropped
        { 10.21, 0 },  // the next step is due 16 ms after that frame
        { 10.217, 1 },
    };
    for (const auto& f : frames)
    {
        SCOPED_TRACE (f.seconds);
        mover.steps = 0;
        clock.frame (f.seconds);
        EXPECT_EQ (mover.steps, f.steps);
    }
}

TEST (AnimationClock, ListensOnlyWhileSomethingMoves)
{
    juce::Component window;
    AnimationClock clock (window);
    Mover first, second;
    clock.add (first);
    clock.add (second);
    EXPECT_TRUE (clock.isRunning()) << "a new widget gets its first step";

    double seconds = 0.0;
    const auto frame = [&] { clock.frame (seconds += 0.017); };

    frame();
    dispatchMessages();
    EXPECT_FALSE (clock.isRunning());
    EXPECT_EQ (first.steps, 1);

    // Frames arriving while at rest step nothing.
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_EQ (first.steps + second.steps, 2);

    // It runs while either moves, stepping both, and stops after the last step.
    first.moveFor (3);
    second.moveFor (6);
    EXPECT_TRUE (clock.isRunning());
    for (int i = 0; i < 10; ++i)
        frame();
    dispatchMessages();
    EXPECT_FALSE (clock.isRunning());
    EXPECT_EQ (first.steps, 1 + 6);
    EXPECT_EQ (second.steps, 1 + 6);

    // Woken and stopped again before the message loop runs, it still lets go.
    first.moveFor (1);
    frame();
    first.moveFor (1);
    frame();
    dispatchMessages();
    EXPECT_FALSE (clock.isRunning());
}

TEST (AnimationClock, WidgetsAndTheClockMayGoInEitherOrder)
{
    juce::Component window;
    Mover survivor;
    {
        AnimationClock clock (window);
        {
            Mover gone;
            clock.add (gone);
            clock.add (survivor);
        }
        survivor.moveFor (2);
        clock.frame (1.0);
        EXPECT_EQ (survivor.steps, 1) << "the clock steps the widget still there";
    }
    survivor.moveFor (1);
    EXPECT_EQ (survivor.steps, 1) << "with its clock gone, a target change wakes nothing";
}

//==============================================================================
// An open editor inside a host window that collects every repaint request.
class WindowTest : public testing::Test
{
protected:
    explicit WindowTest (int width = 1100)
    {
        editor.setSize (width, Q5VEditor::heightForWidth (width));
        window.setSize (editor.getWidth(), editor.getHeight());
        window.addAndMakeVisible (editor);
        settle();
        repaints.takeCount();
        repaints.takeArea();
    }

    // Frames until the clock rests, then the message loop lets it release the vertical blank.
    int settle()
    {
        int frames = 0;
        while (panel.getAnimationClock().isRunning() && frames < 200)
        {
            frame();
            ++frames;
            dispatchMessages();
        }
        return frames;
    }

    // Frames at 60 Hz would step 16 ms now and then twice; these step once each.
    void frame() { panel.getAnimationClock().frame (seconds += AnimationClock::kStepSeconds + 0.0001); }

    juce::Rectangle<int> inWindow (juce::Component& c)
    {
        return window.getLocalArea (&c, c.getLocalBounds());
    }

    juce::Image paintAll()
    {
        auto image = editortest::blankImage (window.getWidth(), window.getHeight());
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
        return image;
    }

    Q5VProcessor processor;
    Q5VEditor editor{ processor };
    Q5VPanel& panel = editor.getPanel();
    juce::Component window;
    RepaintCounter& repaints = RepaintCounter::attachTo (window);
    double seconds = 100.0;
};

TEST_F (WindowTest, NothingMovingMeansNoPaintingAndNoClock)
{
    for (const float reduction : { 0.0f, 7.5f })
    {
        SCOPED_TRACE (reduction);
        processor.gainReductionDb = reduction;
        panel.timerCallback();
        settle();
        repaints.takeCount();

        for (int poll = 0; poll < 30; ++poll)
        {
            panel.timerCallback();
            frame();
        }
        dispatchMessages();
        EXPECT_FALSE (panel.getAnimationClock().isRunning());
        EXPECT_EQ (repaints.takeCount(), 0);
    }
}

TEST_F (WindowTest, NeedleAndGlowRepaintTheMeterUntilTheyRest)
{
    // 0 -> 10 dB: the needle steps more than 0.002 dB for 18 steps, the glow
    // (heading for 10 / 12) stays more than 0.002 away for 27; the 28th step
    // finds both at rest.
    processor.gainReductionDb = 10.0f;
    panel.timerCallback();
    ASSERT_TRUE (panel.getAnimationClock().isRunning());

    const auto meter = inWindow (panel.meter);
    juce::Rectangle<int> painted;
    for (int step = 1; step <= 27; ++step)
    {
        frame();
        EXPECT_EQ (repaints.takeCount(), 1) << step;
        painted = painted.getUnion (repaints.takeArea());
    }
    EXPECT_TRUE (meter.contains (painted)) << painted.toString() << " outside " << meter.toString();

    frame();
    EXPECT_EQ (repaints.takeCount(), 0);
    dispatchMessages();
    EXPECT_FALSE (panel.getAnimationClock().isRunning());
}

TEST_F (WindowTest, NeedleAloneRepaintsOnlyTheStripItSweeps)
{
    // Above 12 dB the glow is full, so only the needle moves.
    processor.gainReductionDb = 14.0f;
    panel.timerCallback();
    settle();
    repaints.takeArea();

    processor.gainReductionDb = 15.0f;
    panel.timerCallback();
    frame();
    const auto area = repaints.takeArea();
    const auto meter = inWindow (panel.meter);
    EXPECT_TRUE (meter.contains (area));
    EXPECT_LT (area.getWidth() * area.getHeight(), meter.getWidth() * meter.getHeight() / 2)
        << area.toString();
}

TEST_F (WindowTest, KnobGlidesRepaintTheKnobUntilItArrives)
{
    q6vtest::setPlain (processor, pid::gain, 9.0f);
    ASSERT_TRUE (panel.getAnimationClock().isRunning());
    repaints.takeArea(); // the cell's readout

    const auto knob = inWindow (panel.gainCell.slider);
    int frames = 0;
    while (panel.getAnimationClock().isRunning() && frames < 100)
    {
        frame();
        ++frames;
        EXPECT_TRUE (knob.contains (repaints.takeArea()));
        dispatchMessages();
    }
    // 0.5 -> 0.9: 35 % a step until less than 0.0002 is left (0.4 * 0.65^18 =
    // 0.00017), then the landing step.
    EXPECT_EQ (frames, 19);
    EXPECT_EQ (panel.gainCell.slider.getDisplayedPosition(), 0.9f);
}

// Painting only what was asked for, frame after frame, leaves the picture a
// full repaint gives: nothing the needle or the glow left behind remains.
TEST_F (WindowTest, PaintingTheRequestedAreasMatchesAFullRepaint)
{
    auto image = paintAll();
    for (const float reduction : { 9.0f, 2.0f, 14.0f, 0.0f })
    {
        processor.gainReductionDb = reduction;
        for (int step = 0; step < 12; ++step)
        {
            if (step % 2 == 0)
                panel.timerCallback();
            frame();
            juce::Graphics g (image);
            g.reduceClipRegion (repaints.takeArea());
            editor.paintEntireComponent (g, false);
        }

        // Resampling spans that start elsewhere may round a level apart; a
        // needle or glow left behind differs by tens of levels.
        SCOPED_TRACE (reduction);
        EXPECT_LE (editortest::largestDifference (image, paintAll()), 2);
    }
}

// The meter keeps the panel behind it in its own layer; the window must look
// as if the meter were drawn over the panel. (At these widths the meter
// starts on a whole pixel, where a meter of its own draws exactly.)
TEST (MeterOnThePanel, LooksLikeTheMeterDrawnOverThePanel)
{
    for (const int width : { 880, 1760 })
    {
        SCOPED_TRACE (width);
        Q5VProcessor processor;
        Q5VEditor editor (processor);
        editor.setSize (width, Q5VEditor::heightForWidth (width));
        auto& panel = editor.getPanel();
        processor.gainReductionDb = 6.0f;
        panel.timerCallback();
        for (int step = 0; step < 10; ++step)
            panel.getAnimationClock().step();
        const auto window = editortest::paintedImage (editor);

        VuMeter loose;
        loose.setBounds (panel.meter.getBounds());
        loose.targetDb = panel.meter.targetDb;
        loose.glowTarget = panel.meter.glowTarget;
        for (int step = 0; step < 10; ++step)
            loose.tick();
        panel.meter.setVisible (false);
        auto composed = editortest::paintedImage (editor);
        {
            juce::Graphics g (composed);
            g.addTransform (juce::AffineTransform::translation (loose.getPosition().toFloat())
                                .followedBy (panel.getTransform()));
            loose.paintEntireComponent (g, false);
        }
        EXPECT_LE (editortest::largestDifference (window, composed), 2);
    }
}

//==============================================================================
// A child that paints a resampled image and a stroke, directly or through a
// cache; an opaque one fills its bounds first, as an opaque layer's painter
// must.
struct LayeredChild final : juce::Component
{
    LayeredChild (bool cachedLayer, bool opaqueLayer, float pictureScale)
        : cached (cachedLayer), opaque (opaqueLayer), cache (opaqueLayer),
          placement (juce::AffineTransform::scale (pictureScale).translated (3.3f, 1.7f))
    {
    }

    void paint (juce::Graphics& g) override
    {
        const auto fill = [this] (juce::Graphics& target)
        {
            if (opaque)
                target.fillAll (juce::Colours::darkslategrey);
        };
        const auto stroke = [this] (juce::Graphics& target)
        {
            target.setColour (juce::Colours::orange);
            target.drawEllipse (getLocalBounds().toFloat().reduced (5.5f), 1.3f);
        };

        if (cached)
        {
            cache.draw (g, *this,
                        [&] (PixelCache::Layer& layer)
                        {
                            fill (layer.graphics);
                            layer.drawImage (picture, placement);
                            stroke (layer.graphics);
                        });
            return;
        }
        fill (g);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (picture, placement);
        stroke (g);
    }

    juce::Image picture =
        juce::ImageCache::getFromMemory (BinaryData::vu_face_png, BinaryData::vu_face_pngSize);
    bool cached, opaque;
    PixelCache cache;
    juce::AffineTransform placement;
};

TEST (PixelCache, DrawsWhatPaintingDirectlyDrawsAtEveryScaleAndSubPixelPosition)
{
    for (const bool opaque : { false, true })
        for (const float pictureScale : { 0.37f, 1.9f })
            for (const float scale : { 0.75f, 1.0f, 1.25f, 1.6f, 2.0f })
                for (const int x : { 26, 27, 33 })
                {
                    SCOPED_TRACE (juce::String (opaque ? "opaque, " : "") + "picture at "
                                  + juce::String (pictureScale) + ", scale " + juce::String (scale) + " at "
                                  + juce::String (x));
                    const auto render = [&] (bool cached)
                    {
                        juce::Component top, scaled;
                        LayeredChild child (cached, opaque, pictureScale);
                        top.setSize (500, 300);
                        top.addAndMakeVisible (scaled);
                        scaled.setBounds (0, 0, 300, 200);
                        scaled.setTransform (juce::AffineTransform::scale (scale));
                        scaled.addAndMakeVisible (child);
                        child.setBounds (x, 11, 160, 150);
                        // The first paint fills the cache, the second is drawn from it.
                        editortest::paintedImage (top);
                        return editortest::paintedImage (top);
                    };
                    // Two levels for the layer's resampling at a fraction of a
                    // device pixel, and three for the layer's own scaling against
                    // the renderer's at the picture's edges.
                    EXPECT_LE (editortest::largestDifference (render (false), render (true)), 5);
                }
}
} // namespace

namespace
{
// On a display the window's own vertical blank steps the needle: it reaches
// its target in a few hundred milliseconds, and then the clock lets go.
TEST (EditorOnDisplay, VerticalBlankMovesTheNeedleAndStopsAtRest)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    Q5VProcessor processor;
    Q5VEditor editor (processor);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    ASSERT_NE (editor.getPeer(), nullptr);
    auto& panel = editor.getPanel();
    auto& loop = *juce::MessageManager::getInstance();

    const auto runUntil = [&loop] (auto done, int limitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
        while (!done() && juce::Time::getMillisecondCounter() < end)
            loop.runDispatchLoopUntil (10);
        return done();
    };

    EXPECT_TRUE (runUntil ([&] { return !panel.getAnimationClock().isRunning(); }, 2000))
        << "settles at start";

    processor.gainReductionDb = 10.0f;
    EXPECT_TRUE (runUntil ([&] { return panel.getAnimationClock().isRunning(); }, 500))
        << "the poll wakes it";
    EXPECT_TRUE (runUntil ([&] { return !panel.getAnimationClock().isRunning(); }, 3000)) << "and it rests";
    EXPECT_NEAR (panel.meter.getDisplayedDb(), 10.0f, 0.01f);
    EXPECT_NEAR (panel.meter.getGlow(), 10.0f / 12.0f, 0.01f);

    // At rest it stays off while the polls go on.
    runUntil ([] { return false; }, 300);
    EXPECT_FALSE (panel.getAnimationClock().isRunning());
}
} // namespace
