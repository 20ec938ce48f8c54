// The processor under the threads a host really uses at once: the audio
// thread processes continuously while other threads restore and save state,
// select programs and move parameters, and the message thread runs the open
// editor, whose panel polls the meter and whose controls follow the
// parameters. Built with ThreadSanitizer, any data race fails the run.
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
bool setLayout (Q5VProcessor& processor)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return processor.setBusesLayout (layout);
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 3.0;
    juce::ScopedJuceInitialiser_GUI framework;

    Q5VProcessor processor;
    if (!setLayout (processor))
        return 1;
    processor.prepareToPlay (48000.0, 256);

    // A few states to restore, saved from differently set instances.
    std::vector<juce::MemoryBlock> states;
    for (int program = 0; program < 11; program += 2)
    {
        Q5VProcessor source;
        source.setCurrentProgram (program);
        source.apvts.getParameter (pid::oversampling)->setValueNotifyingHost ((float) (program % 3) * 0.5f);
        source.apvts.getParameter (pid::extSidechain)->setValueNotifyingHost (program % 4 == 0 ? 1.0f : 0.0f);
        states.emplace_back();
        source.getStateInformation (states.back());
    }

    // Opened before the other threads start: hosts open and close editors on
    // the message thread, not while another thread restores the state.
    auto editor = std::make_unique<Q5VEditor> (processor);

    std::atomic<bool> running{ true };
    std::atomic<bool> garbage{ false };
    std::atomic<long> blocks{ 0 };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (3, 256);
            juce::MidiBuffer midi;
            float phase = 0.0f;
            while (running.load())
            {
                for (int i = 0; i < 256; ++i, phase += 0.05f)
                    for (int ch = 0; ch < 3; ++ch)
                        buffer.setSample (ch, i, 0.8f * std::sin (phase * (float) (ch + 1)));
                processor.processBlock (buffer, midi);
                for (int i = 0; i < 256; ++i)
                    if (!std::isfinite (buffer.getSample (0, i)))
                        garbage = true;
                ++blocks;
            }
        });

    std::thread stateThread (
        [&]
        {
            std::mt19937 random (2);
            while (running.load())
            {
                const auto& block = states[random() % states.size()];
                processor.setStateInformation (block.getData(), (int) block.getSize());
                juce::MemoryBlock saved;
                processor.getStateInformation (saved);
            }
        });

    std::thread hostThread (
        [&]
        {
            std::mt19937 random (3);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            const auto& parameters = processor.getParameters();
            while (running.load())
            {
                processor.setCurrentProgram ((int) (random() % 11));
                for (int i = 0; i < 20; ++i)
                    parameters[(int) (random() % (unsigned) parameters.size())]->setValueNotifyingHost (
                        unit (random));
                juce::Thread::sleep (1);
            }
        });

    // This thread is the message thread: the editor's timers and the
    // controls' parameter updates run here, delivered by the loop.
    float largestReading = 0.0f;
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (33);
        largestReading = std::max (largestReading, editor->getPanel().meter.targetDb);
    }
    running = false;
    audio.join();
    stateThread.join();
    hostThread.join();
    editor.reset();

    std::printf ("thread safety: %ld blocks processed, largest meter reading %.2f dB, output %s\n",
                 blocks.load(), largestReading, garbage ? "NOT finite" : "finite");
    return garbage || blocks.load() == 0 ? 1 : 0;
}
