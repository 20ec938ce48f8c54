/*
 * Inspects the header of a WAV/RF64, AIFF/AIFC or FLAC file without trusting its size fields.
 * checkHeader identifies the container from the first twelve bytes, or from a FLAC marker after an
 * ID3v2 tag, and hands off to a per-format scanner. The scanner walks chunks or metadata, names
 * any encoding the readers cannot decode, and computes byte patches that make the sizes match the
 * bytes really present. CorrectedStream overlays those patches on every read, so the framework's
 * reader sees corrected sizes while the file itself is never written. Each scanner reads through
 * bytesAt, so a header cut short reads as zeros rather than failing.
 */
#include "AudioHeaders.h"

#include <algorithm>
#include <array>

namespace q6vrender
{
namespace
{
// Bytes from a stream at an offset, zeros past the end of the file.
std::vector<uint8_t> bytesAt (juce::InputStream& stream, int64_t offset, int count)
{
    // Bytes the read does not fill stay zero, including all of them when the seek fails. Callers
    // can therefore index count bytes without checking what was read.
    std::vector<uint8_t> bytes ((size_t) count, 0);
    if (stream.setPosition (offset))
        stream.read (bytes.data(), count);
    return bytes;
}

// Byte-order decoders: RIFF and RF64 fields are little-endian, AIFF and FLAC fields big-endian.
uint32_t little32 (const uint8_t* b)
{
    return (uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24);
}
uint16_t little16 (const uint8_t* b) { return (uint16_t) (b[0] | (b[1] << 8)); }
uint32_t big32 (const uint8_t* b)
{
    return ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | (uint32_t) b[3];
}
uint16_t big16 (const uint8_t* b) { return (uint16_t) ((b[0] << 8) | b[1]); }
uint64_t little64 (const uint8_t* b) { return little32 (b) | ((uint64_t) little32 (b + 4) << 32); }

// Example: 0x12345678 with width 4 gives the bytes 78 56 34 12.
std::vector<uint8_t> asLittle (uint64_t value, int width)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < width; ++i)
        bytes.push_back ((uint8_t) (value >> (8 * i)));
    return bytes;
}

std::vector<uint8_t> asBig32 (uint32_t value)
{
    return { (uint8_t) (value >> 24), (uint8_t) (value >> 16), (uint8_t) (value >> 8), (uint8_t) value };
}

// Compares exactly four bytes, so the tag needs no terminator in the data.
bool is (const uint8_t* bytes, const char* fourCharacters)
{
    return std::equal (bytes, bytes + 4, fourCharacters);
}

constexpr uint32_t placeholderSize = 0xffffffff;

// An empty result means readable. Tag 1 (integer PCM) is readable at 8, 16, 24 or 32 bits and tag
// 3 (float) only at 32. Any unlisted tag is named in hex, e.g. 0x161 gives "format tag 0x0161".
juce::String waveEncoding (uint16_t tag, int bits)
{
    switch (tag)
    {
        case 1:
            return bits == 8 || bits == 16 || bits == 24 || bits == 32 ? juce::String()
                                                                       : juce::String (bits) + "-bit integer";
        case 3:
            return bits == 32 ? juce::String() : juce::String (bits) + "-bit float";
        case 2:
            return "Microsoft ADPCM";
        case 6:
            return "A-law";
        case 7:
            return "mu-law";
        case 0x11:
            return "IMA ADPCM";
        case 0x50:
        case 0x55:
            return "MPEG audio";
        case 0x674f:
        case 0x6750:
        case 0x6751:
        case 0x676f:
        case 0x6770:
        case 0x6771:
            return {}; // Ogg Vorbis inside WAV, which the reader decodes
        default:
            return "format tag 0x" + juce::String::toHexString ((int) tag).paddedLeft ('0', 4);
    }
}

