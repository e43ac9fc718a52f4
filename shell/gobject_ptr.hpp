#pragma once
// Owners for GLib references, so every early return drops what it took.
#include <glib-object.h>

#include <memory>

namespace qlm::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Runs `fn` on the main loop's thread: at once when called there, unless `defer`, which waits for the
// loop to run it.
template <class F>
void on_main_thread(F fn, bool defer = false) {
  auto* heap = new F(std::move(fn));
  auto run = [](gpointer data) -> gboolean {
    (*static_cast<F*>(data))();
    return G_SOURCE_REMOVE;
  };
  auto drop = [](gpointer data) { delete static_cast<F*>(data); };
  if (defer) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run, heap, drop);
  } else {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, heap, drop);
  }
}

}  // namespace qlm::shell
