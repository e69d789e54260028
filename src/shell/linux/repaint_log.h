#pragma once
// For test builds and the window benchmark only: with HARROWLYNE_TEST_REPAINT_LOG naming a file,
// each time a view draws, the monotonic time (microseconds) and the area it redrew (pixels) are
// appended to it, a line each. How much of the screen an idle second repaints is then counted, not
// guessed from processor time on a shared machine.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace hl {

inline gboolean log_repaint(GtkWidget*, cairo_t* cr, gpointer file) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  auto* out = static_cast<std::FILE*>(file);
  std::fprintf(out, "%lld %.0f\n", static_cast<long long>(g_get_monotonic_time()),
               (x2 - x1) * (y2 - y1));
  std::fflush(out);
  return FALSE;
}

inline void log_repaints_if_asked(GtkWidget* view) {
  const char* path = std::getenv("HARROWLYNE_TEST_REPAINT_LOG");
  if (path == nullptr || *path == '\0') return;
  // Kept open for the program's life: the view draws until it ends.
  std::FILE* log = std::fopen(path, "ae");
  if (log != nullptr) g_signal_connect_after(view, "draw", G_CALLBACK(log_repaint), log);
}

}  // namespace hl
