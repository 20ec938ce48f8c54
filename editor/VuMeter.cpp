#include "VuMeter.h"

#include "BinaryData.h"
#include "PanelArt.h"

#include <cmath>
#include <limits>

namespace
{
// A strip along the needle's axis, in the needle image's pixels, that holds
// every pixel the image shows, widened so that no resampled pixel near its
// edge is cut: drawing through it resamples the thin needle, not the mostly
// empty picture around it.
juce::Path outlineOfNeedle (const juce::Image& needle)
{
    if (!needle.isValid())
        return {};

    const float angle = VuMeter::kNeedleRestAngle * 0.017453292f;
    const juce::Point<float> along (std::cos (angle), -std::sin (angle));
    const juce::Point<float> across (-along.y, along.x);
    const juce::Point<float> pivot (VuMeter::kPivotX - VuMeter::kNeedleImageX,
                                    VuMeter::kPivotY - VuMeter::kNeedleImageY);

    auto nearest = std::numeric_limits<float>::max(), farthest = -nearest;
    auto left = nearest, right = farthest;
    const juce::Image::BitmapData pixels (needle, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < needle.getHeight(); ++y)
        for (int x = 0; x < needle.getWidth(); ++x)
            if (pixels.getPixelColour (x, y).getAlpha() > 0)
                for (const auto corner : { juce::Point<float> ((float) x, (float) y),
                                           juce::Point<float> ((float) x + 1.0f, (float) y),
                                           juce::Point<float> ((float) x, (float) y + 1.0f),
                                           juce::Point<float> ((float) x + 1.0f, (float) y + 1.0f) })
                {
                    const auto offset = corner - pivot;
                    const float length = offset.x * along.x + offset.y * along.y;
                    const float side = offset.x * across.x + offset.y * across.y;
                    nearest = juce::jmin (nearest, length);
                    farthest = juce::jmax (farthest, length);
                    left = juce::jmin (left, side);
                    right = juce::jmax (right, side);
                }

    if (nearest > farthest)
        return {};

    // One image pixel for the resampling's reach, and three more for the
    // destination pixels the strip's edge crosses at the smallest window.
    constexpr float margin = 4.0f;
    const auto point = [&] (float length, float side) { return pivot + along * length + across * side; };
    juce::Path strip;
    strip.startNewSubPath (point (nearest - margin, left - margin));
    strip.lineTo (point (farthest + margin, left - margin));
    strip.lineTo (point (farthest + margin, right + margin));
    strip.lineTo (point (nearest - margin, right + margin));
    strip.closeSubPath();
    return strip;
}
} // namespace

float VuMeter::fractionForDb (float levelDb)
{
    // Below the first mark the first segment's slope continues to the left stop.
    if (levelDb <= kMarkDb.front())
        return juce::jmax (0.0f, (levelDb - kMarkDb[0]) * 0.008905f + kMarkFrac[0]);

    if (levelDb > kMarkDb.back())
        return 1.0f;

    size_t k = 1;
    while (levelDb > kMarkDb[k])
        ++k;

    return kMarkFrac[k - 1]
           + (kMarkFrac[k] - kMarkFrac[k - 1]) * (levelDb - kMarkDb[k - 1]) / (kMarkDb[k] - kMarkDb[k - 1]);
}

VuMeter::VuMeter()
    : faceImage (juce::ImageCache::getFromMemory (BinaryData::vu_face_png, BinaryData::vu_face_pngSize)),
      needleImage (
          juce::ImageCache::getFromMemory (BinaryData::vu_needle_png, BinaryData::vu_needle_pngSize)),
      needleOutline (outlineOfNeedle (needleImage))
{
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
}

VuMeter::~VuMeter() = default;

VuMeter::Step VuMeter::nextStep() const
{
    Step step{};
    step.displayedDb = displayedDb + (targetDb - displayedDb) * 0.35f;
    step.glow = glow + (glowTarget - glow) * 0.2f;
    step.needleMoves = std::abs (step.displayedDb - displayedDb) > 0.002f;
    step.glowMoves = std::abs (glowTarget - step.glow) > 0.002f;
    return step;
}

bool VuMeter::isAtRest() const
{
    const auto step = nextStep();
    return !step.needleMoves && !step.glowMoves;
}

