/*
 * Checks how a processor's state is written to and read back from a binary blob: a fixed marker, a
 * little-endian text length, XML text and a closing zero. Tests save with getStateInformation, or
 * build a blob by hand with blobOf, damage it where needed, and restore it. They then compare a
 * snapshot of the parameter values and the drawer flag, which travels as an attribute of the root.
 * Two tests also call readStateXml directly, to see the parsed tree or the null that stands for a
 * refusal.
 */
#include "Processor/StateXml.h"
#include "Processor/VelmoraProcessor.h"

#include <gtest/gtest.h>

namespace
{
// lengthDelta changes only the length that is declared, never the text that is written, so a test
// can make the two disagree. A 64-byte text with a delta of -64 declares 0 but still carries all
// 64 bytes and the closing zero.
juce::MemoryBlock blobOf (const juce::String& xml, int lengthDelta = 0)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8() + lengthDelta);
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Takes the values in the parameters' own units, keyed by ID, so two snapshots compare exactly and
// whatever the parameter order. A parameter that is not a RangedAudioParameter has no ID to look
// up here and is skipped.
std::map<juce::String, float> valuesOf (VelmoraProcessor& p)
{
    std::map<juce::String, float> v;
    for (auto* ap : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (ap))
            v[r->getParameterID()] = p.apvts.getRawParameterValue (r->getParameterID())->load();
    return v;
}

void restore (VelmoraProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), (int) b.getSize());
}

// Takes v in the parameter's own units and converts it, because setValueNotifyingHost expects 0 to
// 1. The id must exist: getParameter gives null for an unknown one.
void setReal (VelmoraProcessor& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}
} // namespace

TEST (State, BlobIsTheSingleLineXmlEnvelope)
{
    VelmoraProcessor p;
    p.eqOpen = false;
    juce::MemoryBlock b;
    p.getStateInformation (b);

    const auto* bytes = static_cast<const uint8_t*> (b.getData());
    // Fatal on failure, because the reads below need the 8 header bytes and the closing zero to be
    // there.
    ASSERT_GT (b.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The declared length covers the text alone: the whole size less 4 marker bytes, 4 length
    // bytes and the final zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) b.getSize() - 9);
    EXPECT_EQ (bytes[b.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) b.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KELVelmora");
    EXPECT_EQ (xml->getStringAttribute ("eqOpen"), "0");
    // An exact count, so a state that gains or loses a child element fails here and this number
    // has to follow.
    EXPECT_EQ (xml->getNumChildElements(), 138);
    auto* hpf = xml->getChildByAttribute ("id", "hpf");
    ASSERT_NE (hpf, nullptr);
    EXPECT_EQ (hpf->getTagName(), "PARAM");
    EXPECT_EQ (hpf->getDoubleAttribute ("value"), 20.0);
}

TEST (State, RoundTripGivesBackEveryValueAndTheDrawerFlag)
{
    VelmoraProcessor a;
    setReal (a, "thr", -24.5f);
    setReal (a, "nrbyp", 0);
    setReal (a, "fq3t", 5);
    setReal (a, "fq8rel", 1234);
    a.eqOpen = false;

    juce::MemoryBlock b;
    a.getStateInformation (b);
    // A second, fresh processor, so the values set on the first can reach it only through the
    // blob.
    VelmoraProcessor c;
    restore (c, b);

    // Compared without a tolerance: writing a value as text and reading it back must give the same
    // float.
    EXPECT_EQ (valuesOf (a), valuesOf (c));
    EXPECT_FALSE (c.eqOpen.load());
}

TEST (State, RejectedInputsChangeNothing)
{
    VelmoraProcessor p;
    // Gain 7 and a closed drawer differ from the gain 1 and open drawer that the XML below
    // carries, so a blob applied even in part would show.
    setReal (p, "gain", 7.0f);
    p.eqOpen = false;
    const auto before = valuesOf (p);

    const juce::String foreign = "<?xml version=\"1.0\"?><OtherPlugin eqOpen=\"1\"><PARAM id=\"gain\" value=\"1\"/></OtherPlugin>";
    const juce::String valid = "<KELVelmora eqOpen=\"1\"><PARAM id=\"gain\" value=\"1\"/></KELVelmora>";
    auto wrongMagic = blobOf (valid);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto leadingZero = blobOf (valid);
    // Byte 8 is the first of the text, straight after the marker and the length.
    static_cast<char*> (leadingZero.getData())[8] = 0;

    struct Case { const char* what; juce::MemoryBlock data; };
    // The valid text is 64 bytes long, so the negative case declares 64 - 2147483647 =
    // -2147483583. The eight-byte case is a complete header with no text behind it.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (blobOf (valid).getData(), 8) },
        { "wrong magic", wrongMagic },
        { "zero length", blobOf (valid, -(int) valid.getNumBytesAsUTF8()) },
        { "negative length", blobOf (valid, -0x7fffffff) },
        { "not xml", blobOf ("this is not xml at all") },
        { "unterminated xml", blobOf ("<KELVelmora eqOpen=\"1\"><PARAM id=\"gain\"") },
        { "another product", blobOf (foreign) },
        { "text starting with a zero byte", leadingZero },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        restore (p, c.data);
        EXPECT_EQ (valuesOf (p), before);
        EXPECT_FALSE (p.eqOpen.load());
    }
}

TEST (State, LengthBeyondTheDataIsReadToTheEnd)
{
    VelmoraProcessor p;
    // The text has 65 bytes but 5065 are declared. With the final zero cut off as well, the blob
    // ends at byte 73, and the reader has to stop there by the data's size, not by the declared
    // length or a terminator.
    auto b = blobOf ("<KELVelmora eqOpen=\"0\"><PARAM id=\"gain\" value=\"12\"/></KELVelmora>", 5000);
    b.setSize (b.getSize() - 1); // no trailing zero either
    restore (p, b);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("gain")->load(), 12.0f);
    EXPECT_FALSE (p.eqOpen.load());
}

