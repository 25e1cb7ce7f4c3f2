// The macOS backend's clipboard decisions: what is saved of the person's
// clipboard around a paste, how it comes back, and the clipboard commands'
// locale.
#pragma once

#include <string>
#include <vector>

namespace mirevo::platform::macos {

// The person's clipboard, whole: every item on the pasteboard with every
// representation it holds (text, rich text, images, file references...),
// saved before a paste and put back after it.
struct ClipRepresentation {
  std::string type;   // a uniform type identifier, e.g. "public.utf8-plain-text"
  std::string bytes;
};
using ClipItem = std::vector<ClipRepresentation>;
inline constexpr const char* kPlainTextType = "public.utf8-plain-text";
// The text of a saved clipboard as the paste exchange sees it: the first
// item's plain text, or the empty text when it has none (an image alone):
// the exchange then still puts everything back.
std::string clipboard_text(const std::vector<ClipItem>& items);

// The paste exchange: the clipboard is read (saved whole), written with the
// text to paste (offered, so the system tells us when an application takes
// it), then written again to put the person's back. The second write after
// a read puts back the saved items whole, whatever text it was given (the
// saved text with line ends made uniform).
class ClipboardExchange {
 public:
  enum class Write { Offer, RestoreSaved };
  void saved(std::vector<ClipItem> items);
  Write on_write();
  // The saved items, handed over once for putting back.
  std::vector<ClipItem> take_saved();

 private:
  enum class State { Idle, Saved, Offered } state_ = State::Idle;
  std::vector<ClipItem> items_;
};

// pbcopy and pbpaste take their encoding from the locale, and a server
// started from a GUI app may have none: Korean would be mangled.
std::vector<std::string> clipboard_read_argv();
std::vector<std::string> clipboard_write_argv();

}  // namespace mirevo::platform::macos