// Walks the chunks from byte 12 until the data chunk and remembers ds64 and fmt on the way. Data
// met before fmt returns the kind alone, with no corrections and claimedFrames of -1.
HeaderCheck checkWave (juce::InputStream& stream, int64_t fileSize, bool rf64)
{
    HeaderCheck check;
    check.kind = HeaderCheck::Kind::wav;
    const auto riff = bytesAt (stream, 4, 4);
    const uint32_t riffSize = little32 (riff.data());

    int64_t dataSize64Offset = -1, dataSize64 = -1;
    uint16_t tag = 0, channels = 0, bits = 0;
    bool haveFormat = false;
    for (int64_t position = 12; position + 8 <= fileSize;)
    {
        const auto header = bytesAt (stream, position, 8);
        const uint32_t size = little32 (header.data() + 4);
        if (is (header.data(), "ds64") && rf64 && size >= 28)
        {
            dataSize64Offset = position + 16;
            dataSize64 = (int64_t) little64 (bytesAt (stream, dataSize64Offset, 8).data());
        }
        else if (is (header.data(), "fmt ") && size >= 16)
        {
            // Reads at most 40 bytes of fmt. The 26-byte test keeps the extensible sub-format from
            // being read out of a shorter chunk.
            const auto format = bytesAt (stream, position + 8, (int) std::min<uint32_t> (size, 40));
            tag = little16 (format.data());
            channels = little16 (format.data() + 2);
            bits = little16 (format.data() + 14);
            if (tag == 0xfffe && format.size() >= 26)
                tag = little16 (format.data() + 24); // the sub-format's tag
            haveFormat = true;
        }
        else if (is (header.data(), "data"))
        {
            if (!haveFormat)
                return check;
            check.unsupportedEncoding = waveEncoding (tag, bits);
            const int bytesPerFrame = channels * bits / 8;
            // Vorbis tags pass waveEncoding but stop here, so only tags 1 and 3 reach the size
            // arithmetic and get corrections.
            if (check.unsupportedEncoding.isNotEmpty() || bytesPerFrame <= 0 || tag > 3)
                return check;

            const int64_t dataStart = position + 8;
            // An RF64 file whose 32-bit data size holds the placeholder takes its real size from
            // the ds64 chunk.
            const bool useDataSize64 = rf64 && size == placeholderSize && dataSize64Offset >= 0;
            const int64_t claimedBytes = useDataSize64 ? dataSize64 : (int64_t) size;
            // Written to a pipe, a WAV cannot go back to fill in its sizes.
            const bool streamed = claimedBytes == placeholderSize || claimedBytes < 0
                                  || (claimedBytes == 0 && (riffSize == 0 || riffSize == placeholderSize));
            // Example: 16-bit stereo (4 bytes a frame) claims 1000000 data bytes but only 600002
            // follow dataStart. presentBytes becomes 600000 and claimedFrames 250000, and 600000
            // is patched into the size field at position + 4.
            const int64_t available = std::max<int64_t> (0, fileSize - dataStart);
            int64_t presentBytes = streamed ? available : std::min (claimedBytes, available);
            // A plain RIFF size field is 32 bits, so the patched value stays below the placeholder
            // and cannot itself read as streamed.
            if (!useDataSize64 && !rf64)
                presentBytes = std::min<int64_t> (presentBytes, placeholderSize - 1);
            presentBytes -= presentBytes % bytesPerFrame;
            check.claimedFrames = streamed ? -1 : claimedBytes / bytesPerFrame;

            if (presentBytes != claimedBytes)
            {
                if (useDataSize64)
                    check.corrections.push_back ({ dataSize64Offset, asLittle ((uint64_t) presentBytes, 8) });
                else
                    check.corrections.push_back ({ position + 4, asLittle ((uint64_t) presentBytes, 4) });
            }
            // The reader walks the chunks only as far as the RIFF size says.
            if (!rf64 && ((int64_t) riffSize + 8 > fileSize || (int64_t) riffSize + 8 < dataStart))
                check.corrections.push_back (
                    { 4, asLittle ((uint64_t) std::min<int64_t> (fileSize - 8, placeholderSize - 1), 4) });
            return check;
        }
        // Odd-sized chunks carry a pad byte, so a chunk of size 7 advances the walk by 16.
        position += 8 + (int64_t) size + (size & 1);
    }
    return check;
}

