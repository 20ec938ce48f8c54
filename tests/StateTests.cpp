/*
 * Checks the processor's factory programs and its saved-state block against what a host expects.
 * The helpers build blocks by hand in the processor's layout: a four-byte magic, a declared text
 * length, UTF-8 XML and a trailing zero byte. They read the text back and can first push every
 * parameter to a probe value, so that a restore or a program selection has something to overwrite
 * or keep. The program tests check which parameters a selection writes and what the host is told.
 * The saved-state tests cover the layout, round trips, per-parameter rules, unknown content kept,
 * rejected blocks leaving everything unchanged, and smoothing after a restore.
 */
#include "BlockHost.h"
#include "HostContract.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

using q6vtest::expectedParameters;
using q6vtest::expectedPrograms;
using q6vtest::getPlain;
using q6vtest::probeValues;
using q6vtest::programmeIds;
using q6vtest::setPlain;

namespace
{
// Normalised values in the processor's own parameter order, so two snapshots compare element by
// element with vector equality.
std::vector<float> allValues (Q5VProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

// Goes through the same call a host uses; tests compare the returned bytes with later saves to
// prove that nothing changed.
juce::MemoryBlock save (Q5VProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// MemoryOutputStream writes ints little-endian, so the magic's lowest byte comes first. The
// declared length counts only the text, not the trailing zero. lengthAdjustment moves it off the
// true count: minus the text's byte count declares zero, and +1000 declares more than the block
// holds.
juce::MemoryBlock blockWithXml (const juce::String& xml, int lengthAdjustment = 0)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8() + lengthAdjustment);
    out << xml;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// A block from raw bytes, which need not be valid UTF-8.
juce::MemoryBlock rawBlock (const std::string& text, int declaredLength = -1)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // A negative argument means the text's own size. An explicit length can end the text
    // mid-character, as the case that declares 31 bytes does.
    out.writeInt (declaredLength < 0 ? (int) text.size() : declaredLength);
    // Bytes go out unconverted, so malformed UTF-8 reaches the processor exactly as given.
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String textOf (const juce::MemoryBlock& block)
{
    // Skips the two 4-byte header ints and drops the final zero byte, hence size minus 9. This
    // needs a block of at least 9 bytes.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

void restore (Q5VProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

juce::RangedAudioParameter& parameterAt (Q5VProcessor& processor, size_t index)
{
    // Relies on the processor listing its parameters in the same order as expectedParameters;
    // index i here is entry i there.
    return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[(int) index]);
}

// Every parameter left where a host may leave one: the probe of the given
// index, each parameter's own.
void leaveAtProbe (Q5VProcessor& processor, size_t probe)
{
    // setValueNotifyingHost takes normalised values, so the probe values are used as 0..1
    // positions. The same probe index is used for every parameter.
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
        parameterAt (processor, i).setValueNotifyingHost (probeValues (expectedParameters[i])[probe]);
}

// The plain value a saved block holds for a parameter: that of the last child
// naming it, whatever its type, or the default where there is none or it has
// no value.
float storedPlain (const juce::MemoryBlock& block, const q6vtest::ExpectedParameter& parameter)
{
    const auto xml = juce::parseXML (textOf (block));
    EXPECT_NE (xml, nullptr);
    // The default stands unless a matching child is found. Because the loop never breaks, a later
    // child with the same id overwrites an earlier one.
    float plain = parameter.defaultValue;
    if (xml != nullptr)
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == parameter.id)
                plain = (float) child->getDoubleAttribute ("value", parameter.defaultValue);
    return plain;
}

// The last value the host was told for each parameter index.
struct HostView : juce::AudioProcessorListener
{
    std::map<int, float> told;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Overwriting keeps only the last announcement per index, which is what the restore test
        // compares against.
        told[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

// Each program's seven values must land within 1e-4 of the table. Oversampling, external sidechain
// and bypass are set to 1 beforehand and must still be 1 afterwards.
TEST (Programs, ElevenFactoryProgramsSetTheirSevenValues)
{
    Q5VProcessor processor;
    ASSERT_EQ (processor.getNumPrograms(), 11);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Counting down leaves program 0, already current at construction, for last, when the earlier
    // selections have moved its values away.
    for (int index = 10; index >= 0; --index)
    {
        const auto& expected = expectedPrograms[index];
        SCOPED_TRACE (expected.name);
        setPlain (processor, pid::oversampling, 1.0f);
        setPlain (processor, pid::extSidechain, 1.0f);
        setPlain (processor, pid::bypass, 1.0f);
        for (const char* id : programmeIds)
            setPlain (processor, id, getPlain (processor, id) > 0.5f ? 0.2f : 0.8f);

        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), index);
        EXPECT_EQ (processor.getProgramName (index), expected.name);
        for (size_t i = 0; i < std::size (programmeIds); ++i)
            EXPECT_NEAR (getPlain (processor, programmeIds[i]), expected.values[i], 1e-4f) << programmeIds[i];
        EXPECT_EQ (getPlain (processor, pid::oversampling), 1.0f);
        EXPECT_EQ (getPlain (processor, pid::extSidechain), 1.0f);
        EXPECT_EQ (getPlain (processor, pid::bypass), 1.0f);
    }
}

TEST (Programs, SelectionSetsTheSevenExactlyAndLeavesTheOtherThree)
{
    // A fresh processor for each probe and program pair, so no selection inherits another's state.
    for (size_t probe = 0; probe < probeValues (expectedParameters[0]).size(); ++probe)
        for (int index = 0; index < (int) std::size (expectedPrograms); ++index)
        {
            const auto& program = expectedPrograms[index];
            SCOPED_TRACE (juce::String (program.name) + ", parameters left at probe " + juce::String (probe));
            Q5VProcessor processor;
            leaveAtProbe (processor, probe);
            const auto before = allValues (processor);
            processor.setCurrentProgram (index);

            for (size_t i = 0; i < std::size (expectedParameters); ++i)
            {
                const auto* id = expectedParameters[i].id;
                auto& parameter = parameterAt (processor, i);
                // The position of the id in programmeIds is also its column in program.values,
                // used below via the pointer difference.
                const auto* programmed =
                    std::find_if (std::begin (programmeIds), std::end (programmeIds),
                                  [&] (const char* p) { return std::strcmp (p, id) == 0; });
                // Parameters outside the program must keep their probe value bit for bit;
                // programmed ones must equal the exact normalised conversion, not just a near
                // value.
                if (programmed == std::end (programmeIds))
                    EXPECT_EQ (parameter.getValue(), before[i]) << id;
                else
                    EXPECT_EQ (
                        parameter.getValue(),
                        parameter.convertTo0to1 (program.values[programmed - std::begin (programmeIds)]))
                        << id;
            }
        }
}

TEST (Programs, OutOfRangeIndicesAndRenamesChangeNothing)
{
    Q5VProcessor processor;
    // Program 8 is current before the invalid indices, so the checks show that 11, -1 and 1000
    // neither reset it to 0 nor touch any value.
    processor.setCurrentProgram (8);
    const auto before = allValues (processor);
    for (int index : { 11, -1, 1000 })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 8);
        EXPECT_EQ (allValues (processor), before);
        EXPECT_EQ (processor.getProgramName (index), "");
    }
    // Renaming is ignored: program 3 keeps its factory name.
    processor.changeProgramName (3, "Mine");
    EXPECT_EQ (processor.getProgramName (3), "Vocal Presence");
}

