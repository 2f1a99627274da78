/*
 * Brings up a display for each image test and stands in for the sub-driver's image slots.
 * install() saves a block and points its image slots at the free functions here, which take their
 * answers from the one testSlots() object and keep their counts and calls there, under its mutex.
 * A creation can be parked inside createImage: the test sets hold, calls waitEntered() and later
 * release(). The fixture's helpers make images, contexts, textures and renderbuffers; those that
 * use gl_ need makeCurrent() first, on the same thread.
 */
#include "image_fixture.h"

#include <chrono>

#include "egl_test_log.h"
#include "platform/os.h"
#include "platform/vrl_test.h"

namespace eglimgtest {

namespace {

// The ASSERT macros need a function that returns void, so the address goes back through out.
template <typename Fn> void find(void *library, const char *name, Fn *out) {
    *out = reinterpret_cast<Fn>(os_lib_getaddr(library, name));
    ASSERT_NE(*out, nullptr) << name;
}

// ---- the test image slots ----------------------------------------------------------------

int validTarget(EGLSubDriverBlock *, EGLenum target) { return target == kTestTarget ? 1 : 0; }

int createImage(EGLSubDriverBlock *block, void *context, EGLenum, EGLClientBuffer buffer, const EGLint *attrib_list,
                void **out_image) {
    TestImageSlots &s = testSlots();
    eglSubDriverSetError(block, EGL_SUCCESS);
    EGLImageKHR probe;
    {
        // The probe is copied out so that the lookup below runs without this mutex; createImage
        // never holds it together with a record's lock.
        std::lock_guard<std::mutex> lock(s.mutex);
        probe = s.probe;
    }
    EGLImageRecord *found = probe ? eglMapImage(probe, &g_state) : nullptr;
    if (found)
        egliReleaseMutex(found->lock);
    std::unique_lock<std::mutex> lock(s.mutex);
    s.probe_found = found != nullptr;
    s.creates += 1;
    s.last_context = context;
    s.last_attrib_list = attrib_list;
    s.entered = true;
    // Wakes waitEntered(). probe_found and the last_ fields are set before this, so a test that
    // saw the entry can read them.
    s.changed.notify_all();
    // The wait gives the mutex up, so the test can go on using the slots meanwhile. With hold
    // false it returns at once.
    s.changed.wait(lock, [&] { return !s.hold; });
    // Read after the wait: a test may still choose the outcome while the creation is held.
    if (!s.create_result) {
        *out_image = nullptr;
        eglSubDriverSetError(block, s.create_error);
        return 0;
    }
    *out_image = buffer; // the buffer stands for its image
    return 1;
}

// 32 x 8 RGBA8888 at a made-up address, or a YUV layout with three planes.
int imageAttributes(EGLSubDriverBlock *, void *, EGLSubDriverImageAttributes *out) {
    TestImageSlots &s = testSlots();
    std::lock_guard<std::mutex> lock(s.mutex);
    *out = EGLSubDriverImageAttributes{};
    if (!s.attributes_result)
        return 0;
    out->width = 32;
    out->height = 8;
    // 32 pixels of 4 bytes each.
    out->stride = 128;
    out->host_address = reinterpret_cast<void *>(uintptr_t{0x10000});
    out->gpu_address = 0x20000;
    out->color_space = EGL_GL_COLORSPACE_LINEAR_KHR;
    out->yuv_format_index = s.yuv_format_index;
    if (s.yuv_format_index) {
        out->plane_count = 3;
        for (int i = 0; i < 3; ++i) {
            // Planes lie 4096 bytes apart: plane 2 is at host 0x12000 and GPU 0x22000, with pitch
            // 64.
            out->plane_host_address[i] = reinterpret_cast<void *>(uintptr_t{0x10000} + 4096u * i);
            out->plane_gpu_address[i] = 0x20000 + 4096u * i;
            out->plane_pitch[i] = i ? 64 : 128;
        }
        out->native_format_qualifier = 0x105;
    } else {
        out->red_size = out->green_size = out->blue_size = out->alpha_size = 8;
        // Red stays at offset 0 from the clearing above.
        out->green_offset = 8, out->blue_offset = 16, out->alpha_offset = 24;
        out->plane_count = 1;
        out->plane_pitch[0] = 128;
    }
    return 1;
}

int destroyImage(EGLSubDriverBlock *, void *) {
    TestImageSlots &s = testSlots();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.destroys += 1;
    return 1;
}

// The call is recorded whatever slot_result says, so a test can also count the calls it made fail.
int recordCall(const SlotCall &call) {
    TestImageSlots &s = testSlots();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back(call);
    return s.slot_result;
}

// The first number is the slot word by which take() picks calls out; the zeros fill fields this
// slot has no argument for.
int bindTextureExternal(EGLSubDriverBlock *block, void *image) { return recordCall({31, block, image, 0, 0, 0}); }
int lockImage(EGLSubDriverBlock *block, void *image) { return recordCall({38, block, image, 0, 0, 0}); }
int unlockImage(EGLSubDriverBlock *block, void *image) { return recordCall({39, block, image, 0, 0, 0}); }
int unlockImageOnTimestamp(EGLSubDriverBlock *block, void *image, uint32_t context_id, uint32_t timestamp) {
    return recordCall({40, block, image, 0, context_id, timestamp});
}
int cacheInvalidateImage(EGLSubDriverBlock *block, void *image) { return recordCall({51, block, image, 0, 0, 0}); }
int cacheFlushImage(EGLSubDriverBlock *block, void *image) { return recordCall({59, block, image, 0, 0, 0}); }

int queryImage(EGLSubDriverBlock *block, void *image, EGLint attribute, EGLint *out_value) {
    TestImageSlots &s = testSlots();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The value is written even when query_result is 0, which lets a test check that a failed
    // query leaves its caller's variable alone.
    s.calls.push_back({37, block, image, attribute, 0, 0});
    *out_value = s.query_value;
    return s.query_result;
}

} // namespace

// Splits the record in two, each part in call order. Calls of other words stay for a later take(),
// and a second take() of the same word gives only what came since.
std::vector<SlotCall> TestImageSlots::take(int word) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SlotCall> taken, rest;
    for (const SlotCall &c : calls)
        (c.word == word ? taken : rest).push_back(c);
    calls = rest;
    return taken;
}