bool VuMeter::tick()
{
    const auto step = nextStep();
    displayedDb = step.displayedDb;
    glow = step.glow;

    if (!step.needleMoves && !step.glowMoves)
        return false;

    // Where the needle was last asked to be drawn and where it is now, and the
    // lamp's disc when the glow's drawn strength changes.
    auto area = needleArea (requestedDb).getUnion (needleArea (displayedDb));
    if (glowAlpha (glow) != requestedGlowAlpha)
        area = area.getUnion (glowDisc().expanded (1.0f));
    requestedDb = displayedDb;
    requestedGlowAlpha = glowAlpha (glow);
    repaint (area.getSmallestIntegerContainer().getIntersection (getLocalBounds()));
    return true;
}

void VuMeter::setBackground (std::function<void (juce::Graphics&)> paintBehind)
{
    paintBackground = std::move (paintBehind);
    const bool opaque = paintBackground != nullptr;
    faceLayer = PixelCache (opaque);
    setOpaque (opaque);
}

void VuMeter::resized()
{
    faceLayer.clear();
    glowLayer.clear();
}

VuMeter::Face VuMeter::face() const
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const float side = juce::jmin (width, height);
    const juce::Point<float> origin ((width - side) * 0.5f, (height - side) * 0.5f);
    return { side, origin, juce::AffineTransform::scale (side / kFaceSize).translated (origin) };
}

juce::uint8 VuMeter::glowAlpha (float glowLevel)
{
    return glowLevel > 0.001f ? juce::Colours::black.withAlpha (0.02f + 0.085f * glowLevel).getAlpha() : 0;
}

juce::AffineTransform VuMeter::needleTransform (float reductionDb) const
{
    // The published value is a reduction; the dial reads it as a level below 0.
    const float fraction = juce::jlimit (0.0f, 1.0f, fractionForDb (-juce::jmax (0.0f, reductionDb)));
    const float turn = (kNeedleRestAngle - needleAngle (fraction)) * 0.017453292f;
    return juce::AffineTransform::translation (kNeedleImageX, kNeedleImageY)
        .rotated (turn, kPivotX, kPivotY)
        .followedBy (face().transform);
}

juce::Rectangle<float> VuMeter::needleArea (float reductionDb) const
{
    // Two pixels more on every side for the resampling's spread.
    return juce::Rectangle<float> ((float) kNeedleImageWidth, (float) kNeedleImageHeight)
        .transformedBy (needleTransform (reductionDb))
        .expanded (2.0f);
}

juce::Rectangle<float> VuMeter::glowDisc() const
{
    const auto dial = face();
    const juce::Point<float> centre (dial.origin.x + 0.5f * dial.side, dial.origin.y + 0.56f * dial.side);
    const float radius = 0.46f * dial.side;
    return juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);
}

void VuMeter::paint (juce::Graphics& g)
{
    if (!faceImage.isValid())
        return;

    const auto dial = face();
    // Images are laid on at the context's opacity, which the meter's owner may have left lower.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    faceLayer.draw (g, *this,
                    [&] (PixelCache::Layer& layer)
                    {
                        if (paintBackground != nullptr)
                        {
                            juce::Graphics::ScopedSaveState state (layer.graphics);
                            paintBackground (layer.graphics);
                        }
                        layer.drawImage (faceImage, dial.transform);
                    });

    if (const auto alpha = glowAlpha (glow); alpha > 0)
    {
        // The lamp's disc is kept at full strength and laid on at the glow's alpha.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path outline;
        outline.addEllipse (glowDisc().expanded (1.0f));
        g.reduceClipRegion (outline);
        g.setOpacity ((float) alpha / 255.0f);
        glowLayer.draw (g, *this,
                        [this] (PixelCache::Layer& layer)
                        {
                            const auto disc = glowDisc();
                            layer.graphics.setGradientFill (juce::ColourGradient (
                                ostrel::art::col::lamp, disc.getCentre(), juce::Colours::transparentBlack,
                                disc.getCentre().translated (0.5f * disc.getWidth(), 0.0f), true));
                            layer.graphics.fillEllipse (disc);
                        });
    }

    if (needleImage.isValid())
    {
        const auto transform = needleTransform (displayedDb);
        g.reduceClipRegion (needleOutline, transform);
        g.drawImageTransformed (needleImage, transform);
    }
}
