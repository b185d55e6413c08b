/*
 * Hands damaged, foreign, oversized and unusual saved states to setStateInformation and checks
 * that they are either refused without a trace or loaded as legal settings. Tests build a block,
 * by wrapping text in a header or by altering the output of validBlock, and pass it to
 * LoadTarget::loadAndCheck, which captures the processor before and after the load. The engine's
 * reset request carries the verdict: a load that was taken raises it, and processing a block
 * clears it. LoadTarget therefore runs a block before its first load and after each load that was
 * taken.
 */
#include <gtest/gtest.h>

#include "StateTestHelpers.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace statetest;

namespace
{
// Builds magic, length and text with no terminating zero. The length field is a separate argument
// from the byte count, so a case can make the two disagree.
juce::MemoryBlock withHeader (const void* text, size_t textBytes, juce::uint32 lengthField)
{
    juce::MemoryBlock block ("VC2!", 4);
    // The length is stored low byte first whatever the machine's own byte order: 4096 becomes 00
    // 10 00 00.
    const juce::uint8 length[] = { (juce::uint8) lengthField, (juce::uint8) (lengthField >> 8),
                                   (juce::uint8) (lengthField >> 16), (juce::uint8) (lengthField >> 24) };
    block.append (length, 4);
    block.append (text, textBytes);
    return block;
}

// The truthful variant: the length field names exactly the UTF-8 bytes of the text, so a refusal
// has to come from the text itself.
juce::MemoryBlock withHeader (const juce::String& text)
{
    return withHeader (text.toRawUTF8(), text.getNumBytesAsUTF8(), (juce::uint32) text.getNumBytesAsUTF8());
}

// A size of 0 gives an empty block. The caller's generator supplies the bytes, so a fixed seed
// repeats them.
juce::MemoryBlock randomBytes (juce::Random& random, int size)
{
    juce::MemoryBlock block ((size_t) size);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

// A processor with non-default settings whose reset request has been taken, ready for a load.
struct LoadTarget
{
    NimbraVeskMiniProcessor processor;

    // The order matters: the processor is prepared before it processes, and the block comes last
    // to clear any reset request still pending. A request left standing would make loadAndCheck
    // take the first refused block for a loaded one.
    LoadTarget()
    {
        processor.prepareToPlay (48000.0, 64);
        makeNonDefault (processor);
        runBlock();
    }

    // Feeds about one cycle of a half-scale sine (64 samples at 0.1 radians each) and requires
    // finite output. It returns void because ASSERT_TRUE leaves the function with a plain return;
    // a failure ends this call, not the test that made it.
    void runBlock()
    {
        juce::AudioBuffer<float> buffer (2, 64);
        for (int i = 0; i < 64; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.5f * (float) std::sin (0.1 * i));
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }

    // Loads the block; an unreadable or foreign block must change nothing, a readable one must
    // leave every setting in range. Returns whether the block was taken.
    bool loadAndCheck (const juce::MemoryBlock& block, const std::string& what)
    {
        // The comparison is with the state just before this load, not with the constructor's
        // settings, so one target can serve many loads in a row.
        const auto before = capture (processor);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        const auto after = capture (processor);

        // A changed value would be a poor sign of success, because validBlock and this target both
        // get their settings from makeNonDefault. The reset request tells a load from a refusal
        // even when the values agree.
        if (!after.resetRequested)
        {
            EXPECT_TRUE (after == before) << what << ": refused, yet something changed";
            return false;
        }

        for (size_t i = 0; i < after.values.size(); ++i)
        {
            // These are normalised values, so the range is 0 to 1. NaN fails both comparisons and
            // is caught here as well.
            EXPECT_TRUE (after.values[i] >= 0.0f && after.values[i] <= 1.0f)
                << what << ": " << nimbravesk::params::kOrderedIds[i] << " = " << after.values[i];
            EXPECT_TRUE (std::isfinite (valueOf (processor, nimbravesk::params::kOrderedIds[i]))) << what;
        }
        for (const int entry : after.ccToParam)
            EXPECT_TRUE (entry >= -1 && entry < nimbravesk::params::kNumParameters) << what << ": cc entry " << entry;

        // Whatever was taken saves as a block that loads again, to the same values.
        juce::MemoryBlock resaved;
        // Saved before runBlock, so the round trip covers the state exactly as the load left it.
        // The reloaded values are compared with what was taken, not with what the block said,
        // since clamping may have changed that.
        processor.getStateInformation (resaved);
        NimbraVeskMiniProcessor reloaded;
        reloaded.setStateInformation (resaved.getData(), (int) resaved.getSize());
        EXPECT_TRUE (reloaded.engineResetRequested.load()) << what << ": its own save does not load";
        EXPECT_EQ (capture (reloaded).values, after.values) << what;

        // Processes audio with the loaded settings, which must still give finite output, and takes
        // the reset request so that the next loadAndCheck on this target starts with it cleared.
        runBlock();
        EXPECT_FALSE (processor.engineResetRequested.load()) << what;
        return true;
    }
};

// Serves as the starting point for blocks with one thing wrong: 8 bytes of header, the XML text,
// then one terminating zero.
juce::MemoryBlock validBlock()
{
    NimbraVeskMiniProcessor source;
    makeNonDefault (source);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}
} // namespace

TEST (SavedStateBadInput, UnreadableBlocksChangeNothing)
{
    const auto valid = validBlock();
    // Cuts the bare XML out of the block: 8 bytes of header in front and 1 terminating zero behind
    // make the 9 that are subtracted.
    const juce::String xmlText =
        juce::String::fromUTF8 (static_cast<const char*> (valid.getData()) + 8, (int) valid.getSize() - 9);

    struct Case
    {
        const char* name;
        // A function rather than a finished block, so each block, the 4 MiB one included, is built
        // only when its case runs. The lambdas that capture refer to valid and xmlText, which
        // outlive the table's use.
        std::function<juce::MemoryBlock()> make;
    };
    const Case cases[] = {
        { "empty", [] { return juce::MemoryBlock(); } },
        { "8-byte header only", [] { return withHeader ("", 0, 1); } },
        { "wrong magic",
          [&]
          {
              auto b = valid;
              static_cast<char*> (b.getData())[0] = 'W';
              return b;
          } },
        { "magic in the wrong byte order",
          [&]
          {
              auto b = valid;
              std::memcpy (b.getData(), "!2CV", 4);
              return b;
          } },
        { "length field zero", [&] { return withHeader (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8(), 0); } },
        { "length field negative",
          [&] { return withHeader (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8(), 0xffffffffu); } },
        { "length field cuts the text",
          [&] { return withHeader (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8(), 40); } },
        { "plain XML without header",
          [&] { return juce::MemoryBlock (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8()); } },
        { "header and prose", [] { return withHeader ("not a state at all"); } },
        { "header and unterminated root",
          [] { return withHeader ("<NimbraVeskMiniParameters autoGainEnabled=\"1\">"); } },
        { "text cut inside a multi-byte character",
          []
          {
              // 0xF0 opens a four-byte character, and its other three bytes are not there. An
              // array of single characters has no terminating zero, so sizeof gives exactly the 7
              // bytes of text and the block ends on the lead byte.
              const char text[] = { '<', 'N', ' ', 'a', '=', '"', (char) 0xf0 };
              return withHeader (text, sizeof (text), sizeof (text));
          } },
        { "invalid UTF-8 inside an attribute",
          []
          {
              // The byte 0xFF occurs nowhere in valid UTF-8. A std::string carries such bytes into
              // the block unchanged.
              const std::string text = "<NimbraVeskMiniParameters><PARAM id=\"drive\" value=\"n"
                                       + std::string (32, '\xff') + "n\"/></NimbraVeskMiniParameters>";
              return withHeader (text.data(), text.size(), (juce::uint32) text.size());
          } },
        { "overlong form in a tag name",
          []
          {
              // 0xC1 0xB2 decodes to 0x72, 'r', if a reader lets two bytes stand for a character
              // that needs one. The same tag name could then be spelt in more than one way.
              const std::string text =
                  "<NimbraVeskMiniParameters><PAR\xc1\xb2 id=\"mod_depth\" value=\"0.5\"/></NimbraVeskMiniParameters>";
              return withHeader (text.data(), text.size(), (juce::uint32) text.size());
          } },
        { "surrogate in an attribute",
          []
          {
              // ED A0 80 works out as U+D800 (0xD000 + 0x20 * 64), a surrogate, which UTF-8 may
              // not encode.
              const std::string text = "<NimbraVeskMiniParameters a=\"\xed\xa0\x80\"/>";
              return withHeader (text.data(), text.size(), (juce::uint32) text.size());
          } },
        { "lone continuation byte",
          []
          {
              // 0x80 can only continue a character, and here no lead byte comes before it.
              const std::string text = "<NimbraVeskMiniParameters a=\"\x80\"/>";
              return withHeader (text.data(), text.size(), (juce::uint32) text.size());
          } },
        { "self-referring entity",
          []
          {
              // The entity's text contains the entity again, so expanding it would never come to
              // an end.
              return withHeader ("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"x&a;\">]>"
                                 "<NimbraVeskMiniParameters autoGainEnabled=\"&a;\"/>");
          } },
        { "entity expanding into a parameter",
          []
          {
              // If the entity were expanded, it would set drive to 0.9 through an element that the
              // root itself does not contain.
              return withHeader ("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"<PARAM id='drive' value='0.9'/>\">]>"
                                 "<NimbraVeskMiniParameters>&e;</NimbraVeskMiniParameters>");
          } },
        // Not well-formed XML: what the framework's reader would make of these is not what its
        // writer would give back.
        { "duplicate attribute",
          [] {
              // A reader that keeps the first value would load 0.8 and one that keeps the last
              // 0.0; refusing the block avoids having to choose.
              return withHeader ("<NimbraVeskMiniParameters><PARAM id=\"drive\" value=\"0.8\" value=\"0.0\"/>"
                                 "</NimbraVeskMiniParameters>");
          } },
        { "duplicate root attribute",
          [] { return withHeader ("<NimbraVeskMiniParameters editorWidth=\"400\" editorWidth=\"800\"/>"); } },
        { "mismatched end tag",
          [] {
              return withHeader ("<NimbraVeskMiniParameters><PARAM id=\"drive\" value=\"0.8\"></MidiMappings>"
                                 "</NimbraVeskMiniParameters>");
          } },
        { "unquoted attributes",
          [] { return withHeader ("<NimbraVeskMiniParameters><PARAM id=drive value=0.8/></NimbraVeskMiniParameters>"); } },
        { "a second root after the first",
          [] {
              // The parameter sits in the second root, so a reader that stops after the first
              // would report success and lose it.
              return withHeader ("<NimbraVeskMiniParameters/><NimbraVeskMiniParameters><PARAM id=\"drive\" "
                                 "value=\"0.8\"/></NimbraVeskMiniParameters>");
          } },
        { "undefined entity", [] { return withHeader ("<NimbraVeskMiniParameters editorWidth=\"&w;\"/>"); } },
        { "'<' in an attribute value",
          [] {
              return withHeader ("<NimbraVeskMiniParameters><PARAM id=\"drive\" value=\"<0.8\"/>"
                                 "</NimbraVeskMiniParameters>");
          } },
        { "default attribute from a document type",
          [] {
              // A reader that applies the declared default would give this PARAM a value of 1 that
              // its own tag never states.
              return withHeader ("<!DOCTYPE NimbraVeskMiniParameters [<!ATTLIST PARAM value CDATA \"1\">]>"
                                 "<NimbraVeskMiniParameters><PARAM id=\"drive\"/></NimbraVeskMiniParameters>");
          } },
        { "elements nested 100000 deep",
          []
          {
              // The root itself adds a level, and each element is properly closed, so the depth is
              // the only thing wrong with this text.
              juce::String text ("<NimbraVeskMiniParameters>");
              text << juce::String::repeatedString ("<a>", 100000) << juce::String::repeatedString ("</a>", 100000)
                   << "</NimbraVeskMiniParameters>";
              return withHeader (text);
          } },
        { "header and zeros",
          []
          {
              // The true flag fills the block with zeros. The length field matches the 4096 bytes,
              // so the header gives no ground for refusal.
              juce::MemoryBlock zeros (4096, true);
              return withHeader (zeros.getData(), zeros.getSize(), 4096);
          } },
        { "4 MiB of random text after a valid header",
          []
          {
              // A fixed seed gives the same 4 MiB on each run.
              juce::Random random (77);
              auto text = randomBytes (random, 4 << 20);
              return withHeader (text.getData(), text.getSize(), (juce::uint32) text.getSize());
          } },
    };

    // One target is enough for the whole table: a refused block changes nothing, so each case
    // meets the same state as the one before.
    LoadTarget target;
    for (const auto& c : cases)
        EXPECT_FALSE (target.loadAndCheck (c.make(), c.name)) << c.name;

    // The host may hand over no data at all.
    const auto before = capture (target.processor);
    // These calls go straight to the processor, because a MemoryBlock cannot express them: null
    // with no size, null with a size of 100, and good data with a negative size.
    target.processor.setStateInformation (nullptr, 0);
    target.processor.setStateInformation (nullptr, 100);
    target.processor.setStateInformation (valid.getData(), -5);
    EXPECT_TRUE (capture (target.processor) == before);
}

// The load is more lenient here than isSafeStateText is in its own tests: that check refuses
// processing instructions inside or after the root, while a block holding them must still load.
TEST (SavedStateBadInput, WellFormedBlocksOfAnyFormLoad)
{
    // Comments, processing instructions, text and CDATA sections are XML all the same: such a
    // block loads, and what it says in attributes and elements takes effect.
    const char* texts[] = {
        "<NimbraVeskMiniParameters editorWidth=\"646\">M./><?Aut?>tit_<PARAM id=\"drive\" value=\"0.75\"/>"
        "</NimbraVeskMiniParameters>",
        "<?xml version=\"1.0\"?><!-- saved --><NimbraVeskMiniParameters editorWidth='646'><![CDATA[<PARAM/>]]>"
        "<PARAM value='0.75' id='drive'></PARAM></NimbraVeskMiniParameters><?end?>",
    };
    for (const auto* text : texts)
    {
        // Both texts expect the same 646 and 0.75. With a shared target the second could pass on
        // values left by the first.
        LoadTarget target;
        ASSERT_TRUE (target.loadAndCheck (withHeader (juce::String::fromUTF8 (text)), text));
        EXPECT_EQ (target.processor.editorWidth.load(), 646) << text;
        EXPECT_FLOAT_EQ (valueOf (target.processor, "drive"), 0.75f) << text;
    }
}

TEST (SavedStateBadInput, TruncatedBlocksNeverLoadPartOfTheirContent)
{
    const auto valid = validBlock();

    LoadTarget target;
    // Writing size + 1 keeps the unsigned comparison from wrapping on an empty block. The last cut
    // drops the terminating zero and one byte of text; the cut that drops only the zero is legal
    // and is tested below.
    for (size_t size = 0; size + 1 < valid.getSize(); ++size)
    {
        juce::MemoryBlock cut (valid.getData(), size);
        const bool taken = target.loadAndCheck (cut, "cut to " + std::to_string (size) + " bytes");

        // A cut block holds less text than its length field names: refused wherever it was cut,
        // even where the framework's parser would take what is left (a cut inside the root's
        // own start tag reads as a root without children, one inside the closing tags as the
        // whole document), so no state with only some of its parameters or mappings is applied.
        EXPECT_FALSE (taken) << "cut to " << size << " bytes";
    }

    // The terminating zero carries nothing: a block without it still holds all its text.
    juce::MemoryBlock withoutZero (valid.getData(), valid.getSize() - 1);
    EXPECT_TRUE (target.loadAndCheck (withoutZero, "without the terminating zero"));
    EXPECT_EQ (target.processor.getMidiMappingSnapshot().size(), 2u);
}

TEST (SavedStateBadInput, BlocksWhoseLengthFieldDisagreesWithTheirSizeAreRefused)
{
    const auto valid = validBlock();

    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> make;
    };
    const Case cases[] = {
        { "1 MiB of junk after the block",
          [&]
          {
              juce::Random random (5);
              auto b = valid;
              // The temporary block lives until the end of this statement, long enough for append
              // to copy from it. The length field stays as it was, so the block now holds far more
              // than it names.
              b.append (randomBytes (random, 1 << 20).getData(), 1 << 20);
              return b;
          } },
        { "one byte after the terminating zero",
          [&]
          {
              auto b = valid;
              // The block already ends with its one permitted zero, so even a second zero makes it
              // too long.
              const char zero = 0;
              b.append (&zero, 1);
              return b;
          } },
        { "a byte other than zero after the text",
          [&]
          {
              auto b = valid;
              // The size and the length field still agree here; only the value of the last byte,
              // where the zero belongs, is wrong.
              static_cast<char*> (b.getData())[b.getSize() - 1] = ' ';
              return b;
          } },
        { "length field far beyond the data",
          [&]
          {
              auto b = valid;
              // Byte 7 is the highest byte of the length, so the field names at least 0x7F000000
              // bytes, over two thousand million. The number stays positive as a signed int, so a
              // test for negative lengths alone would let it through.
              static_cast<juce::uint8*> (b.getData())[7] = 0x7f;
              return b;
          } },
        { "length field one byte short of the text",
          [&]
          {
              auto b = valid;
              static_cast<juce::uint8*> (b.getData())[4] -= 1;
              return b;
          } },
    };

