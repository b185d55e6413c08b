/*
 * Follows MIDI controllers from learning to the parameter they move. Arming stores a parameter
 * index in midiLearnTarget; the next control change in processBlock binds its controller in
 * ccToParam, sets the target back to -1 and raises midiLearnEventPending. Later values for a bound
 * controller wait in pendingCcValue, one slot per parameter, until timerCallback applies them and
 * empties the slot to NaN. The order is therefore arm, block, block, tick, and the fixture stops
 * the real timer so that each step can be examined alone. The last test leaves the timer running.
 */
#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"
#include "support/Waiting.h"

#include <cmath>
#include <utility>
#include <vector>

namespace
{
using Mappings = std::vector<std::pair<int, juce::String>>;

// A prepared processor driven by hand: blocks of silence carrying MIDI, and timer ticks on demand.
struct MidiFixture : public ::testing::Test
{
    NimbraVeskMiniProcessor processor;

    void SetUp() override
    {
        processor.stopTimer(); // ticks come only from tick(), so the tests decide when values land
        processor.prepareToPlay (48000.0, 64);
    }

    // processBlock takes a MIDI buffer it may change, so it gets a copy and the caller's events
    // stay intact.
    void block (const juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer copy (midi);
        processor.processBlock (buffer, copy);
    }

    void block (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        int position = 0;
        // Each message gets the next sample position, which keeps the list's order inside the
        // block. Lists must stay within the block's 64 samples.
        for (const auto& message : messages)
            midi.addEvent (message, position++);
        block (midi);
    }

    void tick() { processor.timerCallback(); }

    float normalised (const char* id) { return processor.parameters.getParameter (id)->getValue(); }

    // The 0..1 knobs snap to steps of 0.001, so a controller value lands within half a step.
    static constexpr float kHalfStep = 0.0005f;
    float defaultOf (const char* id) { return processor.parameters.getParameter (id)->getDefaultValue(); }

    // Binds a controller and leaves no trace beyond the binding: the value 0 is used up by
    // learning, and the news flag is cleared so that a test can watch for its own. A failed ASSERT
    // returns from this helper only, not from the test.
    void learn (const char* id, int controller)
    {
        processor.armMidiLearn (id);
        block ({ juce::MidiMessage::controllerEvent (1, controller, 0) });
        ASSERT_EQ (processor.midiLearnTarget.load(), -1) << id;
        processor.midiLearnEventPending.exchange (false);
    }

    static juce::MidiMessage cc (int controller, int value, int channel = 1)
    {
        return juce::MidiMessage::controllerEvent (channel, controller, value);
    }
};
} // namespace

TEST_F (MidiFixture, FreshInstanceHasNoMappingsAndIgnoresEveryController)
{
    EXPECT_TRUE (processor.getMidiMappingSnapshot().empty());

    juce::MidiBuffer midi;
    // All 128 controllers go into one block of 64 samples, so the position wraps: controllers 0
    // and 64 both land on sample 0.
    for (int controller = 0; controller < 128; ++controller)
        midi.addEvent (cc (controller, 127), controller % 64);
    block (midi);
    tick();

    for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
    {
        const char* id = nimbravesk::params::kOrderedIds[i];
        EXPECT_EQ (normalised (id), defaultOf (id)) << id;
    }
    EXPECT_FALSE (processor.midiLearnEventPending.load());
}

TEST_F (MidiFixture, LearnBindsTheNextControllerWithoutApplyingItsValue)
{
    processor.armMidiLearn ("drive");
    // The target is the parameter's index in the processor's order, 6 for "drive". The same index
    // selects its slot in pendingCcValue below.
    ASSERT_EQ (processor.midiLearnTarget.load(), 6);

    // Both messages arrive in one block: the first binds controller 74, and the second already
    // finds the binding and leaves 20 / 127, about 0.157, waiting.
    block ({ cc (74, 100), cc (74, 20) });

    EXPECT_EQ (processor.getMidiMappingSnapshot(), (Mappings{ { 74, "drive" } }));
    EXPECT_EQ (processor.midiLearnTarget.load(), -1);
    EXPECT_EQ (normalised ("drive"), defaultOf ("drive")) << "nothing moves before the timer";
    EXPECT_FLOAT_EQ (processor.pendingCcValue[6].load(), 20.0f / 127.0f) << "the learning value 100 is not applied";

    tick();
    EXPECT_NEAR (normalised ("drive"), 20.0f / 127.0f, kHalfStep);

    // exchange reads the flag and clears it in one step, so the next block starts with no news and
    // would show a second raise.
    EXPECT_TRUE (processor.midiLearnEventPending.exchange (false));
    block ({ cc (74, 90) });
    EXPECT_FALSE (processor.midiLearnEventPending.load()) << "news is raised once per binding";
}

