// What this machine's OpenGL can do, for the web view's drawing mode.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <glob.h>

#include <cstdlib>
#include <cstring>

#include "../drawing_mode.hpp"

namespace qv {
namespace {

// glob() returns nonzero when nothing matches, so a missing directory simply counts as no node.
// The zeroed struct keeps globfree() valid in that case too.
bool has_render_node() {
  glob_t found{};
  bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// The comparison is exact and minds case: "TRUE" does not match "true". An unset variable matches
// nothing.
bool env_is(const char* name, std::initializer_list<const char*> values) {
  const char* v = std::getenv(name);
  if (!v) return false;
  for (const char* candidate : values)
    if (std::strcmp(v, candidate) == 0) return true;
  return false;
}

// The renderer string of a throw-away OpenGL ES context without a surface.
std::optional<std::string> gl_renderer() {
  EGLDisplay display = EGL_NO_DISPLAY;
  // This is null where EGL has no client extensions, and then the default display is used. The
  // surfaceless platform is preferred because it needs no window system.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client && std::strstr(client, "EGL_MESA_platform_surfaceless"))
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return std::nullopt;

  std::optional<std::string> renderer;
  const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig can succeed and still find no configuration, hence the separate test of count.
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_attrs, &config, 1, &count) &&
      count > 0) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // The text belongs to the context, so it is copied into the string before the context goes
        // away.
        if (auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
        // Released first, because a context that is still current is not really destroyed until it
        // is let go.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return renderer;
}

}  // namespace

// The application's own variable wins over WebKit's switch even when it is "auto" or empty. A
// valid forced mode returns before any other probing, so no OpenGL driver is loaded for it.
DrawingFacts probe_drawing_facts() {
  DrawingFacts facts;
  if (const char* forced = std::getenv(kDrawingModeVariable)) facts.forced = forced;
  // WebKit's own switch, which an explicit policy would otherwise override.
  else if (const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
           off && *off && std::strcmp(off, "0"))
    facts.forced = "non-composited";
  if (facts.forced == "composited" || facts.forced == "non-composited") return facts;
  facts.software_requested = env_is("LIBGL_ALWAYS_SOFTWARE", {"1", "true", "yes"}) ||
                             env_is("GALLIUM_DRIVER", {"llvmpipe", "softpipe", "swr"});
  facts.gpu_render_node = has_render_node();
  // Creating a context is the costly step, and the choice is already settled without a node or
  // when software was requested.
  if (facts.gpu_render_node && !facts.software_requested) facts.renderer = gl_renderer();
  return facts;
}

}  // namespace qv
