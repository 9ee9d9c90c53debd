/*
 * Computes a synthetic range image by casting a ray through each pixel at a sphere in front of a
 * plane, then derives an intensity image from that range and a block id. The functions work only
 * from their arguments, so a sender and a checker with the same scene and id get the same bytes.
 * The range half has to exist before the intensity half, which reads it back.
 */
#include "camsim_scene.h"

#include <math.h>
#include <string.h>

void camsim_scene_default(struct camsim_scene* scene) {
    scene->width = 640;
    scene->height = 480;
    scene->cx = 320.0f;
    scene->cy = 240.0f;
    scene->fx = 610.0f;
    scene->fy = 610.0f;
    scene->range_limit_mm = CAMSIM_RANGE_FULL_SCALE_MM;
    scene->rectified = 1;
}

size_t camsim_frame_size(const struct camsim_scene* scene) {
    return (size_t)scene->width * scene->height * 4u;
}

static int in_hole(const struct camsim_scene* s, uint32_t j, uint32_t i) {
    if (j < CAMSIM_DEAD_COLUMNS) return 1;
    /* An image under 96 columns or 64 rows gets no hole; the test also keeps the unsigned
       subtraction below from wrapping. */
    if (s->width < 3u * CAMSIM_HOLE_SIZE || s->height < 2u * CAMSIM_HOLE_SIZE) return 0;
    uint32_t left = s->width - 2u * CAMSIM_HOLE_SIZE;
    return j >= left && j < left + CAMSIM_HOLE_SIZE && i >= CAMSIM_HOLE_SIZE &&
           i < 2u * CAMSIM_HOLE_SIZE;
}

/* z of the first surface hit along the ray (dx, dy, 1), or 0 for none; *on_sphere tells which. */
static double hit_z(double dx, double dy, int* on_sphere) {
    /* Ray p = t (dx, dy, 1), t = z. Sphere |p - c|^2 = R^2 with c = (X, 0, Z). */
    double a = dx * dx + dy * dy + 1.0;
    double b = -2.0 * (dx * CAMSIM_SPHERE_X_MM + CAMSIM_SPHERE_Z_MM);
    double c = CAMSIM_SPHERE_X_MM * CAMSIM_SPHERE_X_MM + CAMSIM_SPHERE_Z_MM * CAMSIM_SPHERE_Z_MM -
               CAMSIM_SPHERE_RADIUS_MM * CAMSIM_SPHERE_RADIUS_MM;
    double disc = b * b - 4.0 * a * c;
    if (disc >= 0.0) {
        /* The smaller root is the nearer hit. On the axis (dx = dy = 0) a = 1, b = -4000 and c =
           3880000, so disc = 480000 and t is about 1653.6 mm. */
        double t = (-b - sqrt(disc)) / (2.0 * a);
        if (t > 0.0 && t < CAMSIM_PLANE_Z_MM) {
            *on_sphere = 1;
            return t;
        }
    }
    *on_sphere = 0;
    return CAMSIM_PLANE_Z_MM;
}

static uint16_t encode_range(const struct camsim_scene* s, double dx, double dy, double z) {
    /* The ray is (dx, dy, 1) scaled by z, so its length is z times the root. */
    double d = s->rectified ? z : z * sqrt(dx * dx + dy * dy + 1.0);
    if (d > s->range_limit_mm || d > CAMSIM_RANGE_FULL_SCALE_MM) return 0;
    /* Rounds to nearest: the plane at 3000 mm gives 19660.5, stored as 19661. */
    double r = floor(d * 65535.0 / CAMSIM_RANGE_FULL_SCALE_MM + 0.5);
    /* 0 is reserved for no measurement, so a tiny distance is raised to 1. */
    if (r < 1.0) r = 1.0;
    if (r > 65535.0) r = 65535.0;
    return (uint16_t)r;
}

static uint16_t range_and_kind(const struct camsim_scene* s, uint32_t j, uint32_t i, int* kind) {
    /* kind: 0 no measurement, 1 plane, 2 sphere */
    *kind = 0;
    if (in_hole(s, j, i)) return 0;
    double dx = ((double)j - s->cx) / s->fx;
    double dy = ((double)i - s->cy) / s->fy;
    int on_sphere = 0;
    double z = hit_z(dx, dy, &on_sphere);
    uint16_t r = encode_range(s, dx, dy, z);
    if (r != 0) *kind = on_sphere ? 2 : 1;
    return r;
}

uint16_t camsim_range_at(const struct camsim_scene* scene, uint32_t j, uint32_t i) {
    int kind;
    return range_and_kind(scene, j, i, &kind);
}

static void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)(v & 0xFF);
    p[1] = (uint8_t)(v >> 8);
}

void camsim_fill_range(const struct camsim_scene* scene, uint8_t* out) {
    for (uint32_t i = 0; i < scene->height; ++i)
        for (uint32_t j = 0; j < scene->width; ++j)
            put16(out + 2u * ((size_t)i * scene->width + j), camsim_range_at(scene, j, i));
}

void camsim_fill_intensity(const struct camsim_scene* scene, const uint8_t* range_half,
                           uint64_t block_id, uint8_t* out) {
    uint32_t s =
        (uint32_t)((block_id ^ (block_id >> 16) ^ (block_id >> 32) ^ (block_id >> 48)) & 0xFFFFu);
    size_t n = (size_t)scene->width * scene->height;
    /* Row by row through 16-bit values, a loop the compiler turns into vector code: the
       simulated camera fills a frame per block at the rate of a 10 GbE link. */
    uint16_t row[4096];
    const uint32_t w = scene->width <= 4096 ? scene->width : 4096;
    for (uint32_t i = 0; i < scene->height; ++i) {
        const uint8_t* r = range_half + 2u * (size_t)i * scene->width;
        /* Wrapping at 16 bits is harmless, since only the low ten bits of j + c are used. Row 2
           with s = 1 gives c = 11; at j = 0 a range of 19661 has base 16384 - 2457 = 13927, so the
           pixel is 13938. */
        const uint16_t c = (uint16_t)(3u * i + 5u * s);
        for (uint32_t j = 0; j < w; ++j) {
            uint16_t rv = (uint16_t)(r[2 * j] | (r[2 * j + 1] << 8));
            uint16_t base = rv == 0 ? 0 : (uint16_t)(0x4000u - (rv >> 3));
            row[j] = (uint16_t)(base + ((uint16_t)(j + c) & 0x3FFu));
        }
        uint8_t* o = out + 2u * (size_t)i * scene->width;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        memcpy(o, row, 2u * w);
#else
        for (uint32_t j = 0; j < w; ++j)
            put16(o + 2 * j, row[j]);
#endif
    }
    /* Must follow the row loop, which would otherwise overwrite the id; an image of fewer than
       four pixels takes only as many words as fit. */
    for (size_t w4 = 0; w4 < 4 && w4 < n; ++w4)
        put16(out + 2 * w4, (uint16_t)(block_id >> (16 * w4)));
}

void camsim_fill_frame(const struct camsim_scene* scene, uint64_t block_id, uint8_t* out) {
    size_t half = (size_t)scene->width * scene->height * 2u;
    camsim_fill_range(scene, out);
    camsim_fill_intensity(scene, out, block_id, out + half);
}
