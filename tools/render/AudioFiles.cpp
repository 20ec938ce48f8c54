#include "AudioFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace q6vrender
{
namespace
{
juce::AudioFormat* formatFor (const juce::String& extension)
{
    static juce::WavAudioFormat wav;
    static juce::AiffAudioFormat aiff;
    static juce::FlacAudioFormat flac;
    for (juce::AudioFormat* format :
         { (juce::AudioFormat*) &wav, (juce::AudioFormat*) &aiff, (juce::AudioFormat*) &flac })
        if (format->getFileExtensions().contains (extension, true))
            return format;
    return nullptr;
}
} // namespace

juce::String supportedFormatsText() { return "WAV, AIFF or FLAC (.wav, .aif, .aiff, .flac)"; }

juce::AudioFormat* formatForExtension (const juce::File& file) { return formatFor (file.getFileExtension()); }

std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
    {
        error = name + " is a folder, not an audio file";
        return nullptr;
    }
    if (!file.existsAsFile())
    {
        error = name + " does not exist";
        return nullptr;
    }
    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        error = "cannot open " + name + " for reading (permissions?)";
        return nullptr;
    }

    // Trust the contents over the name, so a FLAC file called .wav still reads.
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
    {
        error = name + " is not a readable " + supportedFormatsText() + " file";
        return nullptr;
    }
    if (reader->lengthInSamples <= 0)
    {
        error = name + " holds no samples";
        return nullptr;
    }
    if (reader->sampleRate < 8000.0 || reader->sampleRate > 768000.0)
    {
        error = name + " has an unusable sample rate of " + juce::String (reader->sampleRate) + " Hz";
        return nullptr;
    }
    return reader;
}

bool replaceWith (const juce::File& temporary, const juce::File& target, juce::String& error)
{
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;
    error = "cannot replace " + target.getFullPathName() + ": " + juce::String (std::strerror (errno));
    temporary.deleteFile();
    return false;
}

// Same folder as the target, so the final rename never crosses devices.
juce::File temporaryBeside (const juce::File& target)
{
    return target.getParentDirectory().getNonexistentChildFile (
        "." + target.getFileNameWithoutExtension() + ".q6v-partial", target.getFileExtension(), false);
}

int defaultBitDepth (const juce::File& target)
{
    auto* format = formatForExtension (target);
    return format != nullptr && format->getPossibleBitDepths().contains (32) ? 32 : 24;
}

juce::String checkBitDepth (const juce::File& target, int bits)
{
    auto* format = formatForExtension (target);
    if (format == nullptr)
        return "cannot write " + target.getFileName() + ": the output must be " + supportedFormatsText();
    if (bits != 16 && bits != 24 && bits != 32)
        return "--bits must be 16, 24 or 32 (32 means 32-bit float)";
    if (!format->getPossibleBitDepths().contains (bits))
        return format->getFormatName()
               + " files hold 16- or 24-bit samples only; choose --bits 16 or --bits 24";
    return {};
}

std::unique_ptr<AtomicAudioWriter> AtomicAudioWriter::create (const juce::File& target, double sampleRate,
                                                              int numChannels, int bits, juce::String& error)
{
    error = checkBitDepth (target, bits);
    if (error.isNotEmpty())
        return nullptr;
    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory())
    {
        error = "cannot write " + target.getFullPathName() + ": the folder " + folder.getFullPathName()
                + " does not exist";
        return nullptr;
    }
    if (target.isDirectory())
    {
        error = "cannot write " + target.getFullPathName() + ": it is a folder";
        return nullptr;
    }

    const auto temporary = temporaryBeside (target);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (stream->failedToOpen())
    {
        error =
            "cannot write into " + folder.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
        return nullptr;
    }

    std::unique_ptr<AtomicAudioWriter> result (new AtomicAudioWriter (target, temporary, numChannels, bits));
    auto* format = formatForExtension (target);
    result->writer.reset (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
    if (result->writer == nullptr)
    {
        stream.reset();
        error = format->getFormatName() + " cannot store " + juce::String (numChannels) + " channels at "
                + juce::String (sampleRate) + " Hz and " + juce::String (bits) + " bits";
        return nullptr; // the destructor removes the temporary file
    }
    stream.release(); // the writer owns it now
    return result;
}

AtomicAudioWriter::AtomicAudioWriter (const juce::File& targetFile, const juce::File& temporaryFile,
                                      int channels, int bitDepth)
    : target (targetFile), temporary (temporaryFile), scratch ((size_t) channels),
      pointers ((size_t) channels + 1), numChannels (channels), bits (bitDepth)
{
}

AtomicAudioWriter::~AtomicAudioWriter()
{
    writer.reset();
    if (!committed)
        temporary.deleteFile();
}

bool AtomicAudioWriter::write (const float* const* channels, int numSamples)
{
    if (bits == 32)
        return writer->writeFromFloatArrays (channels, numChannels, numSamples);

    // Quantised here, rounding to the nearest step: the framework's own
    // conversion truncates, which would bias the dither by half a step.
    const double steps = std::ldexp (1.0, bits - 1);
    const int shift = 32 - bits;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& out = scratch[(size_t) ch];
        out.resize ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            double value = channels[ch][i] * steps;
            if (bits == 16)
                value += dither.nextDouble() - dither.nextDouble();
            auto step = (int64_t) std::llround (value);
            if (step >= (int64_t) steps || step < -(int64_t) steps)
            {
                ++clipped;
                step = juce::jlimit (-(int64_t) steps, (int64_t) steps - 1, step);
            }
            out[(size_t) i] = (int) (step * ((int64_t) 1 << shift)); // left-justified, as writers take it
        }
        pointers[(size_t) ch] = out.data();
    }
    return writer->write (pointers.data(), numSamples);
}

bool AtomicAudioWriter::commit (juce::String& error)
{
    writer.reset(); // closes the file and completes its header
    if (temporary.getSize() <= 0)
    {
        error = "writing " + temporary.getFullPathName() + " failed (disk full?)";
        return false;
    }
    committed = replaceWith (temporary, target, error);
    return committed;
}
} // namespace q6vrender