// Plain AIFF passes null, having no compression field; it is read like the three listed integer
// codes, at 8, 16, 24 or 32 bits.
juce::String aiffEncoding (const uint8_t* compression, int bits)
{
    if (compression == nullptr || is (compression, "NONE") || is (compression, "twos")
        || is (compression, "sowt"))
        return bits == 8 || bits == 16 || bits == 24 || bits == 32 ? juce::String()
                                                                   : juce::String (bits) + "-bit integer";
    if (is (compression, "fl32") || is (compression, "FL32"))
        return bits == 32 ? juce::String() : juce::String (bits) + "-bit float";
    if (is (compression, "fl64") || is (compression, "FL64"))
        return "64-bit float";
    if (is (compression, "alaw") || is (compression, "ALAW"))
        return "A-law";
    if (is (compression, "ulaw") || is (compression, "ULAW"))
        return "mu-law";
    if (is (compression, "ima4"))
        return "IMA ADPCM";
    // An unlisted code is quoted as its four characters for the message.
    return "compression \"" + juce::String::fromUTF8 ((const char*) compression, 4) + "\"";
}

// COMM layout as read here: channels at 0, frame count at 2, sample size at 6, compression type at
// 18 in AIFC. framesOffset therefore points at the frame count in the file.
HeaderCheck checkAiff (juce::InputStream& stream, int64_t fileSize, bool compressed)
{
    HeaderCheck check;
    check.kind = HeaderCheck::Kind::aiff;
    const uint32_t formSize = big32 (bytesAt (stream, 4, 4).data());

    int64_t framesOffset = -1;
    uint32_t commonFrames = 0;
    int bytesPerFrame = 0;
    for (int64_t position = 12; position + 8 <= fileSize;)
    {
        const auto header = bytesAt (stream, position, 8);
        const uint32_t size = big32 (header.data() + 4);
        if (is (header.data(), "COMM") && size >= 18)
        {
            const auto common = bytesAt (stream, position + 8, 22);
            const int bits = big16 (common.data() + 6);
            check.unsupportedEncoding =
                aiffEncoding (compressed && size >= 22 ? common.data() + 18 : nullptr, bits);
            framesOffset = position + 10;
            commonFrames = big32 (common.data() + 2);
            bytesPerFrame = big16 (common.data()) * bits / 8;
        }
        else if (is (header.data(), "SSND") && size >= 8)
        {
            if (framesOffset < 0 || bytesPerFrame <= 0 || check.unsupportedEncoding.isNotEmpty())
                return check;
            // SSND's first field is an offset into the chunk, so samples start that many bytes
            // past the 16 bytes of chunk and SSND headers.
            const int64_t dataStart = position + 16 + big32 (bytesAt (stream, position + 8, 4).data());
            const int64_t soundFrames =
                std::max<int64_t> (0, (int64_t) size - 8 - (dataStart - position - 16)) / bytesPerFrame;
            // Example: COMM claims 100000 stereo 16-bit frames (4 bytes each) and 200000 bytes
            // follow dataStart. present is 50000, and the frame count in COMM is patched to 50000.
            check.claimedFrames = std::min<int64_t> (commonFrames, soundFrames);
            const int64_t present =
                std::min (check.claimedFrames, std::max<int64_t> (0, fileSize - dataStart) / bytesPerFrame);
            if (present != (int64_t) commonFrames)
                check.corrections.push_back ({ framesOffset, asBig32 ((uint32_t) present) });
            // The FORM size is patched on the same terms as the RIFF size in checkWave.
            if ((int64_t) formSize + 8 > fileSize || (int64_t) formSize + 8 < dataStart)
                check.corrections.push_back ({ 4, asBig32 ((uint32_t) (fileSize - 8)) });
            return check;
        }
        position += 8 + (int64_t) size + (size & 1);
    }
    return check;
}

