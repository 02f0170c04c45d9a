// The window functions of a stand-in, and the stand-in inside a loaded library.
#include <dlfcn.h>

#include "standin.hpp"

namespace brelvano::bridge_standin {

std::vector<WindowHandle> FixtureWindowSystem::top_windows() {
  auto s = source_();
  return s ? s->top_windows() : std::vector<WindowHandle>{};
}

std::u16string FixtureWindowSystem::class_name(WindowHandle window) {
  auto s = source_();
  return s ? s->class_name(window) : std::u16string();
}

std::u16string FixtureWindowSystem::title(WindowHandle window) {
  auto s = source_();
  return s ? s->title(window) : std::u16string();
}

bool FixtureWindowSystem::is_hung(WindowHandle window) {
  auto s = source_();
  return s && s->is_hung(window);
}

bool FixtureWindowSystem::is_disabled(WindowHandle window) {
  auto s = source_();
  return s && s->is_disabled(window);
}

std::uint64_t FixtureWindowSystem::property(WindowHandle window, std::string_view name) {
  auto s = source_();
  return s ? s->property(window, name) : 0;
}

WindowHandle FixtureWindowSystem::foreground() {
  auto s = source_();
  return s ? s->foreground() : 0;
}

std::shared_ptr<StandIn> library_standin(const std::filesystem::path& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  using Current = void(std::shared_ptr<StandIn>*);
  auto* get = reinterpret_cast<Current*>(dlsym(handle, "brelvano_standin_current"));
  std::shared_ptr<StandIn> standin;
  if (get) get(&standin);
  dlclose(handle);  // only drops the count NOLOAD added
  return standin;
}

}  // namespace brelvano::bridge_standin
