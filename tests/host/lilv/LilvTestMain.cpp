#include <gtest/gtest.h>

#include "support/FreshHome.h"

int main (int argc, char** argv)
{
    // The plug-in writes its diagnostics log under the user's home.
    const testsupport::FreshHomeFolder home ("nimbra-lilv-tests");
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
