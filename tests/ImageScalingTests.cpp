#include "BinaryData.h"
#include "EditorTestSupport.h"
#include "ImageScaling.h"

#include <gtest/gtest.h>

namespace
{
using editortest::largestDifference;

juce::Image artwork (const void* data, int size) { return juce::ImageCache::getFromMemory (data, size); }

// An opaque source with detail in every pixel: neighbours differ by up to a
// few dozen levels in every channel, so a tap one pixel or a weight a few
// 256ths off shows.
juce::Image opaqueChecker (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y,
                              juce::Colour ((juce::uint8) (40 + 7 * x + 3 * y), (juce::uint8) (200 - 5 * x),
                                            (juce::uint8) (((x + y) % 2) * 60 + 90)));
    return image;
}

juce::Image backdrop (juce::Image::PixelFormat format)
{
    juce::Image image (format, 160, 120, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), juce::Colours::darkslategrey);
    return image;
}

struct ScalingCase
{
    const char* name;
    juce::Image::PixelFormat targetFormat;
    bool withAlpha; // the meter's face (transparent corners) or an opaque checker
    float scale, x, y;
    juce::Rectangle<int> area;
};

// The renderer's smooth resampling is the reference; our rounding differs
// from its Bresenham walk by a level or two, and at the placed picture's
// partly covered edge pixels by up to three.
constexpr int levelsApart = 3;

TEST (DrawScaled, PaintsWhatTheRendererPaintsWithSmoothResampling)
{
    const juce::Rectangle<int> whole (0, 0, 160, 120);
    const ScalingCase cases[] = {
        { "opaque into RGB, up, whole pixels", juce::Image::RGB, false, 4.0f, 0.0f, 0.0f, whole },
        { "opaque into RGB, up, between pixels", juce::Image::RGB, false, 3.3f, 5.3f, 2.7f, whole },
        { "opaque into ARGB, up", juce::Image::ARGB, false, 2.5f, -7.4f, 3.2f, whole },
        { "opaque into RGB, down", juce::Image::RGB, false, 0.8f, 10.5f, 9.25f, whole },
        { "face into ARGB, down", juce::Image::ARGB, true, 0.27f, 3.3f, 1.7f, whole },
        { "face into RGB, down, moved", juce::Image::RGB, true, 0.19f, 20.6f, 11.1f, whole },
        { "face into ARGB, up, cut off", juce::Image::ARGB, true, 1.9f, -300.0f, -350.0f, whole },
        { "opaque within an area", juce::Image::RGB, false, 3.3f, 5.3f, 2.7f, { 17, 9, 90, 70 } },
        { "face within an area", juce::Image::ARGB, true, 0.27f, 3.3f, 1.7f, { 40, 30, 50, 60 } },
    };

    const auto face = artwork (BinaryData::vu_face_png, BinaryData::vu_face_pngSize);
    const auto checker = opaqueChecker (30, 20);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& source = c.withAlpha ? face : checker;
        const auto placement = juce::AffineTransform::scale (c.scale).translated (c.x, c.y);

        auto expected = backdrop (c.targetFormat);
        {
            juce::Graphics g (expected);
            g.reduceClipRegion (c.area);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImageTransformed (source, placement);
        }
        auto drawn = backdrop (c.targetFormat);
        ostrel::art::drawScaled (drawn, c.area, source, placement);

        EXPECT_LE (largestDifference (expected, drawn), levelsApart);
        // Outside the area the backdrop stays as it was.
        const auto untouched = backdrop (c.targetFormat);
        juce::RectangleList<int> outsideArea (whole);
        outsideArea.subtract (c.area);
        for (const auto& outside : outsideArea)
            EXPECT_EQ (largestDifference (drawn.getClippedImage (outside).createCopy(),
                                          untouched.getClippedImage (outside).createCopy()),
                       0);
    }
}

