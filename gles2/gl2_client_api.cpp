/*
 * The client-API table getters of the OpenGL ES 2/3 library.
 *
 * Both getters fill all 40 slots from the one slot list, so the table can
 * never miss a function: a slot without a body is a link error. The table
 * holds no state of ours; EGL may fetch it any number of times and keep it
 * for the life of the process. A build for tests (GL2_TEST_NULL_SLOT) leaves
 * one slot null, to show how EGL treats an incomplete table.
 */
#include "gl2_internal.h"

namespace {

void fill(OGLClientAPIFunctions *table) {
    if (!table)
        return;
#define GL2_FILL_SLOT(slot, name, result, params) table->name = name;
    OGL_CLIENT_API_SLOT_LIST(GL2_FILL_SLOT)
#undef GL2_FILL_SLOT
#ifdef GL2_TEST_NULL_SLOT
    reinterpret_cast<void **>(table)[GL2_TEST_NULL_SLOT] = nullptr;
#endif
}

} // namespace

extern "C" ORVANE_EXPORT void ogl2GetClientAPIFunctions(OGLClientAPIFunctions *table) { fill(table); }

extern "C" ORVANE_EXPORT void ogl3GetClientAPIFunctions(OGLClientAPIFunctions *table) { fill(table); }