TEST (State, UnexpectedContentStillApplies)
{
    VelmoraProcessor p;
    // Moved off its default first, so that the return to 0 checked below can be seen.
    setReal (p, "thr", -30.0f);
    p.eqOpen = false;

    // No eqOpen opens the drawer; parameters without a child return to their defaults; an
    // unknown id and a tag in another case change nothing else.
    restore (p, blobOf ("<kelvelmora><PARAM id=\"gain\" value=\"3\"/><PARAM id=\"nosuch\" value=\"5\"/></kelvelmora>"));
    EXPECT_TRUE (p.eqOpen.load());
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("gain")->load(), 3.0f);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("thr")->load(), 0.0f);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    // The state came in under a lower-case root tag but is saved under the usual one. Skipping 8
    // bytes passes the header, and the blob's closing zero ends the string.
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) saved.getData() + 8).contains ("<KELVelmora "));
}

TEST (State, ValuesOutsideTheRangeOrNotNumbersNeverReachTheAudioPath)
{
    struct Case { const char* value; float expected; };
    // 1e39 is too large for a float and is treated like infinity, giving 0, while 1e30 still fits
    // and is clamped to the top of the range, 36. -5 is clamped to the bottom, and 17.04 lands on
    // the nearest step, 17.
    const Case cases[] = { { "nan", 0.0f }, { "inf", 0.0f }, { "-inf", 0.0f }, { "1e39", 0.0f },
                           { "1e30", 36.0f }, { "-5", 0.0f }, { "abc", 0.0f }, { "17.04", 17.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        VelmoraProcessor p;
        restore (p, blobOf (juce::String ("<KELVelmora><PARAM id=\"gain\" value=\"") + c.value + "\"/></KELVelmora>"));
        const float v = p.apvts.getRawParameterValue ("gain")->load();
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_NEAR (v, c.expected, 1.0e-4f);
    }
}

TEST (State, WellFormedTextReadsAsTheFrameworksOwnReaderReadsIt)
{
    // The framework's reader is the reference on text it handles: the same value tree comes out.
    VelmoraProcessor p;
    setReal (p, "thr", -24.5f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    // The second text mixes a comment, CRLF line ends, single quotes, a processing instruction,
    // character references and multi-byte characters. In the third, the PARAM inside CDATA is text
    // and not an element, so only the gain of 4 may come out.
    const juce::String texts[] = {
        juce::String::fromUTF8 ((const char*) saved.getData() + 8),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- kept by hand -->\n<KELVelmora eqOpen=\"0\">\r\n"
        "  <PARAM id=\"gain\" value=\"3\"/><?editor note?>\n  <PARAM id=\"thr\" value='-12'>text is dropped</PARAM>\n"
        "  <EXTRA note=\"a &amp; b &lt;c&gt; &quot;d&quot; &#10;e&#x9;f \xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa4\" base64:blob=\"AAEC\"/>\n"
        "</KELVelmora>\n",
        "<KELVelmora><![CDATA[<PARAM id=\"gain\" value=\"9\"/>]]><PARAM id=\"gain\" value=\"4\"></PARAM></KELVelmora>",
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 60));
        const auto blob = blobOf (text);
        const auto ours = readStateXml (blob.getData(), (int) blob.getSize());
        const auto theirs = juce::parseXML (text);
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (theirs, nullptr);
        EXPECT_TRUE (juce::ValueTree::fromXml (*ours).isEquivalentTo (juce::ValueTree::fromXml (*theirs)))
            << juce::ValueTree::fromXml (*ours).toXmlString() << "\n" << juce::ValueTree::fromXml (*theirs).toXmlString();
    }
}

