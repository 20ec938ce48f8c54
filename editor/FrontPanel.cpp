/*
 * Builds and paints the leveler's front panel at fixed coordinates. The brushed plate is rendered
 * once and shared through the image cache, and the face (plate, legends, groove, screws, brand bar
 * and the knob cells' fixed parts) is painted into a pixel-cache layer. Child controls are
 * attached to the processor's parameters. A timer polls the processor's gain reduction and
 * side-chain state, sets the meter's targets and wakes the animation clock that steps the meter
 * and the knob sliders. resized drops both cached images, so the next paint rebuilds them.
 */
#include "FrontPanel.h"

#include "PanelArt.h"

#include <initializer_list>

namespace
{
namespace col = ostrel::art::col;

// A fixed seed makes plateHairlines draw the same hairlines on every render.
constexpr juce::int64 plateSeed = 1578138129;
// The rendered plate's key in the framework's image cache.
constexpr juce::int64 plateCacheKey = 0x5136565f706c6174; // "Q6V_plat"

// The plate's legends above the groove and those of the meter and the right column.
struct Legend
{
    const char* text;
    float height;
    bool bold;
    float tracking;
    juce::Justification justification;
    // Panel coordinates of the fixed layout; the text is justified inside this area.
    juce::Rectangle<float> area;
    juce::Colour colour;
};

const Legend headerLegends[] = {
    { "OSTREL", 25.0f, true, 6.0f, juce::Justification::left, { 32.0f, 14.0f, 320.0f, 30.0f }, col::legend },
    { "SOLID STATE AUDIO LEVELER",
      10.0f,
      false,
      3.4f,
      juce::Justification::left,
      { 33.0f, 44.0f, 400.0f, 14.0f },
      col::legendDim },
    { "MODEL  Q6V",
      12.0f,
      true,
      3.0f,
      juce::Justification::right,
      { 520.0f, 18.0f, 326.0f, 15.0f },
      col::legendDim },
    { "3-STAGE OPTICAL ATTENUATOR",
      9.0f,
      false,
      2.6f,
      juce::Justification::right,
      { 520.0f, 36.0f, 326.0f, 13.0f },
      col::legendDim.withAlpha ((juce::uint8) 0xBF) },
};

const Legend sectionLegends[] = {
    { "GAIN REDUCTION",
      11.0f,
      true,
      3.0f,
      juce::Justification::centred,
      { 26.0f, 384.0f, 276.0f, 16.0f },
      col::legendDim },
    { "MODE",
      10.0f,
      true,
      2.6f,
      juce::Justification::centred,
      { 702.0f, 72.0f, 144.0f, 14.0f },
      col::legendDim },
    { "OVERSAMPLING",
      9.0f,
      true,
      2.4f,
      juce::Justification::centred,
      { 702.0f, 372.0f, 144.0f, 13.0f },
      col::legendDim },
};

// N is deduced from the array, so each legend table is passed without a count.
template <size_t N>
void drawLegends (juce::Graphics& g, const Legend (&legends)[N])
{
    for (const auto& legend : legends)
        ostrel::art::drawEngraved (g, legend.text, legend.area,
                                   ostrel::art::legendFont (legend.height, legend.bold), legend.tracking,
                                   legend.justification, legend.colour);
}

// One pixel wide; callers put horizontal lines on half-pixel y so each one covers a single pixel
// row.
void drawLine (juce::Graphics& g, float x1, float y1, float x2, float y2, juce::Colour colour)
{
    g.setColour (colour);
    g.drawLine (x1, y1, x2, y2, 1.0f);
}
} // namespace

//==============================================================================
std::array<Q5VPanel::Hairline, Q5VPanel::kPlateHeight> Q5VPanel::plateHairlines()
{
    // One hairline per plate row.
    std::array<Hairline, kPlateHeight> lines{};
    juce::Random random (plateSeed);

    for (int row = 0; row < kPlateHeight; ++row)
    {
        // The draws happen in this order on every render.
        const float alpha = random.nextFloat() * 0.026f + 0.01f;
        // alpha lies in [0.01, 0.036), and each line is either white or black at that alpha.
        const auto base = random.nextBool() ? juce::Colours::white : juce::Colours::black;
        // nextInt (220) gives 0 to 219, so every line starts in the left 220 pixels and ends in
        // the right 220.
        const int x1 = random.nextInt (220);
        const int x2 = kWidth - random.nextInt (220);
        lines[(size_t) row] = { row, x1, x2, base.withAlpha (alpha) };
    }
    return lines;
}

juce::Image Q5VPanel::sharedPlate()
{
    // Reopening the window finds the plate here while another panel holds it,
    // or for a few seconds after the last one let go.
    auto plate = juce::ImageCache::getFromHashCode (plateCacheKey);
    // On a miss the plate is rendered and added under plateCacheKey for later panels.
    if (!plate.isValid())
    {
        plate = renderPlate();
        juce::ImageCache::addImageToCache (plate, plateCacheKey);
    }
    return plate;
}

