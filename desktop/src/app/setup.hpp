// The setup hook: runs once on the UI thread when the event loop is ready.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/launch.hpp"
#include "platform/credential_store.hpp"

namespace brelvano {

class AppHandle;

// Builds Core, hands it to the shell, opens the main window as the launch asks and
// acts on the launch's trip link, files and pairing code.
std::expected<void, std::string> setup_app(const std::shared_ptr<AppHandle>& app, LaunchArgs launch,
                                           std::shared_ptr<CredentialStore> credentials);

}  // namespace brelvano
