// Grabs frames from the first camera through rangegate.cti and checks them against the
// simulated camera's scene: two parts (Coord3D_ABC32f points, Mono16 intensity), z of every
// measured point within 1 % of the scene's, and no point where the scene has no measurement.
// Prints the producer file it loaded and one line about the data; exits 0 when the data match,
// 1 otherwise.
#include <cmath>
#include <cstdio>

#include "camsim_scene.h"
#include "consumer/CVireoCamera.h"

using namespace GenTLConsumerHelper;

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 5;
    struct Session {
        ~Session() { CVireoCamera::TerminateProducer(); }
    } session;
    try {
        CVireoCamera camera;
        CVireoCamera::InitProducer();
        // Which file the helper's search loaded, as the producer names itself: the demo checks
        // that it is the one of its own build.
        char path[4096] = {};
        size_t size = sizeof path;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        if (CVireoCamera::Proxy().GCGetInfo(TL_INFO_PATHNAME, &type, path, &size) ==
                GC_ERR_SUCCESS &&
            type == INFO_DATATYPE_STRING)
            std::printf("producer: %s\n", path);
        camera.Open();
        camsim_scene scene;
        camsim_scene_default(&scene);
        int seen = 0, bad = 0;
        double centreZ = 0, expectedCentre = 0;
        camera.GrabContinuous(3, 5000, [&](GrabResult r, std::vector<PartInfo> parts) {
            if (r.m_status != GrabComplete) return ++bad < 3;
            if (parts.size() != 2 || parts[0].m_pixelFormat != 0x026000C0 ||
                parts[1].m_pixelFormat != 0x01100007 || parts[0].m_width != scene.width ||
                parts[0].m_height != scene.height) {
                ++bad;
                return false;
            }
            const float* p = static_cast<const float*>(parts[0].m_data);
            for (uint32_t i = 0; i < scene.height; ++i)
                for (uint32_t j = 0; j < scene.width; ++j) {
                    const uint16_t range = camsim_range_at(&scene, j, i);
                    const float z = p[(size_t(i) * scene.width + j) * 3 + 2];
                    if (range == 0) {
                        if (!std::isnan(z)) ++bad;
                        continue;
                    }
                    const double want = range * CAMSIM_RANGE_FULL_SCALE_MM / 65535.0;
                    if (!(std::fabs(z - want) <= want * 0.01)) ++bad;
                }
            centreZ = p[(size_t(scene.height / 2) * scene.width + scene.width / 2) * 3 + 2];
            expectedCentre = camsim_range_at(&scene, scene.width / 2, scene.height / 2) *
                             CAMSIM_RANGE_FULL_SCALE_MM / 65535.0;
            return ++seen < frames && bad == 0;
        });
        std::printf(
            "3D: %d frames, parts Coord3D_ABC32f %ux%u + Mono16, %s, z at centre %.1f mm "
            "(scene %.1f mm)\n",
            seen, scene.width, scene.height,
            bad == 0 ? "points match the scene" : "POINTS DO NOT MATCH THE SCENE", centreZ,
            expectedCentre);
        return bad == 0 && seen == frames ? 0 : 1;
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "ctipoints: %s\n", e.GetDescription());
    }
    return 1;
}
