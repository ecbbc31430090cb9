/*
 * Plays a modem on three UDP sockets of the peer namespace: one for commands, one for image data,
 * and one for replies that are meant to come from a wrong port. A worker thread serves the first
 * two and answers as the script says, which tests may change while it runs. Command 38 opens a
 * transfer and names the data port; data packets then fill the image, and list requests are
 * answered with packet numbers. Script, transfer and records share one mutex, and replies are sent
 * after it is released.
 */
#include "testing/fake_modem.hpp"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <stdexcept>

namespace drav_test {

namespace {

// The caller must make sure that at + 1 is inside the data. The bytes 01 02 give 258.
uint16_t be16_at(const bytes& d, std::size_t at) { return static_cast<uint16_t>(d[at] << 8 | d[at + 1]); }

// A version-0 command datagram into its commands; false on any framing fault.
bool parse_request(const bytes& d, std::vector<mcmd::command>& out) {
  if (d.size() < 3 || d[0] != 0 || d[1] != 'C') return false;
  std::size_t at = 3;
  for (unsigned i = 0; i < d[2]; ++i) {
    // A command needs three bytes before its payload: the code and a two-byte length. So 00 'C' 01
    // 22 00 00 is one command 0x22 without payload.
    if (at + 3 > d.size()) return false;
    const int code = d[at];
    const std::size_t length = be16_at(d, at + 1);
    at += 3;
    if (at + length > d.size()) return false;
    // Commands read before a fault stay in out, so on_control() records them although it sends no
    // reply.
    out.push_back({code, bytes(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + length))});
    at += length;
  }
  return at == d.size();
}

// Entries carry a length but no code, so the client matches them to its commands by position.
bytes reply_datagram(const std::vector<bytes>& entries) {
  bytes out{0, 'D', static_cast<uint8_t>(entries.size())};
  for (const bytes& e : entries) {
    const bytes length = be16(static_cast<unsigned>(e.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// The area the last SERVICE_AREA_ID#0= or SAT_ID#0= line of a text names.
std::optional<uint32_t> area_named_in(const bytes& text) {
  std::optional<uint32_t> area;
  std::string line;
  // Later lines win: "SERVICE_AREA_ID#0=5" followed by "SAT_ID#0=7" gives 7. A key without digits
  // after it gives 0.
  auto take = [&] {
    for (const std::string key : {"SERVICE_AREA_ID#0=", "SAT_ID#0="})
      if (line.rfind(key, 0) == 0) area = static_cast<uint32_t>(std::strtoll(line.c_str() + key.size(), nullptr, 10));
    line.clear();
  };
  for (uint8_t c : text) {
    if (c == '\n')
      take();
    else
      line += static_cast<char>(c);
  }
  // The last line may lack its newline.
  take();
  return area;
}

}  // namespace

// Changes the script, so on_data() calls it with the lock held. An image that names no area leaves
// the current one.
void fake_modem::follow(const bytes& image) {
  if (auto area = area_named_in(image)) script_.current_area = *area;
}

fake_modem::fake_modem(peer_namespace& ns, script s)
    : address_(ns.peer_address()),
      control_(udp_peer::adopt(ns.open_udp_socket(ns.peer_address(), control_port))),
      data_(udp_peer::adopt(ns.open_udp_socket(ns.peer_address(), 0))),
      other_(udp_peer::adopt(ns.open_udp_socket(ns.peer_address(), 0))),
      script_(std::move(s)) {
  // Started once the sockets and the script are ready. The data socket was opened with port 0, so
  // its port is known only at run time and is told to the client in the reply to command 38.
  thread_ = std::thread([this] { serve(); });
}

fake_modem::~fake_modem() {
  stop_ = true;
  thread_.join();
}

// The change runs under the lock, so it must not call back into requests(), images() or the other
// locking methods.
void fake_modem::update(const std::function<void(script&)>& change) {
  std::lock_guard lock(mutex_);
  change(script_);
}

std::vector<fake_modem::request> fake_modem::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<bytes> fake_modem::payloads(int code) const {
  std::lock_guard lock(mutex_);
  std::vector<bytes> out;
  for (const request& r : requests_)
    for (const mcmd::command& c : r.commands)
      if (c.code == code) out.push_back(c.payload);
  return out;
}

std::vector<fake_modem::data_datagram> fake_modem::data_datagrams() const {
  std::lock_guard lock(mutex_);
  return data_datagrams_;
}

std::vector<fake_modem::image> fake_modem::images() const {
  std::lock_guard lock(mutex_);
  return images_;
}

// Counts commands, not datagrams: one datagram with the code twice counts as two.
bool fake_modem::wait_for(int code, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const request& r : requests_)
      for (const mcmd::command& c : r.commands) seen += c.code == code;
    return seen >= n;
  });
}

bool fake_modem::wait_for_images(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return images_.size() >= n; });
}

