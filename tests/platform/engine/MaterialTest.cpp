/*
 * Checks that a material stores texture scale and offset separately for each slot name, and that
 * copies carry them along.
 */
#include <gtest/gtest.h>

#include "platform/engine/Rendering.h"

namespace lumora {
namespace {

TEST(MaterialTest, TextureScaleAndOffsetAreKeptPerSlotWithIdentityDefaults) {
    Material material;
    // A slot that was never set reads as scale 1 and offset 0, which leaves texture coordinates
    // unchanged.
    EXPECT_EQ(material.GetTextureScale("_MainTex"), Vector2(1.0f, 1.0f));
    EXPECT_EQ(material.GetTextureOffset("_MainTex"), Vector2(0.0f, 0.0f));
    material.SetTextureScale("_MainTex", {0.5f, 1.0f});
    material.SetTextureOffset("_MainTex", {0.5f, 0.0f});
    EXPECT_EQ(material.GetTextureScale("_MainTex"), Vector2(0.5f, 1.0f));
    EXPECT_EQ(material.GetTextureOffset("_MainTex"), Vector2(0.5f, 0.0f));
    // Setting one slot must not leak into another.
    EXPECT_EQ(material.GetTextureScale("_DetailTex"), Vector2(1.0f, 1.0f));
    const Material copy = material; // a per-renderer copy keeps them
    EXPECT_EQ(copy.GetTextureOffset("_MainTex"), Vector2(0.5f, 0.0f));
}

} // namespace
} // namespace lumora
