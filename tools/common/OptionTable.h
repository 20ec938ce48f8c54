#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

// A tool's command line as one table: each option's names, value, help text
// and what it does, so the parser and --help never disagree.
namespace q6vtools
{
class OptionTable
{
public:
    // Gets the option's value (empty for a switch); returns an error or empty.
    using Handler = std::function<juce::String (const juce::String& value)>;

    // valueName empty: a switch. help may hold several lines.
    OptionTable& add (const juce::StringArray& names, const juce::String& valueName, const juce::String& help,
                      Handler handler);

    // Options as "--name VALUE" or "--name=VALUE", anywhere on the line; "--"
    // ends the options. Everything else is positional. Empty on success.
    juce::String parse (const juce::StringArray& arguments, juce::StringArray& positional) const;

    // The options part of --help, one aligned entry per option.
    juce::String describe() const;

private:
    struct Option
    {
        juce::StringArray names;
        juce::String valueName, help;
        Handler handler;
    };
    const Option* find (const juce::String& name) const;
    std::vector<Option> options;
};

// The handler of a switch that sets this flag.
OptionTable::Handler setsFlag (bool& flag);

// A number as people type it: optional sign, digits, optional decimals
// ("6.5", "-3", ".5"). Hexadecimal, exponents, "inf" and "nan" are refused.
std::optional<double> parseDecimal (const juce::String& text);

// A whole number within [low, high], else nothing.
std::optional<int> parseWholeNumber (const juce::String& text, int low, int high);
} // namespace q6vtools
