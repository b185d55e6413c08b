/*
 * Runs the registered tests with JUCE initialised; `home` is built first, so it outlives JUCE.
 */
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "support/FreshHome.h"

int main (int argc, char** argv)
{
    const testsupport::FreshHomeFolder home ("nimbra-tests");
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
