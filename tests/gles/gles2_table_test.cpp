// The ES 2/3 library's client-API table, its contexts and its proc-address
// lists, driven the way EGL drives them.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "gles/gles_test_support.h"

namespace glestest {
namespace {

// The macro turns the name column of the slot list into strings in list order, so kSlotNames[i]
// names the pointer at slots(t)[i] as long as the list and the struct keep the same order.
const char *const kSlotNames[] = {
#define NAME(slot, name, result, params) #name,
    OGL_CLIENT_API_SLOT_LIST(NAME)
#undef NAME
};

// Views the table as a plain array of pointers so that tests can loop over it. This holds only
// while the struct consists of nothing but function pointers, one per slot; indices must stay
// below OGL_CLIENT_API_SLOT_COUNT.
void **slots(OGLClientAPIFunctions *t) { return reinterpret_cast<void **>(t); }

class Es2Table : public GlesTest {
protected:
    // A void member because ASSERT_ and FAIL return from the function they stand in; a failure
    // ends one sweep and leaves the caller's loop running.
    void sweepCreation(void *share);
};

// ---- the table ------------------------------------------------------------

TEST_F(Es2Table, BothGettersFillEverySlotAlikeAndIgnoreNull) {
    auto get2 = reinterpret_cast<OGLGetClientAPIFunctionsFn *>(os_lib_getaddr(es2_handle_, OGL_TABLE_GETTER_ES2));
    auto get3 = reinterpret_cast<OGLGetClientAPIFunctionsFn *>(os_lib_getaddr(es2_handle_, OGL_TABLE_GETTER_ES3));
    ASSERT_NE(get3, nullptr);
    // Nothing comes back to compare, so returning without a crash is the whole check.
    get2(nullptr);
    get3(nullptr);
    // Zeroed first, so a slot the getter skips stays null and the loop below reports it by name.
    OGLClientAPIFunctions t2{}, t3{}, again{};
    get2(&t2);
    get3(&t3);
    get2(&again); // EGL may fetch again at any time
    for (int i = 0; i < OGL_CLIENT_API_SLOT_COUNT; i++) {
        EXPECT_NE(slots(&t2)[i], nullptr) << "slot " << i << " " << kSlotNames[i];
        EXPECT_EQ(slots(&t2)[i], slots(&t3)[i]) << kSlotNames[i];
        EXPECT_EQ(slots(&t2)[i], slots(&again)[i]) << kSlotNames[i];
    }
}

// The ES 1.x library finds these by name; oglFreeHWImage only through the table.
TEST_F(Es2Table, EverySlotButFreeHWImageIsExportedByName) {
    for (int i = 0; i < OGL_CLIENT_API_SLOT_COUNT; i++) {
        void *by_name = os_lib_getaddr(es2_handle_, kSlotNames[i]);
        // Slot 35 is the table-only entry, tested by position; this index has to follow if the
        // slot list is reordered.
        if (i == 35)
            EXPECT_EQ(by_name, nullptr) << kSlotNames[i];
        else
            EXPECT_EQ(by_name, slots(&es2_)[i]) << kSlotNames[i];
    }
}

TEST_F(Es2Table, TestBuildLeavesSlot39Null) {
    // RTLD_LOCAL keeps this build's symbols out of later global lookups, since it exports the same
    // getter name as the library the fixture uses.
    void *h = dlopen(GLESTEST_NULLSLOT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto get = reinterpret_cast<OGLGetClientAPIFunctionsFn *>(dlsym(h, OGL_TABLE_GETTER_ES2));
    ASSERT_NE(get, nullptr);
    OGLClientAPIFunctions t{};
    get(&t);
    for (int i = 0; i < OGL_CLIENT_API_SLOT_COUNT; i++) {
        if (i == 39)
            EXPECT_EQ(slots(&t)[i], nullptr);
        else
            EXPECT_NE(slots(&t)[i], nullptr) << kSlotNames[i];
    }
}

// How an EGL test gets that build: the root of its own, set before the OS
// layer maps its first path.
TEST(Es2NullSlotRoot, DevicePathMapsToTheTestBuildUnderItsRoot) {
    // The variable counts only before the first os_lib_map, so this test needs a process in which
    // no earlier test has mapped a library.
    ASSERT_EQ(setenv("ORVANE_ROOT", GLESTEST_NULLSLOT_ROOT, 1), 0);
    void *h = os_lib_map(GLESTEST_ES2_PATH);
    ASSERT_NE(h, nullptr) << os_lib_error();
    auto get = reinterpret_cast<OGLGetClientAPIFunctionsFn *>(os_lib_getaddr(h, OGL_TABLE_GETTER_ES2));
    ASSERT_NE(get, nullptr);
    OGLClientAPIFunctions t{};
    get(&t);
    // Slot 39 is the one null entry of the test build, so a null here together with a filled
    // oglCreateContext shows that the device path led to that build and not to the regular one.
    EXPECT_EQ(t.oglSetDamageRegion, nullptr);
    EXPECT_NE(t.oglCreateContext, nullptr);
    EXPECT_NE(os_lib_map(GLESTEST_ES1_PATH), nullptr); // the rest of the root is the real libraries
}

TEST_F(Es2Table, ConstantSlots) {
    EXPECT_EQ(es2_.oglGetMaxDisplayDimension(), 0);
    EXPECT_EQ(es2_.oglIsSurfaceTextureReleased(nullptr, 1), 0);
    es2_.oglCheckValidity();
    es2_.oglSelectContext();
    es2_.oglSetClaimFreeBuffer();
    es2_.oglReleaseSurfaceTexture(nullptr, 1, 0);

    EGLConfigDescriptor config{};
    // No expected result is -1, so each match below, the 0 in values[2] included, shows that the
    // call wrote that element.
    EGLint values[3] = {-1, -1, -1};
    config.words[EGL_CFG_BUFFER_SIZE] = 24;
    es2_.oglQueryClientCapability(values, &config);
    EXPECT_EQ(values[0], 96);
    EXPECT_EQ(values[1], 96);
    EXPECT_EQ(values[2], 0);
}

// ---- contexts ---------------------------------------------------------------

TEST_F(Es2Table, ContextsOfBothVersionsGetTheirOwnKernelContexts) {
    uint32_t k2 = 0, k3 = 0;
    void *c2 = createContext(2, nullptr, 0, &k2);
    void *c3 = createContext(3, nullptr, 0, &k3);
    ASSERT_NE(c2, nullptr);
    ASSERT_NE(c3, nullptr);
    EXPECT_NE(k2, 0u);
    EXPECT_NE(k3, 0u);
    EXPECT_NE(k2, k3);

    // The same gl_ pointers serve both versions; which context is current decides the answer.
    es2_.oglSetContext(c2);
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_.GetString(GL_VERSION)), "OpenGL ES 2.0 Orvane");
    es2_.oglSetContext(c3);
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_.GetString(GL_VERSION)), "OpenGL ES 3.0 Orvane");
    GLint major = 0;
    gl_.GetIntegerv(0x821B /* GL_MAJOR_VERSION */, &major);
    EXPECT_EQ(major, 3);
    es2_.oglSetContext(nullptr);
    EXPECT_EQ(gl_.GetString(GL_VERSION), nullptr); // no current context
}

