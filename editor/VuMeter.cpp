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
    startTimer (16);
}

VuMeter::~VuMeter() = default;

void VuMeter::timerCallback()
{
    const float previousDb = displayedDb;
    displayedDb += (targetDb - displayedDb) * 0.35f;
    glow += (glowTarget - glow) * 0.2f;

    if (std::abs (displayedDb - previousDb) > 0.002f || std::abs (glowTarget - glow) > 0.002f)
        repaint();
}

void VuMeter::paint (juce::Graphics& g)
{
    if (!faceImage.isValid())
        return;

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const float side = juce::jmin (width, height);
    const float originX = (width - side) * 0.5f;
    const float originY = (height - side) * 0.5f;
    const auto faceTransform = juce::AffineTransform::scale (side / kFaceSize).translated (originX, originY);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (faceImage, faceTransform);

    if (glow > 0.001f)
    {
        const float alpha = juce::jlimit (0.0f, 1.0f, 0.02f + 0.085f * glow);
        const juce::Point<float> centre (originX + 0.5f * side, originY + 0.56f * side);
        const float radius = 0.46f * side;
        g.setGradientFill (juce::ColourGradient (ostrel::art::col::lamp.withAlpha (alpha), centre,
                                                 juce::Colours::transparentBlack,
                                                 centre.translated (radius, 0.0f), true));
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
    }

    if (!needleImage.isValid())
        return;

    // The published value is a reduction; the dial reads it as a level below 0.
    const float fraction = juce::jlimit (0.0f, 1.0f, fractionForDb (-juce::jmax (0.0f, displayedDb)));
    const float turn = (kNeedleRestAngle - needleAngle (fraction)) * 0.017453292f;
    g.drawImageTransformed (needleImage, juce::AffineTransform::translation (kNeedleImageX, kNeedleImageY)
                                             .rotated (turn, kPivotX, kPivotY)
                                             .followedBy (faceTransform));
}
