/*
 * Points HOME and XDG_CONFIG_HOME at a fresh temporary folder before JUCE starts, so settings
 * looked up through them don't come from the user's own.
 */
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    char pattern[] = "/tmp/nimbra-host-tests-XXXXXX";
    if (const char* home = ::mkdtemp (pattern))
    {
        const std::string config = std::string (home) + "/.config";
        ::setenv ("HOME", home, 1);
        ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    }

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