TEST_F(Es2Table, ContextCreationRefusesBadArguments) {
    // Each call breaks one thing: version 4, version 0, then a null device with the valid version
    // 2.
    EXPECT_EQ(es2_.oglCreateContext(nullptr, nullptr, 1, 4, device_, tls_key_, testCallbacks(), nullptr, 0x800, 0),
              nullptr);
    EXPECT_EQ(es2_.oglCreateContext(nullptr, nullptr, 1, 0, device_, tls_key_, testCallbacks(), nullptr, 0x800, 0),
              nullptr);
    EXPECT_EQ(es2_.oglCreateContext(nullptr, nullptr, 1, 2, nullptr, tls_key_, testCallbacks(), nullptr, 0x800, 0),
              nullptr);
}

// Fail each platform call creation makes in turn: every failure returns
// null and leaves nothing behind.
TEST_F(Es2Table, FailedCreationLeavesNothing) {
    // Created before any heap count is taken, because memory the library keeps after its first
    // context would otherwise look like a leak in the first sweep. It also serves as the share
    // partner.
    void *warm = createContext(2); // the library's one-time state
    ASSERT_NE(warm, nullptr);
    // The cast gives both list elements the type void *, without which the loop's initializer list
    // would not deduce.
    for (void *share : {warm, static_cast<void *>(nullptr)}) {
        SCOPED_TRACE(share ? "shared" : "own share group");
        sweepCreation(share);
    }
}

