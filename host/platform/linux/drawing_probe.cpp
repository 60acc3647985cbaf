// What this machine's OpenGL can do, for the web view's drawing mode.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../drawing_mode.hpp"
#include "drawing_probe.hpp"
#include "engine_environment.hpp"

extern char** environ;

namespace qv {
namespace {

// The zeroed glob_t lets globfree run even when glob fails or matches nothing, so there is one way
// out.
bool has_render_node() {
  glob_t found{};
  bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// Exact, case-sensitive comparison: "TRUE" does not match "true", and an unset variable matches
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
  // Asked without a display, EGL lists its client extensions, or returns null when it has no such
  // list. Mesa's surfaceless platform is tried first because it needs no X or Wayland connection;
  // the default display is the fallback.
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
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_attrs, &config, 1, &count) &&
      count > 0) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
    if (context != EGL_NO_CONTEXT) {
      // glGetString needs a current context. Binding one without a surface depends on driver
      // support; where that is refused, the renderer stays empty.
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // Copied at once, since the text belongs to OpenGL and the context is about to go.
        if (auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
        // Released first: EGL puts off destroying a context that is still current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return renderer;
}

// Reads at most 4096 bytes. A missing file gives an empty string, so machine_key still builds a
// key from what remains.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The GPUs and their drivers, as the kernel names them, and the kernel's release: the probe's
// answer holds until one of them changes.
std::string machine_key() {
  std::string key;
  glob_t found{};
  if (glob("/sys/class/drm/renderD*", 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      const std::filesystem::path device = std::filesystem::path(found.gl_pathv[i]) / "device";
      std::error_code ec;
      // The link's target ends in the driver's name. With the error code, a missing link gives an
      // empty name instead of an exception.
      const auto driver = std::filesystem::read_symlink(device / "driver", ec).filename().string();
      // For example, vendor 0x1234, device 0x5678, driver "abc" and release "6.1.0" make the key
      // "0x1234:0x5678:abc 6.1.0".
      key += read_text(device / "vendor") + ":" + read_text(device / "device") + ":" + driver + " ";
    }
  }
  globfree(&found);
  utsname system{};
  if (uname(&system) == 0) key += system.release;
  for (char& c : key)
    if (c == '\n') c = ' ';
  return key;
}

// A relative XDG_CACHE_HOME is passed over in favour of HOME. An empty path means no cache: keep()
// then writes nothing and no earlier answer is read.
std::filesystem::path cache_file() {
  std::filesystem::path base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
    base = cache;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".cache";
  else
    return {};
  return base / "quorvista" / "drawing-probe";
}

// Writes beside the file and renames over it, so a reader finds the old record or the new one, not
// half of one. Errors are not reported; the earlier record then stays.
void keep(const std::filesystem::path& file, const ProbeRecord& record) {
  if (file.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const auto temporary = file.string() + ".new";
  {
    // The inner scope closes the stream before the rename, and a failed flush returns before a
    // partial record could replace the kept one.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << write_probe_record(record);
    if (!out.flush()) return;
  }
  std::filesystem::rename(temporary, file, ec);
}

// The renderer as the probe's child found it: one sample of OpenGL in a process of its own.
ProbeRecord probe_in_child(const std::string& machine) {
  // Starts as failed, so each early return below reports a failure.
  ProbeRecord record{machine, ProbeState::failed, {}};
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return record;
  auto answer = run_probe_child({self.string(), std::string(kDrawingProbeSwitch)}, kProbeLimit);
  if (!answer.exited) return record;
  // Mirrors the exit codes of run_drawing_probe: 0 with text is a renderer, 1 is no OpenGL.
  // Anything else, such as 2 or an empty answer with 0, stays failed.
  if (answer.status == 0 && !answer.output.empty()) return {machine, ProbeState::renderer, answer.output};
  if (answer.status == 1) return {machine, ProbeState::none, {}};
  return record;
}

}  // namespace

// Reads the child's output until end of file or the deadline, then waits for its exit under the
// same deadline. Setup errors return the default answer, which looks like a child that did not
// exit by itself. `argv` needs at least the path.
ProbeAnswer run_probe_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ProbeAnswer answer;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return answer;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // Comes after the dup2, which still needs the pipe's descriptor; from 3 up, nothing this process
  // has open reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write end is closed next: while it stayed open, the read below would not see end
  // of file and a finished child would use up the limit.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return answer;
  }

