// What handheld.exe does, as functions the tests call too: the sample data of a new handheld and
// the listing of a handheld's whole content.
#pragma once
#include "handheld.h"
#include <string>

namespace handheld {

// Fills an empty handheld: the message store "ActiveSync" with mails in its inbox, sent items and
// deleted items (one with two attachments) and a message in its outbox; contacts; tasks; and
// appointments, two of them recurring.
Status Seed(const Handheld& handheld);

// The handheld's content as UTF-8 text: device, files, both registries' hives, message stores with
// every message's properties, recipients and attachments, contacts, tasks and appointments.
Status Dump(const Handheld& handheld, std::string* text);

} // namespace handheld
