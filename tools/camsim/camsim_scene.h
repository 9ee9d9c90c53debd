/* The simulated camera's synthetic scene and frame pattern.
 *
 * A frame is width x (2 * height) little-endian 16-bit pixels: `height` rows of range values,
 * then `height` rows of intensity values. The range rows show a known geometry seen through a
 * pinhole lens (cx, cy, fx, fy in pixels):
 *   - a back plane at z = CAMSIM_PLANE_Z_MM,
 *   - a sphere of radius CAMSIM_SPHERE_RADIUS_MM centred at (CAMSIM_SPHERE_X_MM, 0,
 *     CAMSIM_SPHERE_Z_MM),
 *   - pixels without a measurement (range 0): the first CAMSIM_DEAD_COLUMNS columns, a square
 *     hole of CAMSIM_HOLE_SIZE pixels whose top-left corner is at column width - 2 * hole size,
 *     row hole size (when it fits), and every point farther than the range limit.
 * A range value r stands for r * 10000 / 65535 millimetres: the z coordinate when rectification
 * is on, the radial distance from the lens centre when it is off.
 *
 * The intensity rows depend on the block id, so every frame's bytes follow from its block id:
 * pixels 0 to 3 of the first intensity row hold the 64-bit block id, least significant 16-bit
 * word first; every other pixel k = i * width + j holds base + ((j + 3 i + 5 s) & 0x3FF), where
 * base is 0 without a measurement and 0x4000 - (r >> 3) for a range value r (nearer is brighter),
 * and s is the XOR of the block id's four 16-bit words.
 *
 * Plain C so that C test programs (the Aravis peer) can check frames byte for byte. */
#ifndef CAMSIM_SCENE_H
#define CAMSIM_SCENE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAMSIM_PLANE_Z_MM 3000.0
#define CAMSIM_SPHERE_X_MM 200.0
#define CAMSIM_SPHERE_Z_MM 2000.0
#define CAMSIM_SPHERE_RADIUS_MM 400.0
#define CAMSIM_DEAD_COLUMNS 8u
#define CAMSIM_HOLE_SIZE 32u
#define CAMSIM_RANGE_FULL_SCALE_MM 10000.0

struct camsim_scene {
    uint32_t width;        /* pixels per row */
    uint32_t height;       /* rows per half-image */
    float cx, cy, fx, fy;  /* lens: principal point and focal lengths in pixels */
    double range_limit_mm; /* farther points have no measurement */
    int rectified;         /* 1: range is z; 0: range is the radial distance */
};

/* Fills the default scene: 640 x 480, cx 320, cy 240, fx = fy = 610, limit 10000 mm, rectified. */
void camsim_scene_default(struct camsim_scene* scene);

/* Bytes of one frame: width * height * 2 * 2. */
size_t camsim_frame_size(const struct camsim_scene* scene);

/* Range value of pixel (column j, row i) of the scene (0 = no measurement). */
uint16_t camsim_range_at(const struct camsim_scene* scene, uint32_t j, uint32_t i);

/* Writes the range half (width * height * 2 bytes) into out. */
void camsim_fill_range(const struct camsim_scene* scene, uint8_t* out);

/* Writes the intensity half of the frame with this block id into out, given the range half. */
void camsim_fill_intensity(const struct camsim_scene* scene, const uint8_t* range_half,
                           uint64_t block_id, uint8_t* out);

/* Writes the whole frame of this block id (camsim_frame_size bytes) into out. */
void camsim_fill_frame(const struct camsim_scene* scene, uint64_t block_id, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif
