#pragma once
// The guard every backend's window operations go through: the body runs only while the
// precondition holds (for GTK, that the window still exists; for the fake, that the recorded
// call is not made to fail), and otherwise the precondition's error is the answer.

#include <type_traits>

#include "support/result.hpp"

namespace dorvane_lib::platform {

template <class Body>
Status guarded(const Status& precondition, Body&& body) {
  if (!precondition) return precondition;
  body();
  return {};
}

// For queries: the body's value, or the precondition's error.
template <class Body>
auto guarded_read(const Status& precondition, Body&& body) -> Result<std::invoke_result_t<Body>> {
  if (!precondition) return make_error(precondition.error());
  return body();
}

}  // namespace dorvane_lib::platform
