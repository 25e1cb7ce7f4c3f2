#include "platform/macos/mac_logic_clipboard.h"

namespace mirevo::platform::macos {

std::string clipboard_text(const std::vector<ClipItem>& items) {
  if (items.empty()) return {};
  for (const ClipRepresentation& r : items.front())
    if (r.type == kPlainTextType) return r.bytes;
  return {};
}

void ClipboardExchange::saved(std::vector<ClipItem> items) {
  if (state_ != State::Offered && state_ != State::Owed) items_ = std::move(items);
  state_ = State::Saved;
}

ClipboardExchange::Write ClipboardExchange::on_write() {
  if (state_ == State::Offered) return Write::RestoreSaved;
  // A write without a read before it is a plain offer too.
  if (state_ == State::Saved) state_ = State::Offered;
  return Write::Offer;
}

void ClipboardExchange::restored(bool ok) {
  if (ok) {
    items_.clear();
    state_ = State::Idle;
  } else {
    state_ = State::Owed;
  }
}

std::vector<std::string> clipboard_read_argv() { return {"/usr/bin/env", "LC_ALL=en_US.UTF-8", "/usr/bin/pbpaste"}; }
std::vector<std::string> clipboard_write_argv() { return {"/usr/bin/env", "LC_ALL=en_US.UTF-8", "/usr/bin/pbcopy"}; }

}  // namespace mirevo::platform::macos