TEST_F (MidiFixture, EveryChannelLearnsAndControlsAlike)
{
    // Every channel gets a controller of its own, 21 to 36, so each round tests a new binding
    // while the earlier ones stay in place.
    for (int channel = 1; channel <= 16; ++channel)
    {
        processor.armMidiLearn ("nimbra");
        block ({ cc (20 + channel, 5, channel) });
        ASSERT_EQ (processor.ccToParam[(size_t) (20 + channel)].load(), 7) << "channel " << channel;

        // 64 / 127 is about 0.5039, which the knob's steps turn into 0.504, inside the half-step
        // tolerance.
        block ({ cc (20 + channel, 64, channel) });
        tick();
        EXPECT_NEAR (normalised ("nimbra"), 64.0f / 127.0f, kHalfStep) << "channel " << channel;
    }

    // A controller bound on channel 1 answers on channel 16 too: the table has no channels.
    block ({ cc (21, 127, 16) });
    tick();
    EXPECT_FLOAT_EQ (normalised ("nimbra"), 1.0f);
}

TEST_F (MidiFixture, OnlyTheNewestValueBetweenTwoTicksIsApplied)
{
    learn ("hiss", 1);

    // The parameter's single slot is overwritten twice, so 10 and 100 never reach it and only 50 /
    // 127, about 0.394, is applied.
    block ({ cc (1, 10), cc (1, 100), cc (1, 50) });
    tick();
    EXPECT_NEAR (normalised ("hiss"), 50.0f / 127.0f, kHalfStep) << "within one block";

    block ({ cc (1, 30) });
    block ({ cc (1, 90) });
    tick();
    EXPECT_NEAR (normalised ("hiss"), 90.0f / 127.0f, kHalfStep) << "across blocks";

    // Nothing pending: a tick leaves a value moved by other means alone.
    processor.parameters.getParameter ("hiss")->setValueNotifyingHost (0.25f);
    // The earlier tick emptied the slot. If it had kept the old value, this tick would put 90 /
    // 127 back over the 0.25.
    tick();
    EXPECT_FLOAT_EQ (normalised ("hiss"), 0.25f);
}

TEST_F (MidiFixture, ControllerValuesMapThroughTheParametersOwnRange)
{
    struct Case
    {
        const char* id;
        int value;
        float expectedNormalised;
        float expectedInOwnUnits;
    };
    // Only the end values 0 and 127 are used. They give exactly 0 and 1, which no step or curve of
    // a range can shift, so the results can be compared without the half-step tolerance.
    const Case cases[] = {
        { "input_gain", 127, 1.0f, 1.0f },  { "input_gain", 0, 0.0f, 0.0f },   { "drive_freq", 127, 1.0f, 20000.0f },
        { "drive_freq", 0, 0.0f, 20.0f },   { "drive_mode", 127, 1.0f, 1.0f }, // "Tube"
        { "filter_path", 127, 1.0f, 1.0f },                                    // on
        { "derez", 0, 0.0f, 0.0f },
    };

    int controller = 30;
    for (const auto& c : cases)
    {
        // Each case takes the next free controller, so no case replaces the binding of another,
        // even though "input_gain" and "drive_freq" each appear twice.
        learn (c.id, controller);
        block ({ cc (controller, c.value) });
        tick();
        auto* parameter = processor.parameters.getParameter (c.id);
        EXPECT_FLOAT_EQ (parameter->getValue(), c.expectedNormalised) << c.id << " cc value " << c.value;
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (c.id)->load(), c.expectedInOwnUnits)
            << c.id << " cc value " << c.value;
        ++controller;
    }
}

TEST_F (MidiFixture, MappingListIsInAscendingControllerOrder)
{
    learn ("drive", 74);
    learn ("hiss", 1);
    // "drive" was learned first but is listed second, so the order comes from the controller
    // number and not from the time of learning.
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (Mappings{ { 1, "hiss" }, { 74, "drive" } }));

    // One parameter under several controllers.
    learn ("drive", 0);
    learn ("drive", 127);
    EXPECT_EQ (processor.getMidiMappingSnapshot(),
               (Mappings{ { 0, "drive" }, { 1, "hiss" }, { 74, "drive" }, { 127, "drive" } }));
}

TEST_F (MidiFixture, RelearningAControllerRebindsItAndUnlearnRemovesOnlyThatParameter)
{
    learn ("drive", 7);
    learn ("drive", 8);
    // Controller 7 held "drive" until now. It can serve only one parameter, so "mix" takes it
    // over, while "drive" keeps controller 8.
    learn ("mix", 7);
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (Mappings{ { 7, "mix" }, { 8, "drive" } }));

    processor.unlearnMidi ("drive");
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (Mappings{ { 7, "mix" } }));

    processor.unlearnMidi ("no_such_parameter");
    // Ids are case-sensitive: "Mix" matches nothing and leaves the binding of "mix" alone.
    processor.unlearnMidi ("Mix");
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (Mappings{ { 7, "mix" } }));

    // An unlearned controller moves nothing any more.
    block ({ cc (8, 127) });
    tick();
    // The default is still in force because learning applied no value, and the message just sent
    // no longer finds a parameter.
    EXPECT_EQ (normalised ("drive"), defaultOf ("drive"));
}

