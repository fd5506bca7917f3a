// The program's end-to-end test build: the program itself with the page observer added.
#include "src/main/run_app.h"
#include "src/shell/app.h"
#include "tests/e2e/probe/e2e_probe.h"

int main() {
  return lumorel::app::run_app([](lumorel::shell::Builder& builder) {
    if (auto probe = lumorel::testing::e2e_probe_from_environment()) builder.plugin(std::move(probe));
  });
}
