#include "EditorTestSupport.h"
#include "PanelArt.h"
#include "VuMeter.h"

#include <gtest/gtest.h>

namespace
{
using editortest::RepaintCounter;

TEST (VuMeterScale, FractionFollowsTheCalibrationMarks)
{
    const struct
    {
        float db, fraction;
    } cases[] = {
        // On the marks.
        { -20.0f, 0.02809f },
        { -10.0f, 0.11714f },
        { -7.0f, 0.212062f },
        { -5.0f, 0.311289f },
        { -3.0f, 0.414039f },
        { -2.0f, 0.518942f },
        { -1.0f, 0.623454f },
        { 0.0f, 0.726204f },
        { 1.0f, 0.826019f },
        { 2.0f, 0.921332f },
        { 3.0f, 1.010578f },
        // Between them, linearly.
        { -15.0f, 0.072615f },
        { -1.5f, 0.571198f },
        { -6.0f, 0.2616755f },
        { 2.5f, 0.965955f },
        // Below -20 dB the first segment's slope continues to the left stop.
        { -21.0f, 0.019185f },
        { -23.0f, 0.001375f },
        { -23.2f, 0.0f },
        { -80.0f, 0.0f },
        // Above +3 dB the needle is at the right stop.
        { 3.01f, 1.0f },
        { 40.0f, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (VuMeter::fractionForDb (c.db), c.fraction, 2.0e-6f) << c.db << " dB";
}

class VuMeterTest : public testing::Test
{
protected:
    VuMeterTest() { meter.setSize (500, 500); }

    void settle (float reductionDb)
    {
        meter.targetDb = reductionDb;
        for (int tick = 0; tick < 120; ++tick)
            meter.tick();
    }

    juce::Image paint() { return editortest::paintedImage (meter); }

    VuMeter meter;
};

TEST_F (VuMeterTest, BallisticsTakeThirtyFivePercentPerTick)
{
    meter.targetDb = 10.0f;
    meter.tick();
    EXPECT_NEAR (meter.getDisplayedDb(), 3.5f, 1.0e-5f);
    meter.tick();
    EXPECT_NEAR (meter.getDisplayedDb(), 5.775f, 1.0e-5f);

    meter.glowTarget = 1.0f;
    meter.tick();
    EXPECT_NEAR (meter.getGlow(), 0.2f, 1.0e-6f);
}

TEST_F (VuMeterTest, NeedleIsDrawnAtTheAngleOfTheReduction)
{
    // The needle turns about the pivot (250.12138, 488.20602) of the 500 px
    // face to 116.88524 - 51.09476 v degrees for the scale fraction v.
    const juce::Point<float> pivot{ 250.12138f, 488.20602f };
    const struct
    {
        float reductionDb, fraction;
    } cases[] = { { 0.0f, 0.726204f }, { 1.5f, 0.571198f }, { 5.0f, 0.311289f },
                  { 10.0f, 0.11714f }, { 20.0f, 0.02809f }, { 25.0f, 0.0f } };

    settle (0.0f);
    const auto atZero = paint();
    settle (25.0f);
    const auto atStop = paint();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.reductionDb) + " dB");
        settle (c.reductionDb);
        const auto image = paint();
        const float expected = 116.88524f - 51.09476f * c.fraction;

        // Needle pixels: much darker than in a picture whose needle is far away.
        const auto& reference = expected < 98.0f ? atStop : atZero;
        const float drawn =
            editortest::centroidAngle (image, pivot, 120.0f, 225.0f,
                                       [&] (int x, int y)
                                       {
                                           return editortest::luma (reference.getPixelAt (x, y))
                                                      - editortest::luma (image.getPixelAt (x, y))
                                                  > 60.0f;
                                       });
        EXPECT_NEAR (editortest::angleDifference (drawn, expected), 0.0f, 0.3f) << "drawn at " << drawn;
    }
}