juce::Image Q5VPanel::renderPlate()
{
    // Opaque, so kept without alpha: scaling it into the panel's face then copies instead of blending,
    // which leaves the same pixels.
    juce::Image plate (juce::Image::RGB, kWidth, kPlateHeight, true);
    juce::Graphics g (plate);

    const auto w = (float) kWidth;
    const auto h = (float) kPlateHeight;

    g.setGradientFill (juce::ColourGradient (col::panelTop, 0.0f, 0.0f, col::panelBottom, 0.0f, h, false));
    g.fillAll();

    for (const auto& line : plateHairlines())
    {
        // Adding 0.5 centres the line on its pixel row.
        const float y = (float) line.row + 0.5f;
        drawLine (g, (float) line.x1, y, (float) line.x2, y, line.colour);
    }

    // Darker towards the corners, centred a little above the middle.
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, w * 0.5f, h * 0.42f,
                                             juce::Colours::black.withAlpha ((juce::uint8) 0x59), 0.0f, h,
                                             true));
    // Radial: transparent at (w / 2, 0.42 h), reaching 0x59 black at the distance of the
    // bottom-left corner and beyond, over the whole plate.
    g.fillRect (0.0f, 0.0f, w, h);

    return plate;
}

Q5VPanel::Q5VPanel (Q5VProcessor& p) : processorRef (p)
{
    setLookAndFeel (&panelLookAndFeel);

    for (auto* child : std::initializer_list<juce::Component*>{ &meter, &peakCell, &gainCell, &emphasisCell,
                                                                &mixCell, &outputCell })
        addAndMakeVisible (child);

    // These three cells get a smaller label than the two large knobs.
    for (auto* cell : { &emphasisCell, &mixCell, &outputCell })
        cell->setLabelSize (10.0f);
    // Their fixed parts are then painted by the panel into its face layer, in paintFace.
    for (auto* cell : knobCells())
        cell->setFixedPartsPaintedBehind (true);

    auto& state = processorRef.apvts;
    // Each returned attachment is kept in a member, which keeps the cell tied to its parameter
    // while the member lives.
    const auto attach = [&state] (KnobCell& cell, const juce::String& id)
    { return cell.attach (state, ostrel::parameterInfo (id)); };
    peakAttachment = attach (peakCell, pid::peakReduction);
    gainAttachment = attach (gainCell, pid::gain);
    emphasisAttachment = attach (emphasisCell, pid::emphasis);
    mixAttachment = attach (mixCell, pid::mix);
    outputAttachment = attach (outputCell, pid::output);

    const auto parameter = [&state] (const juce::String& id) -> juce::RangedAudioParameter&
    { return *state.getParameter (id); };

    // Only the first two mode labels are used, one for each side of the rocker.
    const auto modeLabels = panelLabels (ostrel::parameterInfo (pid::mode));
    modeSwitch = std::make_unique<RockerSwitch> (parameter (pid::mode), modeLabels[0], modeLabels[1]);
    linkButton = std::make_unique<LedButton> (parameter (pid::link), "STEREO LINK", col::accent);
    oversamplingSwitch = std::make_unique<SegmentedSwitch> (
        parameter (pid::oversampling), panelLabels (ostrel::parameterInfo (pid::oversampling)));
    sidechainButton =
        std::make_unique<LedButton> (parameter (pid::extSidechain), "EXT SIDECHAIN", col::accent);

    addAndMakeVisible (*modeSwitch);
    addAndMakeVisible (*linkButton);
    addAndMakeVisible (*sidechainButton);
    addAndMakeVisible (*oversamplingSwitch);

    // The meter's background is the panel's own paint, so it can redraw its area with the panel
    // face behind it.
    meter.setBackground (
        [this] (juce::Graphics& g)
        {
            // E.g. with the meter at (26, 88), the panel's pixel (26, 88) lands on the meter's (0,
            // 0).
            g.addTransform (juce::AffineTransform::translation (-meter.getPosition().toFloat()));
            paint (g);
        });
    // The meter and every knob slider are stepped by the same clock.
    animation.add (meter);
    for (auto* cell : knobCells())
        animation.add (cell->slider);

    // setSize runs resized, which places the children; the timer starts last, once everything it
    // reads is set up.
    setSize (kWidth, kHeight);
    startTimer (kPollIntervalMs);
}

// The look and feel is detached here, in the destructor body, before the panelLookAndFeel member
// is destroyed.
Q5VPanel::~Q5VPanel() { setLookAndFeel (nullptr); }

void Q5VPanel::resized()
{
    // Both caches are cleared, so the next paint fetches the plate again and repaints the face.
    backgroundCache = {};
    faceLayer.clear();

    meter.setBounds (26, 88, 276, 276);
    peakCell.setBounds (312, 72, 200, 224);
    gainCell.setBounds (514, 72, 200, 224);
    emphasisCell.setBounds (326, 316, 100, 132);
    mixCell.setBounds (438, 316, 100, 132);
    outputCell.setBounds (550, 316, 100, 132);
    modeSwitch->setBounds (726, 96, 96, 150);
    linkButton->setBounds (702, 256, 144, 26);
    sidechainButton->setBounds (702, 288, 144, 26);
    oversamplingSwitch->setBounds (702, 390, 144, 30);
}

