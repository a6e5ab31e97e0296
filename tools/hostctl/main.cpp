// hostctl: the application's start-up on the headless shell, driven by JSON
// lines on standard input. Scripted tests, benchmarks and fuzzers use it.
//
//   hostctl [--executable PATH] [--node-candidates P1:P2:P3] [--npm-candidates P1:P2:P3]
//
// Input lines:  {"invoke": NAME, "args": {...}, "id": ANY}   {"tray": ITEM_ID}
//               {"tray_pointer": {"button": "left"|"right", "state": "down"|"up"}}
//               {"window": "close"}   {"sleep_ms": N}
// Output lines: {"event": NAME, "payload": JSON}
//               {"reply": NAME, "id": ANY, "ok": true, "value": JSON}
//               {"reply": NAME, "id": ANY, "ok": false, "error": TEXT}
//               {"window_state": {"visible": BOOL, "focused": BOOL}}
//               {"tray_tooltip": TEXT}   {"tray_icon": NAME}
//               {"reply": NAME, "id": ANY, "ok": false, "error": TEXT}   for a line it
//               cannot take, with "reply" and "id" as far as the line has them

#include "driver.h"

int main(int argc, char** argv) { return tw::hostctl::run_hostctl(argc, argv); }