TestImageSlots &testSlots() {
    static TestImageSlots slots;
    return slots;
}

// Call remove() before installing again: a second install on the same block would save the test
// slots as the originals, and one on another block would forget the first.
void TestImageSlots::install(EGLSubDriverBlock *block) {
    block_ = block;
    saved_ = *block;
    block->ValidImageTarget = validTarget;
    block->CreateImage = createImage;
    block->GetImageAttributes = imageAttributes;
    block->DestroyImage = destroyImage;
    block->BindTextureExternal = bindTextureExternal;
    block->QueryImage = queryImage;
    block->LockImage = lockImage;
    block->UnlockImage = unlockImage;
    block->UnlockImageOnTimestamp = unlockImageOnTimestamp;
    block->CacheInvalidateImage = cacheInvalidateImage;
    block->CacheFlushImage = cacheFlushImage;
}

// Puts back the image slots one by one rather than the whole saved block, so changes to its other
// fields survive. Without an install it does nothing, which lets TearDown call it after every
// test.
void TestImageSlots::remove() {
    if (!block_)
        return;
    block_->ValidImageTarget = saved_.ValidImageTarget;
    block_->CreateImage = saved_.CreateImage;
    block_->GetImageAttributes = saved_.GetImageAttributes;
    block_->DestroyImage = saved_.DestroyImage;
    block_->BindTextureExternal = saved_.BindTextureExternal;
    block_->QueryImage = saved_.QueryImage;
    block_->LockImage = saved_.LockImage;
    block_->UnlockImage = saved_.UnlockImage;
    block_->UnlockImageOnTimestamp = saved_.UnlockImageOnTimestamp;
    block_->CacheInvalidateImage = saved_.CacheInvalidateImage;
    block_->CacheFlushImage = saved_.CacheFlushImage;
    block_ = nullptr;
}

// Gives false after ten seconds, so a creation that never arrives fails the test instead of
// hanging it. It only waits; the creation stays held until release().
bool TestImageSlots::waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
}

void TestImageSlots::release() {
    std::lock_guard<std::mutex> lock(mutex);
    // Changed under the mutex, so createImage cannot miss the wake-up between testing hold and
    // going to sleep.
    hold = false;
    changed.notify_all();
}

// ---- the fixture ----------------------------------------------------------------------------

void ImageTest::SetUp() {
    vrltest_set_gpu_model(320);
    dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << egltest::logDump();
    // The lookup also makes this the calling thread's active display, to which the lock and cache
    // callbacks go.
    display_ = eglMapDisplay(dpy_, &g_state);
    ASSERT_NE(display_, nullptr);
}