    for (const auto& c : cases)
    {
        LoadTarget target;
        EXPECT_FALSE (target.loadAndCheck (c.make(), c.name)) << c.name;
    }

    // A state with many unknown children still loads, and keeps none of them.
    // Written into one preallocated stream: growing a juce::String child by child copies it
    // every time, which takes minutes under the sanitizers.
    juce::MemoryOutputStream many;
    many.preallocate (1 << 20);
    many << "<NimbraVeskMiniParameters>";
    for (int i = 0; i < 20000; ++i)
        many << "<PARAM id=\"unknown_" << i << "\" value=\"" << i << "\"/>";
    many << "</NimbraVeskMiniParameters>";
    LoadTarget target;
    ASSERT_TRUE (target.loadAndCheck (blockFromXml (many.toString()), "20000 unknown parameters"));
    // The text named no known parameter, so a count of exactly kNumParameters means that the load
    // put back an entry for each of them.
    EXPECT_EQ (target.processor.parameters.state.getNumChildren(), nimbravesk::params::kNumParameters);
}

TEST (SavedStateBadInput, RandomAndMutatedBlocksNeverCrashOrCorrupt)
{
    const auto valid = validBlock();
    const auto seed = (juce::int64) 20240611;
    juce::Random random (seed);
    // Puts the seed into each failure message; together with the round number passed to
    // loadAndCheck it identifies the block that failed.
    SCOPED_TRACE ("seed " + std::to_string (seed));

    LoadTarget target;
    int taken = 0;
    for (int round = 0; round < 300; ++round)
    {
        juce::MemoryBlock block;
        // Of the 300 rounds, 100 take random bytes and 200 mutate the valid block, since both
        // other remainders fall to the default.
        switch (round % 3)
        {
            case 0: // random bytes, sometimes behind a valid header
            {
                // The size runs from 0 to 2047, so a block may be shorter than a header; the size
                // test below keeps the copy of 8 bytes inside it.
                block = randomBytes (random, random.nextInt (2048));
                if (random.nextBool() && block.getSize() >= 8)
                    std::memcpy (block.getData(), valid.getData(), 8);
                break;
            }
            default: // a valid block with a few bytes changed
            {
                block = valid;
                // Between 1 and 8 writes. They may hit the same byte twice or write the value
                // already there, so a round can leave the block less changed than the count
                // suggests, or not at all.
                const int changes = 1 + random.nextInt (8);
                for (int i = 0; i < changes; ++i)
                    static_cast<juce::uint8*> (block.getData())[random.nextInt ((int) block.getSize())] =
                        (juce::uint8) random.nextInt (256);
                break;
            }
        }
        // The target carries over from round to round: after a load that was taken, the next block
        // meets that state rather than the constructor's. Either outcome is acceptable here, as
        // loadAndCheck does the judging.
        if (target.loadAndCheck (block, "round " + std::to_string (round)))
            ++taken;
    }

    // Some mutations only touch values or spaces; those loads must have gone through the checks.
    EXPECT_GT (taken, 0);
}

