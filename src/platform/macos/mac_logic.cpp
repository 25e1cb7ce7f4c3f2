#include "platform/macos/mac_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/utf8.h"

namespace mirevo::platform::macos {


std::uint32_t cg_button(Button b) {
  switch (b) {
    case Button::Left: return 0;
    case Button::Right: return 1;
    case Button::Middle: return 2;
  }
  return 0;
}

MouseEvent down_event(Button b) {
  return b == Button::Left ? MouseEvent::LeftDown : b == Button::Right ? MouseEvent::RightDown : MouseEvent::OtherDown;
}

MouseEvent up_event(Button b) {
  return b == Button::Left ? MouseEvent::LeftUp : b == Button::Right ? MouseEvent::RightUp : MouseEvent::OtherUp;
}

MouseEvent move_event(const std::vector<Button>& held) {
  if (held.empty()) return MouseEvent::Moved;
  switch (held.front()) {
    case Button::Left: return MouseEvent::LeftDragged;
    case Button::Right: return MouseEvent::RightDragged;
    case Button::Middle: return MouseEvent::OtherDragged;
  }
  return MouseEvent::Moved;
}

void PointerEcho::remember(LogicalPoint p) {
  if (recent_.size() < kRecent)
    recent_.push_back(p);
  else
    recent_[next_] = p;
  next_ = (next_ + 1) % kRecent;
}

void PointerEcho::posted(LogicalPoint p) {
  // The place the pointer leaves is one a late read may still show.
  if (seen_) remember(*seen_);
  seen_.reset();
  remember(p);
  last_ = p;
}

LogicalPoint PointerEcho::report(LogicalPoint read) {
  for (const LogicalPoint& p : recent_)
    if (std::abs(read.x - p.x) <= 1 && std::abs(read.y - p.y) <= 1) return *last_;
  seen_ = read;
  return read;
}

std::vector<int> wheel_steps(int notches) {
  return std::vector<int>(static_cast<std::size_t>(notches < 0 ? -static_cast<long long>(notches) : notches),
                          notches < 0 ? -1 : 1);
}

std::optional<MacKey> named_key(NamedKey k) {
  switch (k) {
    case NamedKey::Return: return MacKey{0x24};
    case NamedKey::Escape: return MacKey{0x35};
    case NamedKey::Tab: return MacKey{0x30};
    case NamedKey::Space: return MacKey{0x31};
    case NamedKey::BackSpace: return MacKey{0x33};  // the Mac calls it Delete (kVK_Delete)
    case NamedKey::Delete: return MacKey{0x75};     // kVK_ForwardDelete
    case NamedKey::Insert: return MacKey{0x72};     // Help sits where Insert is
    case NamedKey::Help: return MacKey{0x72};
    case NamedKey::Home: return MacKey{0x73};
    case NamedKey::End: return MacKey{0x77};
    case NamedKey::PageUp: return MacKey{0x74};
    case NamedKey::PageDown: return MacKey{0x79};
    case NamedKey::Left: return MacKey{0x7B};
    case NamedKey::Right: return MacKey{0x7C};
    case NamedKey::Down: return MacKey{0x7D};
    case NamedKey::Up: return MacKey{0x7E};
    case NamedKey::ShiftL: return MacKey{0x38, kFlagShift};
    case NamedKey::ShiftR: return MacKey{0x3C, kFlagShift};
    case NamedKey::ControlL: return MacKey{0x3B, kFlagControl};
    case NamedKey::ControlR: return MacKey{0x3E, kFlagControl};
    case NamedKey::AltL: return MacKey{0x3A, kFlagAlternate};
    case NamedKey::AltR: return MacKey{0x3D, kFlagAlternate};
    case NamedKey::SuperL: return MacKey{0x37, kFlagCommand};
    case NamedKey::SuperR: return MacKey{0x36, kFlagCommand};
    case NamedKey::CapsLock: return MacKey{0x39};
    case NamedKey::KPEnter: return MacKey{0x4C};
    case NamedKey::KPAdd: return MacKey{0x45};
    case NamedKey::KPSubtract: return MacKey{0x4E};
    case NamedKey::KPMultiply: return MacKey{0x43};
    case NamedKey::KPDivide: return MacKey{0x4B};
    case NamedKey::KPDecimal: return MacKey{0x41};
    case NamedKey::Clear: return MacKey{0x47};
    default: break;
  }
  const auto v = static_cast<unsigned>(k);
  const auto first = [](NamedKey n) { return static_cast<unsigned>(n); };
  if (v >= first(NamedKey::F1) && v <= first(NamedKey::F20)) {
    static constexpr std::uint16_t kF[20] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D,
                                             0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};
    return MacKey{kF[v - first(NamedKey::F1)]};
  }
  if (v >= first(NamedKey::KP0) && v <= first(NamedKey::KP9)) {
    static constexpr std::uint16_t kPad[10] = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};
    return MacKey{kPad[v - first(NamedKey::KP0)]};
  }
  return std::nullopt;  // F21-F24, Num Lock, Scroll Lock, Print Screen, Pause, Menu, media keys
}

