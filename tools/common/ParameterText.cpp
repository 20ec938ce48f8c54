/*
 * Turns the processor's parameters and programs into text and back. addSettingOptions fills a
 * Settings from --preset and --set; applySettings then selects the program and passes each name
 * and value, in the order typed, to setParameterFromText, which finds the parameter with
 * findParameter and reads the value either as a listed item or as a number in the parameter's own
 * unit. Names everywhere are compared after squeezed, so case, spaces, dashes and underscores
 * never matter. presetList moves parameters and programs to find what each program sets, inside
 * withStateKept so the processor ends as it began.
 */
#include "ParameterText.h"

namespace q6vtools
{
namespace
{
// "Peak Reduction", "peak_reduction" and "peak-reduction" all become "peakreduction".
juce::String squeezed (const juce::String& text) { return text.removeCharacters (" _-").toLowerCase(); }

// Parameters that are not ranged are skipped here, so they cannot be found, set or listed by
// range.
std::vector<juce::RangedAudioParameter*> rangedParameters (juce::AudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            result.push_back (ranged);
    return result;
}

// "10", "0.01", "-12": a range end or step without trailing zeros.
juce::String plainNumber (float value)
{
    // 10.0 takes the whole-number path and gives "10"; 0.01 prints as "0.0100" and is trimmed to
    // "0.01".
    if (juce::exactlyEqual (value, std::round (value)))
        return juce::String ((int) value);
    return juce::String (value, 4).trimCharactersAtEnd ("0");
}

// Parameters that offer a list of values by text: choices and switches.
bool isListed (const juce::RangedAudioParameter& parameter)
{
    return parameter.isDiscrete() && !parameter.getAllValueStrings().isEmpty();
}

// The number an item's text starts with ("2x" -> 2), if any.
std::optional<double> leadingNumber (const juce::String& item)
{
    // "2x" gives 2, "1.5 dB" gives 1.5, and "x2" gives nothing because its leading section is
    // empty.
    return parseDecimal (item.initialSectionContainingOnly ("0123456789.+-"));
}

// The index of the item a typed value means, or -1. The item texts come
// first; a bare index only where no item text holds a number, since
// "oversampling=2" means 2x, not the item at index 2.
int listedIndex (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    // Item texts are tried first, so "limit" finds the item "Limit" before any number rule
    // applies.
    const auto items = parameter.getAllValueStrings();
    for (int i = 0; i < items.size(); ++i)
        if (squeezed (items[i]) == squeezed (text))
            return i;

    if (parameter.isBoolean())
    {
        const auto word = text.toLowerCase();
        if (word == "true" || word == "yes")
            return 1;
        if (word == "false" || word == "no")
            return 0;
    }

    // With items "1x", "2x", "4x", the text "2" matches the leading number of "2x" and gives index
    // 1.
    const auto number = parseDecimal (text);
    if (!number)
        return -1;
    bool itemsHoldNumbers = false;
    for (int i = 0; i < items.size(); ++i)
    {
        const auto itemNumber = leadingNumber (items[i]);
        if (itemNumber && juce::exactlyEqual (*itemNumber, *number))
            return i;
        // A digit anywhere in any item, leading or not, rules out bare indexes; the early return
        // above means only items up to a match are checked, which is enough since a match ends the
        // search.
        itemsHoldNumbers = itemsHoldNumbers || items[i].containsAnyOf ("0123456789");
    }
    // With items "Compress" and "Limit", "1" is whole, at least 0 and below the count of 2, so it
    // gives index 1; "2" or "0.5" give -1.
    if (!itemsHoldNumbers && juce::exactlyEqual (*number, std::floor (*number)) && *number >= 0
        && *number < items.size())
        return (int) *number;
    return -1;
}

// A continuous parameter prints as, say, "-12 to 12 dB, step 0.1"; a range without an interval
// shows "step 0".
juce::String rangeText (const juce::RangedAudioParameter& parameter)
{
    if (isListed (parameter))
        return parameter.getAllValueStrings().joinIntoString (" | ");
    const auto& range = parameter.getNormalisableRange();
    const auto label = parameter.getLabel();
    return plainNumber (range.start) + " to " + plainNumber (range.end)
           + (label.isNotEmpty() ? " " + label : juce::String()) + ", step " + plainNumber (range.interval);
}

// The parameters programs set. A program leaves alone what it does not set,
// so a parameter it sets ends at the same value whether everything started
// at its lowest or at its highest value.
std::vector<juce::RangedAudioParameter*> parametersProgramsSet (juce::AudioProcessor& processor)
{
    // For each program every parameter is set to its lowest and then its highest normalised value
    // before the program is selected; a value read back equal both times was set by the program.
    // The 0.0 pass must come first because it fills afterLowest, which the 1.0 pass compares
    // against, and a parameter counts as soon as any one program sets it.
    const auto parameters = rangedParameters (processor);
    std::vector<bool> set (parameters.size(), false);
    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        std::vector<float> afterLowest;
        for (const float start : { 0.0f, 1.0f })
        {
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (start);
            processor.setCurrentProgram (program);
            for (size_t i = 0; i < parameters.size(); ++i)
                if (juce::exactlyEqual (start, 0.0f))
                    afterLowest.push_back (parameters[i]->getValue());
                else if (juce::exactlyEqual (afterLowest[i], parameters[i]->getValue()))
                    set[i] = true;
        }
    }
    std::vector<juce::RangedAudioParameter*> result;
    for (size_t i = 0; i < parameters.size(); ++i)
        if (set[i])
            result.push_back (parameters[i]);
    return result;
}

// Selects programs and moves parameters to read them, then puts the
// processor back as it was.
template <typename Reading>
juce::String withStateKept (juce::AudioProcessor& processor, Reading reading)
{
    // The whole state is saved first because reading moves parameters to their extremes and
    // selects each program.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto text = reading();
    processor.setStateInformation (state.getData(), (int) state.getSize());
    return text;
}
} // namespace

