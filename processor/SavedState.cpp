#include "SavedState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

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

bool isNameCharacter (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct OpeningTag
{
    size_t end;        // just past the tag
    bool closesItself; // written "/>"
};

// Steps over an opening tag from its '<' as the reader takes it: a name, then
// attributes written name="value" or name='value' after a space, then '>' or
// "/>". On any other form the reader gives up on the tag halfway through and
// reads the rest of it as content, which is how markup it chokes on would
// get past a check that thinks it is still inside the tag. An attribute given
// twice is refused too: the reader keeps both, and a guard that reads and
// replaces the first leaves the second for the framework's number parsing,
// whose digit loops overflow. `names` is scratch space for the tag's names.
std::optional<OpeningTag> stepOverOpeningTag (std::string_view xml, size_t at,
                                              std::vector<std::string_view>& names)
{
    size_t i = at + 1;
    const auto skip = [&] (bool (*belongs) (char) noexcept)
    {
        const auto start = i;
        while (i < xml.size() && belongs (xml[i]))
            ++i;
        return i > start;
    };
    if (!skip (isNameCharacter))
        return std::nullopt;
    names.clear();
    const auto namesAreDistinct = [&names]
    {
        std::sort (names.begin(), names.end());
        return std::adjacent_find (names.begin(), names.end()) == names.end();
    };
    for (;;)
    {
        const bool spaced = skip (isSpace);
        if (xml.substr (i).starts_with ("/>"))
            return namesAreDistinct() ? std::optional (OpeningTag{ i + 2, true }) : std::nullopt;
        if (xml.substr (i).starts_with (">"))
            return namesAreDistinct() ? std::optional (OpeningTag{ i + 1, false }) : std::nullopt;
        const auto nameStart = i;
        if (!spaced || !skip (isNameCharacter))
            return std::nullopt;
        names.push_back (xml.substr (nameStart, i - nameStart));
        skip (isSpace);
        if (i >= xml.size() || xml[i] != '=')
            return std::nullopt;
        ++i;
        skip (isSpace);
        if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\''))
            return std::nullopt;
        const auto closingQuote = xml.find (xml[i], i + 1);
        if (closingQuote == std::string_view::npos)
            return std::nullopt;
        i = closingQuote + 1;
    }
}

// Follows the framework reader's view of the text closely enough to bound the
// nesting it would build: comments and character data are stepped over whole,
// a closing tag closes one element whatever its name and ends at the first
// '>' (as the reader takes it), and an opening tag must have the form the
// writer gives it. Anything else the reader would skip or expand inside an
// element (processing instructions other than the declaration at the start,
// document type declarations) is refused. It only ever overestimates the
// depth, so it may refuse crafted text but never our own.
bool structureIsSafeToParse (const char* text, size_t length)
{
    const std::string_view xml (text, strnlen (text, length));
    constexpr auto npos = std::string_view::npos;

    // Steps past the marker that ends a construct, or fails if there is none.
    size_t i = 0;
    const auto skipPast = [&] (std::string_view closing)
    {
        const auto end = xml.find (closing, i);
        i = end == npos ? npos : end + closing.size();
        return end != npos;
    };

    i = xml.find_first_not_of (" \t\r\n");
    if (i == npos)
        return true;
    if (xml.substr (i).starts_with ("<?") && !skipPast ("?>"))
        return false;

    int depth = 0;
    std::vector<std::string_view> attributeNames;
    while ((i = xml.find ('<', i)) != npos)
    {
        const auto markup = xml.substr (i);
        if (markup.starts_with ("<!--"))
        {
            if (!skipPast ("-->"))
                return false;
        }
        else if (markup.starts_with ("<![CDATA["))
        {
            if (!skipPast ("]]>"))
                return false;
        }
        else if (markup.starts_with ("<!") || markup.starts_with ("<?"))
        {
            return false;
        }
        else if (markup.starts_with ("</"))
        {
            --depth;
            if (!skipPast (">"))
                return false;
        }
        else
        {
            const auto tag = stepOverOpeningTag (xml, i, attributeNames);
            if (!tag || ++depth > maximumStateNesting)
                return false;
            if (tag->closesItself)
                --depth;
            i = tag->end;
        }
    }
    return true;
}

// Every '&' starts a reference of the kinds the writer uses: one of the five
// named ones or a character number within Unicode. The reader steps past the
// end of the text on a number cut short there.
bool referencesAreWellFormed (const char* text, size_t length)
{
    const std::string_view xml (text, strnlen (text, length));
    for (auto at = xml.find ('&'); at != std::string_view::npos; at = xml.find ('&', at + 1))
    {
        const auto end = xml.find (';', at);
        if (end == std::string_view::npos)
            return false;
        const auto name = xml.substr (at + 1, end - at - 1);
        if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
            continue;
        if (!name.starts_with ('#'))
            return false;
        const bool hexadecimal = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const auto digits = name.substr (hexadecimal ? 2 : 1);
        if (digits.empty() || digits.size() > 7)
            return false;
        uint32_t codePoint = 0;
        const auto [next, error] =
            std::from_chars (digits.data(), digits.data() + digits.size(), codePoint, hexadecimal ? 16 : 10);
        if (error != std::errc() || next != digits.data() + digits.size() || codePoint == 0
            || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
    }
    return true;
}

bool isSafeStateText (const char* text, size_t length)
{
    return isWellFormedUtf8 (text, length) && structureIsSafeToParse (text, length)
           && referencesAreWellFormed (text, length);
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
