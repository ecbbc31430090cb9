// dravd as a process, its upload service seen from the management
// network: the settings as files, bundles, refusals, and the application
// install with the daemon in a process namespace of its own.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"
#include "testing/upload_peer.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;
using reply = upload_client::reply;

const uint32_t loopback = ipv4("127.0.0.1");

// Two digits per byte, zero padded, so a byte of 7 gives "07"; the three-character buffer holds
// them and the terminator.
std::string md5_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int k = 0; k < length; ++k) {
    std::snprintf(hex, sizeof hex, "%02x", digest[k]);
    out += hex;
  }
  return out;
}

// Names come in readdir order, unsorted, and those starting with a dot are left out. A folder that
// cannot be opened gives the same empty list as an empty one.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  ::closedir(d);
  return out;
}

constexpr std::chrono::milliseconds patience = 10000ms;

// The newest event as "severity category text", or nothing.
std::optional<std::string> newest_event() {
  udp_peer peer(loopback, 0);
  // Both words are -1, which asks for one event, the newest.
  auto r = peer.ask(mcmd::datagram(0, 'C', {{0xE5, cat({be32(0xFFFFFFFFu), be32(0xFFFFFFFFu)})}}),
                    loopback, 49155, 500ms);
  // No reply within 500 ms counts as no event rather than an error, so a caller can poll while the
  // daemon is busy.
  if (!r) return std::nullopt;
  const bytes page = mcmd::parse(r->data).lists.at(0).at(0).data;
  // The count stands at offset 1; anything but one event leaves no record to read.
  if (be32_at(page, 1) != 1) return std::nullopt;
  // The record starts after 9 bytes of header: severity at its offset 4, category at 5, the text's
  // length at 6 and the text itself from 10.
  const std::size_t at = 9;
  const std::size_t len = be32_at(page, at + 6);
  return std::to_string(page.at(at + 4)) + " " + std::to_string(page.at(at + 5)) + " " +
         std::string(page.begin() + long(at + 10), page.begin() + long(at + 10 + len));
}

// Runs the daemon on one end of a link and the upload client from the other. The stored identifier
// starts as 11, and each upload carries another value, so the number read back tells which
// settings are in force.
class upload_daemon : public ::testing::Test {
 protected:
  upload_daemon() : ns("10.79.0.1", "10.79.0.2") {}
  void SetUp() override {
    inst.set(installation::active, "MANAGEMENT-NETWORK-IDENTIFIER", "11");
    inst.write();
  }
  upload_client connect() {
    return ns.run([&] { return upload_client(ns.local_address()); });
  }
  // Reads the identifier in use, not the stored one, by getting "active" over a new connection;
  // empty if the key is missing.
  std::string running_identifier() {
    auto c = connect();
    const std::string text = c.get("active").text;
    auto at = text.find("MANAGEMENT-NETWORK-IDENTIFIER#0=");
    if (at == std::string::npos) return "";
    // 32 is the length of the key with its "#0="; from "...#0=22\r" the part up to the carriage
    // return is "22".
    at += 32;
    return text.substr(at, text.find('\r', at) - at);
  }
  std::string settings(const std::string& identifier) {
    return "# ParamFile (DRAV:1.1.1.1)\r\nMANAGEMENT-NETWORK-IDENTIFIER#0=" + identifier + "\r\n";
  }

  installation inst;
  peer_namespace ns;
};

