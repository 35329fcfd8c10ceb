// The UI thread of the GTK shell: the thread that runs the GLib main loop.
#pragma once

#include <thread>

#include "app/ui_thread.h"

namespace velnor::app::gtk {

class GtkUiThread final : public UiThread {
 public:
  // The calling thread becomes the UI thread; it must run the main loop.
  GtkUiThread() : owner_(std::this_thread::get_id()) {}
  // Queues fn on the default main context.
  void post(std::function<void()> fn) override;
  bool is_ui_thread() const override { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

}  // namespace velnor::app::gtk
