// Whether the program runs as an installed package whose startup task may launch it.
// Linux has no such packages; the interface keeps the packaged branches testable.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace brelvano {

class PackagedApp {
 public:
  virtual ~PackagedApp() = default;
  virtual bool is_packaged() = 0;
  // Whether the package's startup task launched this process; may block.
  virtual std::expected<bool, std::string> launched_by_startup_task() = 0;
};

// This system's answer: never packaged.
std::shared_ptr<PackagedApp> system_package();

}  // namespace brelvano
