#pragma once
// OpenGL through GLEW, and the small state helpers of the engine.
#include <GL/glew.h>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

// How the process draws:
// - None: no window and no GL context; the renderer records commands only;
// - Offscreen: a hidden window whose context draws into an offscreen
//   framebuffer of the frame size;
// - Window: a visible window.
enum class RenderMode { None, Offscreen, Window };

// True while a GL context is current on the engine thread.
CC_DLL bool hasGLContext();
CC_DLL void setHasGLContext(bool has);

namespace GL {
CC_DLL void bindTexture2D(GLuint textureId);
CC_DLL void bindTexture2DN(GLuint textureUnit, GLuint textureId);
CC_DLL void deleteTexture(GLuint textureId);
CC_DLL void useProgram(GLuint program);
CC_DLL void deleteProgram(GLuint program);
CC_DLL void blendFunc(GLenum sfactor, GLenum dfactor);
// Forgets what the helpers think is bound (after raw GL calls).
CC_DLL void invalidateStateCache();
}

NS_CC_END
