/*
 * Carries out single SNMP gets and sets through Net-SNMP's single-session calls. snmp_transact
 * fills a session from the target, adds the user's keys and local engine for version 3, opens it,
 * sends one request and turns the answer into text or an exception. The agent's engine ID is
 * learned from the first version 3 session and kept in snmp_engine, so later ones skip discovery;
 * failures to open or to get an answer drop it again. The library's user list and local engine are
 * shared by the whole process, so engines with the same user name affect each other.
 */
#include "acu/snmp_engine.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace mivo::acu {

namespace {

// Net-SNMP is set up once per process: it reads no configuration, loads
// no MIB and persists nothing.
void library_ready() {
  // The initialiser of a local static runs once, on the first call, even when several threads
  // arrive together; later calls cost next to nothing.
  static const bool ready = [] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, ".");
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
    netsnmp_set_mib_directory("");
    // With an empty search path every default module is missing; the
    // library's log would say so on standard error. Its failures reach us
    // through its error texts instead.
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    // This has to come after the settings above, since it is the call that acts on them.
    init_snmp("snmpGet");
    return true;
  }();
  (void)ready;
}

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Takes numeric identifiers only, with or without a leading dot: ".1.3.6" and "1.3.6" both give 1,
// 3, 6. Empty text, a doubled dot, a trailing dot and fewer than two numbers are refused.
std::vector<oid> parse_oid(const std::string& text) {
  std::vector<oid> out;
  std::size_t at = 0;
  if (!text.empty() && text[0] == '.') at = 1;
  while (at < text.size()) {
    unsigned long long v = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      v = v * 10 + static_cast<unsigned>(text[at] - '0');
      // Checked after every digit, so v cannot overflow however long the number is.
      if (v > 0xffffffffULL) fail("Invalid object identifier");
      ++at;
      ++digits;
    }
    if (digits == 0) fail("Invalid object identifier");
    out.push_back(static_cast<oid>(v));
    if (at < text.size()) {
      if (text[at] != '.' || at + 1 == text.size()) fail("Invalid object identifier");
      ++at;
    }
  }
  if (out.size() < 2 || out.size() > MAX_OID_LEN) fail("Invalid object identifier");
  return out;
}

// The highest byte is printed first, which fits the host order address in snmp_target.
std::string dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
         std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

// For a failed open, when there is no handle yet and the error sits in the session structure
// itself. The library allocates the text and the caller has to free it.
std::string session_error(netsnmp_session* s) {
  int liberr = 0, syserr = 0;
  char* text = nullptr;
  snmp_error(s, &liberr, &syserr, &text);
  std::string out = text ? text : "SNMP error";
  std::free(text);
  return out;
}

// The counterpart of session_error for an open handle. The handle must still be open when this is
// called.
std::string handle_error(void* handle) {
  int liberr = 0, syserr = 0;
  char* text = nullptr;
  snmp_sess_error(handle, &liberr, &syserr, &text);
  std::string out = text ? text : "SNMP error";
  std::free(text);
  return out;
}

struct session_closer {
  void operator()(void* h) const { snmp_sess_close(h); }
};
struct pdu_freer {
  void operator()(netsnmp_pdu* p) const { snmp_free_pdu(p); }
};

std::string printable_value(const netsnmp_variable_list* v) {
  switch (v->type) {
    case ASN_OCTET_STR:
      if (v->val_len > 255) fail("value longer than 255 bytes");
      // Built with the length, so zero bytes inside the value are kept and no terminator is
      // needed.
      return std::string(reinterpret_cast<const char*>(v->val.string), v->val_len);
    case ASN_INTEGER:
      return std::to_string(*v->val.integer);
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      // The library holds these unsigned 32-bit values in a long. The mask drops sign extension: a
      // stored -1 prints as 4294967295.
      return std::to_string(static_cast<unsigned long>(*v->val.integer) & 0xffffffffUL);
    // These three arrive as the type of a value in a response that otherwise reports no error, so
    // the errstat check in snmp_transact does not see them.
    case SNMP_NOSUCHOBJECT:
      fail("No Such Object available on this agent at this OID");
    case SNMP_NOSUCHINSTANCE:
      fail("No Such Instance currently exists at this OID");
    case SNMP_ENDOFMIBVIEW:
      fail("No more variables left in this MIB View (It is past the end of the MIB tree)");
    default:
      fail("Unsupported value type");
  }
}

// The library keeps one local engine: ours becomes it. Its boots go into
// every DES salt. The library counts a configured value as the last boot
// and adds one, so it is handed the one before.
void use_local_engine(const snmp_engine& engine) {
  const std::string& id = engine.engine_id();
  set_exact_engineID(reinterpret_cast<const u_char*>(id.data()), id.size());
  // Setting the boots is skipped when they already match. For boots 42 the library is handed "41"
  // and makes 42 of it; the second comparison confirms that.
  if (snmpv3_local_snmpEngineBoots() != engine.boots()) {
    std::string previous = std::to_string(engine.boots() == 0 ? 0 : engine.boots() - 1);
    engineBoots_conf("engineBoots", previous.data());
    if (snmpv3_local_snmpEngineBoots() != engine.boots()) fail("Cannot set the engine boots");
  }
}

}  // namespace

