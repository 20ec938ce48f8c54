#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

// Per-pixel painting for the artwork: surfaces whose shading depends on the
// position (spun metal, knurling, bevels, soft shadows) are written pixel by
// pixel, supersampled, and composited with JUCE's own drawing for the rest.
namespace artwork
{
// Premultiplied RGBA, components 0..1.
struct Rgba
{
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;

    static Rgba grey (float level, float alpha = 1.0f)
    {
        return { level * alpha, level * alpha, level * alpha, alpha };
    }
    static Rgba rgb (float red, float green, float blue, float alpha = 1.0f)
    {
        return { red * alpha, green * alpha, blue * alpha, alpha };
    }
    static Rgba of (juce::Colour c, float alpha = 1.0f)
    {
        return rgb (c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha() * alpha);
    }

    Rgba times (float k) const { return { r * k, g * k, b * k, a * k }; }
};

inline Rgba over (Rgba top, Rgba bottom)
{
    const float keep = 1.0f - top.a;
    return { top.r + bottom.r * keep, top.g + bottom.g * keep, top.b + bottom.b * keep,
             top.a + bottom.a * keep };
}

inline float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }
inline float mix (float a, float b, float t) { return a + (b - a) * t; }

inline float smoothstep (float edge0, float edge1, float v)
{
    const float t = clamp01 ((v - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// Coverage of a soft-edged band |d| <= halfWidth blurred by a gaussian of sigma.
inline float blurredBand (float d, float halfWidth, float sigma)
{
    const float k = 1.0f / (sigma * 1.41421356f);
    return 0.5f * (std::erf ((halfWidth - d) * k) + std::erf ((halfWidth + d) * k));
}

// Coverage of the disc r <= radius blurred by a gaussian of sigma (edge profile).
inline float blurredDisc (float r, float radius, float sigma)
{
    return 0.5f * std::erfc ((r - radius) / (sigma * 1.41421356f));
}

// A repeatable hash in 0..1 for grain and dither.
inline float hash01 (std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (float) (h & 0xFFFFFFu) / 16777215.0f;
}

// Evaluates shader (pixel-space x, y -> premultiplied colour) on a grid x grid
// pattern inside every pixel, averages, dithers and composites the result over
// image.
inline void shadeOver (juce::Image& image, int grid, const std::function<Rgba (float, float)>& shader)
{
    const int width = image.getWidth();
    const int height = image.getHeight();
    const float step = 1.0f / (float) grid;
    const float weight = 1.0f / (float) (grid * grid);

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            Rgba sum;
            for (int j = 0; j < grid; ++j)
                for (int i = 0; i < grid; ++i)
                {
                    const auto s =
                        shader ((float) x + ((float) i + 0.5f) * step, (float) y + ((float) j + 0.5f) * step);
                    sum = { sum.r + s.r, sum.g + s.g, sum.b + s.b, sum.a + s.a };
                }
            auto layer = sum.times (weight);
            if (layer.a <= 0.0f)
                continue;

            auto* pixel = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            const Rgba below{ (float) pixel->getRed() / 255.0f, (float) pixel->getGreen() / 255.0f,
                              (float) pixel->getBlue() / 255.0f, (float) pixel->getAlpha() / 255.0f };
            const auto out = over (layer, below);

            // Half a level of dither keeps the long gradients free of banding.
            const float dither = hash01 ((std::uint32_t) x, (std::uint32_t) y, 7u) - 0.5f;
            const auto toByte = [dither] (float v, float limit) {
                return (juce::uint8) std::clamp (std::lround (v * 255.0f + dither), 0L,
                                                 std::lround (limit * 255.0f));
            };

            const auto alpha = (juce::uint8) std::clamp (std::lround (out.a * 255.0f), 0L, 255L);
            const float alphaLimit = (float) alpha / 255.0f;
            pixel->setARGB (alpha, toByte (out.r, alphaLimit), toByte (out.g, alphaLimit),
                            toByte (out.b, alphaLimit));
        }
    }
}
} // namespace artwork
