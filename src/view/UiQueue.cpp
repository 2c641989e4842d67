#include "UiQueue.h"

#include <glibmm/error.h>

#include "console_printer.h"

void UiQueue::post(std::function<void()> work) {
  // glibmm's errors are no std::exception: they are caught here, as the queue catches those.
  queue_.post([work = std::move(work)] {
    try {
      work();
    } catch (const Glib::Error& e) {
      print_error(e.what().raw());
    }
  });
}
