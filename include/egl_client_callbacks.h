/*
 * The callbacks EGL hands to every GL context it creates.
 *
 * EGL fills one EGLClientCallbacks block in its global state when it starts
 * up and passes its address to the client-API library's context creation;
 * the block does not change while the state lives. The GL library calls
 * them on its own threads, inside its own calls, holding no EGL lock of its
 * own; it may give image references back inside a call EGL made under EGL's
 * locks (oglDestroyContext, oglSetSurfaceTexture), and EGL then finishes a
 * destruction that release reached once it has let its locks go.
 * Image handles are EGLImageKHR values as eglCreateImageKHR returned them.
 *
 * The block is defined once, beside the client-API table it travels with
 * (ogl_client_api.h: EGL_CLIENT_CALLBACK_LIST and struct
 * EGLClientCallbacks), so EGL, which uses both, sees a single definition.
 */
#ifndef ORVANE_EGL_CLIENT_CALLBACKS_H
#define ORVANE_EGL_CLIENT_CALLBACKS_H

#include "ogl_client_api.h"

#endif
