// Runs a fuzz entry (LLVMFuzzerTestOneInput) without libFuzzer, the same
// way every time, so every build and the sanitizer run exercise the parsers
// alike:
//   driver FILE...   each file once (a crash libFuzzer found, say);
//   driver DIR       the seed corpus in DIR, then mutations of its inputs
//                    from a fixed seed, then a fixed-seed stream of
//                    generated inputs (a DIR that is not there: the stream
//                    alone);
//   driver           the generated stream alone.
// With clang (DRAV_FUZZ) the same entries link libFuzzer for real fuzzing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using input = std::vector<uint8_t>;

constexpr int generated_count = 20000;
constexpr int mutated_count = 20000;
constexpr std::size_t max_size = 4096;

// Bytes the system's formats give meaning to, so generated inputs reach
// past the first check more often than uniform noise would.
constexpr uint8_t interesting[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0x81, 0xFF, '#', '=', '\r', '\n',
                                   ' ',  '0',  '9',  'A',  'C',  'M',  '@',  'L', 'D', '-', '.'};

input generate(std::mt19937& rng) {
  std::uniform_int_distribution<int> size_pick(0, 600);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> special(0, sizeof interesting - 1);
  input out(static_cast<std::size_t>(size_pick(rng)));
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

std::size_t pick(std::mt19937& rng, std::size_t n) {  // 0 .. n-1, n > 0
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// A few small edits of one seed, now and then spliced with another: most
// results keep the framing that lets them reach the code past it.
input mutate(const std::vector<input>& seeds, std::mt19937& rng) {
  input out = seeds[pick(rng, seeds.size())];
  const std::size_t edits = 1 + pick(rng, 4);
  for (std::size_t e = 0; e < edits; ++e) {
    const std::size_t at = out.empty() ? 0 : pick(rng, out.size());
    switch (pick(rng, 8)) {
      case 0:  // flip a bit
        if (!out.empty()) out[at] ^= static_cast<uint8_t>(1u << pick(rng, 8));
        break;
      case 1:  // a byte of meaning
        if (!out.empty()) out[at] = interesting[pick(rng, sizeof interesting)];
        break;
      case 2:  // any byte
        if (!out.empty()) out[at] = static_cast<uint8_t>(pick(rng, 256));
        break;
      case 3:  // insert one
        out.insert(out.begin() + static_cast<long>(at), static_cast<uint8_t>(pick(rng, 256)));
        break;
      case 4:  // drop a run
        if (!out.empty()) {
          const std::size_t n = 1 + pick(rng, std::min<std::size_t>(out.size() - at, 16));
          out.erase(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + n));
        }
        break;
      case 5:  // cut short
        out.resize(at);
        break;
      case 6:  // repeat a run
        if (!out.empty()) {
          const std::size_t n = 1 + pick(rng, std::min<std::size_t>(out.size() - at, 32));
          const input run(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + n));
          out.insert(out.begin() + static_cast<long>(at), run.begin(), run.end());
        }
        break;
      default: {  // this one's head, another's tail
        const input& other = seeds[pick(rng, seeds.size())];
        const std::size_t from = other.empty() ? 0 : pick(rng, other.size());
        out.resize(at);
        out.insert(out.end(), other.begin() + static_cast<long>(from), other.end());
        break;
      }
    }
  }
  if (out.size() > max_size) out.resize(max_size);
  return out;
}

input read_input(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void run(const input& data) { LLVMFuzzerTestOneInput(data.data(), data.size()); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<input> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) names.push_back(entry.path().string());
      std::sort(names.begin(), names.end());  // the same order on every machine
      for (const auto& name : names) seeds.push_back(read_input(name));
    } else if (std::filesystem::exists(path)) {
      for (int f = i; f < argc; ++f) run(read_input(argv[f]));
      return 0;
    } else {
      std::printf("no seed corpus at %s\n", argv[i]);
    }
  }
  for (const auto& s : seeds) run(s);
  std::mt19937 rng(20101102);
  int mutated = 0;
  if (!seeds.empty())
    for (; mutated < mutated_count; ++mutated) run(mutate(seeds, rng));
  for (int i = 0; i < generated_count; ++i) run(generate(rng));
  std::printf("%zu seeds, %d mutations, %d generated inputs\n", seeds.size(), mutated,
              generated_count);
  return 0;
}
