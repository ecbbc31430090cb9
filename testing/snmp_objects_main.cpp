// The objects of a stand-in SNMP-controlled ACU, served to snmpd through
// its pass_persist protocol. Its state lives in files of one folder, so the
// test steers it while snmpd runs:
//   objects  "<oid> <value>" lines, the values served as octet strings
//   sets     every accepted set appended as "<oid> <value>"
//   refuse   when present, sets are answered with its first word
//   delay    milliseconds to wait before answering a get or set
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string dir;

std::vector<unsigned long> parts(const std::string& oid) {
  std::vector<unsigned long> out;
  std::stringstream s(oid);
  std::string p;
  while (std::getline(s, p, '.'))
    if (!p.empty()) out.push_back(std::stoul(p));
  return out;
}

std::string bare(const std::string& oid) { return !oid.empty() && oid[0] == '.' ? oid.substr(1) : oid; }

std::map<std::vector<unsigned long>, std::pair<std::string, std::string>> load() {
  std::map<std::vector<unsigned long>, std::pair<std::string, std::string>> out;
  std::ifstream in(dir + "/objects");
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string oid = bare(line.substr(0, space));
    out[parts(oid)] = {oid, line.substr(space + 1)};
  }
  return out;
}

void store(const std::map<std::vector<unsigned long>, std::pair<std::string, std::string>>& objects) {
  {
    std::ofstream out(dir + "/objects.tmp", std::ios::trunc);
    for (const auto& [key, v] : objects) out << v.first << ' ' << v.second << '\n';
  }
  std::rename((dir + "/objects.tmp").c_str(), (dir + "/objects").c_str());
}

std::string first_word(const std::string& path) {
  std::ifstream in(path);
  std::string w;
  if (!(in >> w)) return "";
  return w;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void maybe_wait() {
  const std::string ms = first_word(dir + "/delay");
  if (!ms.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms)));
}

void answer(const std::string& oid, const std::string& value) {
  std::cout << '.' << oid << "\nstring\n" << value << '\n' << std::flush;
}

// snmpd hands a string set over as: string "text" (or octet "hex digits").
std::string set_text(const std::string& typed) {
  const auto space = typed.find(' ');
  std::string v = space == std::string::npos ? "" : typed.substr(space + 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  dir = argv[1];
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "PING") {
      std::cout << "PONG\n" << std::flush;
    } else if (command == "get" || command == "getnext") {
      std::string oid;
      if (!std::getline(std::cin, oid)) break;
      maybe_wait();
      const auto objects = load();
      const auto key = parts(oid);
      auto it = command == "get" ? objects.find(key) : objects.upper_bound(key);
      if (it == objects.end())
        std::cout << "NONE\n" << std::flush;
      else
        answer(it->second.first, it->second.second);
    } else if (command == "set") {
      std::string oid, typed;
      if (!std::getline(std::cin, oid) || !std::getline(std::cin, typed)) break;
      maybe_wait();
      if (exists(dir + "/refuse")) {
        const std::string why = first_word(dir + "/refuse");
        std::cout << (why.empty() ? "not-writable" : why) << '\n' << std::flush;
        continue;
      }
      auto objects = load();
      const std::string value = set_text(typed);
      objects[parts(oid)] = {bare(oid), value};
      store(objects);
      std::ofstream(dir + "/sets", std::ios::app) << bare(oid) << ' ' << value << '\n';
      std::cout << "DONE\n" << std::flush;
    } else if (command.empty()) {
      continue;
    } else {
      break;
    }
  }
  return 0;
}
