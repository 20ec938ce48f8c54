#include "ImageScaling.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace ostrel::art
{
namespace
{
// The loops below treat a pixel as four bytes in memory order and an RGB
// pixel as the first three of them.
static_assert (std::endian::native == std::endian::little);
static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexR == 2
               && juce::PixelARGB::indexA == 3);
static_assert (juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexG == 1 && juce::PixelRGB::indexR == 2);

constexpr int channels = 4;
constexpr std::uint32_t fullCoverage = 256;

using Bytes8 = std::uint8_t __attribute__ ((vector_size (8)));
using Bytes16 = std::uint8_t __attribute__ ((vector_size (16)));
using Words8 = std::uint16_t __attribute__ ((vector_size (16)));
using Longs2 = std::uint64_t __attribute__ ((vector_size (16)));

// One axis of a placement: for every target pixel from `begin` to `end`, the
// source pixel whose centre lies at or before its centre (the next one lies
// after it), the next one's weight in 256ths, and how much of the pixel the
// placed image covers, in 256ths. From `fullBegin` to `fullEnd` the image
// covers the pixels whole.
struct AxisTaps
{
    int begin = 0, end = 0, fullBegin = 0, fullEnd = 0;
    std::vector<int> first;
    std::vector<std::uint16_t> nextWeight;
    std::vector<std::uint32_t> coverage;

    size_t size() const noexcept { return (size_t) (end - begin); }
};

AxisTaps axisTaps (float scale, float offset, int sourceSize, int areaBegin, int areaEnd)
{
    AxisTaps taps;
    const double placedBegin = offset;
    const double placedEnd = (double) offset + (double) scale * (double) sourceSize;
    taps.begin = juce::jmax (areaBegin, (int) std::floor (placedBegin));
    taps.end = juce::jmax (taps.begin, juce::jmin (areaEnd, (int) std::ceil (placedEnd)));
    taps.fullBegin = taps.end;
    taps.fullEnd = taps.end;

    const auto count = taps.size();
    taps.first.resize (count);
    taps.nextWeight.resize (count);
    taps.coverage.resize (count);

    const int lastIndex = sourceSize - 1;
    for (size_t i = 0; i < count; ++i)
    {
        const int pixel = taps.begin + (int) i;

        // The renderer's sampling point: the pixel's centre in 256ths of a
        // source pixel, taken back half a pixel so that a whole number lands
        // on a source pixel's centre. Beyond the outer centres the edge
        // pixel is repeated.
        const int position = (int) std::floor (((float) pixel + 0.5f - offset) / scale * 256.0f) - 128;
        int index = position >> 8;
        int weight = position & 255;
        if (index < 0)
        {
            index = 0;
            weight = 0;
        }
        else if (index >= lastIndex)
        {
            index = lastIndex;
            weight = 0;
        }
        taps.first[i] = index;
        taps.nextWeight[i] = (std::uint16_t) weight;

        const double covered =
            juce::jmin ((double) pixel + 1.0, placedEnd) - juce::jmax ((double) pixel, placedBegin);
        taps.coverage[i] = (std::uint32_t) juce::jlimit (0, (int) fullCoverage, (int) (covered * 256.0));
        if (taps.coverage[i] == fullCoverage)
        {
            taps.fullBegin = juce::jmin (taps.fullBegin, pixel);
            taps.fullEnd = pixel + 1;
        }
    }
    return taps;
}

// What resampleAcross needs per target column: where the source pixel pair
// starts, in bytes, and the pair's weights, one per channel.
struct ColumnWeights
{
    std::vector<std::uint32_t> offset;
    std::vector<Words8> weights;
};

ColumnWeights columnWeights (const AxisTaps& columns)
{
    ColumnWeights result;
    for (size_t x = 0; x < columns.size(); ++x)
    {
        const auto next = columns.nextWeight[x];
        const auto first = (std::uint16_t) (256 - next);
        result.offset.push_back ((std::uint32_t) (channels * columns.first[x]));
        result.weights.push_back (Words8{ first, first, first, first, next, next, next, next });
    }
    return result;
}

// One source row, its last pixel repeated once so that every pair can be
// read in one piece, resampled across to the target's columns: each pixel
// the pair weighted in 256ths and rounded to a byte per channel, two target
// pixels at a time. Returns whether every pixel came out opaque.
bool resampleAcross (const std::uint8_t* paddedLine, const ColumnWeights& columns, std::uint8_t* out)
{
    const Bytes16 zero{};
    const auto count = columns.offset.size();
    const auto pairAt = [paddedLine] (std::uint32_t offset)
    {
        std::uint64_t pair;
        std::memcpy (&pair, paddedLine + offset, sizeof (pair));
        return pair;
    };
    const auto widenLow = [&zero] (Bytes16 bytes)
    {
        return (Words8) __builtin_shufflevector (bytes, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22,
                                                 7, 23);
    };
    const auto widenHigh = [&zero] (Bytes16 bytes)
    {
        return (Words8) __builtin_shufflevector (bytes, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29,
                                                 14, 30, 15, 31);
    };

    Bytes8 common = ~Bytes8{};
    size_t x = 0;
    for (; x + 2 <= count; x += 2)
    {
        const auto pairs = (Bytes16) Longs2{ pairAt (columns.offset[x]), pairAt (columns.offset[x + 1]) };
        const Words8 left = widenLow (pairs) * columns.weights[x];
        const Words8 right = widenHigh (pairs) * columns.weights[x + 1];
        const Words8 sum =
            (Words8) (__builtin_shufflevector (left, right, 0, 1, 2, 3, 8, 9, 10, 11)
                      + __builtin_shufflevector (left, right, 4, 5, 6, 7, 12, 13, 14, 15) + 128)
            >> 8;
        const Bytes8 bytes = __builtin_convertvector(sum, Bytes8);
        common &= bytes;
        std::memcpy (out + channels * x, &bytes, sizeof (bytes));
    }
    bool opaque =
        common[juce::PixelARGB::indexA] == 0xff && common[channels + juce::PixelARGB::indexA] == 0xff;
    if (x < count)
    {
        const auto pairs = (Bytes16) Longs2{ pairAt (columns.offset[x]), 0 };
        const Words8 products = widenLow (pairs) * columns.weights[x];
        const Words8 sum =
            (Words8) (products + __builtin_shufflevector (products, products, 4, 5, 6, 7, 0, 1, 2, 3) + 128)
            >> 8;
        const Bytes8 bytes = __builtin_convertvector(sum, Bytes8);
        opaque = opaque && bytes[juce::PixelARGB::indexA] == 0xff;
        std::memcpy (out + channels * x, &bytes, channels);
    }
    return opaque;
}

// Two resampled rows blended down, channel by channel, in 16-bit arithmetic
// (at most 255 * 256 + 128), eight channels at a time.
void blendRows (const std::uint8_t* upper, const std::uint8_t* lower, std::uint16_t lowerWeight,
                std::uint8_t* out, size_t count)
{
    const auto wl = lowerWeight;
    const auto wu = (std::uint16_t) (256 - lowerWeight);
    for (size_t i = 0; i < count; ++i)
        out[i] = (std::uint8_t) ((std::uint16_t) (upper[i] * wu + lower[i] * wl + 128) >> 8);
}

// Opaque pixels replace what lies beneath them: an ARGB line takes them as
// they are, an RGB line their first three bytes. Four pixels at a time, two
// to a 64-bit lane, each lane's six bytes stored with eight-byte writes whose
// last two bytes the next store covers again; the last pixels go one by one.
void copyOpaque (const std::uint8_t* row, std::uint8_t* line, int pixelStride, size_t pixels)
{
    if (pixelStride == channels)
    {
        std::memcpy (line, row, channels * pixels);
        return;
    }

    constexpr std::uint64_t firstPixel = 0x0000000000ffffff, secondPixel = 0x0000ffffff000000;
    size_t x = 0;
    for (; x + 6 <= pixels; x += 4)
    {
        Longs2 quad;
        std::memcpy (&quad, row + channels * x, sizeof (quad));
        const Longs2 packed = (quad & firstPixel) | ((quad >> 8) & secondPixel);
        const std::uint64_t low = packed[0], high = packed[1];
        std::memcpy (line + 3 * x, &low, sizeof (low));
        std::memcpy (line + 3 * x + 6, &high, sizeof (high));
    }
    for (; x < pixels; ++x)
        std::memcpy (line + 3 * x, row + channels * x, 3);
}

// A source row as ARGB pixels: an ARGB row as it is, an RGB row with its
// alpha set.
void readRow (const juce::Image::BitmapData& source, int y, std::uint8_t* out)
{
    const auto* line = source.getLinePointer (y);
    if (source.pixelFormat == juce::Image::ARGB)
    {
        std::memcpy (out, line, (size_t) (channels * source.width));
        return;
    }
    for (int x = 0; x < source.width; ++x)
    {
        std::memcpy (out + channels * x, line + source.pixelStride * x, 3);
        out[channels * x + juce::PixelARGB::indexA] = 0xff;
    }
}

template <typename Pixel>
void blendPixel (std::uint8_t* at, const juce::PixelARGB& colour, std::uint32_t coverage)
{
    auto& pixel = *reinterpret_cast<Pixel*> (at);
    // As the renderer does, a pixel covered all but a level is taken as covered.
    if (coverage >= 0xfe)
        pixel.blend (colour);
    else if (coverage > 0)
        pixel.blend (colour, coverage);
}

// How many pixels from `from` (before `to`) have the alpha `alpha`, looked at
// two at a time.
size_t runOfAlpha (const std::uint8_t* row, size_t from, size_t to, std::uint8_t alpha)
{
    constexpr std::uint64_t alphas = 0xff000000ff000000;
    const std::uint64_t wanted = alphas & (std::uint64_t{ 0x0100000001000000 } * alpha);
    size_t end = from;
    for (; end + 2 <= to; end += 2)
    {
        std::uint64_t two;
        std::memcpy (&two, row + channels * end, sizeof (two));
        if ((two & alphas) != wanted)
            break;
    }
    while (end < to && row[channels * end + juce::PixelARGB::indexA] == alpha)
        ++end;
    return end - from;
}

// Pixels the placed image covers whole: opaque runs are copied, transparent
// ones left alone, and only the pixels between them blended.
template <typename Pixel>
void compositeCovered (std::uint8_t* line, int pixelStride, const std::uint8_t* row, size_t from, size_t to)
{
    size_t x = from;
    while (x < to)
    {
        const auto alpha = row[channels * x + juce::PixelARGB::indexA];
        if (alpha == 0xff || alpha == 0)
        {
            const auto run = runOfAlpha (row, x, to, alpha);
            if (alpha == 0xff)
                copyOpaque (row + channels * x, line + (size_t) pixelStride * x, pixelStride, run);
            x += run;
            continue;
        }
        blendPixel<Pixel> (line + (size_t) pixelStride * x, reinterpret_cast<const juce::PixelARGB*> (row)[x],
                           fullCoverage);
        ++x;
    }
}

template <typename Pixel>
void composite (std::uint8_t* line, int pixelStride, const std::uint8_t* row, bool rowIsOpaque,
                const AxisTaps& columns, std::uint32_t rowCoverage)
{
    const auto* pixels = reinterpret_cast<const juce::PixelARGB*> (row);
    const auto blendEdge = [&] (size_t from, size_t to)
    {
        for (size_t x = from; x < to; ++x)
            blendPixel<Pixel> (line + (size_t) pixelStride * x, pixels[x],
                               (rowCoverage * columns.coverage[x]) >> 8);
    };

    const auto interiorBegin = (size_t) (columns.fullBegin - columns.begin);
    const auto interiorEnd = (size_t) (columns.fullEnd - columns.begin);
    if (rowCoverage != fullCoverage || interiorBegin >= interiorEnd)
    {
        blendEdge (0, columns.size());
        return;
    }
    blendEdge (0, interiorBegin);
    if (rowIsOpaque)
        copyOpaque (row + channels * interiorBegin, line + (size_t) pixelStride * interiorBegin, pixelStride,
                    interiorEnd - interiorBegin);
    else
        compositeCovered<Pixel> (line, pixelStride, row, interiorBegin, interiorEnd);
    blendEdge (interiorEnd, columns.size());
}
} // namespace

