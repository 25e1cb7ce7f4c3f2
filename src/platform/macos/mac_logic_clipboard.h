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
// saved text with line ends made uniform). A save is kept until it is
// really back: a read while our text may still stand on the clipboard (the
// put-back failed, or never came) is not the person's, and the next
// exchange puts back the save it kept instead.
class ClipboardExchange {
 public:
  enum class Write { Offer, RestoreSaved };
  void saved(std::vector<ClipItem> items);
  Write on_write();
  // Whether the last write offered our text over a save (the next write
  // puts it back).
  bool offered() const { return state_ == State::Offered; }
  // The saved items, to put back.
  const std::vector<ClipItem>& saved_items() const { return items_; }
  // Whether the put-back took: until it did, the save is kept.
  void restored(bool ok);

 private:
  enum class State {
    Idle,     // nothing saved
    Saved,    // read; the clipboard is as the save says
    Offered,  // our text is on the clipboard; the save goes back next
    Owed,     // the save did not go back yet; our text may still stand
  } state_ = State::Idle;
  std::vector<ClipItem> items_;
};

// pbcopy and pbpaste take their encoding from the locale, and a server
// started from a GUI app may have none: Korean would be mangled.
std::vector<std::string> clipboard_read_argv();
std::vector<std::string> clipboard_write_argv();

}  // namespace mirevo::platform::macos
