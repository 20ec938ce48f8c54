#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// Demo programme made in code, so the main job needs no audio file: a drum-like
// loop, a bass line and a voice-like tone whose phrases swing between soft and
// loud, which is what a leveler is for. Standard headers only, so hosting code
// with its own framework copy can use it too.
namespace q6vdemo
{
struct Stereo
{
    std::vector<float> left, right;
};

namespace detail
{
constexpr double pi = 3.14159265358979323846;

// Deterministic noise, so every run renders the same demo.
struct Noise
{
    uint32_t state = 0x2545F491u;
    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
    }
};

// Two-pole resonator (constant peak gain), the building block of the formants.
struct Resonator
{
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
    void set (double frequency, double bandwidth, double rate)
    {
        const double r = std::exp (-pi * bandwidth / rate);
        a1 = 2.0 * r * std::cos (2.0 * pi * frequency / rate);
        a2 = -r * r;
        gain = 1.0 - r;
    }
    double process (double x) noexcept
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

inline double midiToHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }
} // namespace detail

inline Stereo makeDemo (double rate, double seconds)
{
    using namespace detail;
    const auto length = (size_t) std::llround (rate * seconds);
    Stereo out{ std::vector<float> (length), std::vector<float> (length) };

    constexpr double bpm = 112.0;
    const double beat = 60.0 / bpm;
    const double sixteenth = beat / 4.0;

    Noise noise;
    double kickPhase = 0, bassPhase = 0, bassLow = 0, voicePhase = 0, hatLow = 0;
    std::array<Resonator, 3> formants;
    // Vowels (formant frequencies in Hz) the voice moves between: a, e, o, i.
    constexpr double vowels[4][3] = {
        { 800, 1150, 2900 }, { 400, 1700, 2600 }, { 450, 800, 2830 }, { 300, 2300, 3000 }
    };
    constexpr int bassNotes[8] = { 40, 40, 43, 40, 45, 43, 38, 40 }; // E minor riff
    constexpr int voiceNotes[8] = { 64, 67, 69, 67, 64, 62, 64, 71 };
    // Phrase levels: the voice sings softly, then belts, then drops back.
    constexpr double phraseGain[4] = { 0.25, 0.9, 0.45, 1.0 };

    for (size_t n = 0; n < length; ++n)
    {
        const double t = (double) n / rate;
        const double inBar = std::fmod (t, 4.0 * beat);
        const double inBeat = std::fmod (t, beat);
        const double inSixteenth = std::fmod (t, sixteenth);
        const int step = (int) (inBar / sixteenth);

        // Kick on beats 1 and 3 and the "and" of 3: a falling sine thump.
        double kick = 0;
        const bool kickStep = step == 0 || step == 8 || step == 10;
        if (kickStep && inSixteenth < 0.35)
        {
            const double k = inSixteenth;
            kickPhase += 2.0 * pi * (48.0 + 110.0 * std::exp (-k * 35.0)) / rate;
            kick = 0.9 * std::sin (kickPhase) * std::exp (-k * 9.0);
        }
        else
            kickPhase = 0;

        // Snare on 2 and 4: a tone plus a noise burst.
        double snare = 0;
        if ((step == 4 || step == 12) && inSixteenth < 0.25)
        {
            const double k = inSixteenth;
            snare = 0.35 * std::sin (2.0 * pi * 190.0 * k) * std::exp (-k * 30.0)
                    + 0.45 * noise.next() * std::exp (-k * 18.0);
        }

        // Closed hats on every eighth: high-passed noise.
        const double white = noise.next();
        hatLow += 0.35 * (white - hatLow);
        double hat = 0;
        if (step % 2 == 0 && inSixteenth < 0.06)
            hat = 0.18 * (white - hatLow) * std::exp (-inSixteenth * 70.0) * (step % 4 == 2 ? 1.3 : 0.8);

        // Bass: one note per beat, a low-passed square with a pluck.
        const int beatIndex = (int) (t / beat) % 8;
        bassPhase += midiToHz (bassNotes[beatIndex]) / rate;
        bassPhase -= std::floor (bassPhase);
        const double square = bassPhase < 0.5 ? 1.0 : -1.0;
        const double pluck = std::exp (-inBeat * 3.0);
        bassLow += (0.03 + 0.12 * pluck) * (square - bassLow);
        const double bass = 0.45 * bassLow * (0.5 + 0.5 * pluck);

        // Voice: a buzzy pulse with vibrato through three moving formants,
        // one note per half bar, phrased in four-bar swells.
        const int halfBar = (int) (t / (2.0 * beat));
        const double note = midiToHz (voiceNotes[halfBar % 8] - 12);
        const double vibrato = 1.0 + 0.006 * std::sin (2.0 * pi * 5.5 * t) * std::min (1.0, t);
        voicePhase += note * vibrato / rate;
        voicePhase -= std::floor (voicePhase);
        const double pulse = std::pow (std::sin (pi * voicePhase), 12.0) - 0.2;
        if (n % 64 == 0)
        {
            const double vowelPosition = std::fmod (t * 0.9, 4.0);
            const int from = (int) vowelPosition, to = (from + 1) % 4;
            const double blend = vowelPosition - from;
            for (int f = 0; f < 3; ++f)
                formants[(size_t) f].set (vowels[from][f] + blend * (vowels[to][f] - vowels[from][f]),
                                          80.0 + 40.0 * f, rate);
        }
        double voice = 0;
        for (auto& formant : formants)
            voice += formant.process (pulse);
        const double inPhrase = std::fmod (t, 2.0 * beat);
        const double envelope = std::min (1.0, inPhrase * 12.0) * (1.0 - 0.3 * inPhrase / (2.0 * beat));
        const int phrase = (int) (t / (4.0 * beat)) % 4;
        voice *= 1.6 * phraseGain[phrase] * envelope;

        const double centre = kick + snare + bass + voice;
        out.left[n] = (float) (centre + 0.8 * hat);
        out.right[n] = (float) (centre + 1.2 * hat);
    }

    // Peaks at -3 dBFS, leaving the make-up gain of the presets some room.
    float peak = 1.0e-9f;
    for (size_t n = 0; n < length; ++n)
        peak = std::max ({ peak, std::abs (out.left[n]), std::abs (out.right[n]) });
    const float scale = 0.7079f / peak;
    for (size_t n = 0; n < length; ++n)
    {
        out.left[n] *= scale;
        out.right[n] *= scale;
    }
    return out;
}
} // namespace q6vdemo
