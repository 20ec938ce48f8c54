/*
 * Checks that the ostrel parameter table decides what hosts and the panel see. A full processor's
 * parameters must match the table row for row. Each row's law must map control values to the
 * expected engine inputs. An edited copy of the table, built into a small processor, must change
 * both the host parameter and the attached knob. RowsProcessor only owns a value tree state built
 * from arbitrary rows, and plainDefault turns a normalised default back into table units for
 * comparison.
 */
#include "Knobs.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace
{
// The smallest processor that can own a parameter state built from given rows.
class RowsProcessor final : public juce::AudioProcessor
{
public:
    // Builds the layout from whatever rows it receives, so a test can pass an edited copy of the
    // table; the state has no undo manager and takes this processor as its owner.
    explicit RowsProcessor (std::span<const ostrel::ParameterInfo> rows)
        : state (*this, nullptr, "ROWS", ostrel::parameterLayout (rows))
    {
    }

    using AudioProcessor::processBlock;

    const juce::String getName() const override { return "rows"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Public so tests reach parameters by ID and attach knobs to the same state this processor
    // owns.
    juce::AudioProcessorValueTreeState state;
};

float plainDefault (const juce::RangedAudioParameter& parameter)
{
    // getDefaultValue is normalised to 0..1, so it is mapped back through the range; on a linear
    // range of -50 to 200, a normalised 0.8 gives 150.
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}
} // namespace

// Index i of the host's list must be row i of the table, so reordering rows reorders what hosts
// see.
TEST (ParameterTable, EveryRowIsTheParameterHostsSeeAtItsPlace)
{
    Q5VProcessor processor;
    const auto& parameters = processor.getParameters();
    // Counts must match first, since the loop indexes the table with the host list's index.
    ASSERT_EQ (parameters.size(), (int) std::size (ostrel::parameterTable));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = ostrel::parameterTable[i];
        SCOPED_TRACE (row.id);
        // Every row, whatever its kind, must become a ranged parameter; the kind-specific casts
        // below then require the concrete JUCE type.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), juce::String (row.id));
        EXPECT_EQ (parameter->getName (100), juce::String (row.name));
        EXPECT_EQ (parameter->getLabel(), juce::String (row.label));
        // Compared exactly: the default must survive the trip to the normalised value and back
        // without rounding.
        EXPECT_EQ (plainDefault (*parameter), row.defaultValue);

        const auto& range = parameter->getNormalisableRange();
        switch (row.kind)
        {
            case ostrel::ParameterKind::number:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
                EXPECT_EQ (range.start, row.start);
                EXPECT_EQ (range.end, row.end);
                EXPECT_EQ (range.interval, row.step);
                // Text is checked at both ends and at the default, through the same normalised
                // conversion a host uses, and must equal the row's own formatter.
                for (const float value : { row.start, row.defaultValue, row.end })
                    EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (value), 64), row.text (value));
                break;
            case ostrel::ParameterKind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
                ASSERT_NE (choice, nullptr);
                // Item counts must agree before the per-item loop indexes row.items.
                ASSERT_EQ (choice->choices.size(), (int) row.items.size());
                for (int item = 0; item < choice->choices.size(); ++item)
                    EXPECT_EQ (choice->choices[item], juce::String (row.items[(size_t) item]));
                break;
            }
            case ostrel::ParameterKind::toggle:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
                break;
        }
    }
}

