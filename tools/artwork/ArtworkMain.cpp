/*
 * Either paints the four images into a folder or renders every widget into one picture, each
 * written as a PNG relative to the working directory. It exits with 0 when every write succeeds, 1
 * when any fails and 2 on wrong arguments.
 */
#include "Artwork.h"
#include "WidgetSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

// q6v_artwork <resources-dir>       paints the four images into the folder
// q6v_artwork --sheet <file.png>    renders every widget into one picture
namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    // A JUCE FileOutputStream appends to an existing file, so the old image is deleted first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    const bool written = stream.openedOk() && png.writeImageToStream (image, stream);
    std::cout << (written ? "wrote " : "FAILED to write ") << file.getFullPathName() << " ("
              << image.getWidth() << " x " << image.getHeight() << ")\n";
    return written;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::StringArray args (argv + 1, argc - 1);

    // "--sheet" counts only with exactly one file after it; any other argument count of two falls
    // through to the usage message.
    if (args.size() == 2 && args[0] == "--sheet")
        return writePng (artwork::renderWidgetSheet(),
                         juce::File::getCurrentWorkingDirectory().getChildFile (args[1]))
                   ? 0
                   : 1;

    if (args.size() != 1)
    {
        std::cerr << "usage: q6v_artwork <resources-dir> | --sheet <file.png>\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    bool ok = folder.createDirectory().wasOk();
    // writePng is evaluated before "&& ok", so each image is still written after an earlier
    // failure, and a failed directory creation still makes the result 1.
    ok = writePng (artwork::paintVuFace(), folder.getChildFile ("vu_face.png")) && ok;
    ok = writePng (artwork::paintVuNeedle(), folder.getChildFile ("vu_needle.png")) && ok;
    ok = writePng (artwork::paintKnobBody(), folder.getChildFile ("knob_body.png")) && ok;
    ok = writePng (artwork::paintKnobPointer(), folder.getChildFile ("knob_pointer.png")) && ok;
    return ok ? 0 : 1;
}
