// The snapshot tool driven through its command line in-process, and as a
// process of its own for signals and full disks.
#include "Snapshot.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace
{
// Each test gets a new, empty directory, with the tool's standard output and error captured in
// string streams.
class SnapshotTest : public ::testing::Test
{
protected:
    // The temporary file serves only as a unique name: SetUp creates a directory there and
    // TearDown removes it with everything inside.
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
        // The streams are cleared so that each check sees only the messages of this run.
        out.str ({});
        err.str ({});
        return q6vsnapshot::runCommandLine (arguments, out, err);
    }

    // The output path is inserted first as the positional argument, and every call overwrites the
    // same shot.png. A failing run reports its error text, and the returned image is then invalid.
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
    // Pixels are compared exactly, so any change in colour or alpha counts. For the 30 by 26 lamp
    // area (780 pixels), a share above 0.01 needs at least 8 changed pixels.
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return (double) changed / (double) (area.getWidth() * area.getHeight());
}

TEST_F (SnapshotTest, WritesTheEditorAtTheRequestedWidth)
{
    // Expected heights for each width, following the panel's proportions.
    for (const auto& [width, height] :
         { std::pair{ 660, 394 }, std::pair{ 1320, 789 }, std::pair{ 1760, 1052 } })
    {
        SCOPED_TRACE (width);
        const auto image = snapshot ({ "--width", juce::String (width) });
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), width);
        EXPECT_EQ (image.getHeight(), height);
        // The "wrote" line must name the size in pixels, for example "660 x 394".
        EXPECT_NE (juce::String (out.str()).indexOf (juce::String (width) + " x " + juce::String (height)),
                   -1);
    }
    // After three runs to the same name, only shot.png is left, so no partial file stayed behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file stays behind";
}

TEST_F (SnapshotTest, MeterAndControlsShowTheRequestedState)
{
    // Defaults give the 880 design width, so the design-space rectangles below apply directly.
    const auto rest = snapshot ({});
    ASSERT_EQ (rest.getWidth(), 880);

    // Design-space regions at width 880: the meter's dial and the Peak Reduction knob.
    const juce::Rectangle<int> meter (26, 88, 276, 276), peakKnob (312, 110, 200, 170);

    // A gain reduction changes only the meter region, and a knob setting changes only the knob
    // region.
    const auto reduced = snapshot ({ "--gr", "8" });
    EXPECT_GT (changedShare (rest, reduced, meter), 0.01) << "the needle moved and the lamp glows";
    EXPECT_EQ (changedShare (rest, reduced, peakKnob), 0.0);

    const auto turned = snapshot ({ "--set", "peakReduction=7" });
    EXPECT_GT (changedShare (rest, turned, peakKnob), 0.01);
    EXPECT_EQ (changedShare (rest, turned, meter), 0.0);

    // "--gr=8" must give the same pixels as "--gr 8" across the whole 880 by 526 image. This holds
    // only if the settle loop ends in the same state on every run.
    EXPECT_EQ (changedShare (reduced, snapshot ({ "--gr=8" }), { 0, 0, 880, 526 }), 0.0)
        << "the meter is drawn at rest, the same every time";

    const juce::Rectangle<int> sidechainLamp (702, 288, 30, 26);
    // With EXT SIDECHAIN on, the lamp must look different depending on whether the host delivers a
    // sidechain.
    const auto missing = snapshot ({ "--set", "extSidechain=on" });
    const auto connected = snapshot ({ "--set", "extSidechain=on", "--sidechain-connected" });
    EXPECT_GT (changedShare (missing, connected, sidechainLamp), 0.01);
}

