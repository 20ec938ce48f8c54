#include "Artwork.h"

#include "Knobs.h"
#include "PanelArt.h"
#include "Shading.h"
#include "VuMeter.h"

namespace artwork
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float radiansPerDegree = pi / 180.0f;

// Light comes from above and a little to the left, as on the panel.
const juce::Point<float> towardLight{ -0.42f, -0.907f };

juce::Image blankImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

juce::Image shadedImage (int width, int height, int grid, Rgba (*shader) (float, float))
{
    auto image = blankImage (width, height);
    shadeOver (image, grid, shader);
    return image;
}

juce::Font dialFont (float height, const juce::String& style)
{
    return juce::Font (juce::FontOptions ("DejaVu Sans", height, juce::Font::plain).withStyle (style));
}

//==============================================================================
// VU face: a dark bezel around a light dial, the dB scale on rays from the
// needle's pivot, a percentage scale under it, the legend and a dark cover
// over the pivot area.
constexpr float faceCentre = 250.0f;
constexpr float bezelOuter = 249.0f;
constexpr float dialRadius = 217.0f;
constexpr float chromeWidth = 3.0f;
constexpr float pivotCoverRadius = 86.0f;

const juce::Colour dialInk{ 0xFF1A1A1B };
const juce::Colour dialRed{ 0xFFC0282A };
const juce::Colour dialInkSoft{ 0xFF3C3C3E };

juce::Point<float> onRay (float angleDegrees, float radius)
{
    const float a = angleDegrees * radiansPerDegree;
    return { VuMeter::kPivotX + radius * std::cos (a), VuMeter::kPivotY - radius * std::sin (a) };
}

float angleForDb (float db)
{
    return VuMeter::needleAngle (juce::jlimit (0.0f, 1.0f, VuMeter::fractionForDb (db)));
}

// JUCE's arcs run clockwise from twelve o'clock.
float arcAngle (float angleDegrees) { return (90.0f - angleDegrees) * radiansPerDegree; }

