/*
 * Reads and writes the renderer's audio files. A format is chosen by file contents when reading
 * and by the name's extension when writing. openAudioFile runs checkHeader on the opened stream
 * and refuses unknown kinds and unreadable encodings. It then rewinds and hands the stream,
 * wrapped in a CorrectedStream carrying the header corrections, to the chosen format's reader.
 * AtomicAudioWriter::create checks the bit depth against the output name, opens an AtomicFile and
 * lets the format's writer write through its stream. write quantises integer output itself, and
 * finish or commit must run so the writer completes the header before the file replaces its
 * target.
 */
#include "AudioFiles.h"

#include "AudioHeaders.h"

namespace q6vrender
{
namespace
{
// File-scope objects, so the pointers that formatFor and formatForExtension return stay valid for
// the whole program.
juce::WavAudioFormat wavFormat;
juce::AiffAudioFormat aiffFormat;
juce::FlacAudioFormat flacFormat;

// The first format, in the order WAV, AIFF, FLAC, whose extension list holds this extension with
// case ignored. The extension is taken in the form juce::File::getFileExtension gives it.
juce::AudioFormat* formatFor (const juce::String& extension)
{
    for (juce::AudioFormat* format : { (juce::AudioFormat*) &wavFormat, (juce::AudioFormat*) &aiffFormat,
                                       (juce::AudioFormat*) &flacFormat })
        if (format->getFileExtensions().contains (extension, true))
            return format;
    return nullptr;
}

// Maps the kind found in the file's bytes to a format. Unknown gives null, which openAudioFile
// reports as an unreadable file.
juce::AudioFormat* formatFor (HeaderCheck::Kind kind)
{
    switch (kind)
    {
        case HeaderCheck::Kind::wav:
            return &wavFormat;
        case HeaderCheck::Kind::aiff:
            return &aiffFormat;
        case HeaderCheck::Kind::flac:
            return &flacFormat;
        case HeaderCheck::Kind::unknown:
            break;
    }
    return nullptr;
}
} // namespace

juce::String supportedFormatsText() { return "WAV, AIFF or FLAC (.wav, .aif, .aiff, .flac)"; }

juce::AudioFormat* formatForExtension (const juce::File& file) { return formatFor (file.getFileExtension()); }

// Example: 88200 frames at 44100 Hz is "2.00 s". 245 s gives minutes 4 and seconds "05", then
// tenths 0: "4:05.0". 22360 s gives 6 hours, 372 % 60 = 12 minutes and 40 seconds: "6:12:40", with
// no tenths.
juce::String durationText (int64_t frames, double sampleRate)
{
    const double seconds = (double) frames / sampleRate;
    if (seconds < 60.0)
        return juce::String (seconds, 2) + " s";
    const auto whole = (int64_t) seconds;
    // Minutes wrap at 60 and are padded to two digits only when hours stand in front of them.
    const auto minutesAndSeconds = juce::String (whole / 60 % 60).paddedLeft ('0', whole >= 3600 ? 2 : 1)
                                   + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
    return whole >= 3600 ? juce::String (whole / 3600) + ":" + minutesAndSeconds
                         : minutesAndSeconds + "." + juce::String ((int) ((seconds - (double) whole) * 10.0));
}

// Every failure returns null with error set and shortfall left alone. shortfall is written only
// when the header announced more frames than the reader found. Streamed WAVs and FLACs without a
// length have claimedFrames of -1, so they never trigger it.
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error,
                                                        juce::String* shortfall,
                                                        const std::atomic<int>* stopSignal)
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
    // This stream is later moved into the CorrectedStream, which then owns it for the reader's
    // lifetime.
    std::unique_ptr<juce::InputStream> stream (file.createInputStream());
    if (stream == nullptr)
    {
        error = "cannot open " + name + " for reading (permissions?)";
        return nullptr;
    }

    // The contents decide the format, so a FLAC file called .wav still reads.
    auto header = checkHeader (*stream);
    auto* format = formatFor (header.kind);
    if (format == nullptr)
    {
        error = name + " is not a readable " + supportedFormatsText() + " file";
        return nullptr;
    }
    if (header.unsupportedEncoding.isNotEmpty())
    {
        error = name + " holds " + header.unsupportedEncoding + " samples, which q6v-render cannot read; "
                + "convert it to 16-, 24- or 32-bit integers or 32-bit float first";
        return nullptr;
    }
    // checkHeader left the stream wherever its last chunk read ended, so it is rewound before the
    // reader parses from the start.
    stream->setPosition (0);
    // The reader gets the CorrectedStream, which owns the file stream. Passing true has the format
    // delete it when opening fails, so the failure branch below needs no cleanup.
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (
        new CorrectedStream (std::move (stream), std::move (header.corrections), stopSignal), true));
    if (reader == nullptr)
    {
        error = name + " is not a readable " + supportedFormatsText() + " file";
        return nullptr;
    }
    // Checked after the corrections apply, so a file whose data chunk turned out empty is refused
    // here.
    if (reader->lengthInSamples <= 0)
    {
        error = name + " holds no samples";
        return nullptr;
    }
    // Rates from 8 kHz to 768 kHz inclusive are accepted.
    if (reader->sampleRate < 8000.0 || reader->sampleRate > 768000.0)
    {
        error = name + " has an unusable sample rate of " + juce::String (reader->sampleRate) + " Hz";
        return nullptr;
    }
    if (shortfall != nullptr && header.claimedFrames > reader->lengthInSamples)
        *shortfall = name + " is shorter than its header says: "
                     + durationText (reader->lengthInSamples, reader->sampleRate) + " of the "
                     + durationText (header.claimedFrames, reader->sampleRate)
                     + " it announces are there; only those are read";
    return reader;
}

