// What the header promises about itself: the version it reports.
#include <gtest/gtest.h>

#include <cstdio>

#include "file/file_test_support.hpp"

namespace {

using namespace vorn_test;

TEST(VornfileHeader, TheVersionIsTheHeadersAndItsStringItsParts) {
    char parts[64];
    std::snprintf(parts, sizeof parts, "%d.%d.%d", VORNFILE_VERSION_MAJOR, VORNFILE_VERSION_MINOR,
                  VORNFILE_VERSION_PATCH);
    EXPECT_STREQ(VORNFILE_VERSION_STRING, parts);
    EXPECT_STREQ(vornfile_version_string(), VORNFILE_VERSION_STRING);
    EXPECT_EQ(vornfile_version_number(), static_cast<unsigned>(VORNFILE_VERSION_NUMBER));
    EXPECT_EQ(VORNFILE_VERSION_NUMBER,
              VORNFILE_VERSION_MAJOR * 10000 + VORNFILE_VERSION_MINOR * 100 + VORNFILE_VERSION_PATCH);
}

}  // namespace