// Makes the nth matching platform call fail, for n = 1, 2 and so on, until creation finishes
// without reaching the armed fault. If creation makes 5 such calls, passes 1 to 5 must fail
// cleanly, and pass 6 succeeds, destroys its context and returns. The bound of 50 covers creation
// with up to 48 such calls; with more, the loop runs out and reaches FAIL.
void Es2Table::sweepCreation(void *share) {
    const uint64_t mask = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MALLOC) |
                          VRLTEST_OP_BIT(VRLTEST_OP_CONTEXT_CREATE);
    for (uint32_t n = 1; n < 50; n++) {
        // Taken anew in each pass, so a leak is charged to the failure that caused it.
        const int64_t heap = vrltest_os_heap_live();
        vrltest_fail_nth_of(mask, n);
        // A marker value: a failed creation must leave the caller's output as it was.
        uint32_t kctx = 0xDEAD;
        void *ctx = es2_.oglCreateContext(share, reinterpret_cast<EGLDisplay>(2), 9, 2, device_, tls_key_,
                                          testCallbacks(), &kctx, 0x800, 0);
        bool fired = vrltest_fault_fired();
        // In the successful pass the fault is still armed, so it is cleared before destruction or
        // a later pass can run into it.
        vrltest_fail_nth_of(0, 0);
        if (!fired) {
            ASSERT_NE(ctx, nullptr);
            es2_.oglDestroyContext(ctx, 0);
            EXPECT_EQ(vrltest_os_heap_live(), heap);
            return;
        }
        EXPECT_EQ(ctx, nullptr) << "failure " << n;
        EXPECT_EQ(kctx, 0xDEADu) << "failure " << n;
        EXPECT_EQ(vrltest_os_heap_live(), heap) << "failure " << n;
    }
    FAIL() << "creation never succeeded";
}

TEST_F(Es2Table, ResetFlagsReachTheContext) {
    // The two flags are independent, so all four combinations are listed; a flag that leaked into
    // the other's query would show up in the middle rows.
    struct Case {
        uint32_t flags;
        GLint strategy;
        GLint robust;
    } cases[] = {
        {0, GL_NO_RESET_NOTIFICATION_EXT, 0},
        {OGL_RESET_LOSE_CONTEXT_ON_RESET, GL_LOSE_CONTEXT_ON_RESET_EXT, 0},
        {OGL_RESET_ROBUST_ACCESS, GL_NO_RESET_NOTIFICATION_EXT, 1},
        {OGL_RESET_LOSE_CONTEXT_ON_RESET | OGL_RESET_ROBUST_ACCESS, GL_LOSE_CONTEXT_ON_RESET_EXT, 1},
    };
    for (const Case &c : cases) {
        void *ctx = createContext(2, nullptr, c.flags);
        ASSERT_NE(ctx, nullptr);
        es2_.oglSetContext(ctx);
        GLint strategy = -1, robust = -1;
        gl_.GetIntegerv(GL_RESET_NOTIFICATION_STRATEGY_EXT, &strategy);
        gl_.GetIntegerv(GL_CONTEXT_ROBUST_ACCESS_EXT, &robust);
        EXPECT_EQ(strategy, c.strategy) << c.flags;
        EXPECT_EQ(robust, c.robust) << c.flags;
    }
}

TEST_F(Es2Table, SharedContextsSeeTheSameTextures) {
    void *a = createContext(2);
    void *b = createContext(2, a);
    void *other = createContext(2);
    es2_.oglSetContext(a);
    GLuint tex = 0;
    gl_.GenTextures(1, &tex);
    gl_.BindTexture(GL_TEXTURE_2D, tex);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    ASSERT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Separate records, so the successful fill for one context cannot influence the result for the
    // other.
    TestImage *in_b = newImage(EGL_GL_TEXTURE_2D_KHR);
    TestImage *in_other = newImage(EGL_GL_TEXTURE_2D_KHR);
    // The context is passed explicitly and a stays current throughout. The name generated in a
    // resolves through b because they share objects, while the unrelated context never generated
    // it and reports 0.
    EXPECT_EQ(es2_.oglFill2DImageDesc(b, tex, &in_b->record, 0), 1);
    EXPECT_EQ(es2_.oglFill2DImageDesc(other, tex, &in_other->record, 0), 0);
}

