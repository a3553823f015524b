// A small WASI program that talks like matpow at a console, for trying the page before the
// real module exists: a banner, two prompts, one read per element, an echo of what was read,
// and a fault export that writes a report. It is never part of the page.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

char out_buffer[128];
int out_pending = 0;
bool out_is_device = false;
char in_buffer[128];
int in_pos = 0;
int in_end = 0;
bool at_end = false;

void hand_over() {
  if (out_pending > 0) (void)!write(1, out_buffer, static_cast<size_t>(out_pending));
  out_pending = 0;
}

void put(const char* text) {
  for (; *text != 0; ++text) {
    out_buffer[out_pending++] = *text;
    if (out_pending == 128) hand_over();
  }
}

void flush() {
  if (out_is_device) hand_over();
}

void line(const char* text) {
  put(text);
  put("\r\n");
  flush();
}

int next_byte() {
  if (at_end) return -1;
  if (in_pos == in_end) {
    ssize_t got = read(0, in_buffer, sizeof in_buffer);
    in_pos = 0;
    in_end = got > 0 ? static_cast<int>(got) : 0;
    if (in_end == 0) {
      at_end = true;
      return -1;
    }
  }
  if (in_buffer[in_pos] == 26) {
    at_end = true;
    return -1;
  }
  return static_cast<unsigned char>(in_buffer[in_pos++]);
}

// The rest of the line after the first word, which is given back.
void read_word(char* word, int size) {
  int length = 0;
  int c = next_byte();
  while (c >= 0 && c <= ' ') c = next_byte();
  while (c > ' ' && length < size - 1) {
    word[length++] = static_cast<char>(c);
    c = next_byte();
  }
  word[length] = 0;
  while (c >= 0 && c != '\n') c = next_byte();
}

bool is_number(const char* word) {
  if (*word == '-' || *word == '+') ++word;
  if (*word == 0) return false;
  for (; *word != 0; ++word)
    if ((*word < '0' || *word > '9') && *word != '.') return false;
  return true;
}

[[noreturn]] void fail(const char* report) {
  hand_over();
  (void)!write(2, report, std::strlen(report));
  std::_Exit(1);
}

volatile int zero = 0;

}  // namespace

char fault_text[256];
alignas(16) char unwind_buffer[65536];

extern "C" __attribute__((export_name("matpow_unwind_buffer"))) char* matpow_unwind_buffer() {
  return unwind_buffer;
}

extern "C" __attribute__((export_name("matpow_fault_text"))) char* matpow_fault_text() {
  return fault_text;
}

extern "C" __attribute__((export_name("matpow_fault"))) void matpow_fault(int offset, int length) {
  char text[400] = "Fault at ";
  char* end = text + std::strlen(text);
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) *end++ = kHex[(offset >> shift) & 15];
  *end++ = ':';
  *end++ = ' ';
  std::memcpy(end, fault_text, static_cast<size_t>(length));
  end += length;
  *end++ = '\r';
  *end++ = '\n';
  *end = 0;
  fail(text);
}

int main() {
  out_is_device = isatty(1) != 0;
  line("");
  line("+--------------------------------------------------------+");
  line("|           Borsalvendiquopelamusterio       27-10-2009  |");
  line("+--------------------------------------------------------+");
  line("");
  put("dimensione  : ");
  flush();
  char word[64];
  read_word(word, sizeof word);
  if (!is_number(word))
    fail("Exception EInOutError in module stand_in.wasm: Invalid numeric format\r\n");
  int n = std::atoi(word);
  if (n == 99) return 100 / zero;
  for (int i = 0; i < n; ++i) {
    put("Elemento : ");
    flush();
    read_word(word, sizeof word);
    put("letto ");
    put(word);
    line("");
  }
  line("fine");
  read_word(word, sizeof word);
  return 0;
}
