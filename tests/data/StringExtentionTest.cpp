/*
 * Checks the colour tag that InColor puts around a text.
 */
#include <gtest/gtest.h>

#include "data/StringExtention.h"

namespace lumora {
namespace {

TEST(StringExtentionTest, InColorWrapsInAnUpperCaseHexTag) {
    EXPECT_EQ(StringExtention::InColor("found", Color::red()), "<color=#FF0000>found</color>");
    // Half of 255 is 127.5, which becomes 128, hex 80; empty text still gets both tags.
    EXPECT_EQ(StringExtention::InColor("", Color{0.5f, 1.0f, 0.0f, 0.2f}),
              "<color=#80FF00></color>");
    // Channels are clamped; alpha is not written.
    EXPECT_EQ(StringExtention::InColor("x", Color{2.0f, -1.0f, 0.0627451f, 0.0f}),
              "<color=#FF0010>x</color>");
}

} // namespace
} // namespace lumora
