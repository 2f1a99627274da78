// Configs: the 48 fixed configs, their descriptors and the config entry
// points.
//
// A config is its id, 1 to 48: id = 1 + multisample index x 16 + colour
// index x 4 + depth/stencil index. Nothing is stored per config; every
// consumer builds the descriptor it needs with egliConfigFill.
//
// Divisions of this file:
//   1. the tables: colour formats, depth/stencil pairs, multisample modes,
//      the config table, and the one table of descriptor words (template,
//      request default, filter, check on a requested value) from which the
//      attribute map and the eglChooseConfig rules are derived;
//   2. ids and indices;
//   3. filling a descriptor and the validity checks;
//   4. the attribute map;
//   5. filtering and sorting;
//   6. eglMatchCapability;
//   7. the driver functions eglGetConfigs, eglGetConfigAttrib and
//      eglChooseConfig.
//
// No lock is taken here. A failing entry point leaves its outputs as they
// were.
#include "egl_config.h"

#include <array>
#include <cstring>

#include "egl_display.h"

namespace {

// ---- 1. the tables ----------------------------------------------------------

// Surface-type bits EGL adds after the sub-driver's FixupConfig, so the
// sub-driver sees only EGL_PBUFFER_BIT: EGL_LOCK_SURFACE_BIT_KHR,
// EGL_OPTIMAL_FORMAT_BIT_KHR, EGL_SWAP_BEHAVIOR_PRESERVED_BIT.
constexpr EGLint kAddedSurfaceBits = 0x580;
// Surface-type bits a request may name.
constexpr EGLint kRequestSurfaceBits = 0x7E7;
// Client-API bits a request may name in EGL_RENDERABLE_TYPE and
// EGL_CONFORMANT (EGL_OPENGL_BIT is not among them).
constexpr EGLint kRequestApiBits = 0x47;
// ES 1, ES 2 and ES 3: what a model of 300 or above renders.
constexpr EGLint kApisModern = 0x45;
// ES 1 and ES 2: what a model below 300 renders.
constexpr EGLint kApisLegacy = 0x05;
constexpr EGLint kModernGpuModel = 300;

// Panel-settings words and bits.
constexpr uint32_t kPanelMsaaWord = 1;
constexpr uint32_t kPanelMsaaConformantBits = 0x1800000;
constexpr uint32_t kPanelForceWord = 2;
constexpr uint32_t kPanelForceMultisampleBit = 0x200;
constexpr uint32_t kPanelForcedModeWord = 42;

// The attributes of the map lie in this range.
constexpr EGLint kFirstMappedAttribute = 0x3020;
constexpr EGLint kLastMappedAttribute = 0x3147;

// When a candidate value C passes the request value R (-1: EGL_DONT_CARE).
enum class Filter : uint8_t {
    kAtLeast,    // R = -1 or C >= R
    kExact,      // R = -1 or C = R
    kExactOnly,  // C = R (EGL_LEVEL: no don't-care)
    kMask,       // R = -1 or (C and R) = R
    kBufferType, // C = R when R is EGL_RGB_BUFFER or EGL_LUMINANCE_BUFFER
    kAlways,     // not tested
};

// Which values a request may give (eglChooseConfig).
enum class Check : uint8_t {
    kAny,         // every value
    kDontCareUp,  // R >= -1
    kNonNegative, // R >= 0
    kCaveat,      // EGL_NONE, EGL_SLOW_CONFIG, EGL_NON_CONFORMANT_CONFIG, -1
    kBoolean,     // 0, 1, -1
    kSurfaceType, // -1, or only bits of 0x7E7 (0 included)
    kTransparent, // EGL_NONE, EGL_TRANSPARENT_RGB, -1
    kBufferType,  // EGL_RGB_BUFFER, EGL_LUMINANCE_BUFFER, -1
    kApiMask,     // -1, or only bits of 0x47
    kNoAttribute, // the word has no attribute
};

struct ConfigWord {
    EGLint attribute; // 0: none
    EGLint fill;      // the template egliConfigFill starts from
    EGLint request;   // the request eglChooseConfig starts from
    Filter filter;
    Check check;
};

// One entry per descriptor word, in word order.
constexpr ConfigWord kConfigWords[EGL_CFG_WORDS] = {
    /* 0 */ {EGL_BUFFER_SIZE, 0, 0, Filter::kAtLeast, Check::kDontCareUp},
    /* 1 */ {EGL_ALPHA_SIZE, 0, 0, Filter::kAtLeast, Check::kDontCareUp},
    /* 2 */ {EGL_BLUE_SIZE, 0, 0, Filter::kAtLeast, Check::kDontCareUp},
    /* 3 */ {EGL_GREEN_SIZE, 0, 0, Filter::kAtLeast, Check::kDontCareUp},
    /* 4 */ {EGL_RED_SIZE, 0, 0, Filter::kAtLeast, Check::kDontCareUp},
    /* 5 */ {EGL_CONFIG_CAVEAT, EGL_NONE, EGL_DONT_CARE, Filter::kExact, Check::kCaveat},
    /* 6 */ {EGL_CONFIG_ID, 0, EGL_DONT_CARE, Filter::kExact, Check::kAny},
    /* 7 */ {EGL_DEPTH_SIZE, 0, 0, Filter::kAtLeast, Check::kAny},
    /* 8 */ {EGL_LEVEL, 0, 0, Filter::kExactOnly, Check::kNonNegative},
    /* 9 */ {EGL_NATIVE_RENDERABLE, 0, EGL_DONT_CARE, Filter::kExact, Check::kBoolean},
    /* 10 */ {EGL_NATIVE_VISUAL_TYPE, 0, EGL_DONT_CARE, Filter::kExact, Check::kAny},
    /* 11 */ {EGL_NATIVE_VISUAL_ID, 0, EGL_DONT_CARE, Filter::kExact, Check::kAny},
    /* 12 */ {EGL_SAMPLE_BUFFERS, 0, 0, Filter::kAtLeast, Check::kBoolean},
    /* 13 */ {EGL_SAMPLES, 0, 0, Filter::kAtLeast, Check::kDontCareUp},
    /* 14 */ {EGL_STENCIL_SIZE, 0, 0, Filter::kAtLeast, Check::kAny},
    /* 15 */ {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_WINDOW_BIT, Filter::kMask, Check::kSurfaceType},
    /* 16 */ {EGL_TRANSPARENT_TYPE, EGL_NONE, EGL_NONE, Filter::kExact, Check::kTransparent},
    /* 17 */ {EGL_TRANSPARENT_RED_VALUE, -1, -1, Filter::kAlways, Check::kAny},
    /* 18 */ {EGL_TRANSPARENT_GREEN_VALUE, -1, -1, Filter::kAlways, Check::kAny},
    /* 19 */ {EGL_TRANSPARENT_BLUE_VALUE, -1, -1, Filter::kAlways, Check::kAny},
    /* 20 */ {EGL_BIND_TO_TEXTURE_RGB, 0, EGL_DONT_CARE, Filter::kExact, Check::kBoolean},
    /* 21 */ {EGL_BIND_TO_TEXTURE_RGBA, 0, EGL_DONT_CARE, Filter::kExact, Check::kBoolean},
    /* 22 */ {EGL_MIN_SWAP_INTERVAL, 0, EGL_DONT_CARE, Filter::kExact, Check::kAny},
    /* 23 */ {EGL_MAX_SWAP_INTERVAL, 1, EGL_DONT_CARE, Filter::kExact, Check::kAny},
    /* 24 */ {EGL_LUMINANCE_SIZE, 0, 0, Filter::kAtLeast, Check::kDontCareUp},
    /* 25 */ {EGL_COLOR_BUFFER_TYPE, 0, EGL_RGB_BUFFER, Filter::kBufferType, Check::kBufferType},
    /* 26 */ {EGL_RENDERABLE_TYPE, 0, EGL_OPENGL_ES_BIT, Filter::kMask, Check::kApiMask},
    /* 27 */ {EGL_ALPHA_MASK_SIZE, 0, 0, Filter::kAtLeast, Check::kAny},
    /* 28 */ {EGL_CONFORMANT, kApisModern, 0, Filter::kMask, Check::kApiMask},
    /* 29 */ {0, 0, -1, Filter::kAlways, Check::kNoAttribute}, // supported flag
    /* 30 */ {EGL_MATCH_FORMAT_KHR, -1, EGL_DONT_CARE, Filter::kExact, Check::kAny},
    /* 31 */ {EGL_RECORDABLE_ANDROID, 0, EGL_DONT_CARE, Filter::kExact, Check::kBoolean},
    /* 32 */ {EGL_FRAMEBUFFER_TARGET_ANDROID, 0, EGL_DONT_CARE, Filter::kExact, Check::kBoolean},
    /* 33 */ {0, 0, 0, Filter::kAlways, Check::kNoAttribute}, // bits per pixel
};

constexpr EGLConfigDescriptor makeDescriptor(bool request) {
    EGLConfigDescriptor d{};
    for (int i = 0; i < EGL_CFG_WORDS; ++i)
        d.words[i] = request ? kConfigWords[i].request : kConfigWords[i].fill;
    return d;
}

constexpr EGLConfigDescriptor kFillTemplate = makeDescriptor(false);
constexpr EGLConfigDescriptor kRequestDefaults = makeDescriptor(true);

// The attribute map: the word of each attribute of 0x3020..0x3147, or -1.
constexpr size_t kMappedAttributes = kLastMappedAttribute - kFirstMappedAttribute + 1;

constexpr std::array<int8_t, kMappedAttributes> makeAttributeMap() {
    std::array<int8_t, kMappedAttributes> map{};
    for (size_t i = 0; i < kMappedAttributes; ++i)
        map[i] = -1;
    for (int word = 0; word < EGL_CFG_WORDS; ++word) {
        if (kConfigWords[word].attribute)
            map[kConfigWords[word].attribute - kFirstMappedAttribute] = static_cast<int8_t>(word);
    }
    return map;
}

constexpr std::array<int8_t, kMappedAttributes> kAttributeMap = makeAttributeMap();

// The checks of requested values. A value arrives sign-extended from its
// 32-bit word.
bool acceptDontCareUp(EGLAttrib v) { return v >= -1; }
bool acceptCaveat(EGLAttrib v) {
    return v == EGL_NONE || v == EGL_SLOW_CONFIG || v == EGL_NON_CONFORMANT_CONFIG || v == EGL_DONT_CARE;
}
bool acceptBoolean(EGLAttrib v) { return v == 0 || v == 1 || v == EGL_DONT_CARE; }
bool acceptSurfaceType(EGLAttrib v) {
    return v == EGL_DONT_CARE || (static_cast<EGLint>(v) & ~kRequestSurfaceBits) == 0;
}
bool acceptTransparent(EGLAttrib v) { return v == EGL_NONE || v == EGL_TRANSPARENT_RGB || v == EGL_DONT_CARE; }
bool acceptBufferType(EGLAttrib v) {
    return v == EGL_RGB_BUFFER || v == EGL_LUMINANCE_BUFFER || v == EGL_DONT_CARE;
}
bool acceptApiMask(EGLAttrib v) { return v == EGL_DONT_CARE || (static_cast<EGLint>(v) & ~kRequestApiBits) == 0; }

constexpr EGLiAttribRule makeRule(EGLint attribute, uint8_t slot, Check check) {
    EGLiAttribRule rule{attribute, slot, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr};
    switch (check) {
    case Check::kAny:
    case Check::kNoAttribute:
        break;
    case Check::kNonNegative:
        rule.high = 0x7FFFFFFF;
        break;
    case Check::kDontCareUp:
        rule.accept = acceptDontCareUp;
        break;
    case Check::kCaveat:
        rule.accept = acceptCaveat;
        break;
    case Check::kBoolean:
        rule.accept = acceptBoolean;
        break;
    case Check::kSurfaceType:
        rule.accept = acceptSurfaceType;
        break;
    case Check::kTransparent:
        rule.accept = acceptTransparent;
        break;
    case Check::kBufferType:
        rule.accept = acceptBufferType;
        break;
    case Check::kApiMask:
        rule.accept = acceptApiMask;
        break;
    }
    return rule;
}

constexpr size_t countAttributes() {
    size_t n = 0;
    for (const ConfigWord &w : kConfigWords)
        n += w.attribute ? 1 : 0;
    return n;
}

// The request's values: the descriptor words, then the native pixmap of
// EGL_MATCH_NATIVE_PIXMAP.
constexpr uint8_t kPixmapSlot = EGL_CFG_WORDS;
constexpr size_t kRequestSlots = EGL_CFG_WORDS + 1;
static_assert(kRequestSlots <= 64, "the walker marks the slots it saw in 64 bits");

constexpr size_t kRuleCount = countAttributes() + 1;

// The eglChooseConfig rules: one per attribute of the word table, then
// EGL_MATCH_NATIVE_PIXMAP, whose value -1 is refused. Any other attribute
// (EGL_MAX_PBUFFER_*, 0x3030, ...) has no rule: EGL_BAD_ATTRIBUTE.
constexpr std::array<EGLiAttribRule, kRuleCount> makeRules() {
    std::array<EGLiAttribRule, kRuleCount> rules{};
    size_t n = 0;
    for (int word = 0; word < EGL_CFG_WORDS; ++word) {
        if (kConfigWords[word].attribute)
            rules[n++] = makeRule(kConfigWords[word].attribute, static_cast<uint8_t>(word), kConfigWords[word].check);
    }
    rules[n] = EGLiAttribRule{EGL_MATCH_NATIVE_PIXMAP, kPixmapSlot, EGL_BAD_ATTRIBUTE, 0,
                              static_cast<EGLAttrib>(UINT32_C(0xFFFFFFFE)), nullptr};
    return rules;
}

constexpr std::array<EGLiAttribRule, kRuleCount> kChooseRules = makeRules();
constexpr EGLiAttribTable kChooseTable = {kChooseRules.data(), kChooseRules.size(), EGL_BAD_ATTRIBUTE};

// The depth/stencil pairs in depth/stencil-index order.
constexpr EGLDepthStencilFormat kDepthStencilPairs[EGLI_CONFIG_DEPTH_STENCIL_FORMATS] = {
    {0, 0}, {16, 0}, {24, 8}, {0, 8}};

// The config table's values, constant-initialised so that a descriptor can
// be filled before any display was initialised.
const EGLColorFormat *const kColorFormatList[EGLI_CONFIG_COLOR_FORMATS] = {
    &g_ColorFormat_RGB565, &g_ColorFormat_RGBA8888, &g_ColorFormat_RGBx8888, &g_ColorFormat_RGB888};

bool operator==(const EGLDepthStencilFormat &a, const EGLDepthStencilFormat &b) {
    return a.depth_size == b.depth_size && a.stencil_size == b.stencil_size;
}

template <typename T> void storeIfDifferent(T &field, const T &value) {
    // The table is read without a lock by any thread; rewriting it with the
    // value it holds is no change, so only a difference is stored.
    if (!(field == value))
        field = value;
}

// ---- helpers of the fill and the entry points ----------------------------

EGLint gpuModel(const EGLGlobalState *state) {
    return static_cast<EGLint>(state->gpu_model.load(std::memory_order_relaxed));
}

// A slot the block does not fill acts as EGL's default: FixupConfig accepts
// every config, MatchNativePixmap and PixmapConfigMatch refuse every pixmap.
int callFixupConfig(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor) {
    return block && block->FixupConfig ? block->FixupConfig(block, id, descriptor) : 1;
}

int callMatchNativePixmap(EGLSubDriverBlock *block, EGLNativePixmapType pixmap) {
    return block && block->MatchNativePixmap ? block->MatchNativePixmap(block, pixmap) : 0;
}

int callPixmapConfigMatch(EGLSubDriverBlock *block, const EGLConfigDescriptor *descriptor,
                          EGLNativePixmapType pixmap) {
    return block && block->PixmapConfigMatch ? block->PixmapConfigMatch(block, descriptor, pixmap) : 0;
}

bool inIdRange(EGLint id) {
    return static_cast<uint32_t>(id) - 1u < g_ConfigTable.total;
}

// The colour bits the sort counts: red, green, blue and alpha of an RGB
// buffer, alpha and luminance of a luminance buffer, each only when its bit
// of the channel mask is set.
EGLint countedColorBits(const EGLint *w, uint32_t mask) {
    auto counted = [mask](uint32_t bit, EGLint size) { return (mask & bit) ? size : 0; };
    if (w[EGL_CFG_COLOR_BUFFER_TYPE] == EGL_LUMINANCE_BUFFER)
        return counted(0x8, w[EGL_CFG_ALPHA_SIZE]) + counted(0x10, w[EGL_CFG_LUMINANCE_SIZE]);
    return counted(0x1, w[EGL_CFG_RED_SIZE]) + counted(0x2, w[EGL_CFG_GREEN_SIZE]) +
           counted(0x4, w[EGL_CFG_BLUE_SIZE]) + counted(0x8, w[EGL_CFG_ALPHA_SIZE]);
}

int compareWords(EGLint a, EGLint b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The display's sub-driver block; a descriptor built without a display
// gets EGL's defaults.
EGLSubDriverBlock *displayBlock(EGLDisplayRecord *display) { return display ? &display->block : nullptr; }

} // namespace

extern "C" {

const EGLColorFormat g_ColorFormat_RGB565 = {2, 5, 6, 5, 0, 1, 0, 0, kApisModern, EGL_FORMAT_RGB_565_KHR};
const EGLColorFormat g_ColorFormat_RGBA8888 = {4, 8, 8, 8, 8, 0, 1, 0, kApisModern, EGL_FORMAT_RGBA_8888_KHR};
const EGLColorFormat g_ColorFormat_RGBx8888 = {4, 8, 8, 8, 0, 0, 0, 0, kApisModern, 0x312F};
const EGLColorFormat g_ColorFormat_RGB888 = {3, 8, 8, 8, 0, 0, 0, 0, kApisModern, 0x31C8};
const EGLDepthStencilFormat g_Depth0Stencil0 = kDepthStencilPairs[0];
const EGLDepthStencilFormat g_Depth16Stencil0 = kDepthStencilPairs[1];
const EGLDepthStencilFormat g_Depth24Stencil8 = kDepthStencilPairs[2];
const EGLDepthStencilFormat g_Depth0Stencil8 = kDepthStencilPairs[3];
const EGLMultisampleModes g_MultisampleModes = {{{0, 0}, {1, 2}, {1, 4}}};
const uint8_t g_AlphaMaskSizes[EGLI_CONFIG_ALPHA_MASKS] = {0};

EGLConfigTable g_ConfigTable = {
    kColorFormatList,
    EGLI_CONFIG_COLOR_FORMATS,
    {kDepthStencilPairs[0], kDepthStencilPairs[1], kDepthStencilPairs[2], kDepthStencilPairs[3]},
    EGLI_CONFIG_DEPTH_STENCIL_FORMATS,
    EGLI_CONFIG_MULTISAMPLE_MODES,
    g_AlphaMaskSizes,
    EGLI_CONFIG_ALPHA_MASKS,
    EGLI_CONFIG_COUNT,
};

void egliConfigsInit(EGLGlobalState *state, EGLSubDriverBlock *block) {
    (void)state;
    (void)block;
    EGLConfigTable &t = g_ConfigTable;
    storeIfDifferent(t.color_formats, static_cast<const EGLColorFormat *const *>(kColorFormatList));
    storeIfDifferent(t.color_format_count, uint32_t{EGLI_CONFIG_COLOR_FORMATS});
    const EGLDepthStencilFormat *pairs[EGLI_CONFIG_DEPTH_STENCIL_FORMATS] = {
        &g_Depth0Stencil0, &g_Depth16Stencil0, &g_Depth24Stencil8, &g_Depth0Stencil8};
    for (uint32_t i = 0; i < EGLI_CONFIG_DEPTH_STENCIL_FORMATS; ++i)
        storeIfDifferent(t.depth_stencil[i], *pairs[i]);
    storeIfDifferent(t.depth_stencil_count, uint32_t{EGLI_CONFIG_DEPTH_STENCIL_FORMATS});
    storeIfDifferent(t.multisample_count, uint32_t{EGLI_CONFIG_MULTISAMPLE_MODES});
    storeIfDifferent(t.alpha_mask_sizes, static_cast<const uint8_t *>(g_AlphaMaskSizes));
    storeIfDifferent(t.alpha_mask_count, uint32_t{EGLI_CONFIG_ALPHA_MASKS});
    storeIfDifferent(t.total, t.color_format_count * t.depth_stencil_count * t.multisample_count *
                                  t.alpha_mask_count);
}

// ---- 2. ids and indices -----------------------------------------------------

void eglGetConfigIndices(uint32_t out[4], EGLint id) {
    const uint32_t per_mode = g_ConfigTable.color_format_count * g_ConfigTable.depth_stencil_count;
    const uint32_t n = static_cast<uint32_t>(id) - 1u;
    out[0] = (n % per_mode) / g_ConfigTable.depth_stencil_count; // colour
    out[1] = (n % per_mode) % g_ConfigTable.depth_stencil_count; // depth/stencil
    out[2] = n / per_mode;                                       // multisample
    out[3] = 0;                                                  // alpha mask
}

EGLint egliConfigGetTotalCount(void) { return static_cast<EGLint>(g_ConfigTable.total); }

EGLint egliGetConfigID(EGLConfig config) {
    // The whole handle is the id: (void *)0x100000001 is no config.
    const uintptr_t value = reinterpret_cast<uintptr_t>(config);
    return value >= 1 && value <= g_ConfigTable.total ? static_cast<EGLint>(value) : 0;
}

// ---- 3. filling a descriptor ------------------------------------------------

void egliConfigFillWithBlock(EGLSubDriverBlock *block, EGLConfigDescriptor *out, EGLint id,
                             EGLGlobalState *state) {
    *out = kFillTemplate;
    // The indices of an id outside 1..48 would read past the tables: such an
    // id keeps the template, whose supported flag is 0.
    if (!inIdRange(id))
        return;
    uint32_t index[4];
    eglGetConfigIndices(index, id);
    const EGLColorFormat &color = *g_ConfigTable.color_formats[index[0]];
    const EGLDepthStencilFormat &ds = g_ConfigTable.depth_stencil[index[1]];
    const EGLMultisampleMode &ms = g_MultisampleModes.modes[index[2]];
    EGLint *w = out->words;

    w[EGL_CFG_CONFIG_ID] = id;
    w[EGL_CFG_SAMPLE_BUFFERS] = ms.sample_buffers;
    w[EGL_CFG_SAMPLES] = ms.samples;
    w[EGL_CFG_RED_SIZE] = color.red_size;
    w[EGL_CFG_GREEN_SIZE] = color.green_size;
    w[EGL_CFG_BLUE_SIZE] = color.blue_size;
    w[EGL_CFG_ALPHA_SIZE] = color.alpha_size;
    w[EGL_CFG_BITS_PER_PIXEL] = static_cast<EGLint>(color.bytes_per_pixel * 8);
    w[EGL_CFG_BUFFER_SIZE] = color.red_size + color.green_size + color.blue_size + color.alpha_size;
    w[EGL_CFG_BIND_TO_TEXTURE_RGB] = color.bind_to_texture_rgb;
    w[EGL_CFG_BIND_TO_TEXTURE_RGBA] = color.bind_to_texture_rgba;
    w[EGL_CFG_LUMINANCE_SIZE] = color.luminance_size;
    w[EGL_CFG_COLOR_BUFFER_TYPE] = color.luminance_size ? EGL_LUMINANCE_BUFFER : EGL_RGB_BUFFER;
    w[EGL_CFG_RENDERABLE_TYPE] = color.renderable_type;
    w[EGL_CFG_MATCH_FORMAT_KHR] = static_cast<EGLint>(color.format_tag);
    w[EGL_CFG_DEPTH_SIZE] = ds.depth_size;
    w[EGL_CFG_STENCIL_SIZE] = ds.stencil_size;
    w[EGL_CFG_ALPHA_MASK_SIZE] = g_ConfigTable.alpha_mask_sizes[index[3]] * 8;

    if (state) {
        const bool msaa_conformant = (egliPanelWord(state, kPanelMsaaWord) & kPanelMsaaConformantBits) != 0;
        const EGLint samples = w[EGL_CFG_SAMPLES];
        if (gpuModel(state) < kModernGpuModel) {
            w[EGL_CFG_RENDERABLE_TYPE] = kApisLegacy;
            w[EGL_CFG_CONFORMANT] = ((samples == 2 || samples == 4) && !msaa_conformant) ? 0 : kApisLegacy;
        } else {
            w[EGL_CFG_CONFORMANT] = (samples > 1 && !msaa_conformant) ? 0 : kApisModern;
        }
        // Packed 24-bit pixels without alpha are never conformant.
        if (color.bytes_per_pixel == 3 && color.alpha_size == 0)
            w[EGL_CFG_CONFORMANT] = 0;
        w[EGL_CFG_CONFIG_CAVEAT] = w[EGL_CFG_CONFORMANT] ? EGL_NONE : EGL_NON_CONFORMANT_CONFIG;
    }

    w[EGL_CFG_SUPPORTED] = callFixupConfig(block, id, out);
    w[EGL_CFG_SURFACE_TYPE] |= kAddedSurfaceBits;
}

void egliConfigFill(EGLDisplayRecord *display, EGLConfigDescriptor *out, EGLint id, EGLGlobalState *state) {
    egliConfigFillWithBlock(displayBlock(display), out, id, state);
}

int egliConfigIsValid(const EGLConfigDescriptor *descriptor) {
    const EGLint *w = descriptor->words;
    return w[EGL_CFG_SUPPORTED] && w[EGL_CFG_SURFACE_TYPE] && w[EGL_CFG_RENDERABLE_TYPE] ? 1 : 0;
}

int egliConfigIsValidIDWithBlock(EGLSubDriverBlock *block, EGLint id) {
    if (!inIdRange(id))
        return 0;
    EGLConfigDescriptor descriptor;
    egliConfigFillWithBlock(block, &descriptor, id, nullptr);
    return egliConfigIsValid(&descriptor);
}

int egliConfigIsValidID(EGLDisplayRecord *display, EGLint id) {
    return egliConfigIsValidIDWithBlock(displayBlock(display), id);
}

int egliConfigGet(EGLDisplayRecord *display, EGLGlobalState *state, EGLint id, EGLConfigDescriptor *out) {
    if (!egliConfigIsValidID(display, id))
        return 0;
    egliConfigFill(display, out, id, state);
    return 1;
}

// ---- 4. the attribute map ---------------------------------------------------

EGLint egliConfigGetAttributeOffset(EGLint attribute) {
    if (attribute < kFirstMappedAttribute || attribute > kLastMappedAttribute)
        return -1;
    return kAttributeMap[static_cast<size_t>(attribute - kFirstMappedAttribute)];
}

// ---- 5. filtering and sorting -----------------------------------------------

int egliConfigFilter(const EGLConfigDescriptor *candidate, const EGLConfigDescriptor *request) {
    for (int i = 0; i < EGL_CFG_WORDS; ++i) {
        const EGLint c = candidate->words[i];
        const EGLint r = request->words[i];
        bool pass = true;
        switch (kConfigWords[i].filter) {
        case Filter::kAtLeast:
            pass = r == EGL_DONT_CARE || c >= r;
            break;
        case Filter::kExact:
            pass = r == EGL_DONT_CARE || c == r;
            break;
        case Filter::kExactOnly:
            pass = c == r;
            break;
        case Filter::kMask:
            pass = r == EGL_DONT_CARE || (c & r) == r;
            break;
        case Filter::kBufferType:
            pass = (r != EGL_RGB_BUFFER && r != EGL_LUMINANCE_BUFFER) || c == r;
            break;
        case Filter::kAlways:
            break;
        }
        if (!pass)
            return 0;
    }
    return 1;
}

int egliCompareConfigs(const EGLConfigDescriptor *a, const EGLConfigDescriptor *b, uint32_t channel_mask) {
    const EGLint *x = a->words;
    const EGLint *y = b->words;
    int order = compareWords(x[EGL_CFG_COLOR_BUFFER_TYPE], y[EGL_CFG_COLOR_BUFFER_TYPE]);
    if (order)
        return order;
    // Fewer counted colour bits first: the order applications rely on.
    order = compareWords(countedColorBits(x, channel_mask), countedColorBits(y, channel_mask));
    if (order)
        return order;
    static const int kKeys[] = {EGL_CFG_BUFFER_SIZE,  EGL_CFG_SAMPLE_BUFFERS, EGL_CFG_SAMPLES,
                                EGL_CFG_DEPTH_SIZE,   EGL_CFG_STENCIL_SIZE,   EGL_CFG_ALPHA_MASK_SIZE,
                                EGL_CFG_CONFIG_ID};
    for (int key : kKeys) {
        order = compareWords(x[key], y[key]);
        if (order)
            return order;
    }
    return 0;
}

// ---- 6. eglMatchCapability --------------------------------------------------

EGLBoolean eglMatchCapability(int32_t out[3], const EGLSurfaceDescriptor *descriptor) {
    // The models whose multisample buffers align to 128 x 16 pixels; every
    // other model aligns them to 32 x 32.
    static const uint32_t kWideTileModels[8] = {401, 402, 403, 404, 411, 412, 413, 414};
    EGLGlobalState *state = egliGetState();
    if (!state)
        return EGL_FALSE;
    const int32_t b = descriptor->bytes_per_pixel;
    const uint32_t model = state->gpu_model.load(std::memory_order_relaxed);
    bool wide = false;
    for (uint32_t listed : kWideTileModels)
        wide = wide || listed == model;
    out[0] = wide ? b * 128 : b * 32;
    out[1] = wide ? b * 16 : b * 32;
    out[2] = 1;
    return EGL_TRUE;
}

// ---- 7. the driver functions ------------------------------------------------

EGLint egliChooseConfigs(EGLSubDriverBlock *block, EGLGlobalState *state, const EGLint *attrib_list,
                         EGLConfig *configs, EGLint config_size, EGLint *num_config) {
    EGLAttrib values[kRequestSlots];
    for (int i = 0; i < EGL_CFG_WORDS; ++i)
        values[i] = kRequestDefaults.words[i];
    values[kPixmapSlot] = 0;
    // The pairs are read one at a time so that the sub-driver is asked about
    // each pixmap as its pair is read: the first refusal, of a value or of a
    // pixmap, ends the walk. The last pixmap is the one matched against the
    // configs. The pixmap travels in a 32-bit attribute value.
    bool has_pixmap = false;
    EGLNativePixmapType pixmap = nullptr;
    for (const EGLint *pair = attrib_list; pair && pair[0] != EGL_NONE; pair += 2) {
        const EGLint one[3] = {pair[0], pair[1], EGL_NONE};
        const EGLiAttribResult parsed = egliParseAttribs(one, &kChooseTable, values);
        if (parsed.error != EGL_SUCCESS)
            return parsed.error;
        if ((parsed.seen >> kPixmapSlot) & 1u) {
            has_pixmap = true;
            pixmap = reinterpret_cast<EGLNativePixmapType>(
                static_cast<uintptr_t>(static_cast<uint32_t>(values[kPixmapSlot])));
            if (!callMatchNativePixmap(block, pixmap))
                return EGL_BAD_ATTRIBUTE;
        }
    }
    EGLConfigDescriptor request;
    for (int i = 0; i < EGL_CFG_WORDS; ++i)
        request.words[i] = static_cast<EGLint>(values[i]);

    // The panel settings may force the multisample mode of every request.
    if (egliPanelWord(state, kPanelForceWord) & kPanelForceMultisampleBit) {
        const uint32_t mode = egliPanelWord(state, kPanelForcedModeWord);
        if (mode < EGLI_CONFIG_MULTISAMPLE_MODES) {
            request.words[EGL_CFG_SAMPLE_BUFFERS] = g_MultisampleModes.modes[mode].sample_buffers;
            request.words[EGL_CFG_SAMPLES] = g_MultisampleModes.modes[mode].samples;
        }
    }

    // The colour channels the sort counts: those the request asked a size of.
    static const int kChannels[5] = {EGL_CFG_RED_SIZE, EGL_CFG_GREEN_SIZE, EGL_CFG_BLUE_SIZE, EGL_CFG_ALPHA_SIZE,
                                     EGL_CFG_LUMINANCE_SIZE};
    uint32_t channel_mask = 0x1F;
    for (uint32_t bit = 0; bit < 5; ++bit) {
        const EGLint size = request.words[kChannels[bit]];
        if (size == 0 || size == EGL_DONT_CARE)
            channel_mask &= ~(1u << bit);
    }

    // The sorted matches, and one more descriptor in which each candidate is
    // built.
    const uint32_t total = g_ConfigTable.total;
    EGLConfigDescriptor *list =
        static_cast<EGLConfigDescriptor *>(os_malloc((total + 1) * sizeof(EGLConfigDescriptor)));
    if (!list)
        return EGL_BAD_ALLOC;
    EGLConfigDescriptor *candidate = &list[total];
    uint32_t matches = 0;
    for (uint32_t id = 1; id <= total; ++id) {
        egliConfigFillWithBlock(block, candidate, static_cast<EGLint>(id), state);
        if (!egliConfigIsValid(candidate) || !egliConfigFilter(candidate, &request))
            continue;
        if (has_pixmap && !callPixmapConfigMatch(block, candidate, pixmap))
            continue;
        // Insertion after the last entry that does not sort after the
        // candidate: equal keys keep their id order.
        uint32_t at = matches;
        while (at > 0 && egliCompareConfigs(candidate, &list[at - 1], channel_mask) < 0)
            --at;
        memmove(&list[at + 1], &list[at], (matches - at) * sizeof(EGLConfigDescriptor));
        list[at] = *candidate;
        ++matches;
    }

    if (!configs) {
        *num_config = static_cast<EGLint>(matches);
    } else if (matches > 0 && config_size > 0) {
        const uint32_t stored = matches < static_cast<uint32_t>(config_size) ? matches
                                                                             : static_cast<uint32_t>(config_size);
        for (uint32_t i = 0; i < stored; ++i)
            configs[i] = reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(list[i].words[EGL_CFG_CONFIG_ID]));
        *num_config = static_cast<EGLint>(stored);
    } else {
        *num_config = 0;
    }
    os_free(list);
    return EGL_SUCCESS;
}

EGLBoolean koeglDrvAPI_eglGetConfigs(EGLDisplay dpy, EGLConfig *configs, EGLint config_size, EGLint *num_config) {
    // Pointers are printed as the 32-bit words the format names.
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, configs: 0x%x, maxConfigs: %d, numConfigs: 0x%x)",
                                             static_cast<long>(reinterpret_cast<uintptr_t>(dpy)),
                                             static_cast<unsigned>(reinterpret_cast<uintptr_t>(configs)),
                                             config_size,
                                             static_cast<unsigned>(reinterpret_cast<uintptr_t>(num_config)));
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    if (!num_config) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    // The table's total, whether or not the sub-driver supports every
    // config.
    if (!configs) {
        *num_config = egliConfigGetTotalCount();
        return EGL_TRUE;
    }
    EGLint stored = 0;
    const EGLint total = egliConfigGetTotalCount();
    for (EGLint id = 1; id <= total && stored < config_size; ++id) {
        if (egliConfigIsValidID(display, id))
            configs[stored++] = reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(id));
    }
    *num_config = stored;
    return EGL_TRUE;
}

