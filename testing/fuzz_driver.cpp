// Runs a fuzz entry (LLVMFuzzerTestOneInput) without libFuzzer: over the
// files named on the command line, or else over a fixed-seed stream of
// generated inputs, so every build and the sanitizer run exercise the
// parsers the same way each time. With clang the same entries build
// against -fsanitize=fuzzer for real fuzzing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Bytes the system's formats give meaning to, so generated inputs reach
// past the first check more often than uniform noise would.
constexpr uint8_t interesting[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0x81, 0xFF, '#', '=', '\r', '\n',
                                   ' ',  '0',  '9',  'A',  'C',  'M',  '@',  'L', 'D', '-', '.'};

std::vector<uint8_t> generate(std::mt19937& rng) {
  std::uniform_int_distribution<int> size_pick(0, 600);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> special(0, sizeof interesting - 1);
  std::vector<uint8_t> out(static_cast<std::size_t>(size_pick(rng)));
  for (auto& b : out) {
    const int k = kind(rng);
    if (k < 4)
      b = interesting[special(rng)];
    else if (k < 7)
      b = static_cast<uint8_t>(0x20 + byte(rng) % 0x5F);
    else
      b = static_cast<uint8_t>(byte(rng));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    return 0;
  }
  std::mt19937 rng(20101102);
  for (int i = 0; i < 20000; ++i) {
    const auto data = generate(rng);
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::puts("20000 generated inputs");
  return 0;
}
