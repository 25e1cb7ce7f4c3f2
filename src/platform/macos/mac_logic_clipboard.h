// The macOS backend's clipboard decisions: what is saved of the person's
// clipboard around a paste, how it comes back, and the clipboard commands'
// locale.
#pragma once

#include <cstddef>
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

// What of one pasteboard item is saved, told from its types before any of
// its data is asked for. An item a password manager marked concealed or
// transient (nspasteboard.org's markers) is not read at all, and so never
// written back: after the paste the clipboard is left without it, as the
// password manager meant it to be. Of the rest, dynamic types (dyn.*,
// aliases the system makes up for other types) and promises (of files,
// whose data cannot be kept) are left out; everything else is kept.
inline constexpr const char* kConcealedType = "org.nspasteboard.ConcealedType";
inline constexpr const char* kTransientType = "org.nspasteboard.TransientType";
struct ItemSave {
  bool keep = true;
  std::vector<std::string> types;  // to ask for, in the item's order
};
ItemSave plan_item_save(const std::vector<std::string>& types);

// The time and size a save may take: each representation asked for makes
// its source render it (a large image or an office selection as PDF,
// TIFF...), on the main thread. Once either is spent, nothing more is
// asked, and the save is not whole.
class SaveBudget {
 public:
  static constexpr double kSeconds = 1.0;
  static constexpr std::size_t kBytes = std::size_t{64} << 20;
  explicit SaveBudget(double start) : start_(start) {}
  // Before asking for one more representation, at `now`.
  bool ask(double now);
  void got(std::size_t bytes) { bytes_ += bytes; }
  bool whole() const { return whole_; }

 private:
  double start_;
  std::size_t bytes_ = 0;
  bool whole_ = true;
};

// The paste exchange: the clipboard is read (saved whole), written with the
// text to paste (offered, so the system tells us when an application takes
// it), then written again to put the person's back. The second write after
// a read puts back the saved items whole, whatever text it was given (the
// saved text with line ends made uniform). A save is kept until it is
// really back: a read while our text may still stand on the clipboard (the
// put-back failed, or never came) is not the person's, and the next
// exchange puts back the save it kept instead. A clipboard that could not
// be saved whole is never offered over: the text is typed instead.
class ClipboardExchange {
 public:
  enum class Write {
    Offer,
    RestoreSaved,
    Decline,  // the save is not whole: the clipboard stays as it is
  };
  void saved(std::vector<ClipItem> items, bool whole = true);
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
  bool whole_ = true;
};

// pbcopy and pbpaste take their encoding from the locale, and a server
// started from a GUI app may have none: Korean would be mangled.
std::vector<std::string> clipboard_read_argv();
std::vector<std::string> clipboard_write_argv();

}  // namespace mirevo::platform::macos
