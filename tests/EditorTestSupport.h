#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// Helpers for headless editor tests: synthetic mouse events, painting into
// images, and counting repaint requests without a window.
namespace editortest
{
// Counts a component's repaint requests and collects the area they cover.
// JUCE hands every repaint of a visible component, or of any visible child, to
// its cached image first, so this sees them without a peer. The component owns
// and deletes it; painting that component through paintEntireComponent then
// paints nothing, so attach it to a parent of what is painted.
class RepaintCounter final : public juce::CachedComponentImage
{
public:
    static RepaintCounter& attachTo (juce::Component& component)
    {
        auto* counter = new RepaintCounter (component);
        component.setVisible (true);
        component.setCachedComponentImage (counter);
        counter->takeCount(); // attaching repaints once
        counter->takeArea();
        return *counter;
    }

    int takeCount() { return std::exchange (count, 0); }

    // The union of the areas asked for since the last call, in the component's coordinates.
    juce::Rectangle<int> takeArea() { return std::exchange (area, {}); }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& requested) override
    {
        ++count;
        area = area.isEmpty() ? requested : area.getUnion (requested);
        return true;
    }
    void releaseResources() override {}

private:
    explicit RepaintCounter (juce::Component& component) : owner (component) {}

    juce::Component& owner;
    int count = 0;
    juce::Rectangle<int> area;
};

inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position,
                                 juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                 int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (
        juce::Desktop::getInstance().getMainMouseSource(), position, mods,
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
        juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
        juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, clicks, false);
}

inline juce::Image paintedImage (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

inline juce::Image blankImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

// The largest difference of any premultiplied channel between two pictures of
// one size. (Unpremultiplied, a faint pixel's colour would swing by tens of
// levels for one level of rounding.)
inline int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();
            for (const int difference : { p.getRed() - q.getRed(), p.getGreen() - q.getGreen(),
                                          p.getBlue() - q.getBlue(), p.getAlpha() - q.getAlpha() })
                largest = std::max (largest, std::abs (difference));
        }
    return largest;
}

inline float luma (juce::Colour c)
{
    return 0.299f * (float) c.getRed() + 0.587f * (float) c.getGreen() + 0.114f * (float) c.getBlue();
}

// Angle in degrees, counter-clockwise from the positive x axis with y up, of
// the centroid of the pixels that pass `select` within [minRadius, maxRadius]
// of `centre`. Returns NaN when no pixel passes.
template <typename Select>
float centroidAngle (const juce::Image& image, juce::Point<float> centre, float minRadius, float maxRadius,
                     Select select)
{
    double sumX = 0.0, sumY = 0.0;
    int found = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const juce::Point<float> p ((float) x + 0.5f, (float) y + 0.5f);
            const float distance = p.getDistanceFrom (centre);
            if (distance < minRadius || distance > maxRadius || !select (x, y))
                continue;
            sumX += (double) (p.x - centre.x);
            sumY += (double) (centre.y - p.y);
            ++found;
        }
    if (found == 0)
        return std::numeric_limits<float>::quiet_NaN();
    return (float) juce::radiansToDegrees (std::atan2 (sumY, sumX));
}

// The difference between two angles in degrees, folded into -180..180.
inline float angleDifference (float a, float b) { return std::remainder (a - b, 360.0f); }
} // namespace editortest
