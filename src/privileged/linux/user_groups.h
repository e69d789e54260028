#pragma once
// The groups a user belongs to, looked up before a process forks a child that becomes the user:
// the child of a process with threads may only make system calls until it execs, and the lookup
// (name-service modules) allocates.

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "privileged/helper_user.h"

namespace hl {

// The user's primary group and those that list it.
inline std::vector<gid_t> user_groups(const HelperUser& user) {
  const auto primary = static_cast<gid_t>(user.gid);
  const passwd* entry = ::getpwuid(static_cast<uid_t>(user.uid));
  if (entry == nullptr) return {primary};
  const std::string name = entry->pw_name;
  std::vector<gid_t> groups(16);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    if (count <= static_cast<int>(groups.size())) return {primary};
    groups.resize(static_cast<std::size_t>(count));
  }
}

}  // namespace hl
