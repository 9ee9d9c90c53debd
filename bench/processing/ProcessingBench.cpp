// Range-to-point conversion of one camera frame (640 x 480: the simulated camera's scene),
// as the grab thread runs it: points, intensity copy and buffer description into a consumer
// buffer. Beside it, in the same run and on the same memory, a memcpy that writes the same
// 4,300,800 result bytes (the reference) and one of the 1,228,800 frame bytes.
//   build/bin/processing_bench [frames per round]
// Each figure is the median over rounds of the mean time per frame in a round; the rounds of
// all candidates alternate, so a busy moment of the machine hits them alike.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/Processing.h"
#include "camsim_scene.h"

using Clock = std::chrono::steady_clock;
using namespace rg::host;

namespace {

struct Candidate {
    std::string name;
    std::function<void()> run;
    std::vector<double> roundNs;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int perRound = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    constexpr int kRounds = 21;

    camsim_scene scene;
    camsim_scene_default(&scene);
    std::vector<uint8_t> frame(camsim_frame_size(&scene));
    camsim_fill_frame(&scene, 1, frame.data());

    Processing processing;
    processing.Init();  // no camera: the default lens and size, as the scene has them
    const size_t outBytes = processing.PayloadSize();
    std::vector<uint8_t> memory(outBytes);
    std::vector<uint8_t> copySource(outBytes, 0x3C);
    rg::gentl::CDefaultStreamBuffer out(0, nullptr);
    if (out.Init(memory.size(), memory.data(), nullptr) != GC_ERR_SUCCESS) return 1;

    RawFrame raw;
    raw.data = frame;
    raw.width = scene.width;
    raw.height = 2 * scene.height;
    raw.pixelFormat = Processing::kPixelFormatMono16;

    bool ok = true;
    auto convert = [&](ConversionPath path) {
        return [&, path] {
            processing.SetConversionPath(path);
            ok = ok && processing.Process(raw, out) == GC_ERR_SUCCESS;
        };
    };
    std::vector<Candidate> candidates;
    candidates.push_back({"memcpy 4300800 B (result size)",
                          [&] { std::memcpy(memory.data(), copySource.data(), outBytes); },
                          {}});
    candidates.push_back({"memcpy 1228800 B (frame size)",
                          [&] { std::memcpy(memory.data(), frame.data(), frame.size()); },
                          {}});
    const ConversionPath best = BestConversionPath();
    candidates.push_back(
        {std::string("convert, ") + ConversionPathName(best) + " path", convert(best), {}});
    if (best != ConversionPath::kScalar) {
        candidates.push_back({"convert, scalar path", convert(ConversionPath::kScalar), {}});
    }

    for (Candidate& c : candidates)
        c.run();  // warm-up: pages touched, caches filled
    for (int round = 0; round < kRounds; ++round) {
        for (Candidate& c : candidates) {
            const auto t0 = Clock::now();
            for (int i = 0; i < perRound; ++i)
                c.run();
            const auto t1 = Clock::now();
            c.roundNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() /
                                perRound);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "conversion refused the frame\n");
        return 1;
    }

    const double reference = Median(candidates[0].roundNs);
    std::printf("640 x 480 frame, %d rounds of %d frames, median of the round means\n", kRounds,
                perRound);
    for (const Candidate& c : candidates) {
        const double ns = Median(c.roundNs);
        std::printf("%-34s %12.0f ns/frame  %6.2f x memcpy of the result size\n", c.name.c_str(),
                    ns, ns / reference);
    }
    return 0;
}