TEST_F(upload_daemon, the_settings_as_files) {
  child_process daemon = start_daemon_answering(inst);
  {
    auto c = connect();
    EXPECT_EQ(c.get("flash").text, read_file(inst.active_path()));
    EXPECT_EQ(c.get("nothing-here").text, "invalid name");
  }
  EXPECT_EQ(running_identifier(), "11");

  // "active" applies without storing; "flash" applies and stores.
  {
    auto c = connect();
    // Status 1 only says that the file was accepted. It is applied after the finish, hence the
    // polling below.
    EXPECT_EQ(c.put("active", settings("22")).status, 1);
    c.finish();
  }
  EXPECT_TRUE(eventually([&] { return running_identifier() == "22"; }, patience));
  // Checked once 22 is in force: the stored file must still hold 11.
  EXPECT_NE(read_file(inst.active_path()).find("IDENTIFIER#0=11"), std::string::npos);
  {
    auto c = connect();
    EXPECT_EQ(c.put("flash", settings("33")).status, 1);
    c.finish();
  }
  // The stored file must equal the upload byte for byte, comment line and line ends included.
  EXPECT_TRUE(eventually([&] { return read_file(inst.active_path()) == settings("33"); }, patience));
  EXPECT_EQ(running_identifier(), "33");
  struct stat st {};
  ASSERT_EQ(::stat(inst.active_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(names_in(inst.temp_path()).empty());

  // A restart right after a finish listens again at once.
  {
    auto c = connect();
    EXPECT_EQ(c.put("flash", settings("44")).status, 1);
    c.finish();
  }
  EXPECT_TRUE(eventually([&] { return read_file(inst.active_path()) == settings("44"); }, patience));
  daemon.stop();
  child_process again = start_daemon_answering(inst);
  EXPECT_EQ(running_identifier(), "44");
  // The daemon does not turn SIGTERM into a normal exit; the signal itself ends it.
  EXPECT_EQ(again.stop(), killed_by(SIGTERM));
}

TEST_F(upload_daemon, a_bundle_then_a_get_on_the_same_connection) {
  child_process daemon = start_daemon_answering(inst);
  for (bool end_marker : {true, false}) {
    const std::string identifier = end_marker ? "55" : "66";
    lzma_settings how;
    how.end_marker = end_marker;
    // lc and lp add up to 6. The .lzma format allows this, while LZMA2 and liblzma stop at a sum
    // of 4.
    how.lc = 4;
    how.lp = 2;
    auto c = connect();
    // The entry with an unknown name is dropped without failing the bundle: the put still gets
    // status 1 and the "flash" entry is applied.
    EXPECT_EQ(c.put("lzma", lzma_alone(bundle_content({{"flash", settings(identifier)},
                                                        {"unknown", "dropped"}}),
                                       how))
                  .status,
              1);
    // This get is answered only if the put took exactly its own bytes from the connection. It
    // comes before the finish, so the new settings are not expected yet.
    EXPECT_EQ(c.get("flash").text, read_file(inst.active_path()));
    c.finish();
    EXPECT_TRUE(eventually([&] { return read_file(inst.active_path()) == settings(identifier); }, patience));
  }
  EXPECT_TRUE(eventually([&] { return names_in(inst.temp_path()).empty(); }, patience));
}

TEST_F(upload_daemon, malformed_streams_apply_nothing) {
  child_process daemon = start_daemon_answering(inst);
  // A put begins with byte 1 and the name; the content's length and the content follow.
  const std::string flash = std::string(1, '\1') + wire_string("flash");
  // The streams in turn: a name cut off after its length, a name of 256 bytes, a name length of
  // 0xFFFFFFFF, a name that is a folder step, 64 bytes of content where 1000 were announced, and
  // 30 bytes of a bundle where 400 were announced.
  struct row {
    std::string stream;
    std::optional<std::string> error;  // nothing: closed without a reply
  } rows[] = {
      {std::string(1, '\1') + be32_text(5), std::nullopt},
      {std::string(1, '\0') + be32_text(256) + std::string(256, 'a'), "invalid name"},
      {std::string(1, '\0') + be32_text(0xFFFFFFFF), "invalid name"},
      {std::string(1, '\1') + wire_string("..") + finish_request(), "invalid name"},
      {flash + be32_text(1000) + settings("77"), std::nullopt},
      {std::string(1, '\1') + wire_string("lzma") + be32_text(400) +
           lzma_alone(bundle_content({{"flash", settings("77")}})).substr(0, 30),
       std::nullopt},
  };
  for (const auto& r : rows) {
    auto c = connect();
    c.send_raw(r.stream);
    // Ending the sending side lets the daemon see a cut-off stream as ended instead of waiting for
    // the rest.
    c.end_sending();
    std::optional<std::string> all = c.read_until_closed(5s);
    ASSERT_TRUE(all);
    // Only the tail is compared, since other bytes may precede the refusal. Without an expected
    // error the tail is empty and matches anything, so the check after it decides.
    std::string expected_tail =
        r.error ? std::string(1, '\0') + wire_string(*r.error) : std::string();
    EXPECT_TRUE(all->size() >= expected_tail.size() &&
                all->compare(all->size() - expected_tail.size(), expected_tail.size(),
                             expected_tail) == 0)
        << ::testing::PrintToString(*all);
    if (!r.error) {
      EXPECT_TRUE(all->empty() || *all == std::string(1, '\2'));
    }
  }
  {
    auto c = connect();
    // One connection may hold 128 files; the 129th is refused. The connection then closes without
    // a finish, so none of the accepted files may be applied and their temporary copies must go.
    for (int k = 0; k < 128; ++k) ASSERT_EQ(c.put("flash", settings("88")).status, 1);
    EXPECT_EQ(c.put("flash", settings("88")).text, "too many files");
  }
  EXPECT_TRUE(eventually([&] { return names_in(inst.temp_path()).empty(); }, patience));
  EXPECT_EQ(running_identifier(), "11");
  EXPECT_NE(read_file(inst.active_path()).find("IDENTIFIER#0=11"), std::string::npos);
  EXPECT_TRUE(daemon.running());
}

// Adds an application folder holding an old daemon, and a record of the programs that were ended
// beside the real one.
class install_daemon : public upload_daemon {
 protected:
  void SetUp() override {
    upload_daemon::SetUp();
    app = inst.dir() + "/app";
    ::mkdir(app.c_str(), 0755);
    write_file(app + "/dravd", "old daemon");
    record = inst.dir() + "/ended.txt";
  }
  child_process start() {
    // "lcdproc" and "dravcx" are the decoys: each begins with the name of a program that the
    // install stops.
    child_process d = start_daemon_beside(inst, {"dravc", "lcd", "lcdproc", "dravcx"}, record);
    // ASSERT macros need a void function, so a daemon that does not answer is reported with
    // ADD_FAILURE and still returned.
    if (!wait_until_answering(loopback, 49155)) ADD_FAILURE() << d.errors();
    return d;
  }
  // A manifest line is name, mode, folder and MD5. The sum is taken from the content given here,
  // so a test can bundle different content under the same name.
  std::string line(const std::string& name, const std::string& content,
                   const std::string& mode = "755") {
    return name + "," + mode + "," + app + "," + md5_hex(content) + "\n";
  }
  // The manifest, then the files in one bundle, then finish.
  void upload(const std::string& manifest,
              const std::vector<std::pair<std::string, std::string>>& files) {
    auto c = connect();
    ASSERT_EQ(c.put("manifest", manifest).status, 1);
    ASSERT_EQ(c.put("lzma", lzma_alone(bundle_content(files))).status, 1);
    c.finish();
    // Waits up to 5 seconds for the daemon to close; the outcome is left to the caller to check.
    c.read_until_closed(5s);
  }
  std::string app;
  std::string record;
};

TEST_F(install_daemon, installs_stops_the_interfaces_and_ends) {
  child_process daemon = start();
  // The manifest asks for mode 4755, but the installed file must have 0755: the set-user-ID bit is
  // not taken over.
  upload(line("dravd", "new daemon", "4755") + line("lcd", "new panel"),
         {{"dravd", "new daemon"}, {"lcd", "new panel"}});
  auto status = daemon.wait(20000ms);
  ASSERT_TRUE(status) << daemon.errors();
  EXPECT_EQ(*status, exited_with(0)) << daemon.errors();
  EXPECT_EQ(read_file(app + "/dravd"), "new daemon");
  EXPECT_EQ(read_file(app + "/lcd"), "new panel");
  struct stat st {};
  ASSERT_EQ(::stat((app + "/dravd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Only the two programs, by their exact names; the decoys ran on.
  std::vector<std::string> ended;
  std::istringstream lines(read_file(record));
  for (std::string l; std::getline(lines, l);) ended.push_back(l);
  // The order in which the two programs end is not fixed.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"dravc signal 15", "lcd signal 15"}));
  EXPECT_TRUE(names_in(inst.temp_path()).empty());
}

TEST_F(install_daemon, a_batch_that_fails_its_checks_installs_nothing) {
  child_process daemon = start();
  const std::string good = line("dravd", "new daemon") + line("lcd", "new panel");
  // In the second row the count of files is right, but the repeated "dravd" is extra. The last
  // manifest differs from what line() builds only in its relative folder; its put is still
  // accepted, and the refusal shows as an event after the finish.
  struct row {
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
  } rows[] = {
      {good, {{"dravd", "new daemon"}, {"lcd", "tampered"}},
       "MD5 file checksum failed for application file"},
      {good, {{"dravd", "new daemon"}, {"dravd", "new daemon"}},
       "Extra files in application upload"},
      {good, {{"dravd", "new daemon"}}, "Files missing in application upload"},
      {"dravd,755,app," + md5_hex("new daemon") + "\n", {{"dravd", "new daemon"}},
       "invalid manifest"},
  };
  // All batches go to the same daemon. Their error texts differ, so an event left by the batch
  // before cannot satisfy the wait.
  for (const auto& r : rows) {
    upload(r.manifest, r.files);
    EXPECT_TRUE(eventually([&] {
      return newest_event() == "1 0 Application install failed: " + r.error;
    }, patience)) << r.error;
  }
  EXPECT_TRUE(daemon.running());
  // Nothing is installed in part: the first batch's "dravd" matches its sum, yet the old one stays
  // because "lcd" fails.
  EXPECT_EQ(read_file(app + "/dravd"), "old daemon");
  EXPECT_EQ(names_in(app), std::vector<std::string>{"dravd"});
  // An empty record means that no program was stopped for a refused batch.
  EXPECT_EQ(read_file(record), "");
  EXPECT_TRUE(eventually([&] { return names_in(inst.temp_path()).empty(); }, patience));
}

}  // namespace
