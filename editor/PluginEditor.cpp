#include "PluginEditor.h"

#include "PanelArt.h"
#include "SavedState.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace
{
namespace col = ostrel::art::col;
} // namespace

int Q5VEditor::widthForStored (const juce::var& stored)
{
    // Text is read as the state restore reads numbers, which never overflows;
    // a non-finite number must not reach an int conversion either. Anything
    // that truncates to zero or less gives the default.
    const auto value = stored.isString() ? ostrel::parseStoredNumber (stored.toString())
                                         : std::optional<double> ((double) stored);
    if (!value || !std::isfinite (*value) || *value < 1.0)
        return kDefaultWidth;
    return (int) juce::jlimit ((double) kMinWidth, (double) kMaxWidth, *value);
}

int Q5VEditor::heightForWidth (int width)
{
    // Adding 1.5 * 2^52 leaves the nearest integer, halves to even, in the low
    // 32 bits: 660 gives 394.5 -> 394 and 1100 gives 657.5 -> 658.
    const double shifted =
        (double) width * (double) Q5VPanel::kHeight / (double) Q5VPanel::kWidth + 6755399441055744.0;
    std::uint64_t bits = 0;
    std::memcpy (&bits, &shifted, sizeof (bits));
    return (int) (std::int32_t) (std::uint32_t) bits;
}

Q5VEditor::Q5VEditor (Q5VProcessor& p) : AudioProcessorEditor (p), processorRef (p), panel (p)
{
    addAndMakeVisible (panel);
    // The resize grip is the editor's own child; it is drawn in the panel's style.
    setLookAndFeel (&panel.getLookAndFeel());

    constrainer.setFixedAspectRatio ((double) Q5VPanel::kWidth / (double) Q5VPanel::kHeight);
    constrainer.setSizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    setConstrainer (&constrainer);
    setResizable (true, true);

    const int width = widthForStored (processorRef.apvts.state.getProperty ("uiWidth", 0));
    setSize (width, heightForWidth (width));
}

Q5VEditor::~Q5VEditor()
{
    // The base keeps a pointer to the constrainer, which goes before it, and
    // the grip refers to the panel's look-and-feel, which goes with the panel.
    setConstrainer (nullptr);
    setLookAndFeel (nullptr);
}

void Q5VEditor::paint (juce::Graphics& g)
{
    // The scaled panel covers every whole pixel; only a sub-pixel edge is left.
    const float scale = (float) getWidth() / (float) Q5VPanel::kWidth;
    g.excludeClipRegion (
        { (int) ((float) Q5VPanel::kWidth * scale), (int) ((float) Q5VPanel::kHeight * scale) });
    g.fillAll (col::panelBottom);
}

void Q5VEditor::resized()
{
    const float scale = (float) getWidth() / (float) Q5VPanel::kWidth;
    panel.setTransform (juce::AffineTransform::scale (scale));
    panel.setBounds (0, 0, Q5VPanel::kWidth, Q5VPanel::kHeight);

    processorRef.apvts.state.setProperty ("uiWidth", getWidth(), nullptr);
}