HeaderCheck checkFlac (juce::InputStream& stream, int64_t start)
{
    HeaderCheck check;
    check.kind = HeaderCheck::Kind::flac;
    // STREAMINFO comes first: its 36-bit total sample count ends 18 bytes in.
    const int64_t totalOffset = start + 8 + 13;
    const auto info = bytesAt (stream, start + 4, 22);
    // A first block that is not STREAMINFO (type 0) leaves the result as kind flac with no length
    // and no corrections.
    if ((info[0] & 0x7f) != 0)
        return check;
    const auto* total = info.data() + 17;
    const int64_t claimed = ((int64_t) (total[0] & 0x0f) << 32) | big32 (total + 1);
    // claimedFrames keeps the announced count for the shortfall warning even though the patch
    // erases it from what the reader sees. The patch keeps the upper four bits of the count's
    // first byte, which belong to the bits-per-sample field.
    check.claimedFrames = claimed > 0 ? claimed : -1;
    // No length stated makes the reader decode the file once to count what
    // is really there, which is the only way to know for a cut-off FLAC.
    if (claimed > 0)
        check.corrections.push_back ({ totalOffset, { (uint8_t) (total[0] & 0xf0), 0, 0, 0, 0 } });
    return check;
}
} // namespace

HeaderCheck checkHeader (juce::InputStream& stream)
{
    const auto fileSize = stream.getTotalLength();
    const auto start = bytesAt (stream, 0, 12);
    if ((is (start.data(), "RIFF") || is (start.data(), "RF64")) && is (start.data() + 8, "WAVE"))
        return checkWave (stream, fileSize, is (start.data(), "RF64"));
    if (is (start.data(), "FORM") && (is (start.data() + 8, "AIFF") || is (start.data() + 8, "AIFC")))
        return checkAiff (stream, fileSize, is (start.data() + 8, "AIFC"));
    if (is (start.data(), "fLaC"))
        return checkFlac (stream, 0);
    // Example: size bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the FLAC marker is sought at byte
    // 267, or at 277 with a footer.
    if (start[0] == 'I' && start[1] == 'D' && start[2] == '3')
    {
        // An ID3v2 tag before the FLAC stream: ten bytes, then a size in
        // seven-bit bytes, plus a footer of ten if flagged.
        const int64_t tagEnd = 10 + ((start[6] & 0x7f) << 21) + ((start[7] & 0x7f) << 14)
                               + ((start[8] & 0x7f) << 7) + (start[9] & 0x7f)
                               + ((start[5] & 0x10) != 0 ? 10 : 0);
        const auto marker = bytesAt (stream, tagEnd, 4);
        if (marker.size() == 4 && is (marker.data(), "fLaC"))
            return checkFlac (stream, tagEnd);
    }
    // Nothing recognised gives kind unknown, which openAudioFile refuses.
    return {};
}

// stopSignal may be null, and then reads never stop early.
CorrectedStream::CorrectedStream (std::unique_ptr<juce::InputStream> sourceStream,
                                  std::vector<HeaderCheck::Correction> headerCorrections,
                                  const std::atomic<int>* stopSignal)
    : source (std::move (sourceStream)), corrections (std::move (headerCorrections)), stop (stopSignal)
{
}

bool CorrectedStream::isExhausted() { return stopped() || source->isExhausted(); }

// Each correction byte replaces the buffer byte whose file offset falls inside this read, whatever
// position and length the reader uses. Example: a 4-byte correction at offset 40 and a 4-byte read
// at 38 patch destination bytes 2 and 3 with correction bytes 0 and 1. Returning 0 once stopped
// makes the reader see the end of data.
int CorrectedStream::read (void* destination, int maximumBytes)
{
    if (stopped())
        return 0;
    const auto start = source->getPosition();
    const int count = source->read (destination, maximumBytes);
    auto* bytes = static_cast<uint8_t*> (destination);
    for (const auto& correction : corrections)
        for (size_t i = 0; i < correction.bytes.size(); ++i)
        {
            const auto at = correction.offset + (int64_t) i - start;
            if (at >= 0 && at < count)
                bytes[at] = correction.bytes[i];
        }
    return count;
}
} // namespace q6vrender
