// The system's secret store for the device token: the Secret Service.
#pragma once

#include <memory>

#include "platform/credential_store.hpp"

namespace brelvano {

std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace brelvano
