#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qor::fw::updater {

struct GroupEntry {
  std::string name;
  std::vector<std::string> members;  // the group's listed members, not those it is primary for
};

// What the judgement of a folder's group needs of the user and group databases; tests give their
// own in place of the system's.
struct AccountLookup {
  std::function<std::optional<std::string>(uid_t)> user_name;
  std::function<std::optional<GroupEntry>(gid_t)> group;
};

// The system's databases (getpwuid_r, getgrgid_r). Any thread.
const AccountLookup& system_accounts();

// Whether `group` is the private group of the user `owner`, as Debian makes one for each user: a
// group of the user's name whose only member, if any is listed, is that user. Any thread.
bool is_private_group(gid_t group, uid_t owner, const AccountLookup& accounts);

}  // namespace qor::fw::updater
