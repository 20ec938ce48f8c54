#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ostrel::art
{
namespace col
{
inline const juce::Colour panelTop{ 0xFF283036 };
inline const juce::Colour panelBottom{ 0xFF0F1519 };
inline const juce::Colour panelEdge{ 0xFF060809 };
inline const juce::Colour wellDark{ 0xFF0B1013 };
inline const juce::Colour legend{ 0xFFC3CBD0 };
inline const juce::Colour legendDim{ 0xFF828E95 };
inline const juce::Colour readout{ 0xFFDDE5EA };
inline const juce::Colour accent{ 0xFF4FC3D4 };
inline const juce::Colour accentDim{ 0xFF1D5761 };
inline const juce::Colour ruby{ 0xFFD8574A };
inline const juce::Colour brandBar{ 0xFF080C0F };
inline const juce::Colour lamp{ 0xFFE8A33D };
inline const juce::Colour hairline{ 0x22FFFFFF };
} // namespace col

// The panel's legend face: the platform's sans-serif at a pixel height,
// upright, bold or regular weight. No font is embedded.
juce::Font legendFont (float height, bool bold);

// The single line drawTracked draws: glyph i moved right by i * tracking, the
// run centred vertically in area and placed horizontally by justification.
juce::GlyphArrangement layoutTracked (const juce::String& text, juce::Rectangle<float> area,
                                      const juce::Font& font, float tracking,
                                      juce::Justification justification);

void drawTracked (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  const juce::Font& font, float tracking, juce::Justification justification,
                  juce::Colour colour);

// An engraved legend: a dark copy one pixel lower, then the legend itself.
inline const juce::Colour engravedShadow{ 0x8C000000 };
void drawEngraved (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                   const juce::Font& font, float tracking, juce::Justification justification,
                   juce::Colour colour);

void drawWell (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

void drawScrew (juce::Graphics& g, juce::Point<float> centre, float angle, float radius);
} // namespace ostrel::art
