#include "service/answers.hpp"

#include "app/records.hpp"

namespace brelvano {

TransferStatus parse_transfer_status(std::string_view word) {
  // "queued" is the program's own word and never comes from the service.
  auto status = rec::from_word<TransferStatus>(word);
  if (!status || *status == TransferStatus::queued) return TransferStatus::failed;
  return *status;
}

}  // namespace brelvano
