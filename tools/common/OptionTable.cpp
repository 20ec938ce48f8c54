/*
 * Keeps a tool's options in the order they were added; parse walks the arguments left to right,
 * finds each option by name, takes its value and calls its handler, stopping at the first error,
 * while describe prints the same entries as aligned help. parseDecimal and parseWholeNumber check
 * the numbers handlers receive.
 */
#include "OptionTable.h"

#include <charconv>
#include <cmath>

namespace q6vtools
{
OptionTable& OptionTable::add (const juce::StringArray& names, const juce::String& valueName,
                               const juce::String& help, Handler handler)
{
    // find returns the first match, so a name given to two options always reaches the earlier one.
    options.push_back ({ names, valueName, help, std::move (handler) });
    return *this;
}

const OptionTable::Option* OptionTable::find (const juce::String& name) const
{
    for (const auto& option : options)
        if (option.names.contains (name))
            return &option;
    return nullptr;
}

juce::String OptionTable::parse (const juce::StringArray& arguments, juce::StringArray& positional) const
{
    bool optionsEnded = false;
    for (int index = 0; index < arguments.size(); ++index)
    {
        const auto& argument = arguments[index];
        // A lone "-" and anything after "--" count as positional.
        if (optionsEnded || !argument.startsWith ("-") || argument.length() == 1)
        {
            positional.add (argument);
            continue;
        }
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Only long options take an attached value: "--gain=3" gives name "--gain" and value "3",
        // "--a=b=c" gives value "b=c", while "-g=3" is looked up whole and is unknown.
        const bool attached = argument.startsWith ("--") && argument.contains ("=");
        const auto name = attached ? argument.upToFirstOccurrenceOf ("=", false, false) : argument;
        const auto* option = find (name);
        if (option == nullptr)
            return "unknown option " + name;

        // Without "=", the next argument is consumed as the value even when it starts with "-"; a
        // switch gets an empty value.
        juce::String value;
        if (option->valueName.isEmpty())
        {
            if (attached)
                return name + " takes no value";
        }
        else if (attached)
            value = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (index + 1 < arguments.size())
            value = arguments[++index];
        else
            return name + " needs a value (" + option->valueName + ")";

        // Handlers run as their options are met, so earlier handlers' effects stay when a later
        // argument fails.
        if (auto error = option->handler (value); error.isNotEmpty())
            return error;
    }
    return {};
}

juce::String OptionTable::describe() const
{
    // A usage wider than 23 characters gets a line of its own; "  --preset NAME|INDEX" is 21, so
    // its help follows on the same line.
    constexpr int helpColumn = 25, gap = 2;
    juce::String text;
    for (const auto& option : options)
    {
        auto usage = "  " + option.names.joinIntoString (", ");
        if (option.valueName.isNotEmpty())
            usage << " " << option.valueName;
        juce::StringArray lines;
        lines.addLines (option.help);
        if (usage.length() + gap > helpColumn)
        {
            text << usage << "\n";
            usage.clear();
        }
        for (const auto& line : lines)
        {
            text << usage.paddedRight (' ', helpColumn) << line << "\n";
            usage.clear();
        }
    }
    return text;
}

OptionTable::Handler setsFlag (bool& flag)
{
    return [&flag] (const juce::String&)
    {
        flag = true;
        return juce::String();
    };
}

std::optional<double> parseDecimal (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    size_t digits = 0, points = 0, at = 0;
    if (at < trimmed.size() && (trimmed[at] == '-' || trimmed[at] == '+'))
        ++at;
    for (size_t i = at; i < trimmed.size(); ++i)
    {
        if (trimmed[i] >= '0' && trimmed[i] <= '9')
            ++digits;
        else if (trimmed[i] == '.')
            ++points;
        else
            return std::nullopt;
    }
    // Only a leading sign, digits and one point pass, so "1e5" and "inf" fail; empty or sign-only
    // text has no digits, which also guarantees trimmed[0] exists below.
    if (digits == 0 || points > 1)
        return std::nullopt;

    // from_chars takes no '+' and ignores the locale, unlike strtod.
    const auto* first = trimmed.data() + (trimmed[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars (first, trimmed.data() + trimmed.size(), value);
    if (error != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<int> parseWholeNumber (const juce::String& text, int low, int high)
{
    const auto number = parseDecimal (text);
    // "3.0" passes as 3, "2.5" fails; bounds are checked on the double before the cast.
    if (!number || !juce::exactlyEqual (*number, std::floor (*number)) || *number < low || *number > high)
        return std::nullopt;
    return (int) *number;
}
} // namespace q6vtools