TEST (Programs, SelectionNotifiesTheHost)
{
    struct Listener : juce::AudioProcessorListener
    {
        juce::StringArray changed;
        void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
        {
            changed.addIfNotAlreadyThere (
                dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index])->getParameterID());
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } listener;
    Q5VProcessor processor;
    processor.addListener (&listener);
    processor.setCurrentProgram (0); // every value is written, even when unchanged
    processor.removeListener (&listener);
    // addIfNotAlreadyThere counts distinct IDs, so repeated notifications for one parameter do not
    // inflate the count of seven.
    EXPECT_EQ (listener.changed.size(), 7);
    for (const char* id : programmeIds)
        EXPECT_TRUE (listener.changed.contains (id)) << id;
}

TEST (SavedState, LayoutOfTheBlock)
{
    Q5VProcessor processor;
    processor.setCurrentProgram (7);
    const auto block = save (processor);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    // The magic int written little-endian: lowest byte first.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The declared length is the block size less the 4-byte magic, the 4-byte length and the
    // 1-byte trailing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = textOf (block);
    // The whole document is on one line: the XML declaration, a space, then the root element.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OSTREL_Q5V")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("program", -1), 7);
    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        ++params;
        if (child->getStringAttribute ("id") == "mix")
        {
            // Stored values are plain, not normalised: program 7 leaves Mix at 100.
            EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value"), 100.0);
        }
    }
    // Ten PARAM children, one for each parameter.
    EXPECT_EQ (params, 10);
}