// Each part is shifted in from the right, so the parts 1, 2, 3, 4 give 0x01020304. Leading zeros
// are read as decimal, "010" being 10.
std::optional<uint32_t> parse_dotted_quad(const std::string& text) {
  uint32_t out = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    unsigned v = 0;
    std::size_t digits = 0;
    // A fourth digit is read on purpose, so that "1234" is seen as too long and refused; stopping
    // there also keeps v small.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      v = v * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || v > 255) return std::nullopt;
    out = (out << 8) | v;
  }
  if (at != text.size()) return std::nullopt;
  return out;
}

// --- snmp_engine ---

snmp_engine::snmp_engine(std::string engine_id, uint32_t boots)
    : engine_id_(std::move(engine_id)), boots_(boots) {
  library_ready();
}

snmp_engine::~snmp_engine() { drop_library_users(); }

void snmp_engine::drop_library_users() const {
  for (const auto& u : users_) {
    // Goes through the whole global list, because the library may hold one entry per agent for the
    // same name.
    struct usmUser* p = usm_get_userList();
    while (p) {
      // The next pointer is taken first, since p is freed before the loop moves on.
      struct usmUser* next = p->next;
      if (p->name && u.name == p->name) {
        // The removal returns the list's head, not the user removed.
        usm_remove_user(p);
        usm_free_user(p);
      }
      p = next;
    }
  }
}

void snmp_engine::add_user(const std::string& name, int authentication_protocol,
                           int privacy_protocol, const std::string& authentication_password,
                           const std::string& privacy_password) {
  user u;
  u.name = name;
  u.authentication_protocol = authentication_protocol;
  u.privacy_protocol = privacy_protocol;
  // Protocol 1 needs no key, so its password may be empty. For another protocol an empty password
  // throws here, before the user is added.
  if (authentication_protocol != 1) u.authentication_key = password_to_key_md5(authentication_password);
  if (privacy_protocol != 1) u.privacy_key = password_to_key_md5(privacy_password);
  // Users the library holds under this name from before are stale now.
  users_.push_back(u);
  // Must follow push_back, because drop_library_users looks only for names in users_.
  drop_library_users();
}

// The pointer leads into users_, so a later add_user may invalidate it.
const snmp_engine::user* snmp_engine::find_user(const std::string& name) const {
  for (const auto& u : users_)
    if (u.name == name) return &u;
  return nullptr;
}

// --- one transaction ---

