#include "scanhost/lines/fix_groups.h"

#include <algorithm>

#include <fmt/format.h>

namespace {

std::string uris_joined(const std::vector<std::string>& uris) {
  std::string text;
  for (const std::string& uri : uris) text += (text.empty() ? "" : ", ") + uri;
  return text;
}

// "2.38" of "GLIBC_2.38"; empty for a version of another library.
std::string glibc_of(const std::string& version) {
  return version.rfind("GLIBC_", 0) == 0 ? version.substr(6) : std::string();
}

// The scanner's words for a library that is wrong as shipped; any other
// word (one for this machine's processor or loader, or one not known
// here) blames nobody.
bool package_fault(const std::string& problem) {
  for (const char* word :
       {"missing", "not-elf", "other-machine", "no-entry-point", "undefined-symbol"}) {
    if (problem == word) return true;
  }
  return false;
}

}  // namespace

std::string counted(std::size_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string item_label(const Unloadable& item) {
  return item.ui ? "UI " + item.uri : item.uri;
}

std::string items_counted(std::size_t plugins, std::size_t uis) {
  std::string text = plugins > 0 ? counted(plugins, "plug-in", "plug-ins") : "";
  if (uis > 0) text += (text.empty() ? "" : " and ") + counted(uis, "UI", "UIs");
  return text;
}

std::vector<OwnerGroup> summary_owner_groups(const RunSummary& summary) {
  std::vector<OwnerGroup> groups;
  for (const Unloadable& item : summary.unloadable) {
    if (item.missing) continue;
    const auto owner = summary.owners.find(item.bundle);
    std::optional<BundleOwner> known;
    if (owner != summary.owners.end()) known = owner->second;
    const bool packaged = known && !known->package.empty();
    const bool fault = packaged && package_fault(item.problem);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const OwnerGroup& g) {
      if (packaged) {
        return g.owner && g.owner->package == known->package && g.package_fault == fault;
      }
      return g.bundle == item.bundle;
    });
    if (group == groups.end()) {
      group =
          groups.insert(groups.end(), OwnerGroup{known, packaged ? "" : item.bundle, fault, {}});
    }
    group->items.push_back(item);
  }
  std::stable_partition(groups.begin(), groups.end(),
                        [](const OwnerGroup& g) { return g.owner && !g.owner->package.empty(); });
  return groups;
}

std::string owner_group_headline(const OwnerGroup& group) {
  std::size_t uis = 0;
  for (const Unloadable& item : group.items) uis += item.ui ? 1 : 0;
  const std::string what = items_counted(group.items.size() - uis, uis) + " cannot load";
  if (group.owner && !group.owner->package.empty()) {
    const BundleOwner& owner = *group.owner;
    const std::string package = owner.package + (owner.version.empty() ? "" : " " + owner.version);
    if (!group.package_fault) return package + ": " + what;
    return fmt::format(
        "{}{}: {}: a fault of the package; report it to its maintainers (Debian's bug tracker "
        "for {})",
        owner.package, owner.version.empty() ? "" : " " + owner.version, what, owner.package);
  }
  if (group.owner) return group.bundle + ", installed by hand: " + what;
  return group.bundle + ": " + what;
}

std::string missing_fix(const RunSummary& summary, const MissingPart& missing) {
  if (missing.version) {
    const std::string wanted = glibc_of(*missing.version);
    if (wanted.empty() || summary.glibc.empty()) return {};
    return fmt::format(
        "built for glibc {} or later; this system has {}: use a build for this release or "
        "upgrade the system",
        wanted, summary.glibc);
  }
  const auto hint = summary.install.find(missing.library);
  if (hint == summary.install.end() || hint->second.command.empty()) return {};
  return "install it: " + hint->second.command +
         (hint->second.likely ? " (a likely package name)" : "");
}

std::string fix_groups_text(const RunSummary& summary) {
  std::string text;
  for (const MissingGroup& group : summary_missing_groups(summary)) {
    std::string needed_by;
    if (!group.plugins.empty()) {
      needed_by = counted(group.plugins.size(), "plug-in", "plug-ins") + " (" +
                  uris_joined(group.plugins) + ")";
    }
    if (!group.uis.empty()) {
      needed_by += (needed_by.empty() ? "" : " and ") + counted(group.uis.size(), "UI", "UIs") +
                   " (" + uris_joined(group.uis) + ")";
    }
    text +=
        "scanhost: " + missing_name(group.missing) + " is missing: needed by " + needed_by + "\n";
    const std::string fix = missing_fix(summary, group.missing);
    if (!fix.empty()) text += "scanhost:   " + fix + "\n";
  }
  for (const OwnerGroup& group : summary_owner_groups(summary)) {
    text += "scanhost: " + owner_group_headline(group) + "\n";
    for (const Unloadable& item : group.items) {
      text += "scanhost:   " + item_label(item) + ": " + summary_printable(item.detail) + "\n";
    }
  }
  return text;
}

std::string summary_host_name(const RunSummary& summary) {
  if (!summary.host.empty() || summary.host_refusals.empty()) return summary.host;
  return summary.host_refusals.front().host;
}

std::string host_refused_text(std::size_t plugins, bool ui, const std::string& host, bool that) {
  const bool one = plugins == 1;
  const char* verb = ui ? (one ? "shows no UI" : "show no UI") : "will not instantiate";
  return fmt::format("{}{} {} in {}", items_counted(plugins, 0), that ? " that" : "", verb, host);
}

std::string host_groups_text(const RunSummary& summary) {
  const std::string host = summary_host_name(summary);
  std::string text;
  bool headed[2] = {false, false};
  for (const HostCauseGroup& group : summary_host_groups(summary)) {
    if (!headed[group.ui]) {
      text += "scanhost: " +
              host_refused_text(summary_host_refused(summary, group.ui), group.ui, host) + "\n";
      headed[group.ui] = true;
    }
    std::string uris;
    for (const std::string& uri : group.plugins) uris += (uris.empty() ? "" : ", ") + uri;
    text += "scanhost:   " + summary_printable(group.cause) + ": " +
            items_counted(group.plugins.size(), 0) + " (" + summary_printable(uris) + ")\n";
  }
  return text;
}