TEST_F (VuMeterTest, FaceTicksLieOnTheCalibrationRays)
{
    const juce::Point<float> pivot{ 250.12138f, 488.20602f };
    const auto onRay = [&pivot] (float degrees, float radius)
    {
        const float a = juce::degreesToRadians (degrees);
        return (pivot + juce::Point<float> (radius * std::cos (a), -radius * std::sin (a))).toInt();
    };

    // The face without the needle: the lighter of two pictures whose needles
    // are far apart.
    settle (0.0f);
    const auto first = paint();
    settle (25.0f);
    const auto second = paint();
    const auto face = [&] (juce::Point<int> p)
    {
        const auto a = first.getPixelAt (p.x, p.y), b = second.getPixelAt (p.x, p.y);
        return editortest::luma (a) > editortest::luma (b) ? a : b;
    };

    for (size_t i = 0; i < VuMeter::kMarkFrac.size(); ++i)
    {
        SCOPED_TRACE (juce::String (VuMeter::kMarkDb[i]) + " dB mark");
        const float angle = VuMeter::needleAngle (VuMeter::kMarkFrac[i]);
        const bool red = VuMeter::kMarkDb[i] > 0.0f;

        // The mark's tick covers its ray from 250 to 266 px out, in red from +1 up.
        int inked = 0, samples = 0;
        for (float radius = 250.0f; radius <= 266.0f; radius += 1.0f, ++samples)
        {
            const auto c = face (onRay (angle, radius));
            const bool dark = editortest::luma (c) < 140.0f;
            const bool reddish = c.getRed() > c.getGreen() + 60;
            inked += dark && reddish == red ? 1 : 0;
        }
        EXPECT_GE (inked, samples * 4 / 5);

        // Halfway to the next mark, beyond the short ticks, the dial is bare.
        if (i + 1 < VuMeter::kMarkFrac.size())
        {
            const float between =
                VuMeter::needleAngle (0.5f * (VuMeter::kMarkFrac[i] + VuMeter::kMarkFrac[i + 1]));
            for (float radius = 262.0f; radius <= 268.0f; radius += 2.0f)
                EXPECT_GT (editortest::luma (face (onRay (between, radius))), 180.0f) << radius;
        }
    }
}

TEST_F (VuMeterTest, FaceIsASquareCentredInTheBounds)
{
    meter.setSize (300, 200);
    const auto image = paint();

    // A 200 x 200 face at x 50: transparent corners and margins, opaque disc.
    EXPECT_EQ (image.getPixelAt (45, 100).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (254, 100).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (55, 100).getAlpha(), 0xFF);
    EXPECT_EQ (image.getPixelAt (150, 5).getAlpha(), 0xFF);
    EXPECT_EQ (image.getPixelAt (52, 2).getAlpha(), 0);
}

TEST_F (VuMeterTest, GlowShowsOnlyAboveAThousandthAndPeaksAtByte27)
{
    // The glow's centre, (0.5, 0.56) of the face, is clear of the needle at rest.
    constexpr int cx = 250, cy = 280;
    const auto face = paint().getPixelAt (cx, cy);

    const auto glowAfterOneTick = [] (float target)
    {
        VuMeter fresh;
        fresh.setSize (500, 500);
        fresh.glowTarget = target;
        fresh.tick();
        return std::pair{ fresh.getGlow(), editortest::paintedImage (fresh).getPixelAt (cx, cy) };
    };

    const auto [faint, unlit] = glowAfterOneTick (0.004f);
    EXPECT_LE (faint, 0.001f);
    EXPECT_EQ (unlit, face);

    const auto [justAbove, lit] = glowAfterOneTick (0.006f);
    EXPECT_GT (justAbove, 0.001f);
    EXPECT_LE (lit.getBlue() + 2, face.getBlue()) << "amber over grey takes away blue";

    // At full glow the centre is the lamp colour at alpha 27 over the face.
    meter.glowTarget = 1.0f;
    for (int tick = 0; tick < 80; ++tick)
        meter.tick();
    ASSERT_GT (meter.getGlow(), 0.9999f);
    const auto full = paint().getPixelAt (cx, cy);
    const auto expected = face.overlaidWith (ostrel::art::col::lamp.withAlpha ((juce::uint8) 27));
    EXPECT_NEAR (full.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (full.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (full.getBlue(), expected.getBlue(), 2);
}

TEST_F (VuMeterTest, RepaintsOnlyWhileTheNeedleOrTheGlowMoves)
{
    auto& repaints = RepaintCounter::attachTo (meter);

    for (int tick = 0; tick < 10; ++tick)
        meter.tick();
    EXPECT_EQ (repaints.takeCount(), 0) << "at rest";

    // 0 -> 10 dB: the step on tick n is 3.5 * 0.65^(n-1), above 0.002 for the
    // first 18 ticks only.
    meter.targetDb = 10.0f;
    for (int tick = 1; tick <= 18; ++tick)
    {
        meter.tick();
        EXPECT_EQ (repaints.takeCount(), 1) << tick;
    }
    for (int tick = 0; tick < 40; ++tick)
        meter.tick();
    EXPECT_EQ (repaints.takeCount(), 0);

    // Glow 0 -> 1: it is 0.8^n away after tick n, more than 0.002 up to tick 27.
    meter.glowTarget = 1.0f;
    for (int tick = 0; tick < 60; ++tick)
        meter.tick();
    EXPECT_EQ (repaints.takeCount(), 27);
}
} // namespace
