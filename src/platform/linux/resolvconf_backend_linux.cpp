
#include <chrono>

#include "platform/file_contents.h"
#include "platform/linux/resolver_backends.h"
#include "platform/linux/root_owned.h"
#include "platform/linux/root_program.h"

namespace hl {
namespace {

constexpr const char* kResolvconfPlaces[] = {"/usr/sbin/resolvconf", "/sbin/resolvconf"};

// The record's name: each kind orders records by name patterns, and these come right after the
// loopback resolvers ("vpn.*" for openresolv, "tun*" for Debian's).
const char* record_name(DnsManager flavour) {
  return flavour == DnsManager::Openresolv ? "vpn.harrowlyne" : "tun.harrowlyne";
}

std::string record_text(const TunnelDns& dns) {
  std::string text;
  for (const ResolverAddress& server : dns.servers)
    text += "nameserver " + server.text() + "\n";
  if (!dns.domains.empty()) {
    text += "search";
    for (const std::string& domain : dns.domains)
      text += " " + domain;
    text += "\n";
  }
  return text;
}

// What it wrote goes nowhere: only whether it succeeded counts.
Status ran(Result<std::string> run) {
  if (!run.ok()) return std::move(run).error();
  return {};
}

class ResolvconfBackend final : public ResolverBackend {
 public:
  ResolvconfBackend(DnsManager flavour, std::filesystem::path program,
                    std::chrono::milliseconds limit)
      : flavour_(flavour), program_(std::move(program)), limit_(limit) {}

  DnsManager manager() const override { return flavour_; }

  Status apply(const TunnelLink&, const TunnelDns& dns) override {
    std::vector<std::string> args;
    // openresolv's exclusive record hides every other one from the system's resolver.
    if (dns.exclusive && flavour_ == DnsManager::Openresolv) args.push_back("-x");
    args.push_back("-a");
    args.push_back(record_name(flavour_));
    return ran(run_root_program(program_, std::move(args), record_text(dns), limit_));
  }

  Status revert(const TunnelLink&) override {
    std::vector<std::string> args;
    if (flavour_ == DnsManager::Openresolv) args.push_back("-f");  // no record is no failure
    args.push_back("-d");
    args.push_back(record_name(flavour_));
    return ran(run_root_program(program_, std::move(args), "", limit_));
  }

 private:
  DnsManager flavour_;
  std::filesystem::path program_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<ResolverBackend> make_resolvconf_backend(DnsManager flavour,
                                                         std::filesystem::path program,
                                                         std::chrono::milliseconds limit) {
  return std::make_unique<ResolvconfBackend>(flavour, std::move(program), limit);
}

std::optional<ResolvconfProgram> installed_resolvconf() {
  for (const char* place : kResolvconfPlaces) {
    auto program = root_controlled_file(place);
    // systemd-resolved's stand-in only speaks to systemd-resolved, which is looked at first.
    if (!program || program->filename() == "resolvectl") continue;
    auto text = read_file_contents(*program);
    const bool openresolv = text && text->find("openresolv") != std::string::npos;
    return ResolvconfProgram{*program,
                             openresolv ? DnsManager::Openresolv : DnsManager::DebianResolvconf};
  }
  return std::nullopt;
}

}  // namespace hl
