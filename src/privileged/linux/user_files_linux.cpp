/*
 * Lets the root helper touch files as the user would. UserFileRights swaps the thread's
 * file-system uid, gid and supplementary groups for its scope and puts root's back when it ends.
 * read_user_file opens a file under that identity, then checks the descriptor's type, owner and
 * size before reading. with_user_file_rights runs any work under the same identity. let_user_in
 * grants the user access to an open file through an access list, or through group ownership when
 * the list is unsupported.
 */
#include "privileged/linux/engine_host_linux.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "privileged/linux/run_root.h"
#include "privileged/linux/user_groups.h"

namespace hl {
namespace {

// Switches the file-system identity to the user for the lifetime of the object (one thread: the
// helper's), its groups included: root's would open to the user what only root's group may reach.
// Root keeps its identity when it is the user itself.
class UserFileRights {
 public:
  // Inactive when the user is root or the process is not root, so nothing is swapped or restored.
  explicit UserFileRights(const HelperUser& user) : active_(user.uid != 0 && ::geteuid() == 0) {
    if (!active_) return;
    // The first call only counts the groups and the second fills them in; a failing call (-1) is
    // clamped to 0, leaving an empty list.
    old_groups_.resize(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    old_groups_.resize(static_cast<std::size_t>(
        std::max(::getgroups(static_cast<int>(old_groups_.size()), old_groups_.data()), 0)));
    const auto groups = user_groups(user);
    ::setgroups(groups.size(), groups.data());
    // Both set calls return the previous identity, which the destructor restores in reverse order.
    old_gid_ = ::setfsgid(static_cast<gid_t>(user.gid));
    old_uid_ = ::setfsuid(static_cast<uid_t>(user.uid));
  }
  ~UserFileRights() {
    if (!active_) return;
    ::setfsuid(static_cast<uid_t>(old_uid_));
    ::setfsgid(static_cast<gid_t>(old_gid_));
    ::setgroups(old_groups_.size(), old_groups_.data());
    keep_ending_with_parent();
  }
  UserFileRights(const UserFileRights&) = delete;
  UserFileRights& operator=(const UserFileRights&) = delete;

 private:
  bool active_;
  int old_uid_ = 0;
  int old_gid_ = 0;
  std::vector<gid_t> old_groups_;
};

// Whether `gid` is the user's alone: nobody else has it as primary group or is listed in it.
bool group_is_private(gid_t gid, const HelperUser& user) {
  const group* entry = ::getgrgid(gid);
  if (entry == nullptr) return false;
  const passwd* own = ::getpwuid(static_cast<uid_t>(user.uid));
  if (own == nullptr) return false;
  const std::string name = own->pw_name;
  // Any listed member other than the user makes the group shared; an empty member list passes.
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  bool alone = true;
  ::setpwent();
  // Walks the whole account database, since a primary group is recorded only on each account.
  while (const passwd* account = ::getpwent()) {
    if (account->pw_gid == gid && account->pw_uid != static_cast<uid_t>(user.uid)) alone = false;
  }
  ::endpwent();
  return alone;
}

}  // namespace

Status let_user_in(int fd, const HelperUser& user, UserAccess access) {
  // Root already reaches the file, so there is nothing to grant.
  if (user.uid == 0) return {};
  // The system's access-list format: a version, then (tag, permissions, id) entries in tag order.
  struct [[gnu::packed]] Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  struct [[gnu::packed]] {
    std::uint32_t version = 2;
    Entry entries[5];
  } list;
  // Marks entries that name no particular id.
  constexpr std::uint32_t kNone = 0xffffffffu;
  list.entries[0] = {0x01, access.root, kNone};     // owner
  list.entries[1] = {0x02, access.user, user.uid};  // the user
  list.entries[2] = {0x04, 0, kNone};               // owning group: nothing
  list.entries[3] = {0x10, access.user, kNone};     // mask: the user's at most
  list.entries[4] = {0x20, 0, kNone};               // others: nothing
  if (::fsetxattr(fd, "system.posix_acl_access", &list, sizeof list, 0) == 0) return {};
  // Only missing access-list support falls back to group ownership; any other failure is reported.
  if (errno != ENOTSUP && errno != EOPNOTSUPP) {
    return AppError::io("could not let the user in: " + describe_errno(errno));
  }
  const auto gid = static_cast<gid_t>(user.gid);
  // A shared group would open the file to its other members, so nothing is granted and success is
  // returned.
  if (!group_is_private(gid, user)) return {};
  if (::fchown(fd, 0, gid) != 0 ||
      ::fchmod(fd, static_cast<mode_t>((access.root << 6) | (access.user << 3))) != 0) {
    return AppError::io("could not let the user in: " + describe_errno(errno));
  }
  return {};
}

Result<std::string> read_user_file(const std::filesystem::path& path, const HelperUser& user,
                                   std::size_t max_bytes) {
  UniqueFd fd;
  {
    UserFileRights rights(user);
    // Opened under the user's rights so the kernel checks the user's permissions. O_NOFOLLOW turns
    // a final symbolic link into ELOOP, and O_NONBLOCK keeps a FIFO from blocking before the
    // regular-file test.
    fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  if (!fd.valid()) {
    if (errno == ELOOP) return AppError::io("it is a symbolic link");
    return AppError::io(describe_errno(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return AppError::io(describe_errno(errno));
  if (!S_ISREG(st.st_mode)) return AppError::io("it is not a regular file");
  if (st.st_uid != static_cast<uid_t>(user.uid)) return AppError::io("it is not owned by the user");
  // Early refusal by size; the loop still counts bytes, since the file may grow while it is read.
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    return AppError::io("it is larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string content;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AppError::io(describe_errno(errno));
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
    // With max_bytes 10, a 16-byte read fails here even if fstat had reported 8.
    if (content.size() > max_bytes) {
      return AppError::io("it is larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
  return content;
}

void with_user_file_rights(const HelperUser& user, const std::function<void()>& work) {
  // The identity is restored when work returns or throws.
  UserFileRights rights(user);
  work();
}

}  // namespace hl
