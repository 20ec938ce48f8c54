#include "VuMeter.h"

#include "BinaryData.h"
#include "PanelArt.h"

#include <cmath>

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
      needleImage (juce::ImageCache::getFromMemory (BinaryData::vu_needle_png, BinaryData::vu_needle_pngSize))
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

    // Where the needle was last asked to be drawn, where it is now, and the
    // lamp's disc while the glow changes.
    auto area = needleArea (requestedDb).getUnion (needleArea (displayedDb));
    if (step.glowMoves)
        area = area.getUnion (glowDisc().expanded (1.0f));
    requestedDb = displayedDb;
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
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    faceLayer.draw (g, *this,
                    [&] (juce::Graphics& layer)
                    {
                        if (paintBackground != nullptr)
                            paintBackground (layer);
                        layer.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                        layer.drawImageTransformed (faceImage, dial.transform);
                    });

    if (glow > 0.001f)
    {
        // The lamp's disc is kept at full strength and laid on at the glow's alpha.
        g.setOpacity (juce::jlimit (0.0f, 1.0f, 0.02f + 0.085f * glow));
        glowLayer.draw (g, *this,
                        [this] (juce::Graphics& layer)
                        {
                            const auto disc = glowDisc();
                            layer.setGradientFill (juce::ColourGradient (
                                ostrel::art::col::lamp, disc.getCentre(), juce::Colours::transparentBlack,
                                disc.getCentre().translated (0.5f * disc.getWidth(), 0.0f), true));
                            layer.fillEllipse (disc);
                        });
        g.setOpacity (1.0f);
    }

    if (needleImage.isValid())
        g.drawImageTransformed (needleImage, needleTransform (displayedDb));
}