bool scalesAndMovesOnly (const juce::AffineTransform& placement) noexcept
{
    return juce::exactlyEqual (placement.mat01, 0.0f) && juce::exactlyEqual (placement.mat10, 0.0f)
           && placement.mat00 > 0.0f && placement.mat11 > 0.0f && std::isfinite (placement.mat00)
           && std::isfinite (placement.mat11) && std::isfinite (placement.mat02)
           && std::isfinite (placement.mat12);
}

void drawScaled (juce::Image& target, juce::Rectangle<int> area, const juce::Image& source,
                 const juce::AffineTransform& placement)
{
    jassert (scalesAndMovesOnly (placement));
    jassert (target.getFormat() == juce::Image::RGB || target.getFormat() == juce::Image::ARGB);
    if (!source.isValid() || !target.isValid() || !scalesAndMovesOnly (placement)
        || (target.getFormat() != juce::Image::RGB && target.getFormat() != juce::Image::ARGB))
        return;

    area = area.getIntersection (target.getBounds());
    const auto columns =
        axisTaps (placement.mat00, placement.mat02, source.getWidth(), area.getX(), area.getRight());
    const auto rows =
        axisTaps (placement.mat11, placement.mat12, source.getHeight(), area.getY(), area.getBottom());
    if (columns.size() == 0 || rows.size() == 0)
        return;

    // RGB rows are widened as they are read; anything else is converted whole.
    const auto readable = source.getFormat() == juce::Image::SingleChannel
                              ? source.convertedToFormat (juce::Image::ARGB)
                              : source;
    const juce::Image::BitmapData from (readable, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (target, columns.begin, rows.begin, (int) columns.size(),
                                      (int) rows.size(), juce::Image::BitmapData::readWrite);

    // The two source rows the current target row lies between, resampled across.
    struct Resampled
    {
        int index = -1;
        bool opaque = false;
        std::vector<std::uint8_t> pixels;
    };
    const auto rowBytes = channels * columns.size();
    Resampled upper{ -1, false, std::vector<std::uint8_t> (rowBytes) };
    Resampled lower{ -1, false, std::vector<std::uint8_t> (rowBytes) };
    std::vector<std::uint8_t> blended (rowBytes);

    const auto across = columnWeights (columns);
    const auto sourceBytes = (size_t) (channels * from.width);
    std::vector<std::uint8_t> paddedLine (sourceBytes + channels);
    const auto resample = [&] (int index, Resampled& row)
    {
        readRow (from, index, paddedLine.data());
        std::memcpy (paddedLine.data() + sourceBytes, paddedLine.data() + sourceBytes - channels, channels);
        row.opaque = resampleAcross (paddedLine.data(), across, row.pixels.data());
        row.index = index;
    };

    const int lastRow = from.height - 1;
    for (size_t y = 0; y < rows.size(); ++y)
    {
        const int wantedUpper = rows.first[y];
        const int wantedLower = juce::jmin (wantedUpper + 1, lastRow);
        if (wantedUpper == lower.index && wantedUpper != upper.index)
            std::swap (upper, lower);
        if (upper.index != wantedUpper)
            resample (wantedUpper, upper);
        if (lower.index != wantedLower)
            resample (wantedLower, lower);

        blendRows (upper.pixels.data(), lower.pixels.data(), rows.nextWeight[y], blended.data(), rowBytes);

        // Bilinear weights sum to one, so two opaque rows blend to an opaque row.
        const bool opaque = upper.opaque && lower.opaque;
        auto* line = to.getLinePointer ((int) y);
        if (to.pixelFormat == juce::Image::RGB)
            composite<juce::PixelRGB> (line, to.pixelStride, blended.data(), opaque, columns,
                                       rows.coverage[y]);
        else
            composite<juce::PixelARGB> (line, to.pixelStride, blended.data(), opaque, columns,
                                        rows.coverage[y]);
    }
}

VisiblePart visiblePart (const juce::Image& image)
{
    if (!image.isValid() || image.getFormat() != juce::Image::ARGB)
        return { image, {} };

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    int left = pixels.width, right = -1, top = pixels.height, bottom = -1;
    for (int y = 0; y < pixels.height; ++y)
    {
        const auto* line = pixels.getLinePointer (y);
        for (int x = 0; x < pixels.width; ++x)
            if (line[pixels.pixelStride * x + juce::PixelARGB::indexA] != 0)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    }
    if (right < left)
        return {};

    const auto area = juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1)
                          .expanded (1)
                          .getIntersection (image.getBounds());
    return { image.getClippedImage (area),
             juce::AffineTransform::translation ((float) area.getX(), (float) area.getY()) };
}
} // namespace ostrel::art