  // Its output until it closes it (it ends) or the limit passes.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // First means that the output closed; cleared again below if the child has to be killed.
  bool ended = false;
  while (!ended) {
    // Recomputed each round, so interruptions and output in small pieces do not extend the limit.
    // Less than a whole millisecond left rounds to 0 and ends the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The size is tested before appending, so the output can reach 4095 + 512 = 4607 bytes. Later
    // output is still read and dropped, which keeps the child from blocking on a full pipe.
    if (n <= 0)
      ended = true;
    else if (answer.output.size() < 4096)
      answer.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Output closed is not yet ended: it gets what is left of the limit to exit.
  int status = 0;
  pid_t reaped = 0;
  while (ended && (reaped = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    ::usleep(5000);
  // Also taken when the loop above was skipped, as `reaped` is then still 0. The blocking waitpid
  // after the kill leaves no zombie.
  if (reaped != pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended = false;
  }
  // A child ended by a signal fails WIFEXITED, so a crash leaves `exited` false even if it had
  // printed something.
  if (ended && WIFEXITED(status)) {
    answer.exited = true;
    answer.status = WEXITSTATUS(status);
  }
  while (!answer.output.empty() && (answer.output.back() == '\n' || answer.output.back() == '\r'))
    answer.output.pop_back();
  return answer;
}

int run_drawing_probe() {
  auto renderer = gl_renderer();
  if (!renderer) return 1;
  for (char& c : *renderer)
    if (c == '\n' || c == '\r') c = ' ';
  std::printf("%s\n", renderer->c_str());
  // Output to a pipe is buffered, so a write error may show only at the flush; 2 makes the parent
  // record a failure rather than "no OpenGL".
  return std::fflush(stdout) == 0 ? 0 : 2;
}

// Goes from cheap to costly: variables, render node, kept record, then a child process. Must run
// before prepare_drawing, whose WebKit variable would otherwise be read back here as a forced
// mode.
DrawingFacts probe_drawing_facts() {
  DrawingFacts facts;
  // Even an empty value counts as set here and keeps WebKit's switch from being looked at.
  if (const char* forced = std::getenv(kDrawingModeVariable)) facts.forced = forced;
  // WebKit's own switch, which an explicit policy would otherwise override.
  else if (const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
           off && *off && std::strcmp(off, "0"))
    facts.forced = "non-composited";
  // Other values stay in `forced` but do not stop the probing.
  if (facts.forced == "composited" || facts.forced == "non-composited") return facts;
  facts.software_requested = env_is("LIBGL_ALWAYS_SOFTWARE", {"1", "true", "yes"}) ||
                             env_is("GALLIUM_DRIVER", {"llvmpipe", "softpipe", "swr"});
  facts.gpu_render_node = has_render_node();
  if (!facts.gpu_render_node || facts.software_requested) return facts;

  const auto file = cache_file();
  const auto machine = machine_key();
  std::optional<ProbeRecord> kept;
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    kept = read_probe_record(text);
  }
  const auto plan = plan_probe(kept, machine);
  if (!plan.probe) {
    facts.renderer = plan.renderer;
    return facts;
  }
  // Marked first: a probe that takes the whole app down is not run at the next start.
  keep(file, {machine, ProbeState::pending, {}});
  const auto record = probe_in_child(machine);
  keep(file, record);
  // Stays empty for both "none" and "failed"; only the kept record tells them apart.
  if (record.state == ProbeState::renderer) facts.renderer = record.renderer;
  return facts;
}

void prepare_drawing(const DrawingChoice& choice) {
  if (choice.mode == DrawingMode::non_composited) set_engine_no_compositing();
}

}  // namespace qv