std::optional<int> media_key(NamedKey k) {
  switch (k) {
    case NamedKey::VolumeUp: return 0;     // NX_KEYTYPE_SOUND_UP
    case NamedKey::VolumeDown: return 1;   // NX_KEYTYPE_SOUND_DOWN
    case NamedKey::VolumeMute: return 7;   // NX_KEYTYPE_MUTE
    case NamedKey::MediaPlayPause: return 16;  // NX_KEYTYPE_PLAY
    case NamedKey::MediaNext: return 17;   // NX_KEYTYPE_NEXT
    case NamedKey::MediaPrev: return 18;   // NX_KEYTYPE_PREVIOUS
    default: return std::nullopt;
  }
}

std::uint64_t Modifiers::on_key(std::uint64_t modifier, bool down) {
  if (down)
    press(modifier);
  else
    release(modifier);
  return flags_;
}

void Modifiers::press(std::uint64_t flag) {
  if (!flag) return;
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == flag; });
  if (it == counts_.end()) counts_.emplace_back(flag, 1); else ++it->second;
  flags_ |= flag;
}

void Modifiers::release(std::uint64_t flag) {
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == flag; });
  if (it == counts_.end()) return;
  if (--it->second == 0) {
    counts_.erase(it);
    flags_ &= ~flag;
  }
}

namespace {

// The code point a UTF-16 text holds when it is exactly one.
std::optional<char32_t> single_code_point(const std::u16string& s) {
  if (s.size() == 1 && (s[0] < 0xD800 || s[0] > 0xDFFF)) return s[0];
  if (s.size() == 2 && s[0] >= 0xD800 && s[0] < 0xDC00 && s[1] >= 0xDC00 && s[1] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(s[0]) - 0xD800) << 10) + (s[1] - 0xDC00);
  return std::nullopt;
}

std::u16string utf16(char32_t ch) {
  if (ch < 0x10000) return std::u16string(1, static_cast<char16_t>(ch));
  const char32_t v = ch - 0x10000;
  return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

}  // namespace

bool is_keypad(std::uint16_t code) {
  switch (code) {
    case 0x41: case 0x43: case 0x45: case 0x47: case 0x4B: case 0x4C: case 0x4E: case 0x51:
    case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57: case 0x58: case 0x59:
    case 0x5B: case 0x5C:
      return true;
    default:
      return false;
  }
}

Layout::Layout(const std::vector<LayoutKey>& keys) {
  // The main keyboard before the keypad, and without Shift before with it,
  // so "a" is never typed as Shift+something and "*" never on the keypad.
  for (bool keypad : {false, true})
    for (bool shift : {false, true})
      for (const LayoutKey& k : keys) {
        if (k.shift != shift || is_keypad(k.code) != keypad) continue;
        const auto ch = single_code_point(k.text);
        // Control characters (Return, Tab, Escape...) come from named keys.
        if (!ch || *ch < 0x20 || *ch == 0x7F) continue;
        if (!find(*ch)) table_.emplace_back(*ch, Stroke{k.code, k.shift});
      }
}

