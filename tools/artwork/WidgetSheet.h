#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
// Every editor widget, drawn by the shipping code at twice the design size on
// a stand-in for the panel, with the raw images beneath, for checking by eye.
juce::Image renderWidgetSheet();
} // namespace artwork
