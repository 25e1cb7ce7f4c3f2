// A small window with one text field holding the keyboard focus, for the
// Mac end-to-end tests of typing. Prints "ready" once shown; then for each
// line read from standard input prints, as one JSON line, the field's text
// (what its editor holds, composition included) and whether the window is
// the key window. The line "clear" empties the field first; "show <text>"
// puts the text in the field and takes the focus away from it, so that no
// blinking caret changes the window while a test looks at it.
import AppKit

let app = NSApplication.shared
app.setActivationPolicy(.regular)
let window = NSWindow(contentRect: NSRect(x: 200, y: 200, width: 480, height: 80),
                      styleMask: [.titled], backing: .buffered, defer: false)
window.title = "mirevo typing test"
let field = NSTextField(frame: NSRect(x: 20, y: 24, width: 440, height: 28))
window.contentView?.addSubview(field)
window.makeKeyAndOrderFront(nil)
app.activate(ignoringOtherApps: true)
_ = window.makeFirstResponder(field)

func say(_ line: String) {
  FileHandle.standardOutput.write((line + "\n").data(using: .utf8)!)
}

DispatchQueue.global().async {
  while let line = readLine() {
    DispatchQueue.main.sync {
      if line == "clear" {
        field.stringValue = ""
        app.activate(ignoringOtherApps: true)
        _ = window.makeFirstResponder(field)
      } else if line.hasPrefix("show ") {
        _ = window.makeFirstResponder(nil)
        field.stringValue = String(line.dropFirst(5))
      }
      let text = field.currentEditor()?.string ?? field.stringValue
      let data = try! JSONSerialization.data(withJSONObject: [text, window.isKeyWindow], options: [])
      say(String(data: data, encoding: .utf8)!)
    }
  }
  exit(0)
}
DispatchQueue.main.asyncAfter(deadline: .now() + 0.5) { say("ready") }
app.run()
