/*
 * Runs a task once from GLib's default main loop; the heap copy is freed by the source's destroy
 * callback after the run.
 */
#include <glib.h>

#include "../main_loop.hpp"

namespace qv {

void run_on_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qv
