// The window plug-in: operations on the page's own window.
//
//   plugin:window|show  {label?}  -> null: shows the window `label`, or the calling one
//
// Which of them a page may call is the command authority's decision; the application's
// granted set holds none of them, so the page's show request is refused before it gets here.
#pragma once

#include "src/shell/app.h"

namespace lumorel::shell {

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool on_command(PluginCall& call) override;
};

}  // namespace lumorel::shell