TEST (SavedStateBadInput, OutOfRangeAndNonFiniteValuesLoadAsLegalValues)
{
    // Out-of-range values clamp to the range's ends; a value that reads as NaN is dropped, so its
    // parameter takes the default.
    struct Case
    {
        const char* id;
        const char* text;
        float expected; // in the parameter's own units
    };
    // Two rows worked through: "99" for char_order stops at the top of its range, 5, and
    // "0.5e+00000000000000000001" is 0.5 * 10 = 5, which wow_rate clamps to 4. "banana" must give
    // 0, as text without a number.
    const Case cases[] = {
        { "drive", "nan", 0.2f },      { "drive", "inf", 1.0f },        { "drive", "-inf", 0.0f },
        { "drive", "1e999", 1.0f },    { "input_gain", "nan", 0.909f }, { "input_gain", "inf", 1.0f },
        { "input_gain", "-3", 0.0f },  { "drive_freq", "nan", 400.0f }, { "drive_freq", "-inf", 20.0f },
        { "char_order", "nan", 0.0f }, { "char_order", "99", 5.0f },    { "drive_band", "-inf", 0.0f },
        { "drive_band", "NaN", 3.0f }, { "filter_path", "nan", 0.0f },  { "wow_rate", "inf", 4.0f },
        { "gate", "banana", 0.0f },
        // Exponents of ten digits and more: read as infinity and zero, never an int overflowing
        // while their digits are read (the sanitizer build stops on that).
        { "drive", "1e9999999999", 1.0f }, { "input_gain", "-1e99999999999999999999", 0.0f },
        { "drive", "5e-9999999999", 0.0f }, { "wow_rate", "0.5e+00000000000000000001", 4.0f },
    };

    for (const auto& c : cases)
    {
        // A new target for each row starts from non-default settings, so no row can pass on what
        // an earlier one loaded.
        LoadTarget target;
        const auto xml = "<NimbraVeskMiniParameters><PARAM id=\"" + juce::String (c.id) + "\" value=\"" + c.text
                         + "\"/></NimbraVeskMiniParameters>";
        const std::string what = std::string (c.id) + " = " + c.text;
        ASSERT_TRUE (target.loadAndCheck (blockFromXml (xml), what));
        EXPECT_FLOAT_EQ (valueOf (target.processor, c.id), c.expected) << what;

        // What the loaded instance saves is a legal, finite value.
        const auto saved = parseBlock (save (target.processor));
        ASSERT_NE (saved, nullptr) << what;
        // The saved value is in the parameter's own units, not normalised: drive_freq is expected
        // as 400, not as a fraction. The attribute is read as a double and narrowed, because the
        // expected figures are floats.
        EXPECT_FLOAT_EQ ((float) saved->getChildByAttribute ("id", c.id)->getDoubleAttribute ("value"), c.expected)
            << what;
    }
}
