// The window plug-in: operations on the page's own window. Each takes an optional
// `label` (another window; the calling one without it).
//
//   plugin:window|show                     {label?} -> null: shows the window
//   plugin:window|inner_size               {label?} -> {width, height}: its content area in physical pixels
//   plugin:window|internal_toggle_maximize {label?} -> null: maximises or restores it, as a
//                                                      double click on a drag region does
//
// Which of them a page may call is the command authority's decision; the application's
// granted set holds the two last, not `show`, so the page's show request is refused before
// it gets here.
#pragma once

#include "src/shell/app.h"

namespace lumorel::shell {

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool on_command(PluginCall& call) override;
};

}  // namespace lumorel::shell
