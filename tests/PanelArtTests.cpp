#include "EditorTestSupport.h"
#include "PanelArt.h"

#include <gtest/gtest.h>

namespace
{
using editortest::blankImage;

TEST (LegendFont, BoldAndRegularDifferOnlyInTheUprightStyle)
{
    const auto bold = ostrel::art::legendFont (10.0f, true);
    const auto regular = ostrel::art::legendFont (10.0f, false);

    EXPECT_FLOAT_EQ (bold.getHeight(), 10.0f);
    EXPECT_FLOAT_EQ (regular.getHeight(), 10.0f);
    EXPECT_EQ (bold.getTypefaceName(), regular.getTypefaceName());
    EXPECT_EQ (bold.getTypefaceStyle(), "Bold");

    // Families that have no "Regular" face name their upright weight "Book";
    // either way the style must be one the family really has, or the platform
    // would fall back to an arbitrary face of it.
    const auto family = regular.getTypefacePtr()->getName();
    const auto style = regular.getTypefaceStyle();
    EXPECT_TRUE (style == "Regular" || style == "Book") << style;
    EXPECT_TRUE (juce::Font::findAllTypefaceStyles (family).contains (style))
        << family << " has no " << style;
}

// Positions of every glyph's left edge, in layout order.
std::vector<float> glyphLefts (juce::GlyphArrangement glyphs)
{
    std::vector<float> lefts;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        lefts.push_back (glyphs.getGlyph (i).getLeft());
    return lefts;
}

TEST (DrawTracked, TrackingMovesGlyphIByITimesTracking)
{
    const auto font = ostrel::art::legendFont (12.0f, true);
    const juce::Rectangle<float> area (10.0f, 20.0f, 400.0f, 30.0f);

    for (const auto& [text, tracking] :
         { std::pair<juce::String, float>{ "AB", 2.0f }, { "GAIN REDUCTION", 3.0f }, { "MODEL  Q6V", 0.5f } })
    {
        SCOPED_TRACE (text + " tracking " + juce::String (tracking));

        // Untracked reference: JUCE's own single-line layout.
        juce::GlyphArrangement plain;
        plain.addLineOfText (font, text, 0.0f, 0.0f);
        const auto tracked =
            ostrel::art::layoutTracked (text, area, font, tracking, juce::Justification::left);
        ASSERT_EQ (tracked.getNumGlyphs(), plain.getNumGlyphs());

        // Left-justified, the first glyph sits at the area's left edge and
        // every later glyph i is i * tracking further right than untracked.
        const auto plainLefts = glyphLefts (plain);
        const auto trackedLefts = glyphLefts (tracked);
        EXPECT_NEAR (trackedLefts[0], area.getX(), 1.0e-3f);
        for (size_t i = 0; i < plainLefts.size(); ++i)
            EXPECT_NEAR ((trackedLefts[i] - trackedLefts[0]) - (plainLefts[i] - plainLefts[0]),
                         (float) i * tracking, 1.0e-3f)
                << "glyph " << i;

        const int n = tracked.getNumGlyphs();
        EXPECT_NEAR (tracked.getBoundingBox (0, -1, true).getWidth(),
                     plain.getBoundingBox (0, -1, true).getWidth() + (float) (n - 1) * tracking, 1.0e-3f);
    }
}

TEST (DrawTracked, JustificationPlacesTheRunAndAlwaysCentresVertically)
{
    using J = juce::Justification;
    const auto font = ostrel::art::legendFont (10.0f, false);
    const juce::Rectangle<float> area (30.0f, 40.0f, 200.0f, 24.0f);

    enum class Edge
    {
        left,
        centre,
        right
    };
    const struct
    {
        int flags;
        Edge expected;
        const char* name;
    } cases[] = {
        { J::left, Edge::left, "left" },
        { J::topLeft, Edge::left, "top left" },
        { J::bottomLeft, Edge::left, "bottom left" },
        { 0, Edge::left, "no flags" },
        { J::right, Edge::right, "right" },
        { J::bottomRight, Edge::right, "bottom right" },
        { J::horizontallyCentred, Edge::centre, "horizontally centred" },
        { J::centredTop, Edge::centre, "centred top" },
        { J::right | J::horizontallyCentred, Edge::centre, "right and centred" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto box = ostrel::art::layoutTracked ("OVERSAMPLING", area, font, 2.4f, J (c.flags))
                             .getBoundingBox (0, -1, true);

        EXPECT_NEAR (box.getCentreY(), area.getCentreY(), 1.0e-3f);
        switch (c.expected)
        {
            case Edge::left:
                EXPECT_NEAR (box.getX(), area.getX(), 1.0e-3f);
                break;
            case Edge::centre:
                EXPECT_NEAR (box.getCentreX(), area.getCentreX(), 1.0e-3f);
                break;
            case Edge::right:
                EXPECT_NEAR (box.getRight(), area.getRight(), 1.0e-3f);
                break;
        }
    }
}

// First and last column that hold any ink; last < first when there is none.
std::pair<int, int> inkedColumns (const juce::Image& image)
{
    int first = image.getWidth(), last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 64)
            {
                first = juce::jmin (first, x);
                last = juce::jmax (last, x);
            }
    return { first, last };
}

TEST (DrawTracked, PaintsTheRunInItsColourCentredInTheArea)
{
    const auto font = ostrel::art::legendFont (14.0f, true);
    const juce::Rectangle<float> area (20.0f, 10.0f, 200.0f, 30.0f);
    const auto colour = juce::Colour (0xFF4FC3D4);

    const auto paint = [&] (const juce::String& text, float tracking)
    {
        auto image = blankImage (240, 50);
        juce::Graphics g (image);
        ostrel::art::drawTracked (g, text, area, font, tracking, juce::Justification::centred, colour);
        return image;
    };

    const auto [plainFirst, plainLast] = inkedColumns (paint ("HHHH", 0.0f));
    const auto [trackedFirst, trackedLast] = inkedColumns (paint ("HHHH", 10.0f));
    ASSERT_LT (plainFirst, plainLast);

    // Three gaps grow by 10 px each, and the run stays centred.
    EXPECT_NEAR ((trackedLast - trackedFirst) - (plainLast - plainFirst), 30, 1);
    EXPECT_NEAR ((float) (trackedFirst + trackedLast + 1) * 0.5f, area.getCentreX(), 2.0f);

    // The ink is the colour asked for: the stem of the first H is solid.
    const auto image = paint ("HHHH", 10.0f);
    bool solidPixel = false;
    for (int y = 0; y < image.getHeight(); ++y)
        solidPixel = solidPixel || image.getPixelAt (trackedFirst + 1, y) == colour;
    EXPECT_TRUE (solidPixel);

    const auto [emptyFirst, emptyLast] = inkedColumns (paint ({}, 3.0f));
    EXPECT_LT (emptyLast, emptyFirst) << "an empty text draws nothing";
}

TEST (DrawWell, GradientFillWithDarkLineInsideAndLightLineOutside)
{
    auto image = blankImage (50, 40);
    {
        juce::Graphics g (image);
        ostrel::art::drawWell (g, { 10.0f, 10.0f, 30.0f, 20.0f }, 3.0f);
    }
    const int x = 25; // the middle column, clear of the rounded corners

    // Light line on y 9.5, half a pixel outside the top edge: white at 0x1A.
    EXPECT_EQ (image.getPixelAt (x, 9).getAlpha(), 0x1A);
    EXPECT_EQ (image.getPixelAt (x, 9).getRed(), 0xFF);
    EXPECT_EQ (image.getPixelAt (x, 30).getAlpha(), 0x1A);
    EXPECT_EQ (image.getPixelAt (x, 8).getAlpha(), 0);

    // Dark line on y 10.5, half a pixel inside: black at 0.75 over the fill.
    EXPECT_LE (image.getPixelAt (x, 10).getGreen(), 3);
    EXPECT_LE (image.getPixelAt (x, 29).getGreen(), 0x29 / 4 + 1);

    // Between the lines the fill runs from 0xFF070A0C at the top edge to
    // 0xFF25292C at the bottom edge.
    const auto top = juce::Colour (0xFF070A0C), bottom = juce::Colour (0xFF25292C);
    for (int y = 11; y <= 28; ++y)
    {
        SCOPED_TRACE (y);
        const auto expected = top.interpolatedWith (bottom, ((float) y + 0.5f - 10.0f) / 20.0f);
        const auto actual = image.getPixelAt (x, y);
        EXPECT_EQ (actual.getAlpha(), 0xFF);
        EXPECT_NEAR (actual.getRed(), expected.getRed(), 2);
        EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2);
        EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 2);
    }
}

