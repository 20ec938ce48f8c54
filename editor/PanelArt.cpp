#include "PanelArt.h"

#include <bit>
#include <map>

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

namespace
{
// Lines already laid out, kept until the framework shuts down: laying a line
// out (analysing the text, shaping it, finding fonts) costs many times what
// drawing its glyphs does, and a legend's layout never depends on the
// window's scale. Readouts bring a line with every value they show, so the
// cache starts afresh when it fills.
class LayoutCache : public juce::DeletedAtShutdown
{
public:
    ~LayoutCache() override { clearSingletonInstance(); }

    JUCE_DECLARE_SINGLETON_INLINE (LayoutCache, false)

    template <typename Layout>
    juce::GlyphArrangement find (const juce::String& key, Layout&& layout)
    {
        const juce::ScopedLock lock (mutex);
        if (const auto found = lines.find (key); found != lines.end())
            return found->second;

        constexpr size_t mostLines = 256;
        if (lines.size() >= mostLines)
            lines.clear();
        return lines.emplace (key, layout()).first->second;
    }

private:
    juce::CriticalSection mutex;
    std::map<juce::String, juce::GlyphArrangement> lines;
};

juce::GlyphArrangement layOut (const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
                               float tracking, juce::Justification justification)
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
} // namespace

juce::GlyphArrangement layoutTracked (const juce::String& text, juce::Rectangle<float> area,
                                      const juce::Font& font, float tracking,
                                      juce::Justification justification)
{
    // Everything the layout depends on; floats by their bits, so no two
    // different inputs share a key.
    const auto bits = [] (float value)
    { return juce::String::toHexString ((int) std::bit_cast<juce::uint32> (value)); };
    const auto key = juce::StringArray{ text,
                                        font.toString(),
                                        bits (font.getHeight()),
                                        bits (font.getExtraKerningFactor()),
                                        bits (font.getHorizontalScale()),
                                        bits (area.getX()),
                                        bits (area.getY()),
                                        bits (area.getWidth()),
                                        bits (area.getHeight()),
                                        bits (tracking),
                                        juce::String (justification.getFlags()) }
                         .joinIntoString ("\n");
    return LayoutCache::getInstance()->find (key, [&]
                                             { return layOut (text, area, font, tracking, justification); });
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
    if (text.isEmpty())
        return;

    const auto glyphs = layoutTracked (text, area, font, tracking, justification);
    g.setColour (engravedShadow);
    glyphs.draw (g, juce::AffineTransform::translation (0.0f, 1.0f));
    g.setColour (colour);
    glyphs.draw (g);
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