TEST_F (SnapshotTest, BadArgumentsAreRefusedAndNothingIsWritten)
{
    const auto png = folder.getChildFile ("shot.png").getFullPathName();
    // Each case pairs a command line with a fragment its error text must contain; every case must
    // exit 2.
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
        { { png, "--width", "0x370" }, "--width must be" },
        { { png, "--gr", "1e1" }, "--gr must be" },
        { { png, "--set", "oversampling=1" }, "Oversampling must be one of Off, 2x, 4x" },
        { { png, "--force=yes" }, "--force takes no value" },
        { { folder.getChildFile ("shot.jpg").getFullPathName() }, "PNG" },
        { {}, "name the PNG file" },
        { { png, png }, "one output file" },
    };

    for (const auto& [arguments, message] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        EXPECT_EQ (run (arguments), 2);
        EXPECT_NE (juce::String (err.str()).indexOf (message), -1) << err.str();
        // The --set and --preset cases fail after the output has been resolved, so this also
        // checks that resolving alone leaves no file.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);
    }

    // A missing parent folder is a file problem, so it exits 1 rather than 2.
    EXPECT_EQ (run ({ folder.getChildFile ("missing/shot.png").getFullPathName() }), 1);
    EXPECT_NE (juce::String (err.str()).indexOf ("does not exist"), -1);
}

TEST_F (SnapshotTest, LinkedOutputsAreWrittenThroughAndProtectedOnesNeedForce)
{
    const auto elsewhere = folder.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto shot = folder.getChildFile ("shot.png");
    // exists writes earlier text to target first, link makes shot.png a symbolic link to it,
    // protect sets it read-only, and force passes --force.
    struct Case
    {
        const char* name;
        juce::File target; // the file the snapshot should reach
        bool exists, link, protect, force;
        int exitCode;
    };
    const Case cases[] = {
        { "symlink", elsewhere.getChildFile ("linked.png"), true, true, false, false, 0 },
        { "dangling symlink", elsewhere.getChildFile ("new.png"), false, true, false, false, 0 },
        { "write-protected", shot, true, false, true, false, 1 },
        { "write-protected, forced", shot, true, false, true, true, 0 },
        { "symlink to a write-protected file", elsewhere.getChildFile ("locked.png"), true, true, true, false,
          1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // shot.png is removed first, since the last case may have left it as a link.
        shot.deleteFile();
        if (c.exists)
            c.target.replaceWithText ("an earlier snapshot");
        if (c.protect)
            chmod (c.target.getFullPathName().toRawUTF8(), 0444);
        if (c.link)
        {
            // The link is created at shot.png and points to target, replacing whatever is there.
            ASSERT_TRUE (c.target.createSymbolicLink (shot, true));
        }

        juce::StringArray arguments{ shot.getFullPathName(), "--width", "660" };
        if (c.force)
            arguments.add ("--force");
        EXPECT_EQ (run (arguments), c.exitCode) << err.str();
        // shot.png must still be a link afterwards: the snapshot is written through to the target,
        // not put in the link's place.
        EXPECT_EQ (shot.isSymbolicLink(), c.link);
        if (c.exitCode == 0)
            EXPECT_EQ (juce::ImageFileFormat::loadFrom (c.target).getWidth(), 660);
        else
        {
            // A refused write keeps the earlier contents and tells the user to give --force.
            EXPECT_NE (juce::String (err.str()).indexOf ("write-protected; give --force"), -1) << err.str();
            EXPECT_EQ (c.target.loadFileAsString(), "an earlier snapshot");
        }
        // The search is recursive, so it also covers the elsewhere folder a link points into.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*q6v-partial*").size(), 0);
        // Write permission is restored so the target can be deleted here and the folder removed in
        // TearDown.
        chmod (c.target.getFullPathName().toRawUTF8(), 0644);
        c.target.deleteFile();
    }
}

// The built q6v-snapshot as a process of its own.
class SnapshotProcessTest : public SnapshotTest
{
protected:
    // Path of the built tool, taken from the Q6V_SNAPSHOT_TOOL definition.
    const std::string tool = Q6V_SNAPSHOT_TOOL;

    // The earlier text must be intact, with no partial file in that folder; subfolders are not
    // searched.
    void expectEarlierSnapshot (const juce::File& where) const
    {
        EXPECT_EQ (where.getChildFile ("shot.png").loadFileAsString(), "an earlier snapshot");
        EXPECT_EQ (where.findChildFiles (juce::File::findFiles, false, "*q6v-partial*").size(), 0);
    }
};

TEST_F (SnapshotProcessTest, ASignalWhileThePictureIsWrittenLeavesNothingBehind)
{
    const auto shot = folder.getChildFile ("shot.png");
    // SIGSEGV is expected to end the process by the signal itself, not with an exit code, yet the
    // partial file must still be gone.
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGUSR2, SIGSEGV })
    {
        SCOPED_TRACE (signal);
        shot.replaceWithText ("an earlier snapshot");
        // The largest width gives the encoder the most pixels, leaving time to catch the partial
        // file.
        q6vtesting::ToolProcess process (tool, { shot.getFullPathName(), "--width", "1760" }, {});
        // Held still the moment its temporary file appears, while the picture is encoded.
        ASSERT_TRUE (q6vtesting::waitForFileNamed (folder, "q6v-partial", 60.0));
        process.pause();
        ASSERT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*q6v-partial*").size(), 1);
        // The signal is sent while the process is stopped, so it arrives mid-write once the
        // process is resumed.
        process.send (signal);
        process.resume();
        const auto result = process.finish();
        if (signal == SIGSEGV)
            EXPECT_EQ (result.signal, signal);
        else
        {
            EXPECT_EQ (result.exitCode, 128 + signal) << result.errors;
            EXPECT_NE (result.errors.find ("nothing was written"), std::string::npos) << result.errors;
        }
        // An interrupted run must print no "wrote" line.
        EXPECT_TRUE (result.output.empty());
        expectEarlierSnapshot (folder);
    }
}