TEST (SavedState, RoundTripRestoresValuesAndProgramWithoutReapplyingIt)
{
    Q5VProcessor source;
    source.setCurrentProgram (7);
    setPlain (source, pid::peakReduction, 2.5f);
    setPlain (source, pid::oversampling, 1.0f);
    setPlain (source, pid::mode, 1.0f);
    // A custom property on the state tree must survive the save and restore alongside the
    // parameters.
    source.apvts.state.setProperty ("uiWidth", 1100, nullptr);
    const auto block = save (source);

    Q5VProcessor target;
    restore (target, block);
    // The program index comes back, yet peakReduction stays at the stored 2.5; reapplying program
    // 7 would overwrite it.
    EXPECT_EQ (target.getCurrentProgram(), 7);
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_NEAR (getPlain (target, pid::peakReduction), 2.5f, 1e-5f);
    EXPECT_EQ ((int) target.apvts.state.getProperty ("uiWidth"), 1100);
    // Saving the restored processor gives identical bytes, so nothing is added, dropped or
    // reordered.
    EXPECT_EQ (save (target), block);
}

TEST (SavedState, RestoreSetsEveryParameterToTheExactStoredValueAndTellsTheHost)
{
    Q5VProcessor defaults;
    Q5VProcessor moved;
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
        setPlain (moved, expectedParameters[i].id, q6vtest::movedPlainValues[i]);
    // Two real saves and two hand-written blocks. In the duplicate case, link ends at 1 from the
    // OTHER child, and extSidechain takes its default because the last entry has no value.
    const std::pair<const char*, juce::MemoryBlock> states[] = {
        { "defaults", save (defaults) },
        { "every value moved", save (moved) },
        { "only Mix stored, the rest back to their defaults",
          blockWithXml ("<OSTREL_Q5V><PARAM id=\"mix\" value=\"40\"/></OSTREL_Q5V>") },
        { "parameters named twice: the last counts",
          blockWithXml (
              "<OSTREL_Q5V><PARAM id=\"link\" value=\"0\"/><OTHER id=\"link\" value=\"1\"/>"
              "<PARAM id=\"extSidechain\" value=\"1\"/><PARAM id=\"extSidechain\"/></OSTREL_Q5V>") },
    };

    for (const auto& [what, state] : states)
        for (size_t probe = 0; probe < probeValues (expectedParameters[0]).size(); ++probe)
        {
            SCOPED_TRACE (juce::String (what) + ", parameters left at probe " + juce::String (probe));
            Q5VProcessor processor;
            // Probe values sit where a host may have left them, so a restore that only wrote
            // changed values would leave some stale.
            leaveAtProbe (processor, probe);
            HostView host;
            processor.addListener (&host);
            restore (processor, state);
            processor.removeListener (&host);

            for (size_t i = 0; i < std::size (expectedParameters); ++i)
            {
                const auto* id = expectedParameters[i].id;
                auto& parameter = parameterAt (processor, i);
                // The expected normalised value comes from the block itself: the stored plain
                // value, or the default when absent. For example, in the Mix-only block every
                // parameter except Mix expects its default, whatever the probe set.
                const float expected = parameter.convertTo0to1 (storedPlain (state, expectedParameters[i]));
                EXPECT_EQ (parameter.getValue(), expected) << id;
                // Every value is told, changed or not: an LV2 host cannot ask, it
                // learns values only from the plug-in's own announcements.
                ASSERT_TRUE (host.told.count ((int) i) > 0) << id;
                // The host must hear exactly the value the parameter now holds, not a rounded or
                // earlier one.
                EXPECT_EQ (host.told[(int) i], expected) << id;
            }
        }
}