// Script and transfer stay, so a transfer under way goes on and can still deliver its image.
void fake_modem::forget() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  data_datagrams_.clear();
  images_.clear();
}

void fake_modem::serve() {
  while (!stop_) {
    pollfd p[2] = {{control_.fd(), POLLIN, 0}, {data_.fd(), POLLIN, 0}};
    // The 20 ms limit lets the loop notice stop_ when no traffic comes.
    if (::poll(p, 2, 20) <= 0) continue;
    if (p[0].revents & POLLIN)
      if (auto d = control_.receive(std::chrono::milliseconds(0))) on_control(*d);
    if (p[1].revents & POLLIN)
      if (auto d = data_.receive(std::chrono::milliseconds(0))) on_data(*d);
  }
}

void fake_modem::on_control(const udp_peer::datagram& d) {
  request r{std::chrono::steady_clock::now(), d.address, d.port, d.data, {}};
  const bool parsed = parse_request(d.data, r.commands);
  std::vector<bytes> entries;
  bool quiet = false;
  const udp_peer* from = &control_;
  bytes raw;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any decision about the reply, so silenced and malformed requests show up
    // too.
    requests_.push_back(r);
    quiet = script_.silent || !parsed;
    for (const mcmd::command& c : r.commands) {
      if (quiet) break;
      // In this switch, continue goes on with the next command and adds no entry, while break
      // leaves only the switch, so that the normal entry is built below.
      if (c.code == 38) {
        switch (script_.start) {
          case start_answer::silent:
            quiet = true;
            continue;
          case start_answer::raw:
            raw = script_.start_bytes;
            continue;
          case start_answer::other_port:
            from = &other_;
            break;
          default:
            break;
        }
      }
      entries.push_back(answer(c, d, quiet));
    }
  }
  changed_.notify_all();
  // Raw bytes go out alone, and entries made for other commands of the same datagram are dropped.
  if (!raw.empty()) {
    from->send_to(raw, d.address, d.port);
    return;
  }
  if (!quiet) from->send_to(reply_datagram(entries), d.address, d.port);
}