// The laws at the points that define them: Peak Reduction spans -26 to +28 dB
// of threshold offset, Gain -20 to +20 dB of make-up, the scales reach the
// engine as fractions, a switch is on above its middle.
TEST (ParameterTable, LawsMeetTheirDefiningPoints)
{
    namespace row = ostrel::parameters;
    // Pairs a control value in table units with the value the row's law must hand to the engine.
    struct Case
    {
        const ostrel::ParameterInfo& row;
        float value;
        float engineInput;
    };
    // The peakReduction cases at -1 and 12 expect the endpoint values, so the law clamps; at 5 the
    // curve gives 54 * 0.5^0.65 - 26, about 8.4, not the linear midpoint 1. Gain rises tenfold per
    // 5 units, so 7.5 gives about 3.16. Mode at exactly 0.5 is off, link at 0.51 is on.
    const Case cases[] = {
        { row::peakReduction, 0.0f, -26.0f },
        { row::peakReduction, 10.0f, 28.0f },
        { row::peakReduction, 5.0f, (float) (54.0 * std::pow (0.5, 0.65) - 26.0) },
        { row::peakReduction, -1.0f, -26.0f },
        { row::peakReduction, 12.0f, 28.0f },
        { row::gain, 0.0f, 0.1f },
        { row::gain, 5.0f, 1.0f },
        { row::gain, 7.5f, (float) std::pow (10.0, 0.5) },
        { row::gain, 10.0f, 10.0f },
        { row::output, -6.0f, (float) std::pow (10.0, -0.3) },
        { row::output, 12.0f, (float) std::pow (10.0, 0.6) },
        { row::mix, 30.0f, 0.3f },
        { row::emphasis, 2.5f, 0.25f },
        { row::mode, 1.0f, 1.0f },
        { row::mode, 0.5f, 0.0f },
        { row::link, 0.51f, 1.0f },
        { row::link, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.row.id) + " " + juce::String (c.value));
        ASSERT_NE (c.row.law, nullptr);
        // Tolerance is relative above magnitude 1 and absolute below: 5.6e-5 for 28, 2e-6 for 0.1.
        EXPECT_NEAR (c.row.law (c.value), c.engineInput, 2e-6f * std::max (1.0f, std::abs (c.engineInput)));
    }
}

// A newcomer changes a range and a default in the row alone; the host's
// parameter and the panel's knob both follow.
TEST (ParameterTable, AChangedRowReachesTheLayoutAndTheKnob)
{
    // std::to_array copies the table, so these edits never reach the table the real processor
    // uses.
    auto rows = std::to_array (ostrel::parameterTable);
    // The table must contain a mix row; the found iterator is dereferenced unchecked.
    auto& mix = *std::find_if (rows.begin(), rows.end(),
                               [] (const auto& row) { return juce::String (row.id) == pid::mix; });
    mix.start = -50.0f;
    mix.end = 200.0f;
    mix.step = 0.5f;
    mix.defaultValue = 150.0f;

    // Built from the edited copy, so its layout should carry the new range, step and default.
    RowsProcessor processor (rows);
    auto& parameter = *processor.state.getParameter (pid::mix);
    const auto& range = parameter.getNormalisableRange();
    EXPECT_EQ (range.start, -50.0f);
    EXPECT_EQ (range.end, 200.0f);
    EXPECT_EQ (range.interval, 0.5f);
    EXPECT_EQ (plainDefault (parameter), 150.0f);

    KnobCell cell (mix.name, false);
    // The attachment stays in scope to the end of the test, so the slider keeps following the
    // parameter changes made below.
    const auto attachment = cell.attach (processor.state, mix);
    EXPECT_EQ (cell.slider.getMinimum(), -50.0);
    EXPECT_EQ (cell.slider.getMaximum(), 200.0);
    EXPECT_EQ (cell.slider.getInterval(), 0.5);
    // Double-click returns to the edited default, 150.
    EXPECT_EQ (cell.slider.getDoubleClickReturnValue(), 150.0);
    EXPECT_EQ (cell.getReadout(), "150 %");

    // -20.5 lies on the 0.5 grid counted from -50 (59 steps), so snapping keeps it. The readout
    // shows -20 because mix text rounds halves to the even neighbour.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (-20.5f));
    EXPECT_EQ (cell.slider.getValue(), -20.5);
    EXPECT_EQ (cell.getReadout(), "-20 %");
}