std::optional<Stroke> Layout::find(char32_t ch) const {
  for (const auto& [c, s] : table_)
    if (c == ch) return s;
  return std::nullopt;
}

bool can_type(char32_t ch) {
  if (ch == U'\n' || ch == U'\r' || ch == U'\t') return true;
  if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) return false;
  return ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
}

TypingStep plan_character(char32_t ch, const Layout& layout) {
  if (ch == U'\n' || ch == U'\r') return {TypingStep::Kind::Key, {0x24, false}, {}};
  if (ch == U'\t') return {TypingStep::Kind::Key, {0x30, false}, {}};
  if (auto s = layout.find(ch)) return {TypingStep::Kind::Key, *s, {}};
  // Carried on the space bar's code, as the system's own input methods do.
  return {TypingStep::Kind::Unicode, {0x31, false}, utf16(ch)};
}

std::uint64_t typing_flags(const TypingStep& step, bool down, const Modifiers& held) {
  return held.flags() | (down && step.stroke.shift ? kFlagShift : 0);
}

KeyEvent key_event(const Key& key, bool down, const Layout& layout, Modifiers& held) {
  if (key.kind == Key::Kind::Named) {
    const auto k = named_key(static_cast<NamedKey>(key.code));
    if (!k) throw Error("Mac 키보드에는 이 키가 없습니다 (키 번호 " + std::to_string(key.code) + ")");
    return {k->code, held.on_key(k->modifier, down)};
  }
  const auto stroke = layout.find(key.code);
  if (!stroke) {
    std::string c;
    append_utf8(c, key.code);
    throw Error("현재 키보드 배치에 \"" + c + "\" 키가 없습니다");
  }
  return {stroke->code, held.flags() | (down && stroke->shift ? kFlagShift : 0)};
}

bool types_as_layout(const InputSourceInfo& source) { return source.keyboard_layout && source.ascii_capable; }

TypingSource::Action TypingSource::before_typing(const InputSourceInfo& current, const std::string& ascii_id,
                                                 double now) {
  last_typed_ = now;
  if (switched_) return current.id == ours_ ? Action::Keep : Action::SelectAscii;
  if (types_as_layout(current)) return Action::Keep;
  switched_ = true;
  ours_ = ascii_id;
  return Action::SelectAscii;
}

TypingSource::Action TypingSource::done(const std::string& current_id) {
  if (!switched_) return Action::Keep;
  switched_ = false;
  return current_id == ours_ ? Action::SelectPerson : Action::Keep;
}

TypingSource::Action TypingSource::idle(const std::string& current_id, double now) {
  if (!switched_ || now - last_typed_ < kIdle) return Action::Keep;
  return done(current_id);
}

bool is_bgra(std::uint32_t bitmap_info, std::size_t bits_per_pixel) {
  constexpr std::uint32_t kByteOrderMask = 0x7000, kByteOrder32Little = 2 << 12;
  constexpr std::uint32_t kAlphaMask = 0x1F;
  const std::uint32_t alpha = bitmap_info & kAlphaMask;
  // Premultiplied first, first, or skip first: A/X then R, G, B in a 32-bit
  // word, which little-endian lays down as B, G, R, A/X.
  const bool alpha_first = alpha == 2 || alpha == 4 || alpha == 6;
  return bits_per_pixel == 32 && (bitmap_info & kByteOrderMask) == kByteOrder32Little && alpha_first;
}

Capture capture_from_rows(const std::uint8_t* data, std::size_t bytes_per_row, int width, int height) {
  Capture c;
  c.width = width;
  c.height = height;
  c.stride = static_cast<int>(bytes_per_row);
  c.pixels.assign(data, data + bytes_per_row * static_cast<std::size_t>(height));
  return c;
}