TEST (State, DamagedTextIsRefusedQuicklyWhateverItHolds)
{
    // Each of these either made the framework's reader loop for good, read past its buffer or
    // recursed without bound, or is built in a way no saved state is.
    const auto nested = [] (int depth) {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };
    // The root and names n0, n1, ... of its attributes.
    const auto named = [] (int attributes) {
        // With the root's own name, n attributes make n + 1 different names: 256 attributes give
        // 257, and 255 give 256.
        juce::String text = "<KELVelmora";
        for (int i = 0; i < attributes; ++i)
            text << " n" << i << "=\"\"";
        return text + "/>";
    };

    struct Case { const char* what; juce::MemoryBlock data; };
    std::vector<Case> cases = {
        { "text that is not UTF-8", blobOf (juce::String::fromUTF8 ("<KELVelmora eqOpen=\"0\"/>")) },
        { "a reference to a surrogate", blobOf ("<KELVelmora eqOpen=\"&#xD800;\"/>") },
        { "a reference past U+10FFFF", blobOf ("<KELVelmora eqOpen=\"&#x110000;\"/>") },
        { "an attribute given twice", blobOf ("<KELVelmora eqOpen=\"0\" eqOpen=\"1\"/>") },
        { "nesting deeper than any state", blobOf ("<KELVelmora>" + nested (100000) + "</KELVelmora>") },
        { "elements 33 deep, one past the limit", blobOf ("<KELVelmora>" + nested (32) + "</KELVelmora>") },
        { "hundreds of different names", blobOf (named (300)) },
        { "257 names, one past the limit", blobOf (named (256)) },
    };
    // Patched in the finished blob, since the string it is built from holds valid text. Past the 8
    // header bytes, offset 12 is the first letter of eqOpen. This case has to stay first in the
    // list, as it is found by index.
    static_cast<uint8_t*> (cases[0].data.getData())[8 + 12] = 0xc0; // a byte that starts no character
    // These files are complete blobs with their own header, so they are added as they are and not
    // wrapped by blobOf.
    for (const auto* fixture : { "state-parse-hang-min.bin", "state-parse-hang.bin" })
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (juce::File (DRAVIX_FUZZ_SEEDS).getChildFile (fixture).loadFileAsData (data));
        cases.push_back ({ fixture, data });
    }

    VelmoraProcessor p;
    setReal (p, "gain", 7.0f);
    p.eqOpen = false;
    const auto before = valuesOf (p);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (readStateXml (c.data.getData(), (int) c.data.getSize()), nullptr);
        restore (p, c.data);
        EXPECT_EQ (valuesOf (p), before);
        EXPECT_FALSE (p.eqOpen.load());
    }

    // At the limits (elements 32 deep, 256 names), and wide: still read.
    const auto deepest = blobOf ("<KELVelmora>" + nested (31) + "</KELVelmora>");
    EXPECT_NE (readStateXml (deepest.getData(), (int) deepest.getSize()), nullptr);
    const auto mostNames = blobOf (named (255));
    EXPECT_NE (readStateXml (mostNames.getData(), (int) mostNames.getSize()), nullptr);
    // The limits are on depth and on different names, not on size: these 100000 elements sit side
    // by side and use just four names between them.
    const auto wide = blobOf ("<KELVelmora>" + juce::String::repeatedString ("<PARAM id=\"x\" value=\"1\"/>", 100000) + "</KELVelmora>");
    const auto many = readStateXml (wide.getData(), (int) wide.getSize());
    ASSERT_NE (many, nullptr);
    EXPECT_EQ (many->getNumChildElements(), 100000);
}