// Under the lock.
bytes fake_modem::answer(const mcmd::command& c, const udp_peer::datagram&, bool&) {
  const bytes& p = c.payload;
  switch (c.code) {
    case 0x22:
      return be32(script_.current_area);
    case 0x20:
      return u8(script_.transmit_reply);
    case 0x30:
    case 0x31:
      return u8(script_.register_reply);
    case 0x08: {
      // The request byte comes back in the reply. It also picks the default block's size, 26 bytes
      // for 0x60 and 30 otherwise, filled with 1, 2, 3 and so on.
      const uint8_t request_byte = p.size() >= 2 ? p[1] : 0;
      bytes block = script_.status_block;
      if (block.empty())
        for (unsigned i = 0; i < (request_byte == 0x60 ? 26u : 30u); ++i) block.push_back(static_cast<uint8_t>(i + 1));
      return cat({u8(0x01), u8(request_byte), u8(static_cast<uint8_t>(script_.status_result)), block});
    }
    case 38: {
      if (script_.start == start_answer::refuse)
        return cat({u8(static_cast<uint8_t>(script_.refuse_status)), counted(script_.refuse_text)});
      // Twelve bytes come before the name: port and packet size of two each, total size and name
      // length of four each.
      if (p.size() < 12) return mcmd::failed("underflow");
      transfer t;
      t.open = true;
      t.sender_port = be16_at(p, 0);
      t.packet_size = be16_at(p, 2);
      t.total = be32_at(p, 4);
      const uint32_t name_length = be32_at(p, 8);
      // Cut to the bytes present, so a name length that is too large cannot read past the payload.
      t.name.assign(p.begin() + 12, p.begin() + 12 + std::min<std::size_t>(name_length, p.size() - 12));
      // Rounds up, so a short last packet counts: 1000 bytes in packets of 256 make (1000 + 255) /
      // 256 = 4. A packet size of 0 gives no packets instead of a division by zero.
      t.count = t.packet_size ? (t.total + t.packet_size - 1) / t.packet_size : 0;
      t.data.assign(t.total, 0);
      t.have.assign(t.count, false);
      // Replaces any earlier transfer, along with its count of lists given and its set of dropped
      // packets.
      transfer_ = std::move(t);
      return cat({u8(0), be16(script_.session), be16(data_.port())});
    }
    default:
      return script_.unknown_reply ? *script_.unknown_reply : mcmd::unsupported(c.code);
  }
}

// Under the lock.
std::vector<uint32_t> fake_modem::next_list() {
  transfer& t = transfer_;
  // Scripted lists go first, one per request. With two of them, the third request gets the second
  // again if repeat_last_list is set, otherwise the packets truly missing.
  const std::size_t given = t.lists_given++;
  if (given < script_.lists.size()) return script_.lists[given];
  if (script_.repeat_last_list && !script_.lists.empty()) return script_.lists.back();
  std::vector<uint32_t> missing;
  for (uint32_t i = 0; i < t.count; ++i)
    if (!t.have[i]) missing.push_back(i);
  return missing;
}

void fake_modem::on_data(const udp_peer::datagram& d) {
  bytes reply;
  const udp_peer* from = &data_;
  {
    std::lock_guard lock(mutex_);
    data_datagram record{d.port, d.tos, d.data, false};
    transfer& t = transfer_;
    // Without a type field or before command 38 has opened a transfer, a datagram is only
    // recorded.
    if (d.data.size() >= 4 && t.open) {
      const uint16_t type = be16_at(d.data, 2);
      if (type == 3 && d.data.size() >= 8) {
        const uint32_t number = be32_at(d.data, 4);
        // Only the first copy of such a packet is lost; when it is sent again it is stored.
        if (script_.drop_once.count(number) && !t.dropped.count(number)) {
          t.dropped.insert(number);
          record.dropped = true;
        } else if (number < t.count) {
          // Widened first, so the product is not cut to 32 bits.
          const std::size_t at = std::size_t{number} * t.packet_size;
          const std::size_t length = d.data.size() - 8;
          // A packet that would run past the announced total is not stored. With 1000 bytes in
          // packets of 256, packet 3 starts at 768 and may carry up to 232.
          if (at + length <= t.data.size()) {
            std::copy(d.data.begin() + 8, d.data.end(), t.data.begin() + static_cast<long>(at));
            t.have[number] = true;
          }
          // The complete flag keeps a repeated packet from adding the image a second time.
          if (!t.complete && std::find(t.have.begin(), t.have.end(), false) == t.have.end()) {
            t.complete = true;
            images_.push_back({t.name, t.packet_size, t.sender_port, t.data});
            if (script_.follow_images) follow(t.data);
          }
        }
      } else if (type == 4 && !script_.silent_lists) {
        // With nothing missing, the list is just these four bytes.
        reply = cat({be16(script_.session), be16(script_.list_type)});
        for (uint32_t n : next_list()) reply = cat({reply, be32(n)});
        if (script_.lists_from_other_port) from = &other_;
      }
    }
    // Stored only now, when it is known whether the packet was dropped.
    data_datagrams_.push_back(std::move(record));
  }
  changed_.notify_all();
  if (!reply.empty()) from->send_to(reply, d.address, d.port);
}

}  // namespace drav_test
