/*
 * Runs the tests with JUCE initialised and the X error handler already installed.
 */
#include "XErrorHandler.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    hostkit::installXErrorHandler();
    return RUN_ALL_TESTS();
}
