#include "platform/macos/mac_logic_clipboard.h"

#include <algorithm>
#include <cctype>

namespace mirevo::platform::macos {

std::string clipboard_text(const std::vector<ClipItem>& items) {
  if (items.empty()) return {};
  for (const ClipRepresentation& r : items.front())
    if (r.type == kPlainTextType) return r.bytes;
  return {};
}

ItemSave plan_item_save(const std::vector<std::string>& types) {
  ItemSave plan;
  for (const std::string& type : types) {
    if (type == kConcealedType || type == kTransientType) return {false, {}};
    std::string lower = type;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.empty() || lower.starts_with("dyn.") || lower.find("promise") != std::string::npos) continue;
    plan.types.push_back(type);
  }
  return plan;
}

bool SaveBudget::ask(double now) {
  if (whole_ && (now - start_ > kSeconds || bytes_ > kBytes)) whole_ = false;
  return whole_;
}

void ClipboardExchange::saved(std::vector<ClipItem> items, bool whole) {
  if (state_ != State::Offered && state_ != State::Owed) {
    items_ = std::move(items);
    whole_ = whole;
  }
  state_ = State::Saved;
}

ClipboardExchange::Write ClipboardExchange::on_write() {
  if (state_ == State::Offered) return Write::RestoreSaved;
  if (state_ == State::Saved && !whole_) {
    items_.clear();
    whole_ = true;
    state_ = State::Idle;
    return Write::Decline;
  }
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