std::string snmp_transact(const snmp_target& target, snmp_engine* engine,
                          const snmp_value* set_value) {
  library_ready();
  const std::vector<oid> name = parse_oid(target.object_identifier);

  netsnmp_session s;
  snmp_sess_init(&s);
  // The session structure takes writable pointers while the target is const, so this and the
  // strings below are copies. They are declared at function level because they must last until
  // snmp_sess_open has taken what it needs.
  std::string peer = "udp:" + dotted(target.address) + ":" + std::to_string(target.port);
  s.peername = peer.data();
  s.retries = target.retries;
  // The library counts in microseconds: the default 100 hundredths become 1000000, one second.
  s.timeout = static_cast<long>(target.timeout) * 10000L;
  std::string community = target.community;
  std::string security_name = target.security_name;
  std::string context_name = target.context_name;
  std::string agent_id;
  md5_key auth_local{}, priv_local{};
  const bool v3 = target.version == 3;
  if (v3) {
    if (!engine) fail("No SNMPv3 engine");
    const snmp_engine::user* u = engine->find_user(target.security_name);
    if (!u) fail("Unknown user name");
    s.version = SNMP_VERSION_3;
    s.securityModel = USM_SEC_MODEL_NUMBER;
    s.securityName = security_name.data();
    s.securityNameLen = security_name.size();
    s.contextName = context_name.data();
    s.contextNameLen = context_name.size();
    s.securityLevel = target.security_level;
    // The levels build on each other: level 3 passes this check and the next, level 2 just this
    // one, level 1 neither.
    if (target.security_level >= SNMP_SEC_LEVEL_AUTHNOPRIV) {
      if (u->authentication_protocol != 2) fail("Unsupported authentication protocol");
      s.securityAuthProto = usmHMACMD5AuthProtocol;
      s.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
      // The session gets the finished key and not the password, which add_user did not keep. The
      // key array is part of the session, unlike the localised key below, which is passed by
      // pointer.
      std::memcpy(s.securityAuthKey, u->authentication_key.data(), u->authentication_key.size());
      s.securityAuthKeyLen = u->authentication_key.size();
    }
    if (target.security_level >= SNMP_SEC_LEVEL_AUTHPRIV) {
      if (u->privacy_protocol != 2) fail("Unsupported privacy protocol");
      s.securityPrivProto = usmDESPrivProtocol;
      s.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
      std::memcpy(s.securityPrivKey, u->privacy_key.data(), u->privacy_key.size());
      s.securityPrivKeyLen = u->privacy_key.size();
    }
    if (engine->agent_engine_id()) {
      // Known agent: our own localised keys, and no discovery round.
      agent_id = *engine->agent_engine_id();
      s.securityEngineID = reinterpret_cast<u_char*>(agent_id.data());
      s.securityEngineIDLen = agent_id.size();
      s.contextEngineID = reinterpret_cast<u_char*>(agent_id.data());
      s.contextEngineIDLen = agent_id.size();
      // The key length is still zero when the security level asked for no authentication, and then
      // there is nothing to localise.
      if (s.securityAuthKeyLen) {
        auth_local = localize_key_md5(u->authentication_key, agent_id);
        s.securityAuthLocalKey = auth_local.data();
        s.securityAuthLocalKeyLen = auth_local.size();
      }
      if (s.securityPrivKeyLen) {
        priv_local = localize_key_md5(u->privacy_key, agent_id);
        s.securityPrivLocalKey = priv_local.data();
        s.securityPrivLocalKeyLen = priv_local.size();
      }
    }
    // The local engine is global to the library and may belong to another snmp_engine, so it is
    // set for each version 3 transaction, before the session opens.
    use_local_engine(*engine);
  } else {
    // Version 1 here means 2c; 0 and other values than 3 go out as SNMP version 1.
    s.version = target.version == 1 ? SNMP_VERSION_2c : SNMP_VERSION_1;
    s.community = reinterpret_cast<u_char*>(community.data());
    s.community_len = community.size();
  }

  // For version 3 without a known agent ID this call also talks to the agent to discover it, so an
  // unreachable agent can already fail here.
  std::unique_ptr<void, session_closer> handle(snmp_sess_open(&s));
  if (!handle) {
    // The agent may have been replaced and have a new ID, so the next transaction starts with
    // discovery.
    if (engine) engine->forget_agent_engine_id();
    fail(session_error(&s));
  }
  if (v3 && !engine->agent_engine_id()) {
    // The opened session belongs to the handle, so the ID is copied out of it before the handle
    // closes.
    netsnmp_session* opened = snmp_sess_session(handle.get());
    if (opened && opened->securityEngineIDLen)
      engine->learn_agent_engine_id(std::string(reinterpret_cast<char*>(opened->securityEngineID),
                                                opened->securityEngineIDLen));
  }

  // The request has no owner object: until it is sent, each failure has to free it by hand.
  netsnmp_pdu* request = snmp_pdu_create(set_value ? SNMP_MSG_SET : SNMP_MSG_GET);
  if (!request) fail("Out of memory");
  if (set_value) {
    if (set_value->type == 1) {
      // strtoll reports overflow only through errno and does not clear an earlier error. Text
      // without a number leaves end at the start.
      errno = 0;
      char* end = nullptr;
      const long long v = std::strtoll(set_value->text.c_str(), &end, 10);
      if (errno || end == set_value->text.c_str() || v < INT32_MIN || v > INT32_MAX) {
        snmp_free_pdu(request);
        fail("Invalid data type.");
      }
      // The library expects an integer as a long. It copies the value into the request, so this
      // local may go out of scope.
      const long value = static_cast<long>(v);
      snmp_pdu_add_variable(request, name.data(), name.size(), ASN_INTEGER, &value, sizeof value);
    } else if (set_value->type == 2) {
      snmp_pdu_add_variable(request, name.data(), name.size(), ASN_OCTET_STR,
                            set_value->text.data(), set_value->text.size());
    } else {
      snmp_free_pdu(request);
      fail("Invalid data type.");
    }
  } else {
    // A get names the object with an empty value, which the agent fills in.
    snmp_add_null_var(request, name.data(), name.size());
  }

  netsnmp_pdu* raw_response = nullptr;
  // The library takes over the request here, whether or not an answer comes, so it must not be
  // freed afterwards.
  const int status = snmp_sess_synch_response(handle.get(), request, &raw_response);
  std::unique_ptr<netsnmp_pdu, pdu_freer> response(raw_response);
  if (status != STAT_SUCCESS || !response) {
    if (engine) engine->forget_agent_engine_id();
    fail(status == STAT_TIMEOUT ? std::string(snmp_api_errstring(SNMPERR_TIMEOUT))
                                : handle_error(handle.get()));
  }
  // A report is an SNMPv3 agent's refusal of the message itself, for example for an unknown engine
  // ID or user, and carries no requested value.
  if (response->command == SNMP_MSG_REPORT) {
    if (engine) engine->forget_agent_engine_id();
    fail(snmp_api_errstring(snmpv3_get_report_type(response.get())));
  }
  // Here the agent did answer and refused the operation, so its engine ID stays known.
  if (response->errstat != SNMP_ERR_NOERROR) fail(snmp_errstring(static_cast<int>(response->errstat)));
  if (set_value) return "";
  if (!response->variables) fail("No value in the response");
  // One object was asked for, so only the first variable is looked at.
  return printable_value(response->variables);
}

}  // namespace mivo::acu
