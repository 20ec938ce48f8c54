#include "PanelArt.h"

namespace ostrel::art
{
namespace
{
// Some families call their upright regular weight "Book" (DejaVu does), and
// JUCE falls back to the family's first face when a style is missing, which
// may be oblique or light. The answer depends only on the installed fonts.
const juce::String& regularStyleName()
{
    static const juce::String name = []
    {
        const auto typeface = juce::Font (juce::FontOptions (14.0f)).getTypefacePtr();
        if (typeface == nullptr)
            return juce::String ("Regular");

        const auto styles = juce::Font::findAllTypefaceStyles (typeface->getName());

        if (!styles.contains ("Regular", true) && styles.contains ("Book", true))
            return juce::String ("Book");
        return juce::String ("Regular");
    }();
    return name;
}
} // namespace

juce::Font legendFont (float height, bool bold)
{
    return juce::Font (juce::FontOptions (14.0f, juce::Font::plain)
                           .withHeight (height)
                           .withStyle (bold ? juce::String ("Bold") : regularStyleName()));
}

juce::GlyphArrangement layoutTracked (const juce::String& text, juce::Rectangle<float> area,
                                      const juce::Font& font, float tracking,
                                      juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    if (text.isEmpty())
        return glyphs;

    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, 1.0e10f, false);

    for (int i = 1; i < glyphs.getNumGlyphs(); ++i)
        glyphs.moveRangeOfGlyphs (i, 1, (float) i * tracking, 0.0f);

    const auto box = glyphs.getBoundingBox (0, -1, true);

    float dx = area.getX() - box.getX();
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        dx = area.getCentreX() - box.getCentreX();
    else if (justification.testFlags (juce::Justification::right))
        dx = area.getRight() - box.getRight();

    // Legends are single lines: they are centred vertically whatever the flags say.
    const float dy = area.getCentreY() - box.getCentreY();

    if (!juce::approximatelyEqual (dx, 0.0f) || !juce::approximatelyEqual (dy, 0.0f))
        glyphs.moveRangeOfGlyphs (0, -1, dx, dy);

    return glyphs;
}

void drawTracked (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  const juce::Font& font, float tracking, juce::Justification justification,
                  juce::Colour colour)
{
    if (text.isEmpty())
        return;

    const auto glyphs = layoutTracked (text, area, font, tracking, justification);
    g.setColour (colour);
    glyphs.draw (g);
}

void drawEngraved (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                   const juce::Font& font, float tracking, juce::Justification justification,
                   juce::Colour colour)
{
    drawTracked (g, text, area.translated (0.0f, 1.0f), font, tracking, justification, engravedShadow);
    drawTracked (g, text, area, font, tracking, justification, colour);
}

void drawWell (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    g.setGradientFill (juce::ColourGradient (col::wellDark.darker (0.5f), area.getX(), area.getY(),
                                             col::wellDark.brighter (0.12f), area.getX(), area.getBottom(),
                                             false));
    g.fillRoundedRectangle (area, cornerRadius);

    g.setColour (juce::Colours::black.withAlpha (0.75f));
    g.drawRoundedRectangle (area.reduced (0.5f), cornerRadius, 1.0f);

    g.setColour (juce::Colours::white.withAlpha (0.1f));
    g.drawRoundedRectangle (area.expanded (0.5f), cornerRadius + 0.5f, 1.0f);
}

void drawScrew (juce::Graphics& g, juce::Point<float> centre, float angle, float radius)
{
    // The head is designed at radius 7; every fixed offset scales with it.
    const float unit = radius / 7.0f;
    const auto head = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillEllipse (head.translated (0.0f, unit));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF6C7076), head.getX(), head.getY(),
                                             juce::Colour (0xFF2A2D31), head.getRight(), head.getBottom(),
                                             false));
    g.fillEllipse (head);

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawEllipse (head.reduced (0.5f * unit), unit);

    juce::Path slot;
    slot.addRoundedRectangle (-0.72f * radius, -0.13f * radius, 1.44f * radius, 0.26f * radius,
                              0.1f * radius);
    slot.applyTransform (juce::AffineTransform::rotation (angle).translated (centre));

    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.fillPath (slot);
    g.setColour (juce::Colours::white.withAlpha (0.1f));
    g.strokePath (slot, juce::PathStrokeType (0.8f * unit));
}
} // namespace ostrel::art
