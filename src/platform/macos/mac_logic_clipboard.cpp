#include "platform/macos/mac_logic_clipboard.h"

namespace mirevo::platform::macos {

std::string clipboard_text(const std::vector<ClipItem>& items) {
  if (items.empty()) return {};
  for (const ClipRepresentation& r : items.front())
    if (r.type == kPlainTextType) return r.bytes;
  return {};
}

void ClipboardExchange::saved(std::vector<ClipItem> items) {
  items_ = std::move(items);
  state_ = State::Saved;
}

ClipboardExchange::Write ClipboardExchange::on_write() {
  if (state_ == State::Offered) {
    state_ = State::Idle;
    return Write::RestoreSaved;
  }
  // A write without a read before it is a plain offer too.
  state_ = state_ == State::Saved ? State::Offered : State::Idle;
  return Write::Offer;
}

std::vector<ClipItem> ClipboardExchange::take_saved() {
  std::vector<ClipItem> out;
  out.swap(items_);
  return out;
}

std::vector<std::string> clipboard_read_argv() { return {"/usr/bin/env", "LC_ALL=en_US.UTF-8", "/usr/bin/pbpaste"}; }
std::vector<std::string> clipboard_write_argv() { return {"/usr/bin/env", "LC_ALL=en_US.UTF-8", "/usr/bin/pbcopy"}; }

}  // namespace mirevo::platform::macos
