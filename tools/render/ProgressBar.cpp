/*
 * Draws one status line on a stream and redraws it in place. Each update returns the carriage,
 * writes the label, the bar, the percentage and an estimate of the time left, then pads with
 * spaces over whatever a longer earlier line left behind. drawnLength holds the widest line
 * written so far, so both the padding in update and the blanking in clear cover it. clear resets
 * it to 0, so the next update draws at once.
 */
#include "ProgressBar.h"

#include <ostream>

namespace q6vrender
{
ProgressBar::ProgressBar (std::ostream& stream, int terminalColumns, const juce::String& text)
    : err (stream), columns (terminalColumns), label (text)
{
}

void ProgressBar::update (double fraction)
{
    if (columns <= 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws within 100 ms of the last one are skipped, except the first draw and the one at 100
    // %, so the finished state always shows.
    if (fraction < 1.0 && drawnLength > 0 && now - lastDrawn < std::chrono::milliseconds (100))
        return;
    lastDrawn = now;

    fraction = juce::jlimit (0.0, 1.0, fraction);
    juce::String tail;
    tail << juce::String (juce::roundToInt (100.0 * fraction)).paddedLeft (' ', 4) << " %";
    const double elapsed = std::chrono::duration<double> (now - started).count();
    if (fraction > 0.02 && fraction < 1.0)
        tail << "  " << juce::String (elapsed * (1.0 - fraction) / fraction, 1) << " s left";

    // The last column stays free: writing into it makes some terminals wrap.
    const int room = columns - 1;
    constexpr int widestBar = 50, narrowestBar = 5;
    // At 80 columns: room 79, label "rendering" (9), tail "  50 %  3.2 s left" (18), and 3 for "
    // [" and "]" leave 49 columns for the bar. Below 5 the bar is left out and only the label and
    // tail remain.
    const int barWidth = juce::jmin (widestBar, room - label.length() - 3 - tail.length());
    juce::String line = label;
    if (barWidth >= narrowestBar)
    {
        const int filled = juce::jlimit (0, barWidth, (int) (fraction * barWidth));
        line << " [" << juce::String::repeatedString ("#", filled)
             << juce::String::repeatedString (".", barWidth - filled) << "]";
    }
    line = (line + tail).substring (0, room);
    err << "\r" << line << juce::String::repeatedString (" ", juce::jmax (0, drawnLength - line.length()))
        << std::flush;
    drawnLength = juce::jmax (drawnLength, line.length());
}

void ProgressBar::clear()
{
    if (drawnLength > 0)
        err << "\r" << juce::String::repeatedString (" ", drawnLength) << "\r" << std::flush;
    drawnLength = 0;
}
} // namespace q6vrender