TEST (SavedState, RestoreRules)
{
    struct Case
    {
        const char* what;
        const char* xml;
        int program;
        float output, peakReduction;
    };
    // Case traces: program 25 clamps to the last index 10, -3 to 0, and non-numeric text to 0.
    // Output 99 clamps to 12. nan and inf, and an exponent too large for a float, fall back to the
    // default. A leading number followed by junk reads as that number, here 4.5.
    const Case cases[] = {
        { "lower-case root", "<ostrel_q5v program=\"4\"><PARAM id=\"output\" value=\"-3.5\"/></ostrel_q5v>",
          4, -3.5f, 0.0f },
        { "program above range", "<OSTREL_Q5V program=\"25\"/>", 10, 0.0f, 0.0f },
        { "program below range", "<OSTREL_Q5V program=\"-3\"/>", 0, 0.0f, 0.0f },
        { "non-numeric program", "<OSTREL_Q5V program=\"loud\"/>", 0, 0.0f, 0.0f },
        { "missing parameter takes its default",
          "<OSTREL_Q5V><PARAM id=\"peakReduction\" value=\"6\"/></OSTREL_Q5V>", 0, 0.0f, 6.0f },
        { "value beyond the range is clamped", "<OSTREL_Q5V><PARAM id=\"output\" value=\"99\"/></OSTREL_Q5V>",
          0, 12.0f, 0.0f },
        { "value that is not a number takes the default",
          "<OSTREL_Q5V><PARAM id=\"output\" value=\"nan\"/><PARAM id=\"peakReduction\" "
          "value=\"inf\"/></OSTREL_Q5V>",
          0, 0.0f, 0.0f },
        { "numbers too long for any parameter",
          "<OSTREL_Q5V program=\"99999999999999999999999\"><PARAM id=\"output\" value=\"1e30844444444444\"/>"
          "<PARAM id=\"peakReduction\" value=\" +4.5e0junk\"/></OSTREL_Q5V>",
          10, 0.0f, 4.5f },
        { "a child of another type binds by its id, and is guarded the same",
          "<OSTREL_Q5V><OTHER id=\"output\" value=\"nan\"/><OTHER id=\"peakReduction\" "
          "value=\"3\"/></OSTREL_Q5V>",
          0, 0.0f, 3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Q5VProcessor processor;
        // Program 9 and output 5 are set first, so every case shows the restore replaced them;
        // output missing from a block returns to its default 0, not 5.
        processor.setCurrentProgram (9);
        setPlain (processor, pid::output, 5.0f);
        restore (processor, blockWithXml (c.xml));
        EXPECT_EQ (processor.getCurrentProgram(), c.program);
        EXPECT_FLOAT_EQ (getPlain (processor, pid::output), c.output);
        EXPECT_FLOAT_EQ (getPlain (processor, pid::peakReduction), c.peakReduction);
        // No parameter may end up holding NaN or infinity after any case.
        for (auto* p : processor.getParameters())
            EXPECT_TRUE (std::isfinite (p->getValue()));
    }
}

TEST (SavedState, UnknownAttributesAndChildrenSurviveTheNextSave)
{
    Q5VProcessor processor;
    // A lower-case root with an unknown attribute and an unknown child is accepted. Mix is read
    // from it, and the next save must carry all three unchanged.
    restore (processor, blockWithXml ("<ostrel_q5v colour=\"teal\"><PARAM id=\"mix\" value=\"40\"/>"
                                      "<NOTES text=\"kick bus\"/></ostrel_q5v>"));
    const auto text = textOf (save (processor));
    EXPECT_TRUE (text.contains ("<ostrel_q5v")) << text;
    EXPECT_TRUE (text.contains ("colour=\"teal\"")) << text;
    EXPECT_TRUE (text.contains ("<NOTES text=\"kick bus\"/>")) << text;
    EXPECT_FLOAT_EQ (getPlain (processor, pid::mix), 40.0f);

    // Text that the writer escapes comes back as it was.
    const juce::String awkward ("a & b < c > \"d\" 'e'\r\n\tf");
    processor.apvts.state.setProperty ("note", awkward, nullptr);
    Q5VProcessor reloaded;
    restore (reloaded, save (processor));
    EXPECT_EQ (reloaded.apvts.state.getProperty ("note").toString(), awkward);

    // Raw multibyte UTF-8 in an attribute must be decoded as UTF-8 and kept, while the program
    // attribute is still read.
    restore (processor,
             rawBlock ("<OSTREL_Q5V program=\"2\" note=\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8\"/>"));
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_EQ (processor.apvts.state.getProperty ("note").toString(),
               juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8")));
}

TEST (SavedState, UnacceptableBlocksChangeNothing)
{
    const juce::String good = "<OSTREL_Q5V program=\"3\"><PARAM id=\"mix\" value=\"10\"/></OSTREL_Q5V>";
    const auto valid = blockWithXml (good);
    auto wrongMagic = valid;
    // Changing only the first byte breaks the magic while the rest stays valid.
    static_cast<char*> (wrongMagic.getData())[0] = 0x57;
    auto truncated = valid;
    // Cutting 30 bytes removes the end of the XML, while the declared length still claims the full
    // text.
    truncated.setSize (valid.getSize() - 30);
    // Well-formed nesting the reader would build while a naive count of tags
    // sees none: closing markers hidden in comments, attribute values and
    // character data.
    juce::String deep, deepBehindComments, deepBehindValues, deepBehindCharacterData, closes;
    // 5000 levels of nesting. Each variant hides its closing markers where a plain tag count would
    // be fooled, then closes all levels properly with closes.
    for (int i = 0; i < 5000; ++i)
    {
        deep << "<a>";
        deepBehindComments << "<a><!-- </a> -->";
        deepBehindValues << "<a v=\"/>\">";
        deepBehindCharacterData << "<a><![CDATA[</]]>";
        closes << "</a>";
    }
    closes << "</OSTREL_Q5V>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // A selection of traces: "zero length" declares 0 bytes by subtracting the text's own size;
    // "negative length" declares -5; "empty text" declares 4 bytes where only the trailing zero
    // follows. The rest are XML the processor must refuse: wrong root, a DTD, repeated attributes,
    // malformed references or UTF-8, and stray markup.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (valid.getData(), 8) },
        { "wrong magic", wrongMagic },
        { "zero length", blockWithXml (good, -(int) good.getNumBytesAsUTF8()) },
        { "negative length", blockWithXml (good, -(int) good.getNumBytesAsUTF8() - 5) },
        { "truncated XML", truncated },
        { "empty text", blockWithXml ("", 4) },
        { "not XML", blockWithXml ("just some words") },
        { "wrong root",
          blockWithXml ("<OTHER_PLUGIN program=\"3\"><PARAM id=\"mix\" value=\"10\"/></OTHER_PLUGIN>") },
        { "nesting deeper than any state", blockWithXml ("<OSTREL_Q5V program=\"3\">" + deep) },
        { "processing instruction inside the root",
          blockWithXml ("<OSTREL_Q5V program=\"3\"><?xml version=\"1.0\"?>text<PARAM id=\"mix\" "
                        "value=\"10\"/></OSTREL_Q5V>") },
        { "processing instruction after a quoted self-closing marker",
          rawBlock ("<OSTREL_Q5V program=\"/>0\"><?xml version=\"1.0\" encoding=\"UTF-8\"?>Q5inf;") },
        { "nesting behind comments",
          blockWithXml ("<OSTREL_Q5V program=\"3\">" + deepBehindComments + closes) },
        { "nesting behind attribute values",
          blockWithXml ("<OSTREL_Q5V program=\"3\">" + deepBehindValues + closes) },
        { "nesting behind character data",
          blockWithXml ("<OSTREL_Q5V program=\"3\">" + deepBehindCharacterData + closes) },
        { "document type declaration",
          blockWithXml ("<!DOCTYPE OSTREL_Q5V [<!ENTITY e \"x\">]><OSTREL_Q5V program=\"3\"/>") },
        { "quote where an attribute's name belongs",
          blockWithXml (
              "<OSTREL_Q5V program=\"3\"><PARAM x\"<?xml version=\"1.0\"?> value=\"55\"/></OSTREL_Q5V>") },
        { "stray character in a tag's name",
          blockWithXml ("<OSTREL_Q5V program=\"3\"><PAR)AM v=\"<?xml?>x\"/></OSTREL_Q5V>") },
        { "markup inside a tag", blockWithXml ("<OSTREL_Q5V <!-- /> --> program=\"3\"></OSTREL_Q5V>") },
        { "a value given twice",
          blockWithXml ("<OSTREL_Q5V program=\"3\"><PARAM id=\"output\" value=\"1e999\" "
                        "value=\"7e30777777777777777777777\"/></OSTREL_Q5V>") },
        { "a program given twice", blockWithXml ("<OSTREL_Q5V program=\"3\" program=\"4\"/>") },
        { "character number cut short at the end", rawBlock ("<OSTREL_Q5V program=\"3\">&#x") },
        { "character number past Unicode",
          blockWithXml ("<OSTREL_Q5V program=\"3\" note=\"&#x110000;\"></OSTREL_Q5V>") },
        { "reference without its semicolon", blockWithXml ("<OSTREL_Q5V program=\"3\" note=\"&amp\"/>") },
        { "broken UTF-8", rawBlock ("<OSTREL_Q5V program=\"3\" note=\"\xc2\xc2\"/>") },
        { "UTF-8 cut at the declared length", rawBlock ("<OSTREL_Q5V program=\"3\"/><!-- \xc3\xa9 -->", 31) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Q5VProcessor processor;
        // A distinctive state of program 6, output 4 and a uiWidth property, so any partial
        // restore would show in the byte comparison below.
        processor.setCurrentProgram (6);
        setPlain (processor, pid::output, 4.0f);
        processor.apvts.state.setProperty ("uiWidth", 990, nullptr);
        const auto before = save (processor);
        restore (processor, c.block);
        EXPECT_EQ (processor.getCurrentProgram(), 6);
        // Identical saved bytes mean nothing at all changed: parameters, program and tree
        // properties.
        EXPECT_EQ (save (processor), before);
    }

    // Many flat children are no deep nesting.
    juce::String wide ("<OSTREL_Q5V program=\"5\">");
    // 500 siblings at one level must be accepted; only depth is limited, not the number of
    // children.
    for (int i = 0; i < 500; ++i)
        wide << "<EXTRA n=\"" << i << "\"/>";
    Q5VProcessor flat;
    restore (flat, blockWithXml (wide + "</OSTREL_Q5V>"));
    EXPECT_EQ (flat.getCurrentProgram(), 5);

    // A declared length beyond the block is cut to the block.
    Q5VProcessor processor;
    // The declared length exceeds the text by 1000 bytes, yet the block is read up to its real end
    // and the program and Mix are applied.
    restore (processor, blockWithXml (good, 1000));
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    EXPECT_FLOAT_EQ (getPlain (processor, pid::mix), 10.0f);
}

TEST (SavedState, RestoredValuesRampInFromTheLastBlock)
{
    // After a restore, the engine starts from the last block's values and
    // glides to the restored ones instead of jumping.
    const auto run = [] (bool restoreFirst)
    {
        Q5VProcessor processor;
        // Oversampling is off in both runs, so the comparison below is sample by sample.
        setPlain (processor, pid::oversampling, 0.0f);
        setPlain (processor, pid::output, -12.0f);
        processor.prepareToPlay (44100.0, 64);
        // Four 64-sample blocks at -12 dB establish the level the engine glides from.
        q6vtest::runBlocks (processor, { q6vtest::sine (0.1f, 100.0, 44100.0, 64 * 4) }, {}, 64);
        Q5VProcessor loud;
        setPlain (loud, pid::oversampling, 0.0f);
        setPlain (loud, pid::output, 12.0f);
        if (restoreFirst)
            restore (processor, save (loud));
        else
            setPlain (processor, pid::output, 12.0f);
        // Forty more blocks at 64 samples each; only channel 0 is returned for comparison.
        return q6vtest::runBlocks (processor, { q6vtest::sine (0.1f, 100.0, 44100.0, 64 * 40) }, {}, 64)[0];
    };
    const auto restored = run (true);
    const auto moved = run (false);
    // Identical output means a restore takes the same smoothed path as a live parameter change.
    EXPECT_EQ (restored, moved);
    // The first block is still near -12 dB, the last at +12 dB.
    EXPECT_LT (std::abs (restored[10]), 0.1f);
    float lastPeak = 0.0f;
    // Over the last 512 samples, a 0.1 sine at +12 dB would peak near 0.4, above the 0.3
    // threshold, so the glide has arrived.
    for (size_t i = restored.size() - 512; i < restored.size(); ++i)
        lastPeak = std::max (lastPeak, std::abs (restored[i]));
    EXPECT_GT (lastPeak, 0.3f);
}