// Errors are sticky per context and each is logged with its function.
TEST_F(Es2Table, FirstErrorSticksAndEveryErrorIsLogged) {
    void *a = createContext(2);
    void *b = createContext(2);
    es2_.oglSetContext(a);
    gl_.BindTexture(0x1234, 1);  // GL_INVALID_ENUM
    gl_.Viewport(0, 0, -1, 1);   // GL_INVALID_VALUE
    // Switching away with an error pending must neither show it in b nor lose it for a.
    es2_.oglSetContext(b);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    es2_.oglSetContext(a);
    // The first error wins over the later GL_INVALID_VALUE, and reading it clears the state, so
    // the next read returns GL_NO_ERROR. The log still holds both, once each.
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(vrltest_log_match(2, "Orvane-ES20", "glBindTexture", "GL_INVALID_ENUM (0x0500)"), 1u);
    EXPECT_EQ(vrltest_log_match(2, "Orvane-ES20", "glViewport", "GL_INVALID_VALUE (0x0501)"), 1u);
}

// ---- proc addresses --------------------------------------------------------------

TEST_F(Es2Table, ExtensionNamesResolveForEveryCaller) {
    // Checking both ends of the list catches a lookup that stops short or starts late.
    EXPECT_NE(es2_.oglGetProcAddress("glTexImage3DOES"), nullptr); // first of the list
    EXPECT_NE(es2_.oglGetProcAddress("glBlendBarrierKHR"), nullptr); // last of the list
    EXPECT_EQ(reinterpret_cast<void *>(es2_.oglGetProcAddress("glEGLImageTargetTexture2DOES")),
              os_lib_getaddr(es2_handle_, "glEGLImageTargetTexture2DOES"));
    EXPECT_EQ(es2_.oglGetProcAddress("glDrawArrays"), nullptr); // core: not in the lists
    EXPECT_EQ(es2_.oglGetProcAddress("glNoSuchFunction"), nullptr);
    EXPECT_EQ(es2_.oglGetProcAddress(nullptr), nullptr);
}

TEST_F(Es2Table, Es30NamesOnlyWithACurrentVersion3Context) {
    // Has to come before any oglSetContext, while this thread still has no current context.
    EXPECT_EQ(es2_.oglGetProcAddress("glMapBufferRange"), nullptr); // no current context
    void *c2 = createContext(2);
    void *c3 = createContext(3);
    es2_.oglSetContext(c2);
    EXPECT_EQ(es2_.oglGetProcAddress("glMapBufferRange"), nullptr);
    EXPECT_EQ(es2_.oglGetProcAddress("glGetInternalformativ"), nullptr);
    es2_.oglSetContext(c3);
    EXPECT_NE(es2_.oglGetProcAddress("glMapBufferRange"), nullptr);
    EXPECT_NE(es2_.oglGetProcAddress("glGetInternalformativ"), nullptr);
    // A version 3 context adds names to the extension list and does not replace it.
    EXPECT_NE(es2_.oglGetProcAddress("glTexImage3DOES"), nullptr);
}

TEST_F(Es2Table, UnsupportedFunctionsRecordInvalidOperation) {
    void *c3 = createContext(3);
    es2_.oglSetContext(c3);
    auto map = reinterpret_cast<void *(*)(GLenum, GLintptr, GLsizeiptr, GLbitfield)>(
        es2_.oglGetProcAddress("glMapBufferRange"));
    // The name resolves although the function is unsupported, so the refusal shows up only when it
    // is called: a null result, a GL error and a log line.
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map(GL_ARRAY_BUFFER, 0, 16, 0x1 /* GL_MAP_READ_BIT */), nullptr);
    EXPECT_EQ(gl_.GetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(vrltest_log_match(2, "Orvane-ES20", "glMapBufferRange", "GL_INVALID_OPERATION (0x0502)"), 1u);
}

} // namespace
} // namespace glestest
