#include "Snapshot.h"

#include "AudioFiles.h"
#include "Plots.h"
#include "PluginEditor.h"

#include <ostream>

namespace q6vsnapshot
{
namespace
{
// Enough 16 ms steps for the needle, the glow and every knob's glide to settle
// to the last bit: the slowest, the glow, closes a fifth of its gap per step.
constexpr int settleSteps = 400;

constexpr float maximumReductionDb = 40.0f;
} // namespace

juce::String usage()
{
    return R"(q6v-snapshot: draw the Q6V editor into a PNG, without a display.

usage: q6v-snapshot OUT.png [options]

options:
  --width N              window width in pixels, 660 to 1760 (default 880, the
                         design size); the height keeps the panel's proportions
  --preset NAME|INDEX    start from a factory preset ("Vocal Control" or 4)
  --set ID=VALUE         set one parameter after the preset; repeat as needed,
                         e.g. --set peakReduction=7 --set mode=Limit
  --gr DB                gain reduction shown on the meter, 0 to 40 dB
  --sidechain-connected  the host delivers a sidechain input (otherwise an
                         enabled EXT SIDECHAIN lamp shows that it is missing)
  -h, --help             this text

q6v-render --list-params lists the parameter IDs and their ranges.
OUT is written under a temporary name and renamed when complete.
)";
}

juce::String parseArguments (const juce::StringArray& arguments, Options& options)
{
    juce::StringArray positional;

    for (q6vrender::ArgumentCursor cursor (arguments); cursor.next();)
    {
        const auto& argument = cursor.option();
        const auto value = [&cursor] (juce::String& into) { return cursor.takeValue (into); };

        juce::String error, text;
        if (argument == "-h" || argument == "--help")
            options.help = true;
        else if (argument == "--width")
        {
            if ((error = value (text)).isEmpty())
            {
                const auto number = q6vrender::strictNumber (text);
                if (!number || !juce::exactlyEqual (*number, std::floor (*number))
                    || *number < Q5VEditor::kMinWidth || *number > Q5VEditor::kMaxWidth)
                    error = "--width must be a whole number of pixels from "
                            + juce::String (Q5VEditor::kMinWidth) + " to "
                            + juce::String (Q5VEditor::kMaxWidth) + " (got \"" + text + "\")";
                else
                    options.width = (int) *number;
            }
        }
        else if (argument == "--gr")
        {
            if ((error = value (text)).isEmpty())
            {
                const auto number = q6vrender::strictNumber (text.trim().trimCharactersAtEnd ("dB").trim());
                if (!number || *number < 0.0 || *number > maximumReductionDb)
                    error = "--gr must be a gain reduction from 0 to " + juce::String (maximumReductionDb, 0)
                            + " dB (got \"" + text + "\")";
                else
                    options.reductionDb = (float) *number;
            }
        }
        else if (argument == "--sidechain-connected")
            options.sidechainConnected = true;
        else if (argument == "--preset")
            error = value (options.settings.preset);
        else if (argument == "--set")
        {
            if ((error = value (text)).isEmpty())
                error = q6vrender::addSetting (text, options.settings);
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
            error = "unknown option " + argument;
        else
            positional.add (argument);

        if (error.isNotEmpty())
            return error;
    }

    if (options.help)
        return {};

    if (positional.isEmpty())
        return "name the PNG file to write";
    if (positional.size() > 1)
        return "one output file, please (also got \"" + positional[1] + "\")";
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    if (!options.output.hasFileExtension ("png"))
        return "snapshots are written as PNG: " + options.output.getFileName() + " should end in .png";
    return {};
}

juce::Image renderEditor (Q5VProcessor& processor, int width, float reductionDb, bool sidechainConnected)
{
    processor.gainReductionDb = reductionDb;
    processor.sidechainActive = sidechainConnected;

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto& window = dynamic_cast<Q5VEditor&> (*editor);
    window.setSize (width, Q5VEditor::heightForWidth (width));

    auto& panel = window.getPanel();
    for (int step = 0; step < settleSteps; ++step)
    {
        panel.timerCallback();
        panel.meter.timerCallback();
        for (auto* cell :
             { &panel.peakCell, &panel.gainCell, &panel.emphasisCell, &panel.mixCell, &panel.outputCell })
            cell->slider.timerCallback();
    }

    juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    window.paintEntireComponent (g, false);
    return image;
}

int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err)
{
    Options options;
    if (auto error = parseArguments (arguments, options); error.isNotEmpty())
    {
        err << "q6v-snapshot: " << error << "\n(q6v-snapshot --help shows how to call it)" << std::endl;
        return 2;
    }
    if (options.help)
    {
        out << usage();
        return 0;
    }

    const auto fail = [&err] (const juce::String& message)
    {
        err << "q6v-snapshot: " << message << std::endl;
        return 1;
    };

    const auto folder = options.output.getParentDirectory();
    if (!folder.isDirectory())
        return fail ("the folder " + folder.getFullPathName() + " does not exist");

    Q5VProcessor processor;
    if (auto error = q6vrender::applySettings (processor, options.settings); error.isNotEmpty())
    {
        err << "q6v-snapshot: " << error << std::endl;
        return 2;
    }

    const auto image =
        renderEditor (processor, options.width, options.reductionDb, options.sidechainConnected);

    const auto temporary = q6vrender::temporaryBeside (options.output);
    if (auto error = q6vrender::savePng (image, temporary); error.isNotEmpty())
    {
        temporary.deleteFile();
        return fail (error);
    }
    juce::String error;
    if (!q6vrender::replaceWith (temporary, options.output, error))
        return fail (error);

    out << "wrote " << options.output.getFullPathName() << " (" << image.getWidth() << " x "
        << image.getHeight() << ")" << std::endl;
    return 0;
}
} // namespace q6vsnapshot
