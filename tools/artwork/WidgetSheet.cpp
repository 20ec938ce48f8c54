/*
 * Renders a check sheet of the editor's widgets at twice their design size. A processor supplies
 * the parameter state that the switches attach to, and a hidden holder component passes one
 * look-and-feel to every widget. Knob cells take their labels and ranges from parameterInfo and
 * have their slider values set directly. paintPlate draws the panel background, and paintAt then
 * draws each widget at fixed design-space bounds. Each paintAt captures the widget's state at that
 * moment, so sliders and parameters are changed between calls to show the other states in the rows
 * below the panel, followed by the four embedded images.
 */
#include "WidgetSheet.h"

#include "BinaryData.h"
#include "Knobs.h"
#include "PanelArt.h"
#include "PluginProcessor.h"
#include "Switches.h"
#include "VuMeter.h"

namespace artwork
{
namespace
{
namespace col = ostrel::art::col;

// Every coordinate below is in design units, and the Graphics transform multiplies it by this, so
// the 880-unit panel becomes 1760 pixels wide.
constexpr float sheetScale = 2.0f;
constexpr int panelWidth = 880;
constexpr int panelHeight = 526;
// Design-space room below the panel for the alternate states and the raw images; the sheet is (526
// + 540) × 2 = 2132 pixels tall.
constexpr int extraHeight = 540;

// Setting the bounds first lets the component lay itself out at that size. The saved state undoes
// the translation afterwards, so the next call again starts from the plain sheet scale.
void paintAt (juce::Graphics& g, juce::Component& component, juce::Rectangle<int> bounds)
{
    component.setBounds (bounds);
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::translation (bounds.getPosition().toFloat()));
    component.paintEntireComponent (g, false);
}

// The meter is never driven by a timer here, so 120 ticks move the needle and glow toward their
// targets before painting. Glow maps 0..12 dB linearly onto 0..1: 6 dB gives 0.5, and 25 dB clamps
// to 1.
void settle (VuMeter& meter, float reductionDb)
{
    meter.targetDb = reductionDb;
    meter.glowTarget = juce::jlimit (0.0f, 1.0f, reductionDb / 12.0f);
    for (int i = 0; i < 120; ++i)
        meter.tick();
}

// The plate gradient fills the whole sheet height, including the area below the panel, while the
// radial darkening covers only the upper 470 units above the brand bar.
void paintPlate (juce::Graphics& g)
{
    g.setGradientFill (
        juce::ColourGradient (col::panelTop, 0.0f, 0.0f, col::panelBottom, 0.0f, 470.0f, false));
    g.fillRect (0, 0, panelWidth, panelHeight + extraHeight);
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 440.0f, 197.4f,
                                             juce::Colours::black.withAlpha ((juce::uint8) 0x59), 0.0f,
                                             470.0f, true));
    g.fillRect (0, 0, panelWidth, 470);

    // Each legend is drawn twice: a dark copy one unit lower first, then the text in its own
    // colour on top, which gives an engraved shadow.
    const auto legend = [&g] (const juce::String& text, float height, bool bold, float tracking,
                              juce::Justification justification, juce::Rectangle<float> area,
                              juce::Colour colour)
    {
        const auto font = ostrel::art::legendFont (height, bold);
        ostrel::art::drawTracked (g, text, area.translated (0.0f, 1.0f), font, tracking, justification,
                                  juce::Colours::black.withAlpha ((juce::uint8) 0x8C));
        ostrel::art::drawTracked (g, text, area, font, tracking, justification, colour);
    };
    legend ("OSTREL", 25.0f, true, 6.0f, juce::Justification::left, { 32, 14, 320, 30 }, col::legend);
    legend ("SOLID STATE AUDIO LEVELER", 10.0f, false, 3.4f, juce::Justification::left, { 33, 44, 400, 14 },
            col::legendDim);
    legend ("GAIN REDUCTION", 11.0f, true, 3.0f, juce::Justification::centred, { 26, 384, 276, 16 },
            col::legendDim);
    legend ("MODE", 10.0f, true, 2.6f, juce::Justification::centred, { 702, 72, 144, 14 }, col::legendDim);
    legend ("OVERSAMPLING", 9.0f, true, 2.4f, juce::Justification::centred, { 702, 372, 144, 13 },
            col::legendDim);

    // A dark line with a faint light line one unit below it forms a groove under the header.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    g.drawLine (30.0f, 68.0f, 846.0f, 68.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x12));
    g.drawLine (30.0f, 69.0f, 846.0f, 69.0f, 1.0f);

    ostrel::art::drawScrew (g, { 20.0f, 20.0f }, 0.55f, 7.0f);
    ostrel::art::drawScrew (g, { 860.0f, 20.0f }, -0.35f, 7.0f);
    ostrel::art::drawScrew (g, { 20.0f, 450.0f }, 1.2f, 7.0f);
    ostrel::art::drawScrew (g, { 860.0f, 450.0f }, 0.15f, 7.0f);

    g.setColour (col::brandBar);
    g.fillRect (0, 470, panelWidth, 56);
    ostrel::art::drawTracked (g, "O S T R E L   A U D I O", { 0, 470, 880, 56 },
                              ostrel::art::legendFont (15.0f, true), 4.0f, juce::Justification::centred,
                              col::legend.withAlpha ((juce::uint8) 0xE0));
}