TEST (DrawScrew, SlotTurnsWithTheAngleAndTheHeadCastsAShadow)
{
    const auto paint = [] (float angle)
    {
        auto image = blankImage (40, 40);
        juce::Graphics g (image);
        ostrel::art::drawScrew (g, { 20.0f, 20.0f }, angle, 7.0f);
        return image;
    };
    const auto darkness = [] (const juce::Image& image, int x, int y)
    { return editortest::luma (image.getPixelAt (x, y)); };

    // The slot is 10.08 x 1.82: with angle 0 it darkens the two rows through
    // the centre out to x +-4, but not the rows a few pixels above.
    const auto level = paint (0.0f);
    for (int dx : { -4, -2, 2, 4 })
        for (int y : { 19, 20 })
            EXPECT_LT (darkness (level, 20 + dx, y) + 20.0f, darkness (level, 20 + dx, 16))
                << dx << ", " << y;

    // A positive angle turns it clockwise on screen: at 45 degrees it runs
    // from the upper left to the lower right.
    const auto turned = paint (juce::MathConstants<float>::pi / 4.0f);
    for (const auto& [x, y] : { std::pair{ 22, 22 }, std::pair{ 17, 17 } })
    {
        EXPECT_LT (darkness (turned, x, y) + 20.0f, darkness (turned, x, 39 - y)) << x << ", " << y;
    }

    // The shadow is the head moved 1 px down: the pixel row below the head is
    // (almost wholly) covered by it, black at 0.55.
    const auto belowHead = level.getPixelAt (20, 27);
    EXPECT_EQ (belowHead.getRed(), 0);
    EXPECT_NEAR (belowHead.getAlpha(), 0x8C, 12);
    EXPECT_EQ (level.getPixelAt (20, 12).getAlpha(), 0) << "nothing above the head";
}
} // namespace
