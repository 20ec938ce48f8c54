#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <iosfwd>

namespace q6vrender
{
// One line redrawn in place on a terminal, at most ten times a second, never
// wider than the terminal so it cannot wrap:
//   rendering [##########..........]  50 %  3.2 s left
class ProgressBar
{
public:
    // columns: the terminal's width; 0 draws nothing.
    ProgressBar (std::ostream& stream, int columns, const juce::String& label);
    ~ProgressBar() { clear(); }

    void update (double fraction);
    void clear();

private:
    std::ostream& err;
    int columns;
    juce::String label;
    int drawnLength = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), lastDrawn{};
};
} // namespace q6vrender
