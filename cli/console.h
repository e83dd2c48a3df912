// console.h - what vadelmik shows on stderr and asks on the terminal: plain
// lines, the one-line progress display, and yes/no questions.
//
// All texts here are UTF-8. The main thread writes lines and progress; the
// worker thread asks questions; one lock keeps their output apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct Console {
  std::mutex lock;
  bool progress_enabled = false;  // stderr is a terminal and not --quiet
  // Progress state; drawn at most every kRedrawMs on one \r line.
  std::string part_text;     // the last "processing" status
  uint64_t written = 0;      // bytes written so far
  uint64_t total = 0;        // size of the joined file as stored, 0 when unknown
  bool have_bytes = false;   // a byte count has arrived
  bool dirty = false;        // state changed since the last drawing
  int shown_columns = 0;     // width of the line now on screen, 0: none
  int64_t last_draw_ms = -1; // monotonic time of the last drawing
  int64_t start_ms = 0;      // when the job began, for its rate
};

// progress: whether the progress display may be used (stderr is a
// terminal and the user did not ask for quiet).
void ConsoleInit(Console* console, bool progress);

// A line on stderr, with "\n" added unless text ends with one; the
// progress line is taken off the screen first and comes back at the next
// update.
void ConsoleLine(Console* console, const std::string& text);

void ConsoleSetPart(Console* console, const std::string& text);
void ConsoleSetBytes(Console* console, uint64_t written, uint64_t total);
// Draws pending progress once enough time has passed since the last drawing.
void ConsoleTick(Console* console);
// Draws pending progress now: for a change of phase, which is news however
// recently the line was drawn, and happens a few times a command.
void ConsoleDrawNow(Console* console);
void ConsoleClearProgress(Console* console);

// Asks question on the terminal with No as the default: the prompt goes to
// the terminal (stderr when it cannot be opened), the answer is read from
// stdin, which the caller has found to be a terminal. Gives up with No
// when interrupts moves away from the value it had on entry (Ctrl-C).
bool ConsoleAsk(Console* console, const std::string& question,
                const std::atomic<int>* interrupts);

// Display columns of UTF-8 text: East Asian wide characters take two.
int DisplayColumns(const std::string& text);

// The progress line for the given state, fitted into columns display
// columns (the part text loses its beginning first).
// elapsed_ms: time since the job began; the rate and the time left are
// added when known and when they fit without shortening the part text.
std::string FormatProgressLine(const std::string& part_text, bool have_bytes, uint64_t written,
                               uint64_t total, int columns, int64_t elapsed_ms = -1);

// "  12.5 MiB/s, 0:42 left" for the bytes of the whole job; empty until a
// rate can be told (half a second and some bytes).
std::string FormatRateAndTimeLeft(uint64_t written, uint64_t total, int64_t elapsed_ms);
