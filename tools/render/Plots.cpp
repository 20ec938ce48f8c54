/*
 * Draws the renderer's two charts into images: a level-and-gain-reduction plot over time from a
 * LevelTrace and RenderSummary, and a static input/output curve measured by playing steady tones
 * through fresh processors. Tick helpers pick round steps and labels, Axis carries a data range
 * with its ticks, and Panel maps data to pixels, draws the grid and builds the line and fill paths
 * every chart uses. drawHeading and drawLegend add the text around the panels. measureStaticCurve
 * copies the state of a processor whose settings are already in place, and drawCurvePlot takes the
 * points it returns.
 */
#include "Plots.h"

#include "ParameterText.h"

#include <algorithm>

namespace q6vrender
{
namespace
{
namespace palette
{
// Colours are ARGB words with a fully opaque top byte.
const juce::Colour background{ 0xff14171b };
const juce::Colour plotArea{ 0xff1b1f25 };
const juce::Colour grid{ 0xff2b3139 };
const juce::Colour axisText{ 0xffaab4bf };
const juce::Colour title{ 0xffe8edf2 };
const juce::Colour input{ 0xff8793a0 };
const juce::Colour output{ 0xff3ec6b4 };
const juce::Colour reduction{ 0xffff9248 };
const juce::Colour unity{ 0xff6b7580 };
} // namespace palette

// Bold selects the "Bold" style of the default typeface at the given height.
juce::Font font (float height, bool bold = false)
{
    auto options = juce::FontOptions().withHeight (height);
    return juce::Font (bold ? options.withStyle ("Bold") : options);
}

// A step of 1, 2 or 5 times a power of ten that gives at most about `wanted` ticks.
double niceStep (double span, int wanted)
{
    // Worked example: span 2.7 and wanted 10 give raw 0.27 and magnitude 0.1; 0.27 exceeds 0.1 and
    // 0.2 but not 0.5, so the step is 0.5. The tiny tolerance lets a raw value that lands on a
    // multiple only by rounding keep that multiple instead of jumping to the next.
    const double raw = span / (double) std::max (1, wanted);
    const double magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
    for (const double multiple : { 1.0, 2.0, 5.0 })
        if (raw <= multiple * magnitude * (1.0 + 1e-9))
            return multiple * magnitude;
    // Reached only when raw lies above five times the magnitude.
    return 10.0 * magnitude;
}

// As many decimals as a step of this size needs: 0.5 -> 1, 0.05 -> 2, 5 -> 0.
int decimalsFor (double step) { return std::max (0, (int) std::ceil (-std::log10 (step) - 1e-9)); }

juce::String fixed (double value, int decimals)
{
    // With no decimals the value is rounded to a whole number, so 12.6 prints as "13".
    return decimals > 0 ? juce::String (value, decimals) : juce::String ((juce::int64) std::llround (value));
}

// low and high are the data values at the panel's edges; tick positions are in the same data
// units.
struct Axis
{
    float low, high;
    juce::String title;
    std::vector<std::pair<float, juce::String>> ticks;
};

// Ticks at whole multiples of the step from low to high, counted rather than
// summed so no rounding drift adds or drops the last one.
std::vector<std::pair<double, juce::String>> evenTicks (double low, double high, double step,
                                                        const std::function<juce::String (double)>& label)
{
    std::vector<std::pair<double, juce::String>> ticks;
    // Callers pass a positive step. Example: low -48, high 0, step 6 gives i from -8 to 0 and nine
    // ticks. The tolerance keeps a low or high that is a multiple of the step only up to rounding.
    // The position is clamped to high so an overshooting last tick still sits on the edge, while
    // its label uses the exact multiple.
    for (auto i = (juce::int64) std::ceil (low / step - 1e-6); (double) i * step <= high + step * 1e-6; ++i)
        ticks.emplace_back (std::min ((double) i * step, high), label ((double) i * step));
    return ticks;
}

Axis axisWith (double low, double high, const juce::String& title,
               const std::vector<std::pair<double, juce::String>>& ticks)
{
    // Values are narrowed to float, the type Panel maps with.
    Axis axis{ (float) low, (float) high, title, {} };
    for (const auto& [value, label] : ticks)
        axis.ticks.emplace_back ((float) value, label);
    return axis;
}

Axis evenAxis (double low, double high, double step, const juce::String& title,
               const std::function<juce::String (double)>& label)
{
    return axisWith (low, high, title, evenTicks (low, high, step, label));
}

// Rounds to whole seconds first. With hours, 3725 s reads 1:02:05; without, minutes are not
// wrapped, so 750 s reads 12:30.
juce::String clockText (double seconds, bool withHours)
{
    const auto whole = (juce::int64) std::llround (seconds);
    const auto minutes = withHours ? whole / 60 % 60 : whole / 60;
    return (withHours ? juce::String (whole / 3600) + ":" + juce::String (minutes).paddedLeft ('0', 2)
                      : juce::String (minutes))
           + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}
} // namespace

// Examples: 0.25 s gives a 50 ms step and labels 0 to 250; 2.7 s gives a 0.5 s step with one
// decimal; 1500 s is too long for 60 or 120 s steps at ten ticks, so 300 s steps label 0:00 to
// 25:00.
TimeTicks timeTicks (double seconds)
{
    // A file of a sample or two still gets an axis of a millisecond.
    const double end = std::max (seconds, 0.001);
    constexpr int wanted = 10;
    TimeTicks result{ {}, end, {} };
    if (end < 1.0)
    {
        const double step = niceStep (end * 1000.0, wanted);
        const int decimals = decimalsFor (step);
        result.title = "time (ms)";
        result.ticks = evenTicks (0.0, end, step / 1000.0,
                                  [decimals] (double v) { return fixed (v * 1000.0, decimals); });
    }
    else if (end < 600.0)
    {
        const double step = niceStep (end, wanted);
        const int decimals = decimalsFor (step);
        result.title = "time (s)";
        result.ticks = evenTicks (0.0, end, step, [decimals] (double v) { return fixed (v, decimals); });
    }
    else
    {
        // Clock steps, so the labels land on whole minutes or their halves.
        double step = 7200.0;
        for (const double candidate : { 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0 })
            if (end / candidate <= wanted)
            {
                step = candidate;
                break;
            }
        // Beyond 72000 s even a two-hour step gives more than ten ticks, so the step doubles until
        // it fits.
        while (end / step > wanted)
            step *= 2.0;
        // Hours appear from one hour on, where minutes alone would stop wrapping at 60.
        const bool withHours = end >= 3600.0;
        result.title = withHours ? "time (h:min:s)" : "time (min:s)";
        result.ticks =
            evenTicks (0.0, end, step, [withHours] (double v) { return clockText (v, withHours); });
    }
    return result;
}

namespace
{
// One panel of a chart: maps data to pixels and draws its grid and labels.
class Panel
{
public:
    Panel (juce::Rectangle<float> pixelArea, Axis horizontal, Axis vertical)
        : area (pixelArea), x (std::move (horizontal)), y (std::move (vertical))
    {
    }

