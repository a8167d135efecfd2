/*
 * Judges whether a group belongs to one user alone by comparing names from the user and group
 * databases. is_private_group asks through the two functions of an AccountLookup, which
 * system_accounts fills with the system's own lookups. A failed lookup and a missing entry both
 * come back as nothing.
 */
#include "framework/core/updater/private_group.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qor::fw::updater {
namespace {

// Runs a reentrant lookup (getpwuid_r, getgrgid_r), growing its buffer until the entry fits, and
// answers what `take` makes of the entry found.
template <typename Entry, typename Id, typename Lookup, typename Take>
auto look_up(Id id, Lookup lookup, Take take)
    -> std::optional<decltype(take(std::declval<const Entry&>()))> {
  std::vector<char> buffer(1024);
  for (;;) {
    Entry entry{};
    Entry* found = nullptr;
    const int error = lookup(id, &entry, buffer.data(), buffer.size(), &found);
    // Five growth steps lead from 1024 bytes to 1 MiB; an entry too large even for that is
    // answered as nothing.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || !found) return std::nullopt;
    // The entry's pointers lead into `buffer`, so `take` must copy whatever it keeps.
    return take(entry);
  }
}

std::optional<std::string> system_user_name(uid_t uid) {
  return look_up<passwd>(uid, ::getpwuid_r,
                         [](const passwd& entry) { return std::string(entry.pw_name); });
}

std::optional<GroupEntry> system_group(gid_t gid) {
  return look_up<group>(gid, ::getgrgid_r, [](const group& entry) {
    GroupEntry out{entry.gr_name, {}};
    for (char** member = entry.gr_mem; member && *member; ++member) {
      out.members.emplace_back(*member);
    }
    return out;
  });
}

}  // namespace

const AccountLookup& system_accounts() {
  static const AccountLookup accounts{system_user_name, system_group};
  return accounts;
}

bool is_private_group(gid_t group, uid_t owner, const AccountLookup& accounts) {
  const auto user = accounts.user_name(owner);
  const auto entry = accounts.group(group);
  // Group "ann" of user "ann" passes with no listed members and fails once "bob" is listed.
  if (!user || !entry || entry->name != *user) return false;
  for (const auto& member : entry->members) {
    if (member != *user) return false;
  }
  return true;
}

}  // namespace qor::fw::updater