void Q5VPanel::paint (juce::Graphics& g)
{
    // The plate is fetched on the first paint after construction or a resize.
    if (!backgroundCache.isValid())
        backgroundCache = sharedPlate();

    // paintFace goes in as a callback; faceLayer decides when it runs, and resized clears it.
    faceLayer.draw (g, *this, [this] (PixelCache::Layer& layer) { paintFace (layer); });
}

void Q5VPanel::paintFace (PixelCache::Layer& layer)
{
    auto& g = layer.graphics;

    // Window pixels the plate or the brand bar only partly covers show the
    // editor's own colour beneath them, and the layer is not cleared: the
    // bands along those edges, out to the layer's first and last pixels,
    // need it first.
    g.setColour (col::panelBottom);
    // 4-pixel bands straddle x = 0 and x = kWidth, e.g. kWidth - 2 to kWidth + 2, and run 2 pixels
    // past the top and bottom.
    for (const int edge : { 0, kWidth })
        g.fillRect (juce::Rectangle<int> (edge - 2, -2, 4, kHeight + 4));
    // The horizontal bands straddle the top, the plate's bottom edge and the panel's bottom.
    for (const int edge : { 0, kPlateHeight, kHeight })
        g.fillRect (juce::Rectangle<int> (-2, edge - 2, kWidth + 4, 4));
    layer.drawImage (backgroundCache, {});

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto plateBottom = (float) kPlateHeight;

    // A faint highlight on the top row and an edge line on the plate's last row.
    drawLine (g, 0.0f, 0.5f, (float) kWidth, 0.5f, juce::Colours::white.withAlpha ((juce::uint8) 0x1A));
    drawLine (g, 0.0f, plateBottom - 0.5f, (float) kWidth, plateBottom - 0.5f, col::panelEdge);

    drawLegends (g, headerLegends);

    // The groove under the header: a dark cut with a lit lower lip.
    drawLine (g, 30.0f, 68.0f, 846.0f, 68.0f, juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    drawLine (g, 30.0f, 69.0f, 846.0f, 69.0f, juce::Colours::white.withAlpha ((juce::uint8) 0x12));

    drawLegends (g, sectionLegends);

    ostrel::art::drawScrew (g, { 20.0f, 20.0f }, 0.55f, 7.0f);
    ostrel::art::drawScrew (g, { 860.0f, 20.0f }, -0.35f, 7.0f);
    ostrel::art::drawScrew (g, { 20.0f, 450.0f }, 1.2f, 7.0f);
    ostrel::art::drawScrew (g, { 860.0f, 450.0f }, 0.15f, 7.0f);

    // The brand bar runs from the plate's bottom to the panel's height; jmax keeps its height at 0
    // if the panel is no taller than the plate.
    const juce::Rectangle<float> bar (0.0f, plateBottom, w, juce::jmax (h - plateBottom, 0.0f));
    g.setColour (col::brandBar);
    g.fillRect (bar);
    drawLine (g, 0.0f, plateBottom + 0.5f, w, plateBottom + 0.5f,
              juce::Colours::white.withAlpha ((juce::uint8) 0x12));
    // A 300-pixel accent line centred under the bar's top edge.
    drawLine (g, w * 0.5f - 150.0f, plateBottom + 1.5f, w * 0.5f + 150.0f, plateBottom + 1.5f,
              col::accent.withAlpha ((juce::uint8) 0x33));
    ostrel::art::drawTracked (g, "O S T R E L   A U D I O", bar, ostrel::art::legendFont (15.0f, true), 4.0f,
                              juce::Justification::centred, col::legend.withAlpha ((juce::uint8) 0xE0));

    // Last, as the cells would be painted over the panel.
    for (const auto* cell : knobCells())
    {
        // Each cell paints its fixed parts into a layer made from the face layer and the cell's
        // bounds.
        PixelCache::Layer cellLayer (layer, cell->getBounds());
        cell->paintFixedParts (cellLayer);
    }
}

void Q5VPanel::timerCallback()
{
    // A relaxed load is enough here: only the latest value is read, with no ordering against other
    // data.
    const float reduction = processorRef.gainReductionDb.load (std::memory_order_relaxed);
    meter.targetDb = reduction;
    // 12 dB or more gives full glow, 6 dB gives 0.5, and negative values clamp to 0.
    meter.glowTarget = juce::jlimit (0.0f, 1.0f, reduction / 12.0f);
    // The clock is woken only while the meter is away from rest; it stops itself once every widget
    // settles.
    if (!meter.isAtRest())
        animation.wake();

    const bool requested = processorRef.apvts.getRawParameterValue (pid::extSidechain)->load() > 0.5f;
    // The lamp turns ruby when the side chain is switched on but the processor reports none
    // active.
    const bool missing = requested && !processorRef.sidechainActive.load (std::memory_order_relaxed);
    const auto lamp = missing ? col::ruby : col::accent;

    // The button repaints only when its lamp colour changes, not on every poll.
    if (sidechainButton->lampColour != lamp)
    {
        sidechainButton->lampColour = lamp;
        sidechainButton->repaint();
    }
}
