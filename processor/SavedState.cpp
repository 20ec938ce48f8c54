#include "SavedState.h"

#include <charconv>
#include <cmath>

namespace ostrel
{
namespace
{
// Restoring a state parses outside input with the framework's recursive XML
// reader, which also loops forever on a processing instruction inside an
// element and reads past the end of broken UTF-8. Text that could trip it is
// refused before it gets there; no state this plug-in writes comes near.
constexpr int maximumStateNesting = 64;

// The header before the text: the magic and the text's length.
constexpr int headerSize = 8;

// Strict UTF-8 up to the first zero byte: every lead byte has all its
// continuation bytes, with no overlong forms, surrogates or values past U+10FFFF.
bool isWellFormedUtf8 (const char* text, size_t length)
{
    const auto* bytes = reinterpret_cast<const uint8_t*> (text);
    for (size_t i = 0; i < length && bytes[i] != 0;)
    {
        const uint8_t lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        const size_t extra = lead >= 0xc2 && lead <= 0xdf   ? 1
                             : lead >= 0xe0 && lead <= 0xef ? 2
                             : lead >= 0xf0 && lead <= 0xf4 ? 3
                                                            : 0;
        if (extra == 0)
            return false;
        uint32_t codePoint = lead & (0x3fu >> extra);
        for (size_t k = 1; k <= extra; ++k)
        {
            if (i + k >= length || (bytes[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
        }
        static constexpr uint32_t smallestForLength[] = { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallestForLength[extra] || codePoint > 0x10ffff
            || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// Counts open elements (a self-closing tag opens and closes one) and refuses
// deep nesting and processing instructions inside an element. It only ever
// overestimates the depth, so it may refuse crafted text but never our own.
bool structureIsSafeToParse (const char* text, size_t length)
{
    int depth = 0;
    bool inOpeningTag = false;
    for (size_t i = 0; i < length && text[i] != 0; ++i)
    {
        const char c = text[i];
        if (c == '>' && inOpeningTag)
        {
            inOpeningTag = false;
            if (i > 0 && text[i - 1] == '/')
                --depth;
        }
        if (c != '<' || i + 1 >= length)
            continue;
        const char next = text[i + 1];
        if (next == '/')
            --depth;
        else if (next == '?' && depth > 0)
            return false;
        else if (next != '?' && next != '!')
        {
            inOpeningTag = true;
            if (++depth > maximumStateNesting)
                return false;
        }
    }
    return true;
}

bool isSafeStateText (const char* text, size_t length)
{
    return isWellFormedUtf8 (text, length) && structureIsSafeToParse (text, length);
}
} // namespace

void writeStateBlock (const juce::ValueTree& state, juce::MemoryBlock& destination)
{
    destination.reset();
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

std::optional<juce::ValueTree> readStateBlock (const void* data, int sizeInBytes,
                                               const juce::Identifier& rootType)
{
    if (data == nullptr || sizeInBytes < headerSize + 1)
        return std::nullopt;
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != savedStateMagic)
        return std::nullopt;
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength <= 0)
        return std::nullopt;
    const auto textLength = (size_t) std::min (declaredLength, sizeInBytes - headerSize);
    if (!isSafeStateText (bytes + headerSize, textLength))
        return std::nullopt;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + headerSize, (int) textLength));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (rootType.toString()))
        return std::nullopt;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (!tree.isValid())
        return std::nullopt;
    return tree;
}

std::optional<double> parseStoredNumber (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const char* begin = utf8.data();
    const char* end = begin + utf8.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0.0;
    const auto [next, error] = std::from_chars (begin, end, value);
    if (error == std::errc::invalid_argument)
        return 0.0;
    if (error != std::errc() || !std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace ostrel