juce::String Settings::add (const juce::String& text)
{
    // Splits at the first "=", so "peakReduction = 6.5" gives ("peakReduction", "6.5"); a repeated
    // name is kept, and since values are applied in order the later one wins.
    const auto name = text.upToFirstOccurrenceOf ("=", false, false).trim();
    if (!text.contains ("=") || name.isEmpty())
        return "--set takes ID=VALUE, e.g. --set peakReduction=6.5 (got \"" + text + "\")";
    values.emplace_back (name, text.fromFirstOccurrenceOf ("=", false, false).trim());
    return {};
}

void addSettingOptions (OptionTable& table, Settings& settings)
{
    // Both handlers hold the Settings by reference, so it must outlive parsing; a second --preset
    // replaces the first.
    table
        .add ({ "--preset" }, "NAME|INDEX", "start from a factory preset (\"Vocal Control\" or 4)",
              [&settings] (const juce::String& value)
              {
                  settings.preset = value;
                  return juce::String();
              })
        .add ({ "--set" }, "ID=VALUE",
              "set one parameter after the preset; repeat as needed,\n"
              "e.g. --set peakReduction=6.5 --set mode=Limit\n"
              "--set output=-3  --set link=off  --set oversampling=2x",
              [&settings] (const juce::String& value) { return settings.add (value); });
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    // The first parameter, in the processor's order, whose ID or name matches is returned.
    for (auto* parameter : rangedParameters (processor))
        if (squeezed (parameter->getParameterID()) == squeezed (name)
            || squeezed (parameter->getName (256)) == squeezed (name))
            return parameter;
    return nullptr;
}

juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& name,
                                   const juce::String& value)
{
    auto* parameter = findParameter (processor, name);
    if (parameter == nullptr)
        return "unknown parameter \"" + name + "\"; --list-params shows the parameters";
    const auto shownName = parameter->getName (256);
    const auto text = value.trim();
    float plain = 0.0f;

    if (isListed (*parameter))
    {
        const int index = listedIndex (*parameter, text);
        if (index < 0)
            return shownName + " must be one of " + parameter->getAllValueStrings().joinIntoString (", ")
                   + " (got \"" + value + "\")";
        // The plain value is the range start plus the item's index, then converted to 0..1 below:
        // with start 0, index 1 gives 1.
        plain = parameter->getNormalisableRange().start + (float) index;
    }
    else
    {
        const auto& range = parameter->getNormalisableRange();
        const auto label = parameter->getLabel();
        auto numberText = text;
        // The shown label is stripped, ignoring case: with label "dB", "-3dB" gives "-3" and "-3
        // dB" gives "-3 ", which parseDecimal trims; "50%" gives "50".
        if (label.isNotEmpty() && numberText.endsWithIgnoreCase (label))
            numberText = numberText.dropLastCharacters (label.length());
        const auto number = parseDecimal (numberText);
        const auto unit = label.isNotEmpty() ? " " + label : juce::String();
        const auto low = plainNumber (range.start), high = plainNumber (range.end);
        if (!number)
            return shownName + " needs a number from " + low + " to " + high + unit + " (got \"" + value
                   + "\")";
        // The number is compared with the plain range as the user typed it, so messages quote the
        // range in the same unit.
        if (*number < range.start || *number > range.end)
            return shownName + " must be between " + low + " and " + high + unit + " (got " + text + ")";
        plain = (float) *number;
    }

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    return {};
}

