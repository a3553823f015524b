// The same dialogue written with C stdio, as the yardstick for the console half of the
// program: it reads the dimension, the exponent and the elements with fgets and strtod and
// writes the same prompts and result lines with printf ("Elemento [i,j] : %7.2f" and CR LF),
// so that the bytes read and written are about those of matpow. The power is plain double
// loops; only its reading and writing are meant to be compared. Standard input and output
// keep the C library's own buffering.
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

char line[256];

// The next line's number, or 0 at the end of the input.
double ReadNumber() {
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 0.0;
  return std::strtod(line, nullptr);
}

long ReadWhole() {
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 0;
  return std::strtol(line, nullptr, 0);
}

const char* const kBanner[] = {
    "+--------------------------------------------------------+",
    "|           Borsalvendiquopelamusterio       27-10-2009  |",
    "+--------------------------------------------------------+",
    "|  Eleva una matrice quadrata di reali a potenza intera  |",
    "|  Inserire dimensione, esponente ed elementi per righe  |",
    "|        Un numero per riga, confermato con Invio        |",
    "+--------------------------------------------------------+",
};

}  // namespace

int main() {
  std::printf("\r\n");
  for (const char* text : kBanner) std::printf("%s\r\n", text);
  std::printf("\r\n\r\n");
  std::printf("dimensione  : ");
  const long n = ReadWhole();
  std::printf("elevato a   : ");
  const long p = ReadWhole();
  if (n < 0 || n > 100000) return 1;
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<double> a(size * size), b(size * size), c(size * size);
  std::printf("\r\n");
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < n; ++j) {
      std::printf("Elemento [%ld,%ld] : ", i + 1, j + 1);
      a[static_cast<std::size_t>(i) * size + static_cast<std::size_t>(j)] = ReadNumber();
    }
    std::printf("\r\n");
  }

  c = a;
  for (long step = 1; step < p; ++step) {
    b = c;
    for (std::size_t i = 0; i < size; ++i) {
      for (std::size_t j = 0; j < size; ++j) {
        double sum = 0.0;
        for (std::size_t k = 0; k < size; ++k) sum += a[i * size + k] * b[k * size + j];
        c[i * size + j] = sum;
      }
    }
  }

  std::printf("\r\nla matrice elevata a %ld risulta :\r\n\r\n", p);
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < n; ++j) {
      std::printf("Elemento [%ld,%ld] : %7.2f\r\n", i + 1, j + 1,
                  c[static_cast<std::size_t>(i) * size + static_cast<std::size_t>(j)]);
    }
    std::printf("\r\n");
  }
  ReadNumber();
  return 0;
}
