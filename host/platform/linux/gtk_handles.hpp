#pragma once
// RAII owners for the GLib/GObject handles the Linux backend keeps.
#include <glib-object.h>

#include <memory>

namespace qv::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using object_ptr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using error_ptr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using gchar_ptr = std::unique_ptr<gchar, GFree>;

}  // namespace qv::gtk
