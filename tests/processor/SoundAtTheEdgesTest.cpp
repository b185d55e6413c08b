#include "SoundAtTheEdges.h"

#include "processor/NimbraVeskMiniProcessor.h"

#include <memory>

// The level at the edges in time, through the processor: after prepare, after a reset, when
// Nimbra comes in, and when a phrase comes back after a pause, at the rates and block sizes hosts
// use. NIMBRA_EDGES_ALL=1 runs and prints every combination (about a minute in a release build);
// the default table keeps those whose faults differ: at 48 kHz the tiny, a small and the largest
// block, at the other rates blocks of 512, and at 192 kHz single samples for the events that do
// not wait through a pause.
TEST (SoundAtTheEdges, NoBurstAndNoClickAfterAnyEvent)
{
    const auto cases = edges::casesWhere (
        [] (const edges::Case& c)
        {
            const bool pause = c.event >= edges::Event::phraseAfterFloor60;
            return (c.rate == 48000.0 && (c.block == 2 || c.block == 64 || c.block == 4096))
                   || (c.rate != 48000.0 && c.block == 512) || (c.rate == 192000.0 && c.block == 1 && !pause);
        });
    for (const auto& c : cases)
    {
        NimbraVeskMiniProcessor processor;
        edges::expectWithinLimits (c, edges::run (processor, c));
    }
}

// Nimbra last in the chain, coming in at high rates in blocks of a sample or two: the effect
// opens from dry within a millisecond, not within the 50 us in which a nimbra ramp from zero
// passes the fade's range, so its filters starting from rest make no click.
TEST (SoundAtTheEdges, NimbraLastComesInWithoutAClickInTinyBlocks)
{
    for (auto event : { edges::Event::nimbraTo0701, edges::Event::nimbraTo1 })
        for (auto setting :
             { edges::Setting::drive1Derez05DriveDerezNimbra, edges::Setting::drive1Derez05DerezDriveNimbra })
            for (double rate : { 96000.0, 192000.0 })
                for (int block : { 1, 2, 64 })
                {
                    const edges::Case c{ event, rate, block, setting };
                    NimbraVeskMiniProcessor processor;
                    edges::expectWithinLimits (c, edges::run (processor, c));
                }
}

// What a prepare must not undo: a muted output stays silent, and a stage switched off stays off.
TEST (SoundAtTheEdges, SettingsHeldBeforePrepareHoldFromItsFirstSample)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int block : { 1, 2, 64, 512, 4096 })
        {
            const std::string what = std::to_string ((int) rate) + " Hz, blocks of " + std::to_string (block);
            const edges::Case c{ edges::Event::prepare, rate, block, edges::Setting::defaults };

            NimbraVeskMiniProcessor muted;
            muted.prepareToPlay (rate, block);
            edges::setByName (muted, "Output", 0.0f);
            edges::Player mutedPlayer (muted, c);
            mutedPlayer.play ((double) block / rate, false); // hands the setting over
            muted.releaseResources();
            muted.prepareToPlay (rate, block);
            mutedPlayer.startSine();
            mutedPlayer.play (0.1, true);
            float loudest = 0.0f;
            for (size_t i = 0; i < mutedPlayer.left.size(); ++i)
                loudest = std::max ({ loudest, std::abs (mutedPlayer.left[i]), std::abs (mutedPlayer.right[i]) });
            EXPECT_EQ (loudest, 0.0f) << "output at 0, " << what;

            NimbraVeskMiniProcessor off;
            off.prepareToPlay (rate, block);
            edges::setByName (off, "Nimbra", 0.0f);
            edges::Player offPlayer (off, c);
            offPlayer.play ((double) block / rate, false);
            off.releaseResources();
            off.prepareToPlay (rate, block);
            offPlayer.startSine();
            offPlayer.play (0.6, true);
            const auto at = [rate] (double seconds) { return (size_t) std::lround (seconds * rate); };
            const double settled = edges::loudestWindowDb (offPlayer, at (0.4), at (0.6), rate);
            for (double from = 0.02; from + 0.01 <= 0.4; from += 0.005)
                ASSERT_NEAR (edges::levelDb (offPlayer, at (from), at (0.01)), settled, 1.0)
                    << "nimbra at 0, the 10 ms from " << from << " s, " << what;
        }
}
