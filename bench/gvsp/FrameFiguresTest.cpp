// The frame figures every GVSP benchmark receiver prints (bench_gvsp.h): the delivered rate is
// taken over the same window of the camera's clock as the camera's rate, so no way of
// delivering the camera's frames can show more frames per second than the camera made, and
// frames a receiver never delivered show in the share of the frames made.

#include <gtest/gtest.h>

#include <vector>

#include "bench_gvsp.h"

namespace {

struct Delivery {
    uint64_t blockId;
    bool complete;
    bool stamped;
    double madeAtMs;  // the camera's timestamp (1 GHz ticks)
};

struct FiguresCase {
    const char* name;
    std::vector<Delivery> deliveries;
    double fps, cameraFps, completeOfDelivered, completeOfMade;
    uint64_t made;
};

// Frames 1..10 made every 10 ms, with the given ids left out and the given ones incomplete
// without a leader (no timestamp).
std::vector<Delivery> Frames(std::vector<uint64_t> lost, std::vector<uint64_t> leaderless = {}) {
    std::vector<Delivery> out;
    for (uint64_t id = 1; id <= 10; ++id) {
        bool skip = false, bare = false;
        for (uint64_t l : lost)
            skip = skip || l == id;
        for (uint64_t l : leaderless)
            bare = bare || l == id;
        if (!skip) out.push_back({id, !bare, !bare, 10.0 * double(id - 1)});
    }
    return out;
}

class FrameFigures : public testing::TestWithParam<FiguresCase> {};

TEST_P(FrameFigures, RatesShareTheCameraWindow) {
    const FiguresCase& c = GetParam();
    bench_rates rates{};
    for (const Delivery& d : c.deliveries)
        bench_note_frame(&rates, d.blockId, d.complete, d.stamped, uint64_t(d.madeAtMs * 1e6));
    const bench_frame_figures f = bench_figures(&rates, 1e9);
    EXPECT_NEAR(f.fps, c.fps, 0.05);
    EXPECT_NEAR(f.camera_fps, c.cameraFps, 0.05);
    EXPECT_LE(f.fps, f.camera_fps + 1e-9);
    EXPECT_NEAR(f.complete_of_delivered, c.completeOfDelivered, 0.01);
    EXPECT_NEAR(f.complete_of_made, c.completeOfMade, 0.01);
    EXPECT_EQ(f.made, c.made);
}

// A receiver that delivers its first frame late and the rest in a burst spans less delivery
// time than the camera took to make them; one whose incomplete frames carry no timestamp has
// fewer stamped frames than delivered ones. Either flattered a rate of delivered frames per
// second of delivery time against a rate of stamped frames per second of camera time.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFigures,
    testing::Values(
        FiguresCase{"every_frame", Frames({}), 100, 100, 100, 100, 10},
        FiguresCase{"incomplete_frames_without_leader", Frames({}, {3, 4, 5}), 100, 100, 70, 70,
                    10},
        FiguresCase{"frames_lost_to_underruns", Frames({4, 5}), 700 / 9.0, 100, 100, 80, 10},
        FiguresCase{"ids_wrap_past_65535",
                    {{65534, true, true, 0}, {65535, true, true, 10}, {2, true, true, 30}},
                    200 / 3.0,
                    100,
                    100,
                    75,
                    4},
        FiguresCase{"one_frame_has_no_rate", {{7, true, true, 0}}, 0, 0, 100, 100, 1}),
    [](const testing::TestParamInfo<FiguresCase>& i) { return i.param.name; });

}  // namespace