void ImageTest::TearDown() {
    testSlots().remove();
    eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// `extra` holds attribute and value pairs without a terminator. newImage(40, 8, 0x3122) passes
// EGL_WIDTH, 40, EGL_HEIGHT, 8, kImageFormat, 0x3122, EGL_NONE.
EGLImageKHR ImageTest::newImage(EGLint width, EGLint height, EGLint format, std::vector<EGLint> extra) {
    std::vector<EGLint> list = {EGL_WIDTH, width, EGL_HEIGHT, height, kImageFormat, format};
    list.insert(list.end(), extra.begin(), extra.end());
    list.push_back(EGL_NONE);
    return eglCreateImageKHR(dpy_, EGL_NO_CONTEXT, kNewImage, nullptr, list.data());
}

// The lock is dropped before returning, so the pointer is good only while something keeps the
// image alive.
EGLImageRecord *ImageTest::record(EGLImageKHR image) {
    EGLImageRecord *found = eglMapImage(image, &g_state);
    if (found)
        egliReleaseMutex(found->lock);
    return found;
}

EGLContext ImageTest::createContext(EGLint version) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
    return eglCreateContext(dpy_, handle<EGLConfig>(kRGBA8888), EGL_NO_CONTEXT, attributes);
}

// As with record(), the pointer outlives the lookup's hold on the lock and must not be used once
// the context is gone.
EGLContextRecord *ImageTest::contextRecord(EGLContext context) {
    EGLContextRecord *found = eglMapContext(display_, context);
    if (found)
        (void)eglReleaseMutexRef(found->lock);
    return found;
}

void ImageTest::makeCurrent() {
    current_ = createContext(2);
    ASSERT_NE(current_, EGL_NO_CONTEXT) << egltest::logDump();
    const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    pbuffer_ = eglCreatePbufferSurface(dpy_, handle<EGLConfig>(kRGBA8888), size);
    ASSERT_NE(pbuffer_, EGL_NO_SURFACE) << egltest::logDump();
    ASSERT_TRUE(eglMakeCurrent(dpy_, pbuffer_, pbuffer_, current_)) << egltest::logDump();
    void *library = g_state.es2_library;
    ASSERT_NE(library, nullptr);
    find(library, "glGetError", &gl_.GetError);
    find(library, "glGenTextures", &gl_.GenTextures);
    find(library, "glBindTexture", &gl_.BindTexture);
    find(library, "glTexImage2D", &gl_.TexImage2D);
    find(library, "glDeleteTextures", &gl_.DeleteTextures);
    find(library, "glGenRenderbuffers", &gl_.GenRenderbuffers);
    find(library, "glBindRenderbuffer", &gl_.BindRenderbuffer);
    find(library, "glRenderbufferStorage", &gl_.RenderbufferStorage);
    find(library, "glDeleteRenderbuffers", &gl_.DeleteRenderbuffers);
    // An extension call, so it is asked of EGL rather than looked up in the library.
    gl_.TexImage3DOES = reinterpret_cast<PFNGLTEXIMAGE3DOESPROC>(eglGetProcAddress("glTexImage3DOES"));
    ASSERT_NE(gl_.TexImage3DOES, nullptr);
}

GLuint ImageTest::texture(GLenum target, GLint level, GLint face, GLsizei depth) {
    // What the GL library recorded for refused image fills before.
    while (gl_.GetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    gl_.GenTextures(1, &name);
    gl_.BindTexture(target, name);
    if (target == GL_TEXTURE_CUBE_MAP)
        gl_.TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       nullptr);
    else if (target == GL_TEXTURE_3D_OES)
        gl_.TexImage3DOES(target, level, GL_RGBA, 8, 8, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    else
        gl_.TexImage2D(target, level, GL_RGBA, 16, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    return name;
}

GLuint ImageTest::renderbuffer() {
    // Old errors are drained first, so the check below sees only those of this call.
    while (gl_.GetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    gl_.GenRenderbuffers(1, &name);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, name);
    gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 12, 4);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    return name;
}

EGLint ImageTest::imageCount() {
    // Stays -1 if the call fails, which no real count equals. The null array asks for the number
    // alone.
    EGLint n = -1;
    EXPECT_TRUE(eglGetImagesKHR(dpy_, nullptr, 0, &n));
    return n;
}

// A prediction from the library-wide counter: it holds only until the next image is created, on
// whichever display.
EGLImageKHR ImageTest::nextHandle() const { return handle<EGLImageKHR>(g_state.image_counter + 1u); }

} // namespace eglimgtest