// At half its pixel size, each image pixel lands on exactly one sheet pixel once sheetScale 2 is
// applied. The checkerboard underneath shows the transparent parts, and the caption sits 2 units
// below the image.
void paintRawImage (juce::Graphics& g, const void* data, int size, juce::Point<int> at,
                    const juce::String& caption)
{
    const auto image = juce::ImageCache::getFromMemory (data, size);
    const auto area = juce::Rectangle<int> (at.x, at.y, image.getWidth() / 2, image.getHeight() / 2);

    // The images are shown at their own pixel size: half a unit each here.
    for (int y = area.getY(); y < area.getBottom(); y += 8)
        for (int x = area.getX(); x < area.getRight(); x += 8)
        {
            // The intersection clips the last row and column of squares where the area size is not
            // a multiple of 8.
            g.setColour (((x + y) / 8) % 2 == 0 ? juce::Colour (0xFF9A9A9A) : juce::Colour (0xFFC8C8C8));
            g.fillRect (juce::Rectangle<int> (x, y, 8, 8).getIntersection (area));
        }
    g.drawImage (image, area.toFloat());
    ostrel::art::drawTracked (
        g, caption, area.toFloat().withY ((float) area.getBottom() + 2.0f).withHeight (14.0f),
        ostrel::art::legendFont (9.0f, false), 1.0f, juce::Justification::left, col::legend);
}
} // namespace

