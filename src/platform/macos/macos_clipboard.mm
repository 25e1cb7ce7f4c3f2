#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <chrono>
#include <functional>
#include <utility>

#include "platform/macos/macos_clipboard.h"
#include "platform/macos/macos_threads.h"

// The text to paste, offered on the pasteboard without its data: the
// system asks for the data when an application pastes, which is how the
// backend learns that the paste was taken. Runs on the main thread.
@interface MirevoPasteOffer : NSObject <NSPasteboardItemDataProvider>
- (instancetype)initWithText:(const std::string&)text taken:(std::function<void()>)taken;
@end

@implementation MirevoPasteOffer {
  std::string text_;
  std::function<void()> taken_;
}

- (instancetype)initWithText:(const std::string&)text taken:(std::function<void()>)taken {
  if ((self = [super init])) {
    text_ = text;
    taken_ = std::move(taken);
  }
  return self;
}

- (void)pasteboard:(NSPasteboard*)pasteboard item:(NSPasteboardItem*)item provideDataForType:(NSPasteboardType)type {
  (void)pasteboard;
  [item setData:[NSData dataWithBytes:text_.data() length:text_.size()] forType:type];
  if (taken_) taken_();
}
@end

namespace mirevo::platform::macos {
namespace {

struct Saved {
  std::vector<ClipItem> items;
  bool whole = true;
};

// Main thread. Concealed and transient items are not even read; the rest
// within the budget of time and size (mac_logic_clipboard.h).
Saved pasteboard_items() {
  Saved out;
  SaveBudget budget(now_seconds());
  for (NSPasteboardItem* item in NSPasteboard.generalPasteboard.pasteboardItems) {
    std::vector<std::string> types;
    for (NSPasteboardType type in item.types) {
      const char* name = type.UTF8String;
      types.push_back(name ? name : "");
    }
    const ItemSave plan = plan_item_save(types);
    if (!plan.keep) continue;
    ClipItem saved;
    for (const std::string& type : plan.types) {
      if (!budget.ask(now_seconds())) break;
      NSString* name = [NSString stringWithUTF8String:type.c_str()];
      NSData* data = name ? [item dataForType:name] : nil;
      if (!data) continue;
      budget.got(data.length);
      saved.push_back({type, std::string(static_cast<const char*>(data.bytes), data.length)});
    }
    if (!budget.whole()) break;
    out.items.push_back(std::move(saved));
  }
  out.whole = budget.whole();
  return out;
}

}  // namespace

std::optional<std::string> Pasteboard::read() {
  Saved saved;
  on_main([&] { saved = pasteboard_items(); });
  std::string text = clipboard_text(saved.items);
  clip_.saved(std::move(saved.items), saved.whole);
  return text;
}

bool Pasteboard::write(const std::string& text) {
  bool ok = false;
  on_main([&] {
    switch (clip_.on_write()) {
      case ClipboardExchange::Write::RestoreSaved:
        ok = put_back(clip_.saved_items());
        clip_.restored(ok);
        return;
      case ClipboardExchange::Write::Decline:
        return;  // not saved whole: left as it is, and the text is typed
      case ClipboardExchange::Write::Offer:
        break;
    }
    ok = offer(text);
    // The offer may have cleared the person's clipboard before it failed:
    // theirs goes back at once (the text is typed instead).
    if (!ok && clip_.offered()) clip_.restored(put_back(clip_.saved_items()));
  });
  return ok;
}

void Pasteboard::await_taken(double pressed, double limit) {
  std::unique_lock lock(taken_lock_);
  taken_changed_.wait_for(lock, std::chrono::duration<double>(limit), [&] { return taken_at_ >= pressed; });
}

bool Pasteboard::offer(const std::string& text) {
  NSPasteboard* board = NSPasteboard.generalPasteboard;
  [board clearContents];
  NSPasteboardItem* item = [[NSPasteboardItem alloc] init];
  // The item does not keep its provider: we do.
  offer_ = [[MirevoPasteOffer alloc] initWithText:text
                                            taken:[this] {
                                              {
                                                std::lock_guard lock(taken_lock_);
                                                taken_at_ = now_seconds();
                                              }
                                              taken_changed_.notify_all();
                                            }];
  if (![item setDataProvider:offer_ forTypes:@[ NSPasteboardTypeString ]]) return false;
  return [board writeObjects:@[ item ]];
}

bool Pasteboard::put_back(const std::vector<ClipItem>& items) {
  NSPasteboard* board = NSPasteboard.generalPasteboard;
  [board clearContents];
  offer_ = nil;
  if (items.empty()) return true;
  NSMutableArray<id<NSPasteboardWriting>>* objects = [NSMutableArray array];
  for (const ClipItem& saved : items) {
    NSPasteboardItem* item = [[NSPasteboardItem alloc] init];
    for (const ClipRepresentation& r : saved)
      if (NSString* type = [NSString stringWithUTF8String:r.type.c_str()])
        [item setData:[NSData dataWithBytes:r.bytes.data() length:r.bytes.size()] forType:type];
    [objects addObject:item];
  }
  return [board writeObjects:objects];
}

}  // namespace mirevo::platform::macos
