// The geometry of a K2D draw object: k2d_util_transform turns one object
// into one textured quad (vertex positions, texture coordinates, rotation
// edge data, clip rectangle, filter mode, device coordinates), with the
// functions it is made of.
//
// Divisions: 16.16 values; quads (texture coordinates, positions, target
// rotation, free rotation); clipping; the transform; colours and planes.
//
// What a call leaves: a refused call (status 3, its message logged first)
// writes nothing; every other call writes all of its outputs. No lock is
// taken: the caller holds the library's global lock, and everything here
// works on the caller's records and arrays.
//
// Clipping: rectangle ends are computed in 64 bits and a size at or below 0
// is empty, so an intersection is never negative and never wraps; the final
// clip of an object always lies within the target.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "k2d_util.h"

namespace {

// A float truncated toward zero to an integer, limited to the int32 range
// (a NaN becomes 0), so that no conversion is undefined.
int32_t truncToInt(float value) {
    // Tested first because a NaN fails both range comparisons below and would reach the cast,
    // where the conversion is undefined.
    if (isnan(value))
        return 0;
    // As a float, 2147483647 rounds to 2147483648, so the test catches the first float that no
    // longer fits; the next one below, 2147483520, converts exactly.
    if (value >= 2147483647.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// ---- quads ---------------------------------------------------------------

void quadOfRect(float *quad, float x, float y, float w, float h) {
    // Vertex order used throughout: P0 top left, P1 top right, P2 bottom left, P3 bottom right.
    // {10, 20, 30, 40} gives (10,20), (40,20), (10,60), (40,60). The edge, rotation and corner
    // tables below index by this order.
    const float q[K2D_QUAD_FLOATS] = {x, y, x + w, y, x, y + h, x + w, y + h};
    memcpy(quad, q, sizeof q);
}

void setQuad(float *quad, const float (&values)[K2D_QUAD_FLOATS]) { memcpy(quad, values, sizeof values); }

// A plain memcpy: dst and src must not overlap.
void copyQuad(float *dst, const float *src) { memcpy(dst, src, K2D_QUAD_FLOATS * sizeof(float)); }

uint32_t targetRotation(uint32_t target_config) { return target_config & K2D_TARGET_ROTATION_MASK; }

// ---- clipping ------------------------------------------------------------

// One axis of k2d_util_get_clip_rect: start and size of the intersection.
void clipAxis(int32_t a_start, int32_t a_size, int32_t b_start, int32_t b_size, int32_t *out_start,
              int32_t *out_size) {
    // The intersection starts where the later of the two ranges starts, so the ranges are sorted
    // into "hi" (later start) and "lo". On equal starts either choice gives the same size.
    const bool b_is_hi = b_start >= a_start;
    const int64_t hi_start = b_is_hi ? b_start : a_start;
    const int64_t hi_size = b_is_hi ? b_size : a_size;
    const int64_t lo_start = b_is_hi ? a_start : b_start;
    const int64_t lo_size = b_is_hi ? a_size : b_size;
    *out_start = static_cast<int32_t>(hi_start);
    // The start has already been written, so an empty result still carries the later start with
    // size 0.
    if (hi_size <= 0 || lo_size <= 0) {
        *out_size = 0;
        return;
    }
    // Example: lo from 0 with size 100 and hi from 60 with size 80. lo ends at 100, before hi's
    // end at 140, so the size is 100 - 60 = 40.
    const int64_t lo_end = lo_start + lo_size;
    int64_t size;
    if (lo_end < hi_start)
        size = 0;
    else if (hi_start + hi_size <= lo_end)
        size = hi_size;
    else
        size = lo_end - hi_start;
    *out_size = static_cast<int32_t>(size);
}

K2D_RECT wholeTarget(int32_t width, int32_t height) { return K2D_RECT{0, 0, width, height}; }

// Each value is truncated toward zero on its own; the size is not worked out again from truncated
// ends.
K2D_RECT truncRect(const float *rect) {
    return K2D_RECT{truncToInt(rect[0]), truncToInt(rect[1]), truncToInt(rect[2]), truncToInt(rect[3])};
}

// ---- the transform -------------------------------------------------------

const float kUnitQuad[K2D_QUAD_FLOATS] = {0, 0, 1, 0, 0, 1, 1, 1};
// Device coordinates have y growing upward, so the top vertices carry +1. This quad covers the
// full -1 to 1 range; the next one covers its top left quarter, matching the doubled divisors in
// k2d_util_transform.
const float kDeviceQuadWhole[K2D_QUAD_FLOATS] = {-1, 1, 1, 1, -1, -1, 1, -1};
const float kDeviceQuadHalf[K2D_QUAD_FLOATS] = {-1, 1, 0, 1, -1, 0, 0, 0};

// A kind outside 0 to 5 is not refused: k2d_util_transform then computes no geometry and takes the
// positions the caller left in xy as its input.
bool isGeometryKind(int32_t kind) { return kind >= 0 && kind <= 5; }

// Whether an array the call will write is missing.
bool outputMissing(const k2d_transform_params *p) {
    // Reads p->object, so the caller checks that first. uv_normalised and uv_pixels are not asked
    // for here, because k2d_util_compute_uv skips them when they are null.
    const uint32_t mask = p->object->config_mask;
    if (!p->xy || !p->clip_rect || !p->filter_mode || !p->xy_pixels)
        return true;
    if (isGeometryKind(p->draw_kind)) {
        if (!p->uv || !p->xy_normalised)
            return true;
        // Kind 1 takes the stretch path, which writes neither of the constant quads.
        if (p->draw_kind != 1 && (!p->device_constants || !p->uv_constants))
            return true;
    }
    if ((mask & K2D_OBJECT_ROTATION) && !p->edge_data)
        return true;
    // target_scissor is an input rather than an output, but it is dereferenced when this flag is
    // set.
    if ((mask & K2D_OBJECT_SCISSOR_RECT) && !p->target_scissor)
        return true;
    return false;
}

// The rotation edge data, on the pixel vertices moved by the
// hardware layer's pixel offset.
void computeEdgeData(const float *xy, float target_height, float *edge) {
    // The offset comes from the global capabilities record, so the edge data depends on state
    // outside the parameters.
    const float c = g_hw_capabilities.edge_pixel_offset;
    float v[K2D_QUAD_FLOATS];
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = xy[2 * i] + c;
        // y is measured from the target's far edge before the offset: with a height of 100, a
        // vertex at y = 30 becomes -70 plus the offset.
        v[2 * i + 1] = xy[2 * i + 1] - target_height + c;
    }
    // Vertex pairs in output order: top, bottom, left, right for an unrotated quad. Each edge
    // fills two floats, edge[0] to edge[7].
    static const int kEdges[4][2] = {{0, 1}, {3, 2}, {2, 0}, {1, 3}};
    for (int e = 0; e < 4; ++e) {
        const int a = kEdges[e][0];
        const int b = kEdges[e][1];
        float point[2];
        // The helper returns the negated foot of the perpendicular from the origin to the edge.
        // Negating y once more below stores the foot's x with its sign changed and its y as it is.
        getDistfromOriginXY(point, v[2 * a], v[2 * a + 1], v[2 * b], v[2 * b + 1]);
        edge[2 * e] = point[0];
        edge[2 * e + 1] = -point[1];
    }
    // The last two floats are slopes, dy over dx, of two neighbouring edges.
    edge[8] = (v[3] - v[1]) / (v[2] - v[0]); // edge P0 to P1
    edge[9] = (v[1] - v[5]) / (v[0] - v[4]); // edge P2 to P0
}

// The filter mode, from the drawn quad measured along the source's
// axes against the source rectangle's size.
uint32_t filterMode(const float *xy, uint32_t target_config, float sw, float sh) {
    // The target rotation has moved the vertices, so the source's width may now run along y.
    // Rectangle {10, 20, 30, 40} turned by 90 on a target of height 100 has P0 (20,90), P1
    // (20,60), P2 (60,90): width 90 - 60 = 30 and height 60 - 20 = 40, the unrotated size.
    float width, height;
    switch (targetRotation(target_config)) {
    case K2D_TARGET_ROTATE_90:
        width = xy[1] - xy[3];
        height = xy[4] - xy[0];
        break;
    case K2D_TARGET_ROTATE_180:
        width = xy[0] - xy[2];
        height = xy[1] - xy[5];
        break;
    case K2D_TARGET_ROTATE_270:
        width = xy[3] - xy[1];
        height = xy[0] - xy[4];
        break;
    default:
        width = xy[2] - xy[0];
        height = xy[5] - xy[1];
        break;
    }
    // Mode 1 needs an exact float match on both axes; a free rotation usually breaks it through
    // rounding alone.
    if (width == sw && height == sh)
        return 1;
    // Without a source surface or source rectangle both sizes are 0, which gives mode 1. Returning
    // here also keeps sw out of the divisions below.
    if (sw == 0)
        return sh == 0 ? 1 : 2;
    // These zeros would otherwise become divisors in the ratio tests.
    if (width == 0 || height == 0 || sh == 0)
        return 2;
    // Both axes must shrink, but one ratio above 2 is enough: 100x100 drawn as 40x90 gives 3 (100
    // / 40 = 2.5), while 40x100 gives 2 because its height does not shrink. A ratio of exactly 2
    // stays at mode 2.
    if (width < sw && height < sh && (sw / width > 2 || sh / height > 2))
        return 3;
    // The mirror case for enlarging: 100x100 drawn as 250x110 gives 4. Mixed scaling, or a quad
    // whose extents are both negative after a free half turn, falls through to 2.
    if (width > sw && height > sh && (width / sw > 2 || height / sh > 2))
        return 4;
    return 2;
}

} // namespace

extern "C" {

// ---- 16.16 values --------------------------------------------------------

float k2d_util_convert_fixed_float(int32_t value) {
    const int32_t i = value >> 16;
    // The low 16 bits are the fraction: 0x00018000 splits into 1 and 0x8000 / 65536 = 0.5, giving
    // 1.5.
    const float f = static_cast<float>(static_cast<uint32_t>(value) & 0xFFFFu) / 65536.0f;
    return i < 0 ? static_cast<float>(i) - f : static_cast<float>(i) + f;
}

// The output order is x, y, width, height, which the callers index as 0 to 3.
int k2d_util_convert_rect(const K2D_RECT *in, float *out) {
    out[0] = k2d_util_convert_fixed_float(in->x);
    out[1] = k2d_util_convert_fixed_float(in->y);
    out[2] = k2d_util_convert_fixed_float(in->width);
    out[3] = k2d_util_convert_fixed_float(in->height);
    return K2D_STATUS_OK;
}

// ---- quads ---------------------------------------------------------------

int k2d_util_compute_uv(float *uv, float *uv_normalised, float scale_x, float scale_y, uint32_t config_mask,
                        const float *source_rect, float source_width, float source_height, float *uv_pixels) {
    // source_rect is required even when the mask does not select it; uv_normalised and uv_pixels
    // may be null.
    if (!uv || !source_rect) {
        K2D_LOG("Error K2D_STATUS_INVALID_PARAM, uv_coords=0x%x, source_rect=0x%x ", k2d_util_low_address(uv),
                k2d_util_low_address(source_rect));
        return K2D_STATUS_INVALID_PARAM;
    }
    // If either source size is 0 the result is the unit quad: nothing is divided or scaled, and
    // uv_normalised and uv_pixels are left unwritten. Mirroring still applies.
    const bool sized = source_width != 0 && source_height != 0;
    float q[K2D_QUAD_FLOATS];
    if (!sized)
        setQuad(q, kUnitQuad);
    else if (config_mask & K2D_OBJECT_SOURCE_RECT)
        quadOfRect(q, source_rect[0], source_rect[1], source_rect[2], source_rect[3]);
    else
        quadOfRect(q, 0, 0, source_width, source_height);
    // Mirroring exchanges the u of P0 with P1 and of P2 with P3. It happens before the copies
    // below, so the pixel and normalised outputs are mirrored too.
    if (config_mask & K2D_OBJECT_MIRROR_U) {
        std::swap(q[0], q[2]);
        std::swap(q[4], q[6]);
    }
    if (config_mask & K2D_OBJECT_MIRROR_V) {
        std::swap(q[1], q[5]);
        std::swap(q[3], q[7]);
    }
    if (sized) {
        if (uv_pixels)
            copyQuad(uv_pixels, q);
        for (int i = 0; i < 4; ++i) {
            q[2 * i] /= source_width;
            q[2 * i + 1] /= source_height;
        }
        // With UV scaling, uv no longer describes the source rectangle: it runs from 0 to the
        // scale factors, for example 0 to 2 for a target twice the source's width. The real,
        // possibly mirrored, coordinates then survive only in uv_normalised, which is also written
        // only in this case.
        if (config_mask & K2D_OBJECT_UV_SCALE) {
            if (uv_normalised)
                copyQuad(uv_normalised, q);
            setQuad(q, {0, 0, scale_x, 0, 0, scale_y, scale_x, scale_y});
        }
    }
    copyQuad(uv, q);
    return K2D_STATUS_OK;
}

int k2d_util_compute_xy(float *xy, int32_t target_width, int32_t target_height, uint32_t config_mask,
                        const float *target_rect) {
    // target_rect is read only under this flag, and is already in float pixels.
    if (config_mask & K2D_OBJECT_TARGET_RECT)
        quadOfRect(xy, target_rect[0], target_rect[1], target_rect[2], target_rect[3]);
    else
        quadOfRect(xy, 0, 0, static_cast<float>(target_width), static_cast<float>(target_height));
    return K2D_STATUS_OK;
}

// Coordinates for a quad twice the rectangle's size, sharing its top left corner, as kind 1 draws
// it. Rectangle {10, 0, 50, 50} on 100x100 gives x from 0.1 to 1.1; the rectangle's true right
// edge, 0.6, lies halfway. The caller clips away the surplus.
int k2d_util_compute_uv_for_stretch(float *quad, const float *rect, uint32_t width, uint32_t height) {
    // Avoids dividing by zero: the rectangle is ignored and a doubled unit quad is returned.
    if (width == 0 || height == 0) {
        setQuad(quad, {0, 0, 2, 0, 0, 2, 2, 2});
        return K2D_STATUS_OK;
    }
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float x0 = rect[0] / w;
    const float y0 = rect[1] / h;
    const float x1 = (2 * rect[2] + rect[0]) / w;
    const float y1 = (2 * rect[3] + rect[1]) / h;
    setQuad(quad, {x0, y0, x1, y0, x0, y1, x1, y1});
    return K2D_STATUS_OK;
}

// Turns the pixel quad in place to follow the target's rotation. Vertices keep their index, so P0
// still belongs to the same corner of the source; filterMode, k2d_util_target_rect_transform and
// k2d_util_rotate rely on that.
int k2d_util_target_transform(float *quad, uint32_t config_mask, uint32_t target_config, int32_t target_width,
                              int32_t target_height) {
    const uint32_t rotation = targetRotation(target_config);
    if (rotation == K2D_TARGET_ROTATE_0)
        return K2D_STATUS_OK;
    const float W = static_cast<float>(target_width);
    const float H = static_cast<float>(target_height);
    float q[K2D_QUAD_FLOATS];
    // On a 200x100 target the point (10,20) goes to (20,90) for 90, (190,80) for 180 and (180,10)
    // for 270.
    if (config_mask & K2D_OBJECT_TARGET_RECT) {
        for (int i = 0; i < 4; ++i) {
            const float x = quad[2 * i];
            const float y = quad[2 * i + 1];
            float nx, ny;
            if (rotation == K2D_TARGET_ROTATE_90) {
                nx = y;
                ny = H - x;
            } else if (rotation == K2D_TARGET_ROTATE_180) {
                nx = W - x;
                ny = H - y;
            } else {
                nx = W - y;
                ny = x;
            }
            q[2 * i] = nx;
            q[2 * i + 1] = ny;
        }
    } else {
        // New vertex i takes the old vertex order[i].
        static const int kOrder90[4] = {2, 0, 3, 1};
        static const int kOrder180[4] = {3, 2, 1, 0};
        static const int kOrder270[4] = {1, 3, 0, 2};
        const int *order = rotation == K2D_TARGET_ROTATE_90    ? kOrder90
                           : rotation == K2D_TARGET_ROTATE_180 ? kOrder180
                                                               : kOrder270;
        // A quad covering the whole target is permuted instead of turned, so it still covers the
        // target when width and height differ. With the formulas above, corner (200,0) of a
        // 200x100 target would land at (0,-100) for 90.
        for (int i = 0; i < 4; ++i) {
            q[2 * i] = quad[2 * order[i]];
            q[2 * i + 1] = quad[2 * order[i] + 1];
        }
    }
    // The new vertices are collected in q first, since the permutation would otherwise read
    // vertices it had already overwritten.
    copyQuad(quad, q);
    return K2D_STATUS_OK;
}

// Brings the integer target rectangle in line with a quad already turned by
// k2d_util_target_transform; rect must still hold the unrotated size. Calling it before that step
// would pick the wrong corner.
int k2d_util_target_rect_transform(const float *quad, uint32_t target_config, uint32_t config_mask, K2D_RECT *rect) {
    const uint32_t rotation = targetRotation(target_config);
    if (rotation == K2D_TARGET_ROTATE_0)
        return K2D_STATUS_OK;
    // The vertex that became the rectangle's origin: P1, P3 or P2.
    const int corner = rotation == K2D_TARGET_ROTATE_90 ? 1 : rotation == K2D_TARGET_ROTATE_180 ? 3 : 2;
    rect->x = truncToInt(quad[2 * corner]);
    rect->y = truncToInt(quad[2 * corner + 1]);
    // Quarter turns exchange the sides, so 30x40 becomes 40x30. Without a target rectangle, rect
    // is the whole target, whose size does not change.
    if (rotation != K2D_TARGET_ROTATE_180 && (config_mask & K2D_OBJECT_TARGET_RECT))
        std::swap(rect->width, rect->height);
    return K2D_STATUS_OK;
}

// Turns the quad about a point given relative to its first vertex. That vertex is read from the
// quad as it stands, so the target rotation must already be applied; the target rotation decides
// only the sign of each offset.
int k2d_util_rotate(float *quad, float origin_x, float origin_y, float angle, uint32_t config_mask,
                    uint32_t target_config) {
    if (!(config_mask & K2D_OBJECT_ROTATION))
        return K2D_STATUS_OK;
    const float x0 = quad[0];
    const float y0 = quad[1];
    float cx, cy;
    switch (targetRotation(target_config)) {
    case K2D_TARGET_ROTATE_90:
        cx = origin_x + x0;
        cy = y0 - origin_y;
        break;
    case K2D_TARGET_ROTATE_180:
        cx = x0 - origin_x;
        cy = y0 - origin_y;
        break;
    case K2D_TARGET_ROTATE_270:
        cx = x0 - origin_x;
        cy = y0 + origin_y;
        break;
    default:
        cx = origin_x + x0;
        cy = origin_y + y0;
        break;
    }
    float scratch[K2D_QUAD_FLOATS];
    k2d_util_rotate_transform(quad, scratch, cx, cy, angle);
    copyQuad(quad, scratch);
    return K2D_STATUS_OK;
}

// The angle is in degrees. Pixel y grows downward, so a positive angle turns clockwise on screen:
// 90 about (0,0) takes (10,0) to (0,10).
int k2d_util_rotate_transform(const float *in, float *out, float centre_x, float centre_y, float angle) {
    // 2 * angle / 360 counts half turns, which times pi gives radians: 90 gives 0.5 and about
    // 1.5708.
    const float turns = 2.0f * angle / 360.0f;
    const float t = static_cast<float>(static_cast<double>(turns) * M_PI);
    const float c = static_cast<float>(cos(static_cast<double>(t)));
    const float s = static_cast<float>(sin(static_cast<double>(t)));
    for (int i = 0; i < 4; ++i) {
        const float dx = in[2 * i] - centre_x;
        const float dy = in[2 * i + 1] - centre_y;
        out[2 * i] = dx * c - dy * s + centre_x;
        out[2 * i + 1] = dy * c + dx * s + centre_y;
    }
    return K2D_STATUS_OK;
}

// Finds the point of the line through both points that is nearest the origin and returns it
// negated. For (0,4) and (4,0), t is 0.5, the foot is (2,2) and the result (-2,-2). The two points
// must differ, as the divisor is their squared distance.
void getDistfromOriginXY(float *out, float x1, float y1, float x2, float y2) {
    const float dx = x1 - x2;
    const float dy = y1 - y2;
    const float t = -(x2 * dx + y2 * dy) / (dx * dx + dy * dy);
    out[0] = -(x2 + t * dx);
    out[1] = -(y2 + t * dy);
}

// ---- clipping ------------------------------------------------------------

int k2d_util_get_clip_rect(const K2D_RECT *a, const K2D_RECT *b, K2D_RECT *out) {
    // The result is built in a local, so out may be the same record as a or b; k2d_util_transform
    // calls it that way for its final clip.
    K2D_RECT r;
    clipAxis(a->x, a->width, b->x, b->width, &r.x, &r.width);
    clipAxis(a->y, a->height, b->y, b->height, &r.y, &r.height);
    *out = r;
    return K2D_STATUS_OK;
}

int k2d_util_get_clip_region(int use_a, int use_b, const K2D_RECT *a, const K2D_RECT *b, int32_t target_width,
                             int32_t target_height, K2D_RECT *out) {
    // All three pointers are required, even for a rectangle whose use flag is 0.
    if (!a || !b || !out) {
        K2D_LOG("Error K2D_STATUS_INVALID_PARAM, target_scissor=0x%x, source_scissor=0x%x, "
                "intersecting_scissor=0x%x ",
                k2d_util_low_address(a), k2d_util_low_address(b), k2d_util_low_address(out));
        return K2D_STATUS_INVALID_PARAM;
    }
    const K2D_RECT full = wholeTarget(target_width, target_height);
    // With both flags set the result is a intersected with b alone, not limited to the target, so
    // a caller needing that must clip again. A single rectangle is cut to the target here.
    if (use_a && use_b)
        k2d_util_get_clip_rect(a, b, out);
    else if (use_a)
        k2d_util_get_clip_rect(&full, a, out);
    else if (use_b)
        k2d_util_get_clip_rect(&full, b, out);
    else
        *out = full;
    return K2D_STATUS_OK;
}

int k2d_util_get_source_clip_for_2d(const k2d_surface_rec *source, const K2D_OBJECT_STR *object, K2D_RECT *out) {
    if (!object || !out) {
        K2D_LOG("Error K2D_STATUS_INVALID_PARAM");
        return K2D_STATUS_INVALID_PARAM;
    }
    // A missing source is not an error: the clip is empty and the status is OK.
    if (!source) {
        *out = K2D_RECT{0, 0, 0, 0};
        return K2D_STATUS_OK;
    }
    const K2D_RECT full = {0, 0, static_cast<int32_t>(source->width), static_cast<int32_t>(source->height)};
    K2D_RECT wanted = full;
    // The object's source rectangle is in 16.16, so it goes through floats and loses its fraction.
    // Without the flag, wanted stays equal to full and the whole surface results.
    if (object->config_mask & K2D_OBJECT_SOURCE_RECT) {
        float rect[4];
        k2d_util_convert_rect(&object->source_rect, rect);
        wanted = truncRect(rect);
    }
    return k2d_util_get_clip_rect(&full, &wanted, out);
}

// ---- the transform -------------------------------------------------------

int k2d_util_transform(const k2d_transform_params *params) {
    // The object is checked before anything else, because the mask and outputMissing both read it.
    if (!params || !params->object) {
        K2D_LOG("Error K2D_STATUS_INVALID_PARAM");
        return K2D_STATUS_INVALID_PARAM;
    }
    const K2D_OBJECT_STR *object = params->object;
    const uint32_t mask = object->config_mask;
    const int32_t tw = params->target_width;
    const int32_t th = params->target_height;
    const uint32_t tcfg = params->target_config;

    // Refusals.
    if (mask & K2D_OBJECT_UNSUPPORTED) {
        K2D_LOG("Error K2D_STATUS_INVALID_PARAM, k2d_object->config_mask=%d is not yet implemented ",
                static_cast<int>(mask));
        return K2D_STATUS_INVALID_PARAM;
    }
    // Both sizes are divisors for the normalised positions and the device coordinates.
    if (tw == 0 || th == 0) {
        K2D_LOG("Error K2D_STATUS_INVALID_PARAM, target_width=%d, target_height=%d ", tw, th);
        return K2D_STATUS_INVALID_PARAM;
    }
    // The last refusal, placed before the first write so that a refused call leaves the outputs
    // untouched.
    if (outputMissing(params)) {
        K2D_LOG("Error K2D_STATUS_INVALID_PARAM");
        return K2D_STATUS_INVALID_PARAM;
    }

    // Sizes, rectangles, scale factors, scissor.
    float W = static_cast<float>(tw);
    float H = static_cast<float>(th);
    const k2d_surface_rec *source = params->source_surface;
    // Without a source the sizes are 0, which leads to unit texture coordinates and scale factors
    // of 1 further down.
    const uint32_t source_width = source ? source->width : 0;
    const uint32_t source_height = source ? source->height : 0;
    const float sw = static_cast<float>(source_width);
    const float sh = static_cast<float>(source_height);
    const float origin_x = k2d_util_convert_fixed_float(object->rot_orig_x);
    const float origin_y = k2d_util_convert_fixed_float(object->rot_orig_y);
    const float angle = k2d_util_convert_fixed_float(object->rotation);

    float source_rect[4] = {0, 0, sw, sh};
    if (mask & K2D_OBJECT_SOURCE_RECT)
        k2d_util_convert_rect(&object->source_rect, source_rect);
    float target_rect[4] = {0, 0, W, H};
    if (mask & K2D_OBJECT_TARGET_RECT)
        k2d_util_convert_rect(&object->target_rect, target_rect);

    float sx = 1.0f, sy = 1.0f;
    // A 200 pixel wide target rectangle over a 100 pixel source gives sx = 2. The factors matter
    // only when the mask asks for UV scaling.
    if (sw != 0 && sh != 0) {
        sx = target_rect[2] / sw;
        sy = target_rect[3] / sh;
    }
    // Two scissors are in play: this one from the parameters, and the object's own scissor_rect,
    // which feeds the intermediate clip. Both are used as whole pixels, without 16.16 conversion.
    const K2D_RECT scissor = (mask & K2D_OBJECT_SCISSOR_RECT) ? *params->target_scissor : K2D_RECT{0, 0, 0, 0};

    // Geometry by draw kind, with the intermediate clip.
    float *xy = params->xy;
    K2D_RECT intermediate = {0, 0, 0, 0};
    int intermediate_used = 0;
    float divisor_w = W, divisor_h = H;
    const int32_t kind = params->draw_kind;
    if (kind == 1) {
        k2d_util_compute_uv_for_stretch(params->uv, source_rect, source_width, source_height);
        k2d_util_compute_uv_for_stretch(params->xy_normalised, target_rect, static_cast<uint32_t>(tw),
                                        static_cast<uint32_t>(th));
        // Positions span twice the target rectangle, like the coordinates above, and the clip to
        // rect below cuts the quad back to the wanted area. The doubled divisors make x = W land
        // at device 0 instead of 1.
        quadOfRect(xy, target_rect[0], target_rect[1], 2 * target_rect[2], 2 * target_rect[3]);
        const K2D_RECT rect = truncRect(target_rect);
        k2d_util_get_clip_region(1, mask & K2D_OBJECT_SCISSOR_RECT, &rect, &object->scissor_rect, tw, th,
                                 &intermediate);
        intermediate_used = 1;
        divisor_w = 2 * W;
        divisor_h = 2 * H;
    } else if (isGeometryKind(kind)) {
        // Kinds 0 and 3 use the full device range and may be freely rotated; 2, 4 and 5 use a
        // quarter of it and ignore the rotation when placing vertices.
        const bool whole = kind == 0 || kind == 3;
        setQuad(params->device_constants, whole ? kDeviceQuadWhole : kDeviceQuadHalf);
        setQuad(params->uv_constants, kUnitQuad);
        k2d_util_compute_uv(params->uv, params->uv_normalised, sx, sy, mask, source_rect, sw, sh,
                            params->uv_pixels);
        // The order matters: positions first, then the target rotation, then the free rotation,
        // whose centre is taken from the turned P0.
        k2d_util_compute_xy(xy, tw, th, mask, target_rect);
        k2d_util_target_transform(xy, mask, tcfg, tw, th);
        if (whole)
            k2d_util_rotate(xy, origin_x, origin_y, angle, mask, tcfg);
        for (int i = 0; i < 4; ++i) {
            // Taken after both rotations, while xy still holds pixels.
            params->xy_normalised[2 * i] = xy[2 * i] / W;
            params->xy_normalised[2 * i + 1] = xy[2 * i + 1] / H;
        }
        // A freely rotated quad has no upright rectangle to clip to, so only the object's scissor
        // remains; intermediate_used stays 0 and the mask decides later whether it counts.
        if (whole && (mask & K2D_OBJECT_ROTATION)) {
            intermediate = object->scissor_rect;
        } else {
            K2D_RECT rect = truncRect(target_rect);
            k2d_util_target_rect_transform(xy, tcfg, mask, &rect);
            k2d_util_get_clip_region(1, mask & K2D_OBJECT_SCISSOR_RECT, &rect, &object->scissor_rect, tw, th,
                                     &intermediate);
            intermediate_used = 1;
        }
        if (!whole) {
            divisor_w = 2 * W;
            divisor_h = 2 * H;
        }
    }

    // Rotation edge data.
    if (mask & K2D_OBJECT_ROTATION)
        computeEdgeData(xy, H, params->edge_data);

    // Filter mode; the pixel positions kept.
    *params->filter_mode = filterMode(xy, tcfg, source_rect[2], source_rect[3]);
    // Must precede the loop below, which overwrites xy with device coordinates.
    copyQuad(params->xy_pixels, xy);

    // Device coordinates in place.
    for (int i = 0; i < 4; ++i) {
        // On a 200x100 target, pixel (50,25) becomes (-0.5, 0.5); with doubled divisors it becomes
        // (-0.75, 0.75). y is flipped because device y grows upward.
        xy[2 * i] = 2 * xy[2 * i] / divisor_w - 1;
        xy[2 * i + 1] = 1 - 2 * xy[2 * i + 1] / divisor_h;
    }

    // The final clip, within the target; an empty one is the whole target.
    const int use_scissor = static_cast<int64_t>(scissor.width) * scissor.height != 0;
    const int use_intermediate = intermediate_used || (mask & K2D_OBJECT_SCISSOR_RECT);
    K2D_RECT clip;
    k2d_util_get_clip_region(use_scissor, use_intermediate, &scissor, &intermediate, tw, th, &clip);
    // Only the case with both rectangles skipped the target in k2d_util_get_clip_region, so it is
    // limited here.
    if (use_scissor && use_intermediate) {
        const K2D_RECT full = wholeTarget(tw, th);
        k2d_util_get_clip_rect(&full, &clip, &clip);
    }
    // A 50x50 scissor starting at x = 300 on a 200 pixel wide target leaves width 0, so the object
    // is drawn with the whole target as its clip. The message is logged first, to show the empty
    // sizes.
    if (clip.width == 0 || clip.height == 0) {
        K2D_LOG("Scissor_RECT from the APP resulted in CLIP-W:%d CLIP-H:%d ", clip.width, clip.height);
        clip = wholeTarget(tw, th);
    }
    *params->clip_rect = clip;
    return K2D_STATUS_OK;
}

// ---- colours and planes --------------------------------------------------

float k2d_util_compute_global_alpha(uint32_t alpha) {
    // Values above 255 count as 255, so the result stays within 0 to 1; 128 gives about 0.502.
    return static_cast<float>(std::min(alpha, 255u) / 255.0);
}

int k2d_util_get_numofplanes(uint32_t format) {
    // Only the code part of the format decides. Codes below 0x96, and 0xBE, have one plane.
    const uint32_t code = K2D_FORMAT_CODE(format);
    if (code >= 0x96 && code <= 0xA9)
        return 2;
    if (code >= 0xAA && code != 0xBE)
        return 3;
    return 1;
}

// planes[0] is the input and is not changed; the sizes of the further planes are derived from it.
// The array needs three entries for the codes from 0xAB on that are listed here.
void k2d_util_get_width_and_height(uint32_t format, k2d_plane_size *planes) {
    const uint32_t w = planes[0].width;
    const uint32_t h = planes[0].height;
    switch (K2D_FORMAT_CODE(format)) {
    case 0x97:
    case 0xA1:
        // Integer division drops the remainder: a width of 101 gives 50.
        planes[1] = k2d_plane_size{w / 2, h};
        break;
    case 0x98:
    case 0xA2:
        planes[1] = k2d_plane_size{w / 2, h / 2};
        break;
    case 0xAB:
        planes[1] = planes[2] = k2d_plane_size{w / 4, h};
        break;
    case 0xAC:
    case 0xAD:
        planes[1] = planes[2] = k2d_plane_size{w / 2, h / 2};
        break;
    case 0xAE:
        planes[1] = planes[2] = k2d_plane_size{w / 2, h};
        break;
    case 0xAF:
        planes[1] = planes[2] = k2d_plane_size{w, h};
        break;
    // Codes not listed leave planes[1] and planes[2] as the caller set them.
    default:
        break;
    }
}

} // extern "C"