// An extension that no format claims also gets 24; checkBitDepth refuses that name later anyway.
int defaultBitDepth (const juce::File& target)
{
    auto* format = formatForExtension (target);
    return format != nullptr && format->getPossibleBitDepths().contains (32) ? 32 : 24;
}

// Order matters: an unknown extension is reported first, then a depth outside 16/24/32, then one
// the format lacks. Example: out.flac with 32 gets the third message.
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

// The depth is checked before AtomicFile::create, so a refused depth never creates a temporary
// file.
std::unique_ptr<AtomicAudioWriter> AtomicAudioWriter::create (const q6vtools::OutputTarget& target,
                                                              double sampleRate, int numChannels, int bits,
                                                              juce::String& error)
{
    // The spelled name's extension chose the format the user asked for.
    error = checkBitDepth (target.spelled, bits);
    if (error.isNotEmpty())
        return nullptr;
    auto file = q6vtools::AtomicFile::create (target, error);
    if (file == nullptr)
        return nullptr;

    // Cannot be null here, because checkBitDepth already found a format for the same name.
    auto* format = formatForExtension (target.spelled);
    // The stream stays owned here until a writer exists. If createWriterFor fails, this unique_ptr
    // frees it; on success, ownership passes to the writer at the release below.
    auto stream = file->stream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
    if (writer == nullptr)
    {
        error = format->getFormatName() + " cannot store " + juce::String (numChannels) + " channels at "
                + juce::String (sampleRate) + " Hz and " + juce::String (bits) + " bits";
        return nullptr; // the file's destructor removes the temporary
    }
    stream.release(); // the writer owns it now

    // The constructor is private, so the object is made with new inside this member.
    std::unique_ptr<AtomicAudioWriter> result (new AtomicAudioWriter (std::move (file), numChannels, bits));
    result->writer = std::move (writer);
    return result;
}

// scratch holds one conversion buffer per channel. pointers has one extra slot, which
// value-initialisation leaves null as the terminator.
AtomicAudioWriter::AtomicAudioWriter (std::unique_ptr<q6vtools::AtomicFile> atomicFile, int channels,
                                      int bitDepth)
    : file (std::move (atomicFile)), scratch ((size_t) channels), pointers ((size_t) channels + 1),
      numChannels (channels), bits (bitDepth)
{
}

// Example at 24 bits: steps = 2^23 = 8388608 and shift = 8. A sample of 0.5 becomes 4194304, then
// 1073741824 once left-justified. A sample of 1.0 rounds to 8388608, which is counted as clipped
// and limited to 8388607. At 16 bits, the difference of two uniform values in [0, 1) gives
// triangular dither in (-1, 1) step. clipped counts samples over all channels and all calls.
bool AtomicAudioWriter::write (const float* const* channels, int numSamples)
{
    if (writer == nullptr)
        return false;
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
            // Multiplying by 2^shift instead of shifting keeps negative steps well defined, and
            // every limited step fits an int after scaling.
            out[(size_t) i] = (int) (step * ((int64_t) 1 << shift)); // left-justified, as writers take it
        }
        pointers[(size_t) ch] = out.data();
    }
    return writer->write (pointers.data(), numSamples);
}

// The reset must come before file->finish, because the writer writes its final header as it is
// destroyed. commit runs this first, so finish is also covered on the commit path.
bool AtomicAudioWriter::finish (juce::String& error)
{
    writer.reset(); // completes the header through the file, which records any failure
    return file->finish (error);
}
} // namespace q6vrender
