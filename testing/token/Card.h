// The simulated token's card operating system: parses commands, runs chains, cuts long answers.
#pragma once

#include <string>

#include "testing/token/CardState.h"
#include "testing/token/CommandApdu.h"
#include "testing/token/CommandTable.h"
#include "testing/token/Profile.h"

namespace sim_token {

class Card {
 public:
  explicit Card(const Profile& profile);

  // One command APDU in, the answer (data, SW1, SW2) out. Never throws.
  Bytes process(const Bytes& raw);
  // The name of the command row the bytes select ("VerifyPin"), or "" for none; changes nothing.
  std::string command_name(const Bytes& raw) const;
  // Power cycle: drops security states, challenges, session keys, pending chains and pieces.
  void reset();

  CardState& state() { return state_; }
  const Profile& profile() const { return profile_; }
  size_t max_data() const;

  // Lookups used by the command handlers; each throws CardError with the token's status word.
  ApplicationState& app(uint16_t id);
  ApplicationState* app_named(const std::string& name);
  ContainerState& container(ApplicationState& app, uint16_t id);
  ContainerState* container_named(ApplicationState& app, const std::string& name);
  FileState& file(ApplicationState& app, const std::string& name);
  SessionKeyState& session(uint16_t id);
  uint16_t add_session(uint16_t app, uint16_t cont, uint32_t alg, const Bytes& key);
  void require_user(const ApplicationState& app) const;
  void require_rights(const ApplicationState& app, uint32_t rights) const;
  Bytes take_challenge();
  // Adds the unlisted reserved container to an application when the profile keeps reserved objects.
  void add_reserved_container(ApplicationState& app) const;
  // Adds the unlisted reserved application (with its container) when the profile keeps reserved objects.
  void add_reserved_application();

 private:
  void load(const Profile& profile);
  Bytes dispatch(const CommandApdu& apdu);
  Bytes next_piece();

  Profile profile_;
  CardState state_;
  // A chain in progress: the header it belongs to, its first data and the continuation data.
  bool chain_open_ = false;
  uint8_t chain_cla_ = 0, chain_ins_ = 0, chain_p1_ = 0, chain_p2_ = 0;
  Bytes chain_head_, chain_body_;
  // An answer being handed out in pieces: the command it answers and what is left.
  bool pieces_open_ = false;
  Bytes pieces_command_;
  Bytes pieces_left_;
};

}  // namespace sim_token