    // Linear mapping of each axis onto the area; y is flipped because pixel rows grow downward.
    // Only y is clamped, so levels below the axis floor, such as silence, sit on the bottom edge.
    // Example: range -48 to 0 and height 352 put -24 at 176 px above the bottom.
    juce::Point<float> at (float xValue, float yValue) const
    {
        const float px = area.getX() + area.getWidth() * (xValue - x.low) / (x.high - x.low);
        const float py = area.getBottom() - area.getHeight() * (yValue - y.low) / (y.high - y.low);
        return { px, juce::jlimit (area.getY(), area.getBottom(), py) };
    }

    // Only the panel whose flag is set prints time labels and the axis title, so stacked panels
    // sharing one time axis label it once. Vertical labels sit in a 50 px box right-aligned 8 px
    // left of the area.
    void drawFrame (juce::Graphics& g, bool labelHorizontal) const
    {
        g.setColour (palette::plotArea);
        g.fillRect (area);
        g.setFont (font (13.0f));
        for (const auto& [value, label] : y.ticks)
        {
            const float py = at (x.low, value).y;
            g.setColour (palette::grid);
            g.drawHorizontalLine (juce::roundToInt (py), area.getX(), area.getRight());
            g.setColour (palette::axisText);
            g.drawText (label, juce::Rectangle<float> (area.getX() - 58.0f, py - 8.0f, 50.0f, 16.0f),
                        juce::Justification::centredRight);
        }
        for (const auto& [value, label] : x.ticks)
        {
            const float px = at (value, y.low).x;
            g.setColour (palette::grid);
            g.drawVerticalLine (juce::roundToInt (px), area.getY(), area.getBottom());
            if (labelHorizontal)
            {
                g.setColour (palette::axisText);
                g.drawText (label, juce::Rectangle<float> (px - 40.0f, area.getBottom() + 6.0f, 80.0f, 16.0f),
                            juce::Justification::centred);
            }
        }
        g.setColour (palette::axisText);
        if (labelHorizontal)
            g.drawText (x.title, area.withTop (area.getBottom() + 26.0f).withHeight (18.0f),
                        juce::Justification::centred);
        // The rotation for the vertical title must not reach later drawing, so the state is saved
        // and restored around it.
        g.saveState();
        const auto centre = juce::Point<float> (area.getX() - 74.0f, area.getCentreY());
        g.addTransform (
            juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
        g.drawText (y.title, juce::Rectangle<float> (area.getHeight(), 18.0f).withCentre (centre),
                    juce::Justification::centred);
        g.restoreState();
        g.setColour (palette::grid.brighter (0.4f));
        g.drawRect (area, 1.0f);
    }

    // Keeps strokes and fills from spilling outside the area; callers wrap drawing in a scoped
    // save so the clip is undone afterwards.
    void clip (juce::Graphics& g) const { g.reduceClipRegion (area.toNearestInt()); }

    // Points are in data units; the first opens the subpath and the rest extend it.
    juce::Path line (const std::vector<juce::Point<float>>& points) const
    {
        juce::Path path;
        for (size_t i = 0; i < points.size(); ++i)
        {
            const auto screen = at (points[i].x, points[i].y);
            if (i == 0)
                path.startNewSubPath (screen);
            else
                path.lineTo (screen);
        }
        return path;
    }

    // The area between a line and a baseline value.
    juce::Path fill (const std::vector<juce::Point<float>>& points, float baseline) const
    {
        // An empty point list gives an empty path; otherwise the outline drops to the baseline and
        // closes back to the first point.
        auto path = line (points);
        if (!points.empty())
        {
            path.lineTo (at (points.back().x, baseline));
            path.lineTo (at (points.front().x, baseline));
            path.closeSubPath();
        }
        return path;
    }

    juce::Rectangle<float> area;
    Axis x, y;
};

// A dashed item draws its swatch as a dashed line, otherwise as a solid bar.
struct LegendItem
{
    juce::String text;
    juce::Colour colour;
    bool dashed = false;
};

// A row of legend entries ending at the right edge of a panel, above it.
void drawLegend (juce::Graphics& g, juce::Point<float> bottomRight, const std::vector<LegendItem>& items)
{
    const auto legendFont = font (13.0f);
    constexpr float swatch = 18.0f, gap = 8.0f, spacing = 22.0f, height = 18.0f;
    float x = bottomRight.x;
    g.setFont (legendFont);
    // Entries are laid out right to left from the panel's edge, walking the list backwards so they
    // still read in the given order.
    for (auto item = items.rbegin(); item != items.rend(); ++item)
    {
        const float textWidth = juce::GlyphArrangement::getStringWidth (legendFont, item->text) + 2.0f;
        x -= textWidth;
        g.setColour (palette::title);
        g.drawText (item->text, juce::Rectangle<float> (x, bottomRight.y - height, textWidth, height),
                    juce::Justification::centredLeft);
        x -= gap + swatch;
        const float midY = bottomRight.y - height * 0.5f;
        g.setColour (item->colour);
        if (item->dashed)
        {
            const float dashes[] = { 4.0f, 3.0f };
            g.drawDashedLine (juce::Line<float> (x, midY, x + swatch, midY), dashes, 2, 2.0f);
        }
        else
            g.fillRect (juce::Rectangle<float> (x, midY - 2.5f, swatch, 5.0f));
        x -= spacing;
    }
}

// The heading sits at fixed offsets with 24 px margins; the settings line may wrap to two lines
// but is never squeezed horizontally, and gets the preset prefix only when a preset name is set.
void drawHeading (juce::Graphics& g, int width, const juce::String& heading, const SettingsCaption& caption)
{
    g.setColour (palette::title);
    g.setFont (font (20.0f, true));
    g.drawText (heading, juce::Rectangle<int> (24, 14, width - 48, 26), juce::Justification::centredLeft);
    g.setColour (palette::axisText);
    g.setFont (font (13.0f));
    const auto settings =
        (caption.preset.isNotEmpty() ? "Preset " + caption.preset + "  |  " : juce::String())
        + caption.settings;
    g.drawFittedText (settings, juce::Rectangle<int> (24, 42, width - 48, 32), juce::Justification::topLeft,
                      2, 1.0f);
}

// Levels thinned to at most one value per pixel column, keeping the loudest,
// so a long file draws its envelope instead of a smear.
std::vector<juce::Point<float>> thinned (const std::vector<float>& values, double secondsPerValue,
                                         double endSeconds, int columns, float floorDb)
{
    std::vector<juce::Point<float>> points;
    // Example: a 10 s file at 10 ms windows has 1000 values; with 1066 columns perColumn is 1, so
    // every window is kept. The floor lifts silent windows to the chart's bottom.
    const auto perColumn = std::max<size_t> (1, values.size() / (size_t) std::max (1, columns));
    for (size_t start = 0; start < values.size(); start += perColumn)
    {
        const auto end = std::min (values.size(), start + perColumn);
        const float loudest = *std::max_element (values.begin() + (long) start, values.begin() + (long) end);
        // A window's centre, or the file's end for a last window the file did not fill.
        points.emplace_back ((float) std::min ((double) (start + end) * 0.5 * secondsPerValue, endSeconds),
                             std::max (loudest, floorDb));
    }
    // A file shorter than one window has one level, which holds over all of it.
    if (points.size() == 1)
        points = { { 0.0f, points[0].y }, { (float) endSeconds, points[0].y } };
    return points;
}

// Short-term RMS over about 50 ms from the 10 ms windows, smoother to read.
std::vector<float> smoothedRms (const std::vector<float>& windowDb, int span)
{
    // Each result is the RMS over span windows centred on i, fewer near the ends. Decibels go back
    // to mean power with 10^(dB/10), are averaged, then square-rooted and converted again; count
    // is at least one because window i itself is always included.
    std::vector<float> result (windowDb.size());
    for (size_t i = 0; i < windowDb.size(); ++i)
    {
        double power = 0;
        int count = 0;
        for (size_t j = i >= (size_t) span / 2 ? i - (size_t) span / 2 : 0;
             j < std::min (windowDb.size(), i + (size_t) span / 2 + 1); ++j, ++count)
            power += std::pow (10.0, windowDb[j] / 10.0);
        result[i] = toDb (std::sqrt (power / std::max (1, count)));
    }
    return result;
}

} // namespace

SettingsCaption describeSettings (Q5VProcessor& processor, const juce::String& presetName)
{
    // Pairs the preset name with every parameter's current text.
    return { presetName, q6vtools::currentSettingsText (processor) };
}

juce::Image drawLevelPlot (const LevelTrace& trace, const RenderSummary& summary,
                           const SettingsCaption& caption, const juce::String& sourceName)
{
    constexpr int width = 1200, height = 700;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (palette::background);
    drawHeading (g, width, "Q6V  |  level and gain reduction  |  " + sourceName, caption);

    // Input length sets the time axis, so output tail beyond it is not drawn.
    const double seconds = (double) summary.inputSamples / summary.sampleRate;
    const auto ticks = timeTicks (seconds);
    const auto time = axisWith (0.0, ticks.end, ticks.title, ticks.ticks);

    // With 10 ms windows this is 0.05 / 0.01 = 5 windows.
    const auto smoothing = std::max (1, juce::roundToInt (0.05 / trace.secondsPerWindow));
    const auto inputRms = smoothedRms (trace.inputRmsDb, smoothing);
    const auto outputRms = smoothedRms (trace.outputRmsDb, smoothing);
    const float loudest = std::max ({ summary.inputPeakDb, summary.outputPeakDb, -60.0f });
    // Example: loudest -0.3 dB gives 0 rounded up to a 6 dB line, plus 6 dB because it is within 1
    // dB of full scale, so top is 6 and bottom is -54. Loudest -10 gives top -6 and bottom -66.
    const float top = std::ceil (loudest / 6.0f) * 6.0f + (loudest > -1.0f ? 6.0f : 0.0f);
    const float bottom = std::min (-48.0f, top - 60.0f);
    const auto decibels = [] (double v) { return fixed (v, 0); };
    const Panel levels ({ 104.0f, 104.0f, (float) width - 134.0f, 352.0f }, time,
                        evenAxis (bottom, top, 6.0, "level (dBFS)", decibels));

    // At least 3 dB deep. Example: maximum 7.2 dB gives step 2 and an axis from -8 to 0; values
    // are plotted negated so deeper reduction goes down, and labels show their size without the
    // sign.
    const float deepest = std::max (3.0f, summary.maxGainReductionDb);
    const double reductionStep = niceStep (deepest, 4);
    const Panel reduction ({ 104.0f, 486.0f, (float) width - 134.0f, 150.0f }, time,
                           evenAxis ((float) (-std::ceil (deepest / reductionStep) * reductionStep), 0.0f,
                                     reductionStep, "gain reduction (dB)",
                                     [] (double v) { return fixed (std::abs (v), 0); }));

    // The level panel leaves time labels to the reduction panel below it.
    levels.drawFrame (g, false);
    reduction.drawFrame (g, true);

    // One column per pixel of the panel's width.
    const int columns = (int) levels.area.getWidth();
    const auto inputPoints = thinned (inputRms, trace.secondsPerWindow, seconds, columns, bottom);
    const auto outputPoints = thinned (outputRms, trace.secondsPerWindow, seconds, columns, bottom);
    {
        juce::Graphics::ScopedSaveState state (g);
        levels.clip (g);
        g.setColour (palette::input.withAlpha (0.35f));
        g.fillPath (levels.fill (inputPoints, bottom));
        g.setColour (palette::input);
        g.strokePath (levels.line (inputPoints), juce::PathStrokeType (1.2f));
        g.setColour (palette::output);
        g.strokePath (levels.line (outputPoints), juce::PathStrokeType (1.8f));
    }

    // Meter readings past the input's length, from an appended tail, are left out so both panels
    // cover the same time.
    std::vector<juce::Point<float>> reductionPoints;
    std::vector<float> reductionValues;
    for (const auto& [when, db] : trace.gainReduction)
        if (when <= seconds)
            reductionPoints.emplace_back ((float) when, -db);
    {
        juce::Graphics::ScopedSaveState state (g);
        reduction.clip (g);
        g.setColour (palette::reduction.withAlpha (0.3f));
        g.fillPath (reduction.fill (reductionPoints, 0.0f));
        g.setColour (palette::reduction);
        g.strokePath (reduction.line (reductionPoints), juce::PathStrokeType (1.6f));
    }

    // The legend sits just above the level panel's top right corner.
    drawLegend (g, { levels.area.getRight(), levels.area.getY() - 6.0f },
                { { "input, short-term RMS", palette::input },
                  { "output, short-term RMS", palette::output },
                  { "gain reduction (meter)", palette::reduction } });

    g.setFont (font (13.0f));
    g.setColour (palette::axisText);
    g.drawText ("gain reduction: max " + juce::String (summary.maxGainReductionDb, 1) + " dB, mean "
                    + juce::String (summary.meanGainReductionDb, 1) + " dB",
                juce::Rectangle<float> (reduction.area.getX(), reduction.area.getY() - 24.0f, 500.0f, 18.0f),
                juce::Justification::centredLeft);
    return image;
}

// State is captured once, then each level runs through a new processor restored from it, so one
// tone's envelope never carries into the next. At 48 kHz this is 141 settling and 29 measured
// blocks per level, 31 levels from -60 to 0. Progress reports (level + 60) / 62, then 1.0 at the
// end.
std::vector<CurvePoint> measureStaticCurve (Q5VProcessor& configured, double sampleRate, int numChannels,
                                            const Monitor& monitor)
{
    juce::MemoryBlock state;
    configured.getStateInformation (state);

    // The slowest attack of the cell is 0.12 s; 1.5 s reaches a steady level
    // well within a hundredth of a dB, which the last 0.3 s then measure.
    const int blockSize = 512;
    const int settleBlocks = (int) std::ceil (1.5 * sampleRate / blockSize);
    const int measuredBlocks = (int) std::ceil (0.3 * sampleRate / blockSize);
    // The phase advance per sample for 1 kHz; phase runs on across blocks so the tone is
    // continuous.
    const double phaseStep = juce::MathConstants<double>::twoPi * 1000.0 / sampleRate;

    std::vector<CurvePoint> points;
    constexpr int lowestLevel = -60, levelStep = 2;
    for (int level = lowestLevel; level <= 0; level += levelStep)
    {
        monitor.report ((double) (level - lowestLevel) / (double) (levelStep - lowestLevel));
        Q5VProcessor processor;
        setBusLayout (processor, numChannels, 0);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        processor.setNonRealtime (true);
        processor.prepareToPlay (sampleRate, blockSize);

        const float amplitude = juce::Decibels::decibelsToGain ((float) level);
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
        juce::MidiBuffer midi;
        double phase = 0, power = 0, reductionSum = 0;
        for (int block = 0; block < settleBlocks + measuredBlocks; ++block)
        {
            if (monitor.stopped())
                return {};
            // Clearing leaves any channel beyond numChannels silent.
            buffer.clear();
            for (int i = 0; i < blockSize; ++i, phase += phaseStep)
                for (int ch = 0; ch < numChannels; ++ch)
                    buffer.setSample (ch, i, amplitude * (float) std::sin (phase));
            processor.processBlock (buffer, midi);
            if (block < settleBlocks)
                continue;
            // Only channel 0 is measured; the meter is read once per measured block and averaged.
            for (int i = 0; i < blockSize; ++i)
                power += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
            reductionSum += processor.gainReductionDb.load();
        }
        // For a sine this recovers the peak: an unprocessed full-scale tone has RMS 0.7071, times
        // √2 is 1, which reads 0 dBFS.
        const double rms = std::sqrt (power / (double) (measuredBlocks * blockSize));
        // Sine peak level: RMS times the square root of two.
        points.push_back ({ (float) level, toDb (rms * juce::MathConstants<double>::sqrt2),
                            (float) (reductionSum / measuredBlocks) });
    }
    monitor.report (1.0);
    return points;
}

juce::Image drawCurvePlot (const std::vector<CurvePoint>& points, const SettingsCaption& caption)
{
    constexpr int width = 1000, height = 800;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (palette::background);
    drawHeading (g, width, "Q6V  |  static input/output curve, 1 kHz tone", caption);

    // Starting at 0 and -60 keeps both in range whatever the points hold.
    float highest = 0.0f, lowest = -60.0f;
    for (const auto& p : points)
    {
        highest = std::max (highest, p.outputDb);
        lowest = std::min (lowest, p.outputDb);
    }
    const float top = std::ceil (highest / 6.0f) * 6.0f;
    // Example: outputs from -72.4 to 1.3 dB give an axis from -78 to 6; the bottom never goes
    // below -96.
    const float bottom = std::max (-96.0f, std::floor (lowest / 6.0f) * 6.0f);
    const auto decibels = [] (double v) { return fixed (v, 0); };
    const Panel panel ({ 110.0f, 108.0f, (float) width - 150.0f, (float) height - 178.0f },
                       evenAxis (-60.0f, 0.0f, 6.0, "input level (dBFS, sine peak)", decibels),
                       evenAxis (bottom, top, 6.0, "output level (dBFS, sine peak)", decibels));
    panel.drawFrame (g, true);

    std::vector<juce::Point<float>> unity, curve;
    // The 1:1 reference has one point per dB across the fixed input axis.
    for (float v = -60.0f; v <= 0.0f; v += 1.0f)
        unity.emplace_back (v, v);
    for (const auto& p : points)
        curve.emplace_back (p.inputDb, p.outputDb);
    {
        juce::Graphics::ScopedSaveState state (g);
        panel.clip (g);
        const float dashes[] = { 6.0f, 5.0f };
        juce::Path dashed;
        // The dashed outline is built as a path and filled, since it is already the stroke's
        // shape.
        juce::PathStrokeType (1.4f).createDashedStroke (dashed, panel.line (unity), dashes, 2);
        g.setColour (palette::unity);
        g.fillPath (dashed);
        g.setColour (palette::output);
        g.strokePath (panel.line (curve), juce::PathStrokeType (2.2f));
        // A 7 px dot marks each measured level on the curve.
        for (const auto& p : curve)
            g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (panel.at (p.x, p.y)));
    }

    drawLegend (
        g, { panel.area.getRight(), panel.area.getY() - 6.0f },
        { { "Q6V at these settings", palette::output }, { "1:1, unprocessed", palette::unity, true } });

    if (!points.empty())
    {
        // The last point is the loudest tone, the 0 dBFS one in the order measureStaticCurve
        // produces.
        const auto& loudest = points.back();
        g.setFont (font (13.0f));
        g.setColour (palette::axisText);
        g.drawText (
            "0 dBFS in: " + juce::String (loudest.outputDb, 1) + " dBFS out, meter shows "
                + juce::String (loudest.gainReductionDb, 1) + " dB gain reduction",
            juce::Rectangle<float> (panel.area.getX() + 12.0f, panel.area.getY() + 10.0f, 600.0f, 18.0f),
            juce::Justification::centredLeft);
    }
    return image;
}
} // namespace q6vrender