juce::String applySettings (juce::AudioProcessor& processor, const Settings& settings)
{
    if (settings.preset.isNotEmpty())
    {
        int index = -1;
        // A preset that reads as a number is only ever taken as an index, never as a name, and
        // must be whole and below the count of programs.
        if (const auto number = parseDecimal (settings.preset))
        {
            if (!juce::exactlyEqual (*number, std::floor (*number)) || *number < 0
                || *number >= processor.getNumPrograms())
                return "preset index " + settings.preset + " is out of range: 0 to "
                       + juce::String (processor.getNumPrograms() - 1);
            index = (int) *number;
        }
        // Names are compared squeezed, so "vocal-control" selects "Vocal Control"; the loop stops
        // at the first match.
        for (int i = 0; index < 0 && i < processor.getNumPrograms(); ++i)
            if (squeezed (processor.getProgramName (i)) == squeezed (settings.preset))
                index = i;
        if (index < 0)
            return "unknown preset \"" + settings.preset + "\"; --list-presets shows the presets";
        processor.setCurrentProgram (index);
    }
    // Settings follow the preset so they override it; the first error stops the rest, leaving
    // earlier ones applied.
    for (const auto& [name, value] : settings.values)
        if (auto error = setParameterFromText (processor, name, value); error.isNotEmpty())
            return error;
    return {};
}

juce::String presetList (juce::AudioProcessor& processor)
{
    return withStateKept (processor,
                          [&processor]
                          {
                              // Only parameters some program sets are shown, so each row lists
                              // what its preset decides.
                              const auto shown = parametersProgramsSet (processor);
                              juce::String text;
                              for (int i = 0; i < processor.getNumPrograms(); ++i)
                              {
                                  processor.setCurrentProgram (i);
                                  text << juce::String (i).paddedLeft (' ', 2) << "  "
                                       << processor.getProgramName (i).paddedRight (' ', 17);
                                  juce::StringArray values;
                                  for (auto* parameter : shown)
                                      values.add (parameter->getName (64) + " "
                                                  + parameter->getCurrentValueAsText());
                                  text << values.joinIntoString (", ") << "\n";
                              }
                              return text;
                          });
}

juce::String parameterList (juce::AudioProcessor& processor)
{
    juce::String text;
    // Columns are 15, 20 and 26 wide; paddedRight never truncates, so a longer entry pushes later
    // columns right.
    text << juce::String ("ID").paddedRight (' ', 15) << juce::String ("name").paddedRight (' ', 20)
         << juce::String ("range").paddedRight (' ', 26) << "default\n";
    for (auto* parameter : rangedParameters (processor))
        text << parameter->getParameterID().paddedRight (' ', 15)
             << parameter->getName (64).paddedRight (' ', 20) << rangeText (*parameter).paddedRight (' ', 26)
             << parameter->getText (parameter->getDefaultValue(), 64) << "\n";
    return text;
}

juce::String currentSettingsText (juce::AudioProcessor& processor)
{
    juce::StringArray parts;
    // Unlike the other listings this takes every parameter, ranged or not, in the processor's
    // order.
    for (auto* parameter : processor.getParameters())
        parts.add (parameter->getName (64) + " " + parameter->getCurrentValueAsText());
    return parts.joinIntoString (", ");
}

juce::String settingRules()
{
    return R"(Values are read in the unit the parameter shows: output=-3, output=-3dB and
output="-3 dB" are the same, and mix=50 or mix=50% is half wet, while
mix=0.5 means 0.5 %, not a fraction. Choices go by their text (mode=Limit,
oversampling=2x or oversampling=2); a number stands for a choice's position
(mode=1 is Limit) only where no choice text holds a number. Switches take
on/off, yes/no, true/false or 1/0. Numbers are plain decimals: no
hexadecimal, no exponents.
)";
}
} // namespace q6vtools
