// The program's end-to-end test build: the program itself with the page observer and the
// page-script driver added.
#include "src/main/run_app.h"
#include "src/shell/app.h"
#include "tests/e2e/probe/e2e_probe.h"
#include "tests/e2e/probe/page_script.h"

int main() {
  return lumorel::app::run_app([](lumorel::shell::Builder& builder) {
    if (auto probe = lumorel::testing::e2e_probe_from_environment()) builder.plugin(std::move(probe));
    if (auto script = lumorel::testing::e2e_script_from_environment()) builder.plugin(std::move(script));
  });
}
