#pragma once

#include <string>

namespace lumorel::shell {

class WindowEvent {
 public:
  enum class Kind { CloseRequested, Destroyed };

  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }

  // For CloseRequested: keeps the window open (the handler closes it later itself).
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

}  // namespace lumorel::shell