void strokeArc (juce::Graphics& g, float radius, float fromDegrees, float toDegrees, float thickness)
{
    juce::Path arc;
    arc.addCentredArc (VuMeter::kPivotX, VuMeter::kPivotY, radius, radius, 0.0f, arcAngle (fromDegrees),
                       arcAngle (toDegrees), true);
    g.strokePath (arc,
                  juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void tick (juce::Graphics& g, float angleDegrees, float fromRadius, float toRadius, float thickness)
{
    g.drawLine (juce::Line<float> (onRay (angleDegrees, fromRadius), onRay (angleDegrees, toRadius)),
                thickness);
}

void centredText (juce::Graphics& g, const juce::String& text, juce::Point<float> centre,
                  const juce::Font& font, float tracking, juce::Colour colour)
{
    ostrel::art::drawTracked (g, text, juce::Rectangle<float> (200.0f, 60.0f).withCentre (centre), font,
                              tracking, juce::Justification::centred, colour);
}

Rgba bezelAndDial (float x, float y)
{
    const float dx = x - faceCentre;
    const float dy = y - faceCentre;
    const float r = std::hypot (dx, dy);
    if (r > bezelOuter + 0.5f)
        return {};

    const juce::Point<float> radial = r > 0.0f ? juce::Point<float> (dx / r, dy / r) : juce::Point<float>();
    const float facing = radial.x * towardLight.x + radial.y * towardLight.y;

    if (r >= dialRadius + chromeWidth)
    {
        // A rounded bezel: its slope faces the centre at the inner edge and
        // away from it at the outer edge.
        const float u = (r - dialRadius - chromeWidth) / (bezelOuter - dialRadius - chromeWidth);
        const float slope = -std::cos (pi * juce::jmin (1.0f, u * 1.15f));
        const float lambert = slope * facing;
        float level = 0.145f + 0.11f * lambert + 0.42f * std::pow (juce::jmax (0.0f, lambert), 14.0f);

        const float ring = hash01 ((std::uint32_t) (r * 6.0f), 3u, 11u) - 0.5f;
        level += 0.012f * ring;
        level *= 0.55f + 0.45f * smoothstep (0.0f, 0.09f, u); // the lip into the dial
        level *= 1.0f - 0.55f * smoothstep (0.93f, 1.0f, u);  // outer edge
        const float edge = clamp01 ((bezelOuter - r) * 4.0f + 0.5f);
        return Rgba::rgb (level * 0.97f, level, level * 1.03f, edge);
    }

    if (r >= dialRadius)
    {
        // A thin polished ring between bezel and dial.
        const float u = (r - dialRadius) / chromeWidth;
        const float lambert = -std::cos (pi * u) * facing;
        const float level = 0.42f + 0.22f * lambert + 0.35f * std::pow (juce::jmax (0.0f, lambert), 6.0f)
                            - 0.18f * smoothstep (0.75f, 1.0f, u);
        return Rgba::rgb (level, level, level * 1.02f);
    }

    // The dial: light grey paper, a little brighter toward the upper middle,
    // shaded by the bezel above it.
    const float toHighlight = std::hypot (x - faceCentre, y - 215.0f) / dialRadius;
    float level = 0.918f - 0.045f * toHighlight * toHighlight;
    level += 0.010f * (hash01 ((std::uint32_t) (x * 2.0f), (std::uint32_t) (y * 2.0f), 5u) - 0.5f);

    const float depth = dialRadius - r;
    const float overhang = 0.5f - 0.5f * radial.y;
    const float shadow =
        (0.16f + 0.36f * overhang) * std::exp (-depth / 9.0f) + 0.28f * std::exp (-depth / 1.6f);
    level *= 1.0f - shadow;
    return Rgba::rgb (level, level * 0.997f, level * 0.982f);
}

Rgba pivotCover (float x, float y)
{
    const float r = std::hypot (x - faceCentre, y - faceCentre);
    if (r > dialRadius)
        return {};

    const float dx = x - VuMeter::kPivotX;
    const float dy = y - VuMeter::kPivotY;
    const float rp = std::hypot (dx, dy);

    if (rp > pivotCoverRadius)
    {
        // Contact shadow of the raised cover on the dial.
        const float gap = rp - pivotCoverRadius;
        return Rgba::grey (0.0f, 0.22f * std::exp (-gap / 1.8f));
    }

    const float depth = pivotCoverRadius - rp;
    const float upward = juce::jmax (0.0f, -dy / juce::jmax (rp, 1.0f));
    float level = 0.17f - 0.07f * clamp01 (depth / 70.0f);
    level += 0.30f * upward * std::exp (-depth / 1.2f);                  // lit rounded edge
    level -= 0.05f * std::exp (-(depth - 3.5f) * (depth - 3.5f) / 3.0f); // the edge turning under
    level += 0.05f * upward * std::exp (-depth / 12.0f);                 // soft sheen below it
    level += 0.010f * (hash01 ((std::uint32_t) (rp * 5.0f), 4u, 9u) - 0.5f);
    const float edge = clamp01 (depth * 4.0f + 0.5f);
    return Rgba::rgb (level, level * 1.01f, level * 1.035f, edge);
}

// A faint reflection of the cover glass across the upper left of the dial.
Rgba glassSheen (float x, float y)
{
    const float r = std::hypot (x - faceCentre, y - faceCentre);
    if (r > dialRadius)
        return {};

    const float across = (x - faceCentre) * 0.6f + (y - faceCentre) * 0.8f; // distance along the light's fall
    const float sheen = 0.075f * (1.0f - smoothstep (-150.0f, -20.0f, across))
                        * smoothstep (dialRadius, dialRadius - 40.0f, r);
    return Rgba::grey (1.0f, sheen);
}

void drawDialScale (juce::Graphics& g)
{
    const float zeroAngle = angleForDb (0.0f);
    const float leftAngle = angleForDb (-20.0f);
    const float rightAngle = VuMeter::needleAngle (VuMeter::kMarkFrac.back());

    constexpr float arcRadius = 245.0f;
    constexpr float majorOuter = 270.0f;
    constexpr float minorOuter = 258.0f;
    constexpr float numeralRadius = 285.0f;

    // Red zone: a band under the arc from 0 to +3.
    g.setColour (dialRed);
    strokeArc (g, arcRadius - 4.0f, zeroAngle, rightAngle, 7.0f);
    strokeArc (g, arcRadius + 0.6f, zeroAngle, rightAngle, 1.8f);
    g.setColour (dialInk);
    strokeArc (g, arcRadius + 0.6f, leftAngle, zeroAngle, 1.8f);

    for (float db : { -15.0f, -9.0f, -8.0f, -6.0f, -4.0f, -2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f })
    {
        g.setColour (db > 0.0f ? dialRed : dialInk);
        tick (g, angleForDb (db), arcRadius, minorOuter, 1.5f);
    }

    const auto numerals = dialFont (17.5f, "Condensed Bold");
    for (size_t i = 0; i < VuMeter::kMarkDb.size(); ++i)
    {
        const float db = VuMeter::kMarkDb[i];
        const float angle = VuMeter::needleAngle (VuMeter::kMarkFrac[i]);
        const auto colour = db > 0.0f ? dialRed : dialInk;
        g.setColour (colour);
        tick (g, angle, arcRadius - (db > 0.0f ? 7.5f : 1.0f), majorOuter, 2.4f);
        centredText (g, juce::String (juce::roundToInt (std::abs (db))), onRay (angle, numeralRadius),
                     numerals, 0.0f, colour);
    }

    const auto signs = dialFont (22.0f, "Bold");
    centredText (g, juce::String::charToString (0x2212), onRay (leftAngle + 6.2f, numeralRadius), signs, 0.0f,
                 dialInk);
    centredText (g, "+", onRay (rightAngle - 5.6f, numeralRadius), signs, 0.0f, dialRed);

    // Percentage of the 0 mark's voltage, on the same travel.
    constexpr float percentRadius = 226.0f;
    const auto angleForPercent = [] (int percent)
    {
        return percent == 0 ? VuMeter::needleAngle (0.0f)
                            : angleForDb (20.0f * std::log10 ((float) percent / 100.0f));
    };

    g.setColour (dialInkSoft);
    strokeArc (g, percentRadius, angleForPercent (0), angleForPercent (100), 1.2f);
    const auto percentFont = dialFont (11.5f, "Condensed");
    for (int percent = 0; percent <= 100; percent += 10)
    {
        const bool major = percent % 20 == 0;
        const float angle = angleForPercent (percent);
        tick (g, angle, percentRadius + 0.6f, percentRadius - (major ? 8.0f : 5.0f), major ? 1.6f : 1.1f);
        if (major)
            centredText (g, juce::String (percent), onRay (angle, percentRadius - 17.0f), percentFont, 0.0f,
                         dialInkSoft);
    }
    centredText (g, "%", onRay (angleForPercent (100) - 5.5f, percentRadius - 17.0f), percentFont, 0.0f,
                 dialInkSoft);

    centredText (g, "VU METER", { faceCentre, 328.0f }, dialFont (19.0f, "Bold"), 4.5f, dialInk);

    // Maker's mark in the upper dial, clear of the needle's tip.
    const juce::Colour markInk{ 0xFF77777A };
    centredText (g, "OSTREL", { faceCentre, 104.0f }, dialFont (10.0f, "Bold"), 4.2f, markInk);
    g.setColour (markInk.withAlpha (0.7f));
    g.fillRect (juce::Rectangle<float> (34.0f, 0.8f).withCentre ({ faceCentre, 117.0f }));
}

//==============================================================================
// Needle: a thin dark blade along the axis through the pivot, thicker at its
// hub, opaque up to about row 110 and fading toward the tip, with a faint
// shadow band beside it on the dial.
struct NeedleAxis
{
    // The pivot in the needle image's pixels, and the unit vector along the
    // needle (screen coordinates, y down).
    juce::Point<float> pivot{ VuMeter::kPivotX - VuMeter::kNeedleImageX,
                              VuMeter::kPivotY - VuMeter::kNeedleImageY };
    juce::Point<float> along{ std::cos (VuMeter::kNeedleRestAngle * radiansPerDegree),
                              -std::sin (VuMeter::kNeedleRestAngle* radiansPerDegree) };
    juce::Point<float> across{ -along.y, along.x }; // to the needle's right on screen
};

Rgba needlePixel (float x, float y)
{
    static const NeedleAxis axis;
    const auto p = juce::Point<float> (x, y) - axis.pivot;
    const float t = p.x * axis.along.x + p.y * axis.along.y;   // distance from the pivot
    const float d = p.x * axis.across.x + p.y * axis.across.y; // signed offset from the axis

    constexpr float start = 80.0f;
    constexpr float tip = 349.0f;
    if (t < start - 2.0f || t > tip + 2.0f)
        return {};

    const float opaqueUntil = (axis.pivot.y - 110.0f) / -axis.along.y;
    const float fade = 1.0f - 0.94f * smoothstep (opaqueUntil, tip, t);

    // Hub, then a long taper; the last few pixels come to a point.
    float halfWidth = mix (1.35f, 0.55f, clamp01 ((t - 100.0f) / (tip - 100.0f)));
    halfWidth += 0.9f * (1.0f - smoothstep (88.0f, 104.0f, t));
    halfWidth *= clamp01 ((tip - t) / 8.0f);

    const float blade =
        clamp01 ((halfWidth - std::abs (d)) * 4.0f + 0.5f) * clamp01 ((t - start) * 4.0f + 0.5f);
    const float shade = 0.07f + 0.05f * clamp01 (-d / juce::jmax (halfWidth, 0.3f)); // lit left edge
    const auto bladeColour = Rgba::rgb (shade, shade, shade * 1.06f, blade * fade);

    const float shadow = 0.15f * blurredBand (d - 6.0f, 1.1f, 1.6f) * fade
                         * smoothstep (start, start + 12.0f, t) * clamp01 ((tip - 4.0f - t) / 20.0f);
    return over (bladeColour, Rgba::grey (0.0f, shadow));
}

//==============================================================================
// Knob body: a soft shadow, a dark grey skirt with a knurled edge and a spun
// top, and a near-black raised cap with a light rim at its top and a light
// spot at its centre.
Rgba knobPixel (float x, float y)
{
    constexpr float centre = OstrelLookAndFeel::kKnobCentre;
    constexpr float skirt = OstrelLookAndFeel::kSkirtRadius;
    constexpr float cap = OstrelLookAndFeel::kCapRadius;
    constexpr float knurlInner = 80.0f;

    const float dx = x - centre;
    const float dy = y - centre;
    const float r = std::hypot (dx, dy);
    const juce::Point<float> radial = r > 0.0f ? juce::Point<float> (dx / r, dy / r) : juce::Point<float>();
    const float facing = radial.x * towardLight.x + radial.y * towardLight.y;
    const float phi = std::atan2 (dy, dx);

    // Drop shadow below the skirt, long enough to reach the image's bottom edge.
    // The far shadow is drawn out downward so it reaches the bottom edge.
    const float below = y - (centre + 20.0f);
    const float farShadow =
        0.50f * blurredDisc (std::hypot (dx, below > 0.0f ? below / 1.3f : below), skirt - 6.0f, 12.0f);
    const float nearShadow = 0.55f * blurredDisc (std::hypot (dx, y - (centre + 3.0f)), skirt, 2.5f);
    const auto shadow = Rgba::grey (0.0f, juce::jmin (0.85f, farShadow + nearShadow * (1.0f - farShadow)));

    if (r > skirt + 0.5f)
        return shadow;

    const float edge = clamp01 ((skirt - r) * 4.0f + 0.5f);
    float level;

    if (r >= cap)
    {
        // Spun finish: concentric grain and the two bright lobes a turned
        // surface shows toward and away from the light.
        const float lightPhi = std::atan2 (towardLight.y, towardLight.x);
        const float lobes = std::pow (std::abs (std::cos (phi - lightPhi)), 8.0f);
        const float grain = hash01 ((std::uint32_t) (r * 5.0f), 1u, 21u) - 0.5f;
        level = 0.225f - 0.06f * (dy / skirt) + 0.10f * lobes + 0.03f * grain;

        if (r > knurlInner)
        {
            // Knurled edge: 80 flutes whose flanks catch the light in turn;
            // the outermost rim rolls over toward the light or away from it.
            constexpr float flutes = 80.0f;
            const float flank = std::sin (phi * flutes);
            const float tangentFacing = -radial.y * towardLight.x + radial.x * towardLight.y;
            const float band = smoothstep (knurlInner, knurlInner + 2.5f, r);
            level = mix (level, 0.20f + 0.11f * flank * tangentFacing - 0.03f * facing, band);
            level += 0.012f * flank;
            const float roll = smoothstep (skirt - 3.5f, skirt, r);
            level += roll * (0.24f * facing - 0.06f);
        }

        // The raised cap shades the skirt right around it, mostly below.
        const float gap = r - cap;
        level *= 1.0f - (0.55f + 0.3f * juce::jmax (0.0f, radial.y)) * std::exp (-gap / 3.2f);
    }
    else
    {
        // Cap: near black, a broad soft reflection toward the light, a thin
        // light rim along its top edge and a small light spot at the centre.
        const float depth = cap - r;
        level = 0.062f - 0.022f * (dy / cap);
        const float toReflection = std::hypot (x - (centre - 14.0f), y - (centre - 26.0f));
        level += 0.07f * std::exp (-toReflection * toReflection / (2.0f * 30.0f * 30.0f));
        level += 0.004f * (hash01 ((std::uint32_t) (r * 7.0f), 2u, 31u) - 0.5f);
        const float top = juce::jmax (0.0f, facing);
        level += 0.40f * top * top * std::exp (-depth / 1.1f);
        level += 0.05f * top * std::exp (-depth / 4.0f);
        level -= 0.02f * std::exp (-depth / 1.5f) * (1.0f - top);
        level += 0.20f * blurredDisc (r, 3.0f, 1.1f);
    }

    return over (Rgba::rgb (level, level * 1.015f, level * 1.04f, edge), shadow);
}

//==============================================================================
// Pointer: a white bar along the knob's radius, leaning by the small angle the
// knob drawing takes back, with faint dark shading around it.
Rgba pointerPixel (float x, float y)
{
    // The bar's axis runs from the knob centre (33, 93) to the skirt's edge,
    // turned clockwise by 0.928 degrees so that the drawn pointer lines up with
    // the scale ticks.
    constexpr float baseX = OstrelLookAndFeel::kKnobCentre - OstrelLookAndFeel::kPointerX;
    constexpr float baseY = (float) OstrelLookAndFeel::kPointerHeight;
    const float lean = 0.928f * radiansPerDegree;
    const juce::Point<float> up{ std::sin (lean), -std::cos (lean) };
    const juce::Point<float> right{ -up.y, up.x };

    const auto p = juce::Point<float> (x - baseX, y - baseY);
    const float t = p.x * up.x + p.y * up.y;
    const float d = p.x * right.x + p.y * right.y;

    constexpr float halfWidth = 4.5f;
    const float length = baseY / std::cos (lean) - 0.5f;

    // Distance to the bar as a capsule from t = halfWidth to length - halfWidth.
    const float along = juce::jlimit (halfWidth, length - halfWidth, t);
    const float distance = std::hypot (d, t - along);

    const float bar = clamp01 ((halfWidth - distance) * 4.0f + 0.5f);
    const float across = clamp01 (std::abs (d) / halfWidth);
    const float level = 0.96f - 0.16f * across * across - 0.05f * juce::jmax (0.0f, d / halfWidth);

    const float shading =
        0.30f * blurredDisc (distance, halfWidth + 0.5f, 2.6f) * smoothstep (-1.0f, 7.0f, y);
    return over (Rgba::rgb (level, level * 1.005f, level * 1.012f, bar), Rgba::grey (0.0f, shading));
}
} // namespace

juce::Image paintVuFace()
{
    auto image = blankImage ((int) VuMeter::kFaceSize, (int) VuMeter::kFaceSize);
    shadeOver (image, 4, bezelAndDial);
    {
        juce::Graphics g (image);
        drawDialScale (g);
    }
    shadeOver (image, 4, pivotCover);
    shadeOver (image, 2, glassSheen);
    return image;
}

juce::Image paintVuNeedle()
{
    return shadedImage (VuMeter::kNeedleImageWidth, VuMeter::kNeedleImageHeight, 6, needlePixel);
}

juce::Image paintKnobBody()
{
    const auto size = (int) OstrelLookAndFeel::kKnobImageSize;
    return shadedImage (size, size, 4, knobPixel);
}

juce::Image paintKnobPointer()
{
    return shadedImage (OstrelLookAndFeel::kPointerWidth, OstrelLookAndFeel::kPointerHeight, 6, pointerPixel);
}
} // namespace artwork