Error capture_error(const CaptureFault& f) {
  // Every capture failure names the display, whatever its cause.
  const std::string what = f.stage == CaptureFault::Stage::Content ? "화면 목록을 얻을 수 없어 주 디스플레이를 캡처할 수 없습니다: "
                                                                   : "주 디스플레이를 캡처할 수 없습니다: ";
  if (f.timed_out)
    return Error(what + "5초 안에 끝나지 않았습니다. 다음 호출에서 다시 시도합니다.", ErrorKind::DisplayUnavailable);
  if (f.screencapturekit_error && f.code == kUserDeclined) return Error(screen_recording_message(), ErrorKind::Permission);
  if (f.description.empty()) return Error(what + "시스템이 이미지를 주지 않았습니다.");
  return Error(what + f.description + " (오류 " + std::to_string(f.code) + ")");
}

std::optional<std::vector<RowRange>> dirty_rows(const std::vector<DirtyRect>& rects, double pixels_per_point,
                                                int height) {
  if (!std::isfinite(pixels_per_point) || pixels_per_point <= 0) return std::nullopt;
  std::vector<RowRange> rows;
  const auto span = [&](double top, double bottom) {
    const double b = std::max(0.0, std::floor(top));
    const double e = std::min(static_cast<double>(height), std::ceil(bottom));
    if (b < e) rows.push_back({static_cast<int>(b), static_cast<int>(e)});
  };
  for (DirtyRect r : rects) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h)) return std::nullopt;
    // A rectangle of negative size reaches from its origin the other way.
    if (r.h < 0) r.y += r.h, r.h = -r.h;
    if (r.w == 0 || r.h == 0) continue;  // covers no pixel
    span(r.y, r.y + r.h);
    if (pixels_per_point != 1) span(r.y * pixels_per_point, (r.y + r.h) * pixels_per_point);
  }
  return merge_rows(std::move(rows), {});
}

