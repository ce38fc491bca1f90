#include "HostKit.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The plug-in saves into the home folder: give it a fresh one.
    const auto home = juce::File::createTempFile ("tapewell-host-home");
    home.createDirectory();
    home.getChildFile ("Desktop").createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        hostkit::installXErrorHandler();
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
