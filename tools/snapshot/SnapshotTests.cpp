// The snapshot tool driven through its command line in-process.
#include "Snapshot.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
class SnapshotTest : public ::testing::Test
{
protected:
    juce::TemporaryFile folderName;
    juce::File folder;
    std::ostringstream out, err;

    void SetUp() override
    {
        folder = folderName.getFile();
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    int run (juce::StringArray arguments)
    {
        out.str ({});
        err.str ({});
        return q6vsnapshot::runCommandLine (arguments, out, err);
    }

    juce::Image snapshot (juce::StringArray options)
    {
        const auto png = folder.getChildFile ("shot.png");
        options.insert (0, png.getFullPathName());
        EXPECT_EQ (run (options), 0) << err.str();
        return juce::ImageFileFormat::loadFrom (png);
    }
};

// The share of pixels that differ between two equally sized images within an area.
double changedShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return (double) changed / (double) (area.getWidth() * area.getHeight());
}

TEST_F (SnapshotTest, WritesTheEditorAtTheRequestedWidth)
{
    for (const auto& [width, height] :
         { std::pair{ 660, 394 }, std::pair{ 1320, 789 }, std::pair{ 1760, 1052 } })
    {
        SCOPED_TRACE (width);
        const auto image = snapshot ({ "--width", juce::String (width) });
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), width);
        EXPECT_EQ (image.getHeight(), height);
        EXPECT_NE (juce::String (out.str()).indexOf (juce::String (width) + " x " + juce::String (height)),
                   -1);
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file stays behind";
}

TEST_F (SnapshotTest, MeterAndControlsShowTheRequestedState)
{
    const auto rest = snapshot ({});
    ASSERT_EQ (rest.getWidth(), 880);

    // Design-space regions at width 880: the meter's dial and the Peak Reduction knob.
    const juce::Rectangle<int> meter (26, 88, 276, 276), peakKnob (312, 110, 200, 170);

    const auto reduced = snapshot ({ "--gr", "8" });
    EXPECT_GT (changedShare (rest, reduced, meter), 0.01) << "the needle moved and the lamp glows";
    EXPECT_EQ (changedShare (rest, reduced, peakKnob), 0.0);

    const auto turned = snapshot ({ "--set", "peakReduction=7" });
    EXPECT_GT (changedShare (rest, turned, peakKnob), 0.01);
    EXPECT_EQ (changedShare (rest, turned, meter), 0.0);

    EXPECT_EQ (changedShare (reduced, snapshot ({ "--gr=8" }), { 0, 0, 880, 526 }), 0.0)
        << "the meter is drawn at rest, the same every time";

    const juce::Rectangle<int> sidechainLamp (702, 288, 30, 26);
    const auto missing = snapshot ({ "--set", "extSidechain=on" });
    const auto connected = snapshot ({ "--set", "extSidechain=on", "--sidechain-connected" });
    EXPECT_GT (changedShare (missing, connected, sidechainLamp), 0.01);
}

TEST_F (SnapshotTest, BadArgumentsAreRefusedAndNothingIsWritten)
{
    const auto png = folder.getChildFile ("shot.png").getFullPathName();
    const std::pair<juce::StringArray, const char*> cases[] = {
        { { png, "--width", "500" }, "--width must be" },
        { { png, "--width", "1000.5" }, "--width must be" },
        { { png, "--width", "wide" }, "--width must be" },
        { { png, "--gr", "-1" }, "--gr must be" },
        { { png, "--gr", "41" }, "--gr must be" },
        { { png, "--gr" }, "--gr needs a value" },
        { { png, "--set", "loudness=3" }, "unknown parameter" },
        { { png, "--set", "peakReduction=11" }, "between 0 and 10" },
        { { png, "--set", "peakReduction" }, "ID=VALUE" },
        { { png, "--preset", "Nothing Like It" }, "unknown preset" },
        { { png, "--colour", "red" }, "unknown option" },
        { { folder.getChildFile ("shot.jpg").getFullPathName() }, "PNG" },
        { {}, "name the PNG file" },
        { { png, png }, "one output file" },
    };

    for (const auto& [arguments, message] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        EXPECT_EQ (run (arguments), 2);
        EXPECT_NE (juce::String (err.str()).indexOf (message), -1) << err.str();
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);
    }

    EXPECT_EQ (run ({ folder.getChildFile ("missing/shot.png").getFullPathName() }), 1);
    EXPECT_NE (juce::String (err.str()).indexOf ("does not exist"), -1);
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