std::vector<RowRange> merge_rows(std::vector<RowRange> a, const std::vector<RowRange>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::erase_if(a, [](RowRange r) { return r.end <= r.begin; });
  std::sort(a.begin(), a.end(), [](RowRange x, RowRange y) { return x.begin < y.begin; });
  std::vector<RowRange> out;
  for (const RowRange& r : a) {
    if (!out.empty() && r.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

StreamLedger::News StreamLedger::on_frame(std::optional<long> status, bool image, int width, int height,
                                          const std::optional<std::vector<RowRange>>& rows) {
  const auto lost = [this] {
    current_ = false;
    gap_ = true;
    return News::NoImage;
  };
  const auto kept = [&](bool told) {
    const bool known = told && !gap_ && width == width_ && height == height_ && rows.has_value();
    add(known ? rows : std::nullopt);
    width_ = width;
    height_ = height;
    current_ = true;
    gap_ = false;
    return News::NewImage;
  };
  switch (status ? static_cast<FrameStatus>(*status) : FrameStatus{-1}) {
    case FrameStatus::Complete:
      return image ? kept(true) : lost();
    case FrameStatus::Idle:
      return News::Same;
    case FrameStatus::Blank:
    case FrameStatus::Suspended:
      return lost();
    case FrameStatus::Started:
      if (image) return kept(false);
      gap_ = true;
      return News::Same;
    case FrameStatus::Stopped:
      lost();
      return News::Ended;
  }
  // No status, or one this code does not know: an image is taken, but
  // nothing it tells.
  return image ? kept(false) : lost();
}

void StreamLedger::restart() {
  current_ = false;
  gap_ = true;
}

void StreamLedger::add(const std::optional<std::vector<RowRange>>& rows) {
  for (Consumer& c : consumers_) {
    if (!rows) {
      c.rows.reset();
    } else if (c.rows) {
      c.rows = merge_rows(std::move(*c.rows), *rows);
    }
  }
}

int StreamLedger::join() {
  consumers_.push_back({next_id_, std::nullopt});
  return next_id_++;
}

void StreamLedger::leave(int consumer) {
  std::erase_if(consumers_, [&](const Consumer& c) { return c.id == consumer; });
}

std::optional<std::vector<RowRange>> StreamLedger::take(int consumer) {
  for (Consumer& c : consumers_) {
    if (c.id != consumer) continue;
    std::optional<std::vector<RowRange>> out = std::move(c.rows);
    c.rows = std::vector<RowRange>{};
    return out;
  }
  return std::nullopt;
}

bool StreamRun::should_start(double now) const {
  return state_ == State::Off || (state_ == State::Failed && now - failed_at_ >= kRetryAfter);
}

void StreamRun::started(double now) {
  state_ = State::Running;
  asked_at_ = now;
}

void StreamRun::failed(double now) {
  state_ = State::Failed;
  failed_at_ = now;
}

void StreamRun::stopped() { state_ = State::Off; }

void StreamRun::asked(double now) { asked_at_ = now; }

bool StreamRun::idle(double now) const { return state_ == State::Running && now - asked_at_ >= kIdleStop; }

bool StreamCopy::readable(std::uint32_t pixel_format, bool planar, std::size_t bytes_per_row, int width, int height) {
  constexpr std::uint32_t k32BGRA = 0x42475241;  // 'BGRA'
  return pixel_format == k32BGRA && !planar && width > 0 && height > 0 &&
         bytes_per_row >= 4 * static_cast<std::size_t>(width);
}

FrameSource::Frame StreamCopy::from_stream(const Image& image, std::optional<std::vector<RowRange>> rows) {
  const bool in_step = have_ && last_from_stream_ && !forgotten_ && rows && last_.width == image.width &&
                       last_.height == image.height;
  last_from_stream_ = true;
  if (!in_step) return compared(capture_from_rows(image.data, image.bytes_per_row, image.width, image.height));
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(image.width);
  for (RowRange& r : *rows) {
    r.begin = std::clamp(r.begin, 0, image.height);
    r.end = std::clamp(r.end, r.begin, image.height);
    for (int y = r.begin; y < r.end; ++y)
      std::memcpy(last_.pixels.data() + static_cast<std::size_t>(y) * last_.stride,
                  image.data + static_cast<std::size_t>(y) * image.bytes_per_row, row_bytes);
  }
  std::erase_if(*rows, [](RowRange r) { return r.end <= r.begin; });
  return {&last_, std::move(rows)};
}

FrameSource::Frame StreamCopy::from_capture(Capture capture) {
  last_from_stream_ = false;
  return compared(std::move(capture));
}

FrameSource::Frame StreamCopy::compared(Capture fresh) {
  std::optional<std::vector<RowRange>> rows;
  if (have_ && !forgotten_) rows = changed_rows(last_, fresh);
  last_ = std::move(fresh);
  have_ = true;
  forgotten_ = false;
  return {&last_, std::move(rows)};
}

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

std::string screen_recording_message() {
  return "macOS가 이 서버를 실행한 앱에 화면 기록 권한을 주지 않았습니다. 시스템 설정 → 개인정보 보호 및 보안 → "
         "화면 및 시스템 오디오 기록(이전 macOS에서는 '화면 기록')에서 이 서버를 실행한 앱(예: 터미널 앱, AI 비서의 "
         "데스크톱 앱, 코드 편집기)을 켜세요. 서버 자체는 보통 목록에 없습니다. 그런 다음 그 앱을 종료했다가 다시 "
         "여세요. macOS 15부터는 한 달에 한 번쯤 다시 물을 수 있는데, '허용'을 누르세요.";
}

std::string accessibility_message() {
  return "macOS가 이 서버를 실행한 앱에 손쉬운 사용 권한을 주지 않아, 보낸 마우스와 키보드 입력이 버려집니다. "
         "시스템 설정 → 개인정보 보호 및 보안 → 손쉬운 사용에서 이 서버를 실행한 앱(예: 터미널 앱, AI 비서의 "
         "데스크톱 앱, 코드 편집기)을 켜세요. 그래도 안 되면 그 앱을 다시 시작하세요.";
}

}  // namespace mirevo::platform::macos