TEST_F (MidiFixture, ArmCancelAndRearm)
{
    processor.armMidiLearn ("drive");
    processor.armMidiLearn ("hiss");
    EXPECT_EQ (processor.midiLearnTarget.load(), 20) << "arming another parameter replaces the target";

    processor.armMidiLearn ("Drive");
    processor.armMidiLearn ("");
    EXPECT_EQ (processor.midiLearnTarget.load(), 20) << "an unknown id changes nothing";

    processor.cancelMidiLearn();
    EXPECT_EQ (processor.midiLearnTarget.load(), -1);
    // With learning cancelled, this controller meets neither an armed target nor a binding, so it
    // leaves no mapping and no news.
    block ({ cc (5, 64) });
    EXPECT_TRUE (processor.getMidiMappingSnapshot().empty());
    EXPECT_FALSE (processor.midiLearnEventPending.load());
}

TEST_F (MidiFixture, MessagesOtherThanControlChangesNeitherBindNorMove)
{
    learn ("hiss", 1);
    // One controller is bound and another parameter is armed, so a message mistaken for a control
    // change would show either as a movement or as a new binding.
    processor.armMidiLearn ("drive");

    const juce::uint8 sysexData[] = { 0x7e, 0x7f, 0x06, 0x01, 0xb0, 0x01, 0x7f, 0x00, 0x11, 0x22 };
    // The note, aftertouch and program messages carry the number 1, the same as the bound
    // controller, so the message type alone must keep them apart.
    block ({ juce::MidiMessage::noteOn (1, 1, (juce::uint8) 127), juce::MidiMessage::noteOff (1, 1),
             juce::MidiMessage::pitchWheel (1, 16383), juce::MidiMessage::channelPressureChange (1, 127),
             juce::MidiMessage::aftertouchChange (1, 1, 127), juce::MidiMessage::programChange (1, 1),
             juce::MidiMessage::createSysExMessage (sysexData, (int) sizeof (sysexData)),
             juce::MidiMessage::midiClock(), juce::MidiMessage::midiStart(),
             juce::MidiMessage::songPositionPointer (1) });
    tick();

    EXPECT_EQ (processor.midiLearnTarget.load(), 6) << "still armed";
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (Mappings{ { 1, "hiss" } }));
    EXPECT_EQ (normalised ("hiss"), defaultOf ("hiss"));
    EXPECT_FALSE (processor.midiLearnEventPending.load());
}

TEST_F (MidiFixture, MalformedControlChangesStayInsideTheTable)
{
    learn ("hiss", 1);

    // A second byte of 0x80 or more is no controller number: armed learning ignores it.
    processor.armMidiLearn ("drive");
    juce::MidiBuffer midi;
    for (int controller = 128; controller < 256; ++controller)
    {
        // Raw bytes are needed here because MidiMessage::controllerEvent keeps the controller
        // number and value to seven bits.
        const juce::uint8 bytes[] = { 0xb3, (juce::uint8) controller, 0x40 };
        midi.addEvent (bytes, 3, 0);
    }
    block (midi);
    // Still armed after 128 such messages: none was accepted as the controller to learn, so none
    // was used to index the table either.
    EXPECT_EQ (processor.midiLearnTarget.load(), 6);
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (Mappings{ { 1, "hiss" } }));
    processor.cancelMidiLearn();

    // A value byte above 127 leaves a pending value above 1, which the timer clamps.
    juce::MidiBuffer loud;
    const juce::uint8 bytes[] = { 0xb0, 0x01, 0xff };
    loud.addEvent (bytes, 3, 0);
    block (loud);
    // The slot belongs to "hiss", index 20. A value byte of 255 divided by 127 would be about 2,
    // so the limit of 1 is applied at the tick and not in the audio callback.
    EXPECT_GT (processor.pendingCcValue[20].load(), 1.0f);
    tick();
    EXPECT_FLOAT_EQ (normalised ("hiss"), 1.0f);

    // A control change cut short carries no value.
    juce::MidiBuffer truncated;
    const juce::uint8 shortBytes[] = { 0xb0, 0x01 };
    truncated.addEvent (shortBytes, 2, 0);
    block (truncated);
    // The tick before had emptied the slot, so NaN here shows that the two-byte message wrote
    // nothing.
    EXPECT_TRUE (std::isnan (processor.pendingCcValue[20].load()));
}

// This test does without the fixture, which would stop the timer.
TEST (MidiTimer, RunsOnTheMessageThreadAtSixtyHertz)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    processor.armMidiLearn ("derez");

    juce::MidiBuffer midi;
    // The first message binds controller 9 and its value is not applied. The second, one sample
    // later, leaves 127 / 127 = 1 for the timer.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 9, 0), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 9, 127), 1);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    processor.processBlock (buffer, midi);

    // The processor's own timer carries the value over: no call from the test.
    auto* derez = processor.parameters.getParameter ("derez");
    // The timer runs on the message thread, which is also the test's own, so the wait has to let
    // messages through. Exact equality is enough because 127 / 127 is exactly 1.
    testsupport::pumpUntil ([&] { return derez->getValue() == 1.0f; });
    EXPECT_FLOAT_EQ (derez->getValue(), 1.0f);
    EXPECT_TRUE (std::isnan (processor.pendingCcValue[28].load()));
}