TEST (DrawScaled, LeavesTheTargetAloneForNothingToDraw)
{
    const auto checker = opaqueChecker (30, 20);
    const auto place = juce::AffineTransform::scale (2.0f).translated (5.0f, 5.0f);
    const struct
    {
        const char* name;
        juce::Image source;
        juce::AffineTransform placement;
        juce::Rectangle<int> area;
    } cases[] = {
        { "no source", juce::Image(), place, { 0, 0, 160, 120 } },
        { "placed beyond the target",
          checker,
          juce::AffineTransform::translation (500.0f, 10.0f),
          { 0, 0, 160, 120 } },
        { "empty area", checker, place, {} },
        { "area beside the picture", checker, place, { 100, 0, 60, 120 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto drawn = backdrop (juce::Image::RGB);
        ostrel::art::drawScaled (drawn, c.area, c.source, c.placement);
        EXPECT_EQ (largestDifference (drawn, backdrop (juce::Image::RGB)), 0);
    }
}

// Window pixels on Linux are ARGB and the editor's layers RGB: the renderer
// lays an opaque RGB row on by its bytes, which must leave exactly the pixels
// the general blend leaves, row ends included.
TEST (OpaqueLayers, LaidOnArgbPixelsExactly)
{
    const struct
    {
        const char* name;
        int width;
        juce::Point<int> at;
        juce::Rectangle<int> clip;
    } cases[] = {
        { "one pixel wide", 1, { 7, 5 }, { 0, 0, 160, 120 } },
        { "odd width", 37, { 3, 11 }, { 0, 0, 160, 120 } },
        { "cut by the clip at both ends", 90, { 20, 4 }, { 31, 0, 51, 120 } },
        { "hanging over the right edge", 64, { 130, 50 }, { 0, 0, 160, 120 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layer = opaqueChecker (c.width, 23);
        auto drawn = backdrop (juce::Image::ARGB);
        {
            juce::Graphics g (drawn);
            g.reduceClipRegion (c.clip);
            g.drawImageAt (layer, c.at.x, c.at.y);
        }

        auto expected = backdrop (juce::Image::ARGB);
        const auto placed = layer.getBounds() + c.at;
        const auto covered = placed.getIntersection (c.clip).getIntersection (expected.getBounds());
        for (int y = covered.getY(); y < covered.getBottom(); ++y)
            for (int x = covered.getX(); x < covered.getRight(); ++x)
                expected.setPixelAt (x, y, layer.getPixelAt (x - c.at.x, y - c.at.y));
        EXPECT_EQ (largestDifference (drawn, expected), 0);
    }
}

TEST (VisiblePart, DrawsWhatTheWholeImageDrawsThroughAnyTransform)
{
    const auto pointer = artwork (BinaryData::knob_pointer_png, BinaryData::knob_pointer_pngSize);
    const auto part = ostrel::art::visiblePart (pointer);
    ASSERT_TRUE (part.pixels.isValid());
    EXPECT_LT (part.pixels.getWidth() * part.pixels.getHeight(), pointer.getWidth() * pointer.getHeight());

    const juce::AffineTransform transforms[] = {
        juce::AffineTransform::scale (0.31f).translated (40.2f, 17.9f),
        juce::AffineTransform::rotation (2.2f, 128.0f, 128.0f).scaled (0.4f).translated (30.0f, 10.0f),
        juce::AffineTransform::scale (1.7f).translated (-60.0f, -20.5f),
    };
    for (const auto& transform : transforms)
    {
        const auto draw = [&] (const juce::Image& image, const juce::AffineTransform& placement)
        {
            auto target = backdrop (juce::Image::ARGB);
            juce::Graphics g (target);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImageTransformed (image, placement);
            return target;
        };
        // The renderer walks a smaller span for the part, which may round a
        // weight a 256th the other way: a level at most.
        EXPECT_LE (largestDifference (draw (pointer, transform), draw (part.pixels, part.within (transform))),
                   1);
    }
}

TEST (VisiblePart, OfAFullyTransparentImageIsEmpty)
{
    juce::Image clear (juce::Image::ARGB, 12, 9, true, juce::SoftwareImageType());
    EXPECT_FALSE (ostrel::art::visiblePart (clear).pixels.isValid());
}
} // namespace
