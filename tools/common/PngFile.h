#pragma once

#include "AtomicFile.h"

#include <juce_graphics/juce_graphics.h>

// Pictures saved the way every output is: complete and synced in a temporary
// file, left for the caller to commit together with the run's other files.
namespace q6vtools
{
std::unique_ptr<AtomicFile> writePng (const juce::Image& image, const OutputTarget& target,
                                      juce::String& error);
} // namespace q6vtools
