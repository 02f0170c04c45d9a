// The desktop's clipboard for text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace brelvano {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts the text on the clipboard; UI thread.
  virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
};

// The CLIPBOARD selection through GTK. The program answers for it from its event
// loop, and offers it to a clipboard manager so it outlives the program.
std::shared_ptr<Clipboard> gtk_text_clipboard();

}  // namespace brelvano
