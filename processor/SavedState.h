#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <optional>

// The block a host keeps in its project: the parameter state tree as one line
// of XML in the framework's binary wrapping (magic, text length, the text, a
// zero byte).
namespace ostrel
{
// The framework's tag for XML kept in a binary block, read little-endian: the
// bytes 56 43 32 21 open every saved state.
inline constexpr uint32_t savedStateMagic = 0x21324356;

void writeStateBlock (const juce::ValueTree& state, juce::MemoryBlock& destination);

// The tree in a block, or nothing when the block is unacceptable: shorter than
// its header, another magic, a length that is not positive, text that is not
// strict UTF-8 or could trip the XML reader, no XML, or a root element of
// another type (case ignored). A declared length beyond the block is cut to it.
std::optional<juce::ValueTree> readStateBlock (const void* data, int sizeInBytes,
                                               const juce::Identifier& rootType);

// A number at the start of stored text as the framework reads one (leading
// white space and sign, no number reads as 0), but locale-independent and
// without overflow: nothing when the number is not finite.
std::optional<double> parseStoredNumber (const juce::String& text);
} // namespace ostrel
