// The replies of the signing object's token methods: walks over its token managers in key order
// ("RUNMOOR" before "TarnOxbry") and the certificate-match switches.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "signcom/token/KeyManager.h"

namespace signcom {

// Manager name -> manager; an entry whose manager could not be made holds null.
typedef std::map<std::string, std::unique_ptr<KeyManager>> KeyManagerMap;

// The first non-empty answer becomes data; none: code -8; an entry without a manager: code -9.
std::string CaSupportReply(const KeyManagerMap& managers);
std::string KeySerialNumberReply(const KeyManagerMap& managers);
// Data "1" or "2" from the first manager with an event, "0" when none has one, "" when the first
// answers another value; an entry without a manager: code -9 and the walk goes on.
std::string KeyListenReply(const KeyManagerMap& managers);

// Code -2 without a host, else -1 without a subject, else the match list is set; data "1" always.
std::string StartMatchReply(const std::string& cn, const std::string& host);
std::string StopMatchReply();

}  // namespace signcom
