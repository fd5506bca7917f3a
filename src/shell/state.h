// Managed state: values the application carries for its hooks, commands and tasks, one
// per type. Filled while the application is built and fixed from then on, so any thread
// may read it; the values themselves must be safe for the threads that use them.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace lumorel::shell {

class ManagedState {
 public:
  // A second value of the same type is a programming error.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    if (!values_.emplace(std::type_index(typeid(T)), std::move(value)).second)
      throw std::logic_error(std::string("state of this type is managed already: ") + typeid(T).name());
  }

  template <class T>
  T* try_get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& get() const {
    if (T* v = try_get<T>()) return *v;
    throw std::logic_error(std::string("state of this type is not managed: ") + typeid(T).name());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace lumorel::shell
