#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ostrel::art
{
// Whether drawScaled can take `placement`: a positive scale on each axis and
// a move, nothing turned, mirrored or sheared.
bool scalesAndMovesOnly (const juce::AffineTransform& placement) noexcept;

// Draws `source` over `target` (RGB or ARGB) through `placement`, a transform
// from source pixels to target pixels that scalesAndMovesOnly() accepts, at
// full opacity and within `area` of the target. The picture is the one the
// software renderer draws with smooth resampling: bilinear between pixel
// centres in 256ths of a pixel, edge pixels repeated outward, and pixels the
// placed image covers only in part blended by the part covered. Each source
// row is resampled across once and each target row blends two of those, so a
// whole window's worth costs a few plain loops instead of a per-pixel walk
// through the renderer.
void drawScaled (juce::Image& target, juce::Rectangle<int> area, const juce::Image& source,
                 const juce::AffineTransform& placement);

// The part of an image that holds every pixel not fully transparent, with a
// transparent pixel kept around it where the image has one, so that drawing
// the part at its place draws what drawing the whole draws (to a level of
// rounding), through any transform, while the resampling walks over fewer
// pixels.
struct VisiblePart
{
    juce::Image pixels;              // shares the image's pixels
    juce::AffineTransform placement; // the part's place in the whole image

    // `transform` maps the whole image; the result maps the part to the same place.
    juce::AffineTransform within (const juce::AffineTransform& transform) const
    {
        return placement.followedBy (transform);
    }
};

VisiblePart visiblePart (const juce::Image& image);
} // namespace ostrel::art
