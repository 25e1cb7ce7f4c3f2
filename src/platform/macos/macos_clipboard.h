// The clipboard on a Mac, through the pasteboard itself (pbpaste would read
// its text only): a read saves every item whole, the first write after it
// offers the text to paste, the next puts the saved items back
// (ClipboardExchange). Objective-C++ only.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/macos/mac_logic.h"

@class MirevoPasteOffer;

namespace mirevo::platform::macos {

class Pasteboard {
 public:
  // The control thread; the calls hop to the main one.
  std::optional<std::string> read();
  bool write(const std::string& text);
  // Returns once an application took the offered text after `pressed`
  // (the steady clock), or after `limit` seconds.
  void await_taken(double pressed, double limit);

 private:
  bool offer(const std::string& text);
  bool put_back(const std::vector<ClipItem>& items);

  ClipboardExchange clip_;         // the control thread
  MirevoPasteOffer* offer_ = nil;  // main thread
  std::mutex taken_lock_;
  std::condition_variable taken_changed_;
  double taken_at_ = -1e9;  // when an application last took the offered text
};

}  // namespace mirevo::platform::macos
