#include <string_view>

#include "drawing_mode.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  // The drawing-mode probe's child: OpenGL is asked in a process of its own.
  if (argc == 2 && std::string_view(argv[1]) == qv::kDrawingProbeSwitch) return qv::run_drawing_probe();
  return qv::run(argc, argv);
}
