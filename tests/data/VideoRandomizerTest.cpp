#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "data/VideoRandomizer.h"
#include "platform/engine/Random.h"

namespace lumora::test {
namespace {

std::vector<VideoURLPair> PairsWithWeights(const std::vector<float>& weights) {
    std::vector<VideoURLPair> pairs;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        auto video = std::make_shared<MarkerVideoData>();
        video->ID = static_cast<int>(i) + 1;
        video->Weight = weights[i];
        pairs.emplace_back(video, weights[i]);
    }
    return pairs;
}

// How often each video id is drawn in n draws from the same (re-sorted) list.
std::map<int, int> Draw(std::vector<VideoURLPair>& pairs, int n) {
    std::map<int, int> counts;
    for (int i = 0; i < n; ++i) {
        counts[VideoRandomizer::GetOneRandomizedVideoURL(pairs)->ID]++;
    }
    return counts;
}

class VideoRandomizerTest : public EngineTest {
protected:
    VideoRandomizerTest() { Random::InitState(20240501); }
    static constexpr int kDraws = 20000;
};

TEST_F(VideoRandomizerTest, ChanceFollowsTheWeights) {
    auto pairs = PairsWithWeights({1, 2, 1}); // the heavy one is not last before sorting
    const auto counts = Draw(pairs, kDraws);
    // Five standard deviations or so around the expected shares.
    EXPECT_NEAR(counts.at(2), kDraws * 0.50, 400);
    EXPECT_NEAR(counts.at(1), kDraws * 0.25, 350);
    EXPECT_NEAR(counts.at(3), kDraws * 0.25, 350);
    // The sort is left in the list: the weight-2 pair is last.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[2].VideoData->ID, 2);
    EXPECT_EQ(pairs[0].Weight, 1.0f);
    EXPECT_EQ(pairs[1].Weight, 1.0f);
}

TEST_F(VideoRandomizerTest, WithoutPositiveWeightsEveryVideoHasTheSameChance) {
    for (const std::vector<float>& weights :
         {std::vector<float>{0, 0, 0}, std::vector<float>{-1, 0, 0.5f}}) {
        auto pairs = PairsWithWeights(weights);
        const auto counts = Draw(pairs, kDraws);
        for (int id = 1; id <= 3; ++id) {
            EXPECT_NEAR(counts.at(id), kDraws / 3.0, 350) << "video " << id;
        }
    }
}

TEST_F(VideoRandomizerTest, ZeroWeightIsNeverDrawnBesidesAPositiveOne) {
    auto pairs = PairsWithWeights({0, 5});
    const auto counts = Draw(pairs, 2000);
    EXPECT_EQ(counts.count(1), 0u);
    EXPECT_EQ(counts.at(2), 2000);
}

TEST_F(VideoRandomizerTest, SinglePairAndEmptyList) {
    for (const float weight : {3.0f, 0.0f}) {
        auto pairs = PairsWithWeights({weight});
        const auto counts = Draw(pairs, 200);
        EXPECT_EQ(counts.at(1), 200) << "weight " << weight;
    }
    std::vector<VideoURLPair> none;
    EXPECT_EQ(VideoRandomizer::GetOneRandomizedVideoURL(none), nullptr);
    EXPECT_EQ(VideoRandomizer::CalculateMaxWeight(none), 0.0f);
}

// The draw takes one number from the shared generator: a float in [0, total] when the total is
// positive, otherwise an index below the count; the pick walks the sorted weights.
TEST_F(VideoRandomizerTest, DrawUsesTheSharedGeneratorAsDescribed) {
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        Random::InitState(seed);
        const float r = Random::Range(0.0f, 6.0f);
        // Sorted weights 1, 2, 3 belong to ids 2, 3, 1; the end of the range falls to the last.
        const int expected = r < 1.0f ? 2 : (r - 1.0f < 2.0f ? 3 : 1);
        Random::InitState(seed);
        auto pairs = PairsWithWeights({3, 1, 2});
        EXPECT_EQ(VideoRandomizer::GetOneRandomizedVideoURL(pairs)->ID, expected) << seed;

        Random::InitState(seed);
        const int index = Random::Range(0, 4);
        Random::InitState(seed);
        auto zero = PairsWithWeights({0, 0, 0, 0});
        auto picked = VideoRandomizer::GetOneRandomizedVideoURL(zero);
        EXPECT_EQ(picked, zero[static_cast<std::size_t>(index)].VideoData) << seed;
    }
    EXPECT_EQ(VideoRandomizer::CalculateMaxWeight(PairsWithWeights({0.5f, 1.5f, 2})), 4.0f);
}

TEST_F(VideoRandomizerTest, PlaylistKeepsTheSortedOrder) {
    MarkerVideoSetData set;
    for (const float weight : {5.0f, 1.0f, 3.0f}) {
        auto video = std::make_shared<MarkerVideoData>();
        video->Weight = weight;
        video->Get_video_url = "v";
        set.VideoDatas.push_back(video);
    }
    set.SetupVideoPair();
    (void)VideoRandomizer::GetOneRandomizedVideoURL(set.GetVideoURLPairs());
    std::vector<float> order;
    for (const auto& pair : set.GetVideoURLPairs()) {
        order.push_back(pair.Weight);
    }
    EXPECT_EQ(order, (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(set.VideoDatas[0]->Weight, 5.0f) << "the videos themselves keep their order";
}

} // namespace
} // namespace lumora::test