EGLBoolean koeglDrvAPI_eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint *value) {
    EGLGlobalState *state = EGLI_ENTER_STATE(nullptr);
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    const EGLint id = egliGetConfigID(config);
    if (!egliConfigIsValidID(display, id)) {
        EGLI_SET_ERROR(EGL_BAD_CONFIG);
        return EGL_FALSE;
    }
    if (!value) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EGLConfigDescriptor descriptor;
    if (!egliConfigGet(display, state, id, &descriptor)) {
        EGLI_SET_ERROR(EGL_BAD_CONFIG);
        return EGL_FALSE;
    }
    const EGLint dimension = eglGetMaxDisplayDimension(&descriptor);
    if (dimension < 0) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_FALSE;
    }
    switch (attribute) {
    case EGL_MAX_PBUFFER_WIDTH:
    case EGL_MAX_PBUFFER_HEIGHT:
        *value = dimension;
        return EGL_TRUE;
    case EGL_MAX_PBUFFER_PIXELS:
        *value = dimension * dimension;
        return EGL_TRUE;
    case EGL_MIN_SWAP_INTERVAL:
        *value = descriptor.words[EGL_CFG_MIN_SWAP_INTERVAL];
        return EGL_TRUE;
    case EGL_MAX_SWAP_INTERVAL:
        *value = descriptor.words[EGL_CFG_MAX_SWAP_INTERVAL];
        return EGL_TRUE;
    default:
        break;
    }
    const EGLint word = egliConfigGetAttributeOffset(attribute);
    if (word < 0) {
        EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
        return EGL_FALSE;
    }
    *value = descriptor.words[word];
    return EGL_TRUE;
}

EGLBoolean koeglDrvAPI_eglChooseConfig(EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *configs,
                                       EGLint config_size, EGLint *num_config) {
    EGLGlobalState *state = EGLI_ENTER_STATE("()");
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    if (!num_config) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    const EGLint error =
        egliChooseConfigs(displayBlock(display), state, attrib_list, configs, config_size, num_config);
    if (error != EGL_SUCCESS) {
        EGLI_SET_ERROR(error);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

} // extern "C"
