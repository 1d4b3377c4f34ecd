#pragma once

#include <dlfcn.h>

#include <string>
#include <utility>

namespace kelvane_viewer_lib::runtime {

// Opens libraries with dlopen and resolves their functions into pointers, stopping at the first
// failure and keeping its reason in `why` ("FFmpeg could not be loaded: no avcodec_open2"). The
// libraries the window uses only on some paths (FFmpeg, PulseAudio) are loaded this way, so a
// process that never takes those paths never maps them. Handles are never closed: threads and
// callbacks of the library may live until the process ends.
class LibraryResolver {
 public:
  // `what` names the library in the reason ("FFmpeg", "PulseAudio").
  LibraryResolver(std::string what, std::string& why) : what_(std::move(what)), why_(why) {}

  void* open(const char* file) {
    if (!why_.empty()) return nullptr;
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) why_ = what_ + " could not be loaded: " + std::string(dlerror());
    return handle;
  }

  template <typename Function>
  void resolve(void* handle, const char* name, Function& into) {
    if (!why_.empty()) return;
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
      why_ = what_ + " could not be loaded: no " + std::string(name);
      return;
    }
    into = reinterpret_cast<Function>(symbol);
  }

 private:
  std::string what_;
  std::string& why_;
};

}  // namespace kelvane_viewer_lib::runtime