juce::Image renderWidgetSheet()
{
    // Only the switches bind to apvts parameters; the knob cells never attach to it, so their
    // shown values come solely from setValue below.
    Q5VProcessor processor;
    auto& apvts = processor.apvts;

    OstrelLookAndFeel lookAndFeel;
    // The holder is never shown or sized. Children added to it use its look-and-feel unless they
    // have their own.
    juce::Component holder;
    holder.setLookAndFeel (&lookAndFeel);

    VuMeter meter;
    const auto name = [] (const juce::String& id) { return ostrel::parameterInfo (id).name; };
    KnobCell peak (name (pid::peakReduction), true), gain (name (pid::gain), true);
    KnobCell emphasis (name (pid::emphasis), false), mix (name (pid::mix), false),
        output (name (pid::output), false);
    const std::pair<KnobCell*, const juce::String&> knobs[] = {
        { &peak, pid::peakReduction }, { &gain, pid::gain }, { &emphasis, pid::emphasis }, { &mix, pid::mix },
        { &output, pid::output },
    };
    for (const auto& [cell, id] : knobs)
    {
        const auto& row = ostrel::parameterInfo (id);
        cell->applyParameterInfo (row);
        cell->slider.setRange (row.start, row.end);
        holder.addAndMakeVisible (cell);
    }
    // The three lower knobs get a smaller label, to match their 100×132 cells against the 200×224
    // cells of the two large knobs.
    for (auto* cell : { &emphasis, &mix, &output })
        cell->setLabelSize (10.0f);

    // Values for the main panel; peak and gain are set again later for the lower row.
    peak.slider.setValue (4.0);
    gain.slider.setValue (7.5);
    mix.slider.setValue (100.0);
    output.slider.setValue (-3.5);

    const auto modeLabels = panelLabels (ostrel::parameterInfo (pid::mode));
    // panelLabels yields the rocker's two texts, taken here by index 0 and 1.
    RockerSwitch mode (*apvts.getParameter (pid::mode), modeLabels[0], modeLabels[1]);
    LedButton link (*apvts.getParameter (pid::link), "STEREO LINK", col::accent);
    LedButton sidechain (*apvts.getParameter (pid::extSidechain), "EXT SIDECHAIN", col::ruby);
    SegmentedSwitch oversampling (*apvts.getParameter (pid::oversampling),
                                  panelLabels (ostrel::parameterInfo (pid::oversampling)));
    for (juce::Component* c :
         std::initializer_list<juce::Component*>{ &meter, &mode, &link, &sidechain, &oversampling })
        holder.addAndMakeVisible (c);

    juce::Image sheet (juce::Image::ARGB, (int) ((float) panelWidth * sheetScale),
                       (int) ((float) (panelHeight + extraHeight) * sheetScale), true,
                       juce::SoftwareImageType());
    juce::Graphics g (sheet);
    g.addTransform (juce::AffineTransform::scale (sheetScale));
    paintPlate (g);

    settle (meter, 6.0f);
    paintAt (g, meter, { 26, 88, 276, 276 });
    paintAt (g, peak, { 312, 72, 200, 224 });
    paintAt (g, gain, { 514, 72, 200, 224 });
    paintAt (g, emphasis, { 326, 316, 100, 132 });
    paintAt (g, mix, { 438, 316, 100, 132 });
    paintAt (g, output, { 550, 316, 100, 132 });
    paintAt (g, mode, { 726, 96, 96, 150 });
    paintAt (g, link, { 702, 256, 144, 26 });
    // The sidechain parameter is switched on just before its button paints, so the panel shows the
    // lit lamp. The link button shows whatever value its parameter already holds.
    apvts.getParameter (pid::extSidechain)->setValueNotifyingHost (1.0f);
    paintAt (g, sidechain, { 702, 288, 144, 26 });
    paintAt (g, oversampling, { 702, 390, 144, 30 });

    // Below the panel: the other states.
    constexpr int row = panelHeight + 14;
    // Extra meters for the other needle positions: 0 dB, and 25 dB with the glow clamped at full.
    VuMeter restingMeter, stoppedMeter;
    holder.addAndMakeVisible (restingMeter);
    holder.addAndMakeVisible (stoppedMeter);
    settle (restingMeter, 0.0f);
    settle (stoppedMeter, 25.0f);
    paintAt (g, restingMeter, { 20, row, 200, 200 });
    paintAt (g, stoppedMeter, { 230, row, 200, 200 });

    // The same two knob cells are painted again with new values. Gain gets a 120×134 cell to show
    // the large knob at a smaller size.
    peak.slider.setValue (0.0);
    gain.slider.setValue (10.0);
    paintAt (g, peak, { 440, row, 200, 224 });
    paintAt (g, gain, { 640, row - 10, 120, 134 });

    // Every switch parameter is flipped so the lower row shows the opposite states. The sidechain
    // lamp is recoloured so its lit colour differs from the panel's.
    apvts.getParameter (pid::mode)->setValueNotifyingHost (1.0f);
    apvts.getParameter (pid::link)->setValueNotifyingHost (0.0f);
    apvts.getParameter (pid::extSidechain)->setValueNotifyingHost (0.0f);
    apvts.getParameter (pid::oversampling)->setValueNotifyingHost (0.0f);
    sidechain.lampColour = col::accent;
    paintAt (g, mode, { 770, row, 96, 150 });
    paintAt (g, link, { 640, row + 134, 144, 26 });
    paintAt (g, sidechain, { 640, row + 164, 144, 26 });
    paintAt (g, oversampling, { 640, row + 196, 144, 30 });

    // With row = 540, the images start at 780 design units.
    constexpr int imageRow = row + 240;
    paintRawImage (g, BinaryData::vu_face_png, BinaryData::vu_face_pngSize, { 20, imageRow }, "vu_face.png");
    paintRawImage (g, BinaryData::vu_needle_png, BinaryData::vu_needle_pngSize, { 290, imageRow },
                   "vu_needle.png");
    paintRawImage (g, BinaryData::knob_body_png, BinaryData::knob_body_pngSize, { 370, imageRow },
                   "knob_body.png");
    paintRawImage (g, BinaryData::knob_pointer_png, BinaryData::knob_pointer_pngSize, { 540, imageRow },
                   "knob_pointer.png");

    // Detached before the local look-and-feel is destroyed at the end of the scope, so no
    // component still refers to it.
    holder.setLookAndFeel (nullptr);
    return sheet;
}
} // namespace artwork
