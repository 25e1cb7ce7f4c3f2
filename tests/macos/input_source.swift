// Prints the id of the input source selected now; with "select <id>",
// enables and selects that source first (exit 2 when there is none such);
// with "enabled <id>", prints whether that source is enabled (1 or 0);
// with "disable <id>", disables it. For the Mac end-to-end tests of typing
// under an input method and on other layouts.
import Carbon
import Foundation

func currentId() -> String {
  let source = TISCopyCurrentKeyboardInputSource().takeRetainedValue()
  let id = TISGetInputSourceProperty(source, kTISPropertyInputSourceID)!
  return Unmanaged<CFString>.fromOpaque(id).takeUnretainedValue() as String
}

// The installed source of that id, enabled or not.
func named(_ id: String) -> TISInputSource? {
  let filter = [kTISPropertyInputSourceID as String: id] as CFDictionary
  let list = TISCreateInputSourceList(filter, true).takeRetainedValue()
  guard CFArrayGetCount(list) > 0 else { return nil }
  return unsafeBitCast(CFArrayGetValueAtIndex(list, 0), to: TISInputSource.self)
}

let args = CommandLine.arguments
if args.count == 3 {
  guard let source = named(args[2]) else {
    print("no input source \(args[2])")
    exit(2)
  }
  switch args[1] {
  case "select":
    TISEnableInputSource(source)
    let status = TISSelectInputSource(source)
    if status != 0 {
      print("cannot select \(args[2]): \(status)")
      exit(1)
    }
    // The selection reaches the system a moment later.
    RunLoop.current.run(until: Date(timeIntervalSinceNow: 0.3))
  case "enabled":
    let value = TISGetInputSourceProperty(source, kTISPropertyInputSourceIsEnabled)!
    let enabled = CFBooleanGetValue(Unmanaged<CFBoolean>.fromOpaque(value).takeUnretainedValue())
    print(enabled ? "1" : "0")
    exit(0)
  case "disable":
    TISDisableInputSource(source)
    exit(0)
  default:
    exit(2)
  }
}
print(currentId())
