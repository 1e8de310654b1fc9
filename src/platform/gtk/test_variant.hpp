#pragma once
// Test variant only (DORVANE_TEST_VARIANT): the stand-in service's certificate, compiled in when
// the variant is built, is allowed for "localhost" and nowhere else. The shipped build has none
// of this.

typedef struct _WebKitWebContext WebKitWebContext;

namespace dorvane_lib::platform::gtk {

void allow_standin_certificate(WebKitWebContext* web_context);

}  // namespace dorvane_lib::platform::gtk
