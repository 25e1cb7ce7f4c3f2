// A Java Swing text field for the keyboard tests. Writes one JSON object a
// line on standard output: {"type": "ready"} once the window shows, then
// {"type": "text", "text": ...} with the field's content each time Enter is
// pressed in it (the field is emptied afterwards). End of input closes it.
import java.awt.Font;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import javax.swing.JFrame;
import javax.swing.JTextField;
import javax.swing.SwingUtilities;

public class SwingField {
  static final PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);

  static String quote(String s) {
    StringBuilder b = new StringBuilder("\"");
    s.codePoints().forEach(cp -> {
      if (cp == '"' || cp == '\\') b.append('\\').appendCodePoint(cp);
      else if (cp < 0x20) b.append(String.format("\\u%04x", cp));
      else b.appendCodePoint(cp);
    });
    return b.append('"').toString();
  }

  public static void main(String[] args) throws Exception {
    SwingUtilities.invokeAndWait(() -> {
      JFrame frame = new JFrame("mirevo-swing");
      JTextField field = new JTextField();
      field.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 20));
      field.addActionListener(e -> {
        out.println("{\"type\": \"text\", \"text\": " + quote(field.getText()) + "}");
        field.setText("");
      });
      frame.add(field);
      frame.setBounds(0, 600, 800, 80);
      frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
      frame.setVisible(true);
      field.requestFocusInWindow();
    });
    out.println("{\"type\": \"ready\"}");
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    while (in.readLine() != null) {
    }
    System.exit(0);
  }
}