TEST_F (SnapshotProcessTest, AFullDiskLeavesTheEarlierSnapshot)
{
    // A default-width run gives the byte size of a snapshot, which is used to set the limits
    // below.
    ASSERT_EQ (run ({ folder.getChildFile ("reference.png").getFullPathName() }), 0) << err.str();
    const long size = (long) folder.getChildFile ("reference.png").getSize();

    using Limit = q6vtesting::CrampedFolder::Limit;
    for (const auto limit : { Limit::fileSize, Limit::diskSize })
        for (const bool fits : { false, true })
        {
            // Room for the new snapshot beside the earlier one, or a little less.
            const q6vtesting::CrampedFolder cramped (
                folder.getChildFile ("disk"), limit,
                limit == Limit::fileSize ? size : q6vtesting::CrampedFolder::diskBytesFor ({ size, 1L }),
                fits);
            SCOPED_TRACE (cramped.describe() + (fits ? ", fits" : ", full"));
            // Limits that cannot be set up on this system make the case skip rather than fail.
            if (!cramped.ready())
                continue;
            const auto shot = cramped.folder().getChildFile ("shot.png");
            shot.replaceWithText ("an earlier snapshot");
            const auto result =
                q6vtesting::ToolProcess (tool, { shot.getFullPathName() }, cramped.setup()).finish();
            if (fits)
            {
                EXPECT_EQ (result.exitCode, 0) << result.errors;
                // A run that fits must produce exactly the reference size, since the same default
                // picture is drawn.
                EXPECT_EQ (shot.getSize(), size);
            }
            else
            {
                EXPECT_EQ (result.exitCode, 1);
                // The error must name the target file and the failure the cramped folder reports.
                EXPECT_NE (result.errors.find ("cannot write " + shot.getFullPathName().toStdString()),
                           std::string::npos)
                    << result.errors;
                EXPECT_NE (result.errors.find (cramped.failure()), std::string::npos) << result.errors;
                expectEarlierSnapshot (cramped.folder());
            }
        }
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // The tests render editors in-process, so the framework's GUI side is started before any test
    // runs.
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
