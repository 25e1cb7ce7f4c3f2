/* xmapreads: how the focused application reads the keyboard map after each
 * change of it, as the server's RECORD extension shows. For every change
 * (ChangeKeyboardMapping from any client; the requests of one burst, less
 * than 5 ms apart, count once) it writes one JSON line, flushed, once the
 * application whose window has the focus has asked for the map after it, or
 * when the next change comes first:
 *
 *   ready
 *   {"read_ms":3.1,"parts":false}      read 3.1 ms after the change, whole
 *   {"read_ms":41.0,"parts":true}      read by key range (Xlib's way)
 *   {"read_ms":null}                   not read before the next change
 *
 * Times are the server's (ms). Ends when standard input closes. */
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

static Display* ctl;
static int xkb_opcode = -1;
static XID mask;
static unsigned long change_at = 0;  /* server time of the pending change, 0 for none */
static XID focus_base = 0;
static unsigned long last_change = 0;

static XID focused_base(void) {
  Window f = None, root, child;
  int revert, rx, ry, wx, wy;
  unsigned m;
  XGetInputFocus(ctl, &f, &revert);
  if (f == PointerRoot) {
    Window w = DefaultRootWindow(ctl);
    while (XQueryPointer(ctl, w, &root, &child, &rx, &ry, &wx, &wy, &m) && child != None) w = child;
    f = w;
  }
  return (f == None || f == DefaultRootWindow(ctl)) ? 0 : (f & mask);
}

static void report(double ms, int parts) {
  if (ms < 0) printf("{\"read_ms\":null}\n");
  else printf("{\"read_ms\":%.1f,\"parts\":%s}\n", ms, parts ? "true" : "false");
  fflush(stdout);
}

static void on_data(XPointer p, XRecordInterceptData* d) {
  (void)p;
  if (d->category == XRecordFromClient && d->data_len > 0) {
    const unsigned char* r = d->data;
    if (r[0] == X_ChangeKeyboardMapping) {
      if (!(change_at && d->server_time - last_change < 5)) {
        if (change_at) report(-1, 0);
        change_at = d->server_time;
        focus_base = focused_base();
      }
      last_change = d->server_time;
    } else if (change_at && d->id_base == focus_base &&
               (r[0] == X_GetKeyboardMapping || ((int)r[0] == xkb_opcode && r[1] == 8))) {
      const unsigned partial = d->client_swapped ? (r[8] << 8 | r[9]) : (r[9] << 8 | r[8]);
      report((double)(d->server_time - change_at), r[0] != X_GetKeyboardMapping && (partial & 2));
      change_at = 0;
    }
  }
  XRecordFreeData(d);
}

int main(void) {
  ctl = XOpenDisplay(NULL);
  Display* data = XOpenDisplay(NULL);
  if (!ctl || !data) return 1;
  int op, ev, err;
  if (XQueryExtension(ctl, "XKEYBOARD", &op, &ev, &err)) xkb_opcode = op;
  mask = XRecordIdBaseMask(ctl);
  XRecordRange* r = XRecordAllocRange();
  r->core_requests.first = X_ChangeKeyboardMapping;
  r->core_requests.last = X_GetKeyboardMapping;
  if (xkb_opcode >= 0) {
    r->ext_requests.ext_major.first = r->ext_requests.ext_major.last = (unsigned char)xkb_opcode;
    r->ext_requests.ext_minor.first = r->ext_requests.ext_minor.last = 8;
  }
  XRecordClientSpec all = XRecordAllClients;
  XRecordContext c = XRecordCreateContext(ctl, XRecordFromServerTime, &all, 1, &r, 1);
  XSync(ctl, False);
  if (!XRecordEnableContextAsync(data, c, on_data, NULL)) return 1;
  printf("ready\n");
  fflush(stdout);
  struct pollfd fds[2] = {{ConnectionNumber(data), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    XRecordProcessReplies(data);
    if (poll(fds, 2, 100) < 0) break;
    if (fds[1].revents) {
      char b[64];
      if (read(STDIN_FILENO, b, sizeof b) <= 0) break;
    }
  }
  return 0;
}
