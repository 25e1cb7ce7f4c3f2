// Prints the id of the input source selected now; with "select <id>",
// enables and selects that source first (exit 2 when there is none such).
// For the Mac end-to-end tests of typing under an input method.
import Carbon
import Foundation

func currentId() -> String {
  let source = TISCopyCurrentKeyboardInputSource().takeRetainedValue()
  let id = TISGetInputSourceProperty(source, kTISPropertyInputSourceID)!
  return Unmanaged<CFString>.fromOpaque(id).takeUnretainedValue() as String
}

let args = CommandLine.arguments
if args.count == 3 && args[1] == "select" {
  let filter = [kTISPropertyInputSourceID as String: args[2]] as CFDictionary
  let list = TISCreateInputSourceList(filter, true).takeRetainedValue()
  guard CFArrayGetCount(list) > 0 else {
    print("no input source \(args[2])")
    exit(2)
  }
  let source = unsafeBitCast(CFArrayGetValueAtIndex(list, 0), to: TISInputSource.self)
  TISEnableInputSource(source)
  let status = TISSelectInputSource(source)
  if status != 0 {
    print("cannot select \(args[2]): \(status)")
    exit(1)
  }
  // The selection reaches the system a moment later.
  RunLoop.current.run(until: Date(timeIntervalSinceNow: 0.3))
}
print(currentId())
