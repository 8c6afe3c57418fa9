// Times bundle_scan on a large bundle against a bare lilv loop that loads the
// same bundle and makes the same queries without building any text, and
// prints both times, their ratio and the process's peak memory.
//
//   scan_bench [BUNDLE] [ROUNDS]   (default /usr/lib/lv2/lsp-plugins.lv2, 3)
//   scan_bench --report BUNDLE     prints the scan report of BUNDLE
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bundlescout/scan/lilv_handles.h"
#include "bundlescout/scan/bundle_scan.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the bare loop saw, so that its work cannot be optimised away and can be
// compared with the scan's report.
struct BareTally {
  std::size_t plugins = 0;
  std::size_t ports = 0;
  // Ports with a known type and a direction that counts for that type; never more than `ports`.
  std::size_t counted_ports = 0;
  // Atom ports that support MIDI events, whatever their direction, so a port can be here without
  // being in `counted_ports`.
  std::size_t midi_ports = 0;
  // One for each class of each UI, so a UI with two classes adds 2.
  std::size_t uis = 0;
  std::size_t presets = 0;
  std::size_t text_bytes = 0;
};

// Only borrows the node. A null node or a node without text counts as 0 bytes.
std::size_t text_size(const LilvNode* node) {
  const char* text = node ? lilv_node_as_string(node) : nullptr;
  return text ? std::strlen(text) : 0;
}

// Takes ownership and frees the node on return. Use it only for nodes that lilv hands to the
// caller, such as a plug-in's name; a node lilv still owns, such as the plug-in's URI, would be
// freed twice.
std::size_t owned_text_size(LilvNode* node) {
  NodeHandle owned(node);
  return text_size(owned.get());
}

// Sorts each port by its first matching type and adds it to the tally at most once. With two audio
// inputs, two audio outputs and one CV output, `ports` grows by 5 and `counted_ports` by 4. The
// class nodes are made anew for every plug-in, so their cost is part of the measured time.
void count_ports(LilvWorld* world, const LilvPlugin* plugin, BareTally& tally) {
  NodeHandle input(lilv_new_uri(world, LV2_CORE__InputPort));
  NodeHandle output(lilv_new_uri(world, LV2_CORE__OutputPort));
  NodeHandle audio(lilv_new_uri(world, LV2_CORE__AudioPort));
  NodeHandle control(lilv_new_uri(world, LV2_CORE__ControlPort));
  NodeHandle atom(lilv_new_uri(world, LV2_ATOM__AtomPort));
  NodeHandle cv(lilv_new_uri(world, LV2_CORE__CVPort));
  NodeHandle midi_event(lilv_new_uri(world, LV2_MIDI__MidiEvent));
  NodeHandle supports(lilv_new_uri(world, LV2_ATOM__supports));
  const uint32_t count = lilv_plugin_get_num_ports(plugin);
  for (uint32_t index = 0; index < count; ++index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
    if (!port) continue;
    ++tally.ports;
    const bool in = lilv_port_is_a(plugin, port, input.get());
    const bool out = lilv_port_is_a(plugin, port, output.get());
    bool counted = false;
    // The order of the tests decides for a port with several types: one that is both audio and CV
    // is judged as audio.
    if (lilv_port_is_a(plugin, port, audio.get())) {
      counted = in || out;
    } else if (lilv_port_is_a(plugin, port, atom.get())) {
      NodesHandle supported(lilv_port_get_value(plugin, port, supports.get()));
      const bool midi = supported && lilv_nodes_contains(supported.get(), midi_event.get());
      if (midi) ++tally.midi_ports;
      counted = in || out;
    } else if (lilv_port_is_a(plugin, port, cv.get())) {
      // Only CV inputs count, since the scan report has a cv_in member but none for CV outputs.
      counted = in;
    } else if (lilv_port_is_a(plugin, port, control.get())) {
      counted = in || out;
    }
    if (counted) ++tally.counted_ports;
  }
}

void count_uis(const LilvPlugin* plugin, BareTally& tally) {
  UIsHandle uis(lilv_plugin_get_uis(plugin));
  if (!uis) return;
  for (LilvIter* i = lilv_uis_begin(uis.get()); !lilv_uis_is_end(uis.get(), i);
       i = lilv_uis_next(uis.get(), i)) {
    const LilvUI* ui = lilv_uis_get(uis.get(), i);
    if (!ui) continue;
    // The classes belong to the UI, so they get no owning handle, unlike the UI collection above.
    const LilvNodes* classes = lilv_ui_get_classes(ui);
    if (!classes) continue;
    for (LilvIter* c = lilv_nodes_begin(classes); !lilv_nodes_is_end(classes, c);
         c = lilv_nodes_next(classes, c)) {
      ++tally.uis;
      tally.text_bytes += text_size(lilv_nodes_get(classes, c));
    }
  }
}

void count_presets(LilvWorld* world, const LilvPlugin* plugin, const LilvNode* preset_class,
                   const LilvNode* see_also, BareTally& tally) {
  NodesHandle presets(lilv_plugin_get_related(plugin, preset_class));
  if (!presets) return;
  for (LilvIter* i = lilv_nodes_begin(presets.get()); !lilv_nodes_is_end(presets.get(), i);
       i = lilv_nodes_next(presets.get(), i)) {
    const LilvNode* preset = lilv_nodes_get(presets.get(), i);
    if (!preset) continue;
    ++tally.presets;
    tally.text_bytes += text_size(preset);
    // The null object matches any value, so this finds every seeAlso of the preset. The preset's
    // own file is not loaded here; only statements already in the world are found.
    NodesHandle files(lilv_world_find_nodes(world, preset, see_also, nullptr));
    // A preset may name several files, but only the first one's text is measured.
    if (files) tally.text_bytes += text_size(lilv_nodes_get_first(files.get()));
  }
}

// The same world, loading and queries as bundle_scan, without any rendering.
BareTally bare_lilv_scan(const std::string& bundle_path) {
  BareTally tally;
  // Declared before all the node handles, so it is destroyed after them; lilv nodes must be freed
  // before their world.
  WorldHandle world(lilv_world_new());
  NodeHandle off(lilv_new_bool(world.get(), false));
  // Has to come before the bundle is loaded, since lilv consults the option while loading. With it
  // off, no dynamic manifest library is run.
  lilv_world_set_option(world.get(), LILV_OPTION_DYN_MANIFEST, off.get());
  const std::string bundle_uri = bundle_file_uri(bundle_path);
  NodeHandle bundle(lilv_new_uri(world.get(), bundle_uri.c_str()));
  lilv_world_load_bundle(world.get(), bundle.get());
  lilv_world_load_specifications(world.get());
  lilv_world_load_plugin_classes(world.get());
  const LilvPlugins* plugins = lilv_world_get_all_plugins(world.get());
  NodeHandle preset_class(lilv_new_uri(world.get(), LV2_PRESETS__Preset));
  NodeHandle see_also(lilv_new_uri(world.get(), "http://www.w3.org/2000/01/rdf-schema#seeAlso"));
  for (LilvIter* i = lilv_plugins_begin(plugins); !lilv_plugins_is_end(plugins, i);
       i = lilv_plugins_next(plugins, i)) {
    const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
    const char* uri = lilv_node_as_string(lilv_plugin_get_bundle_uri(plugin));
    // Keeps only plug-ins of the bundle under test. The comparison is of exact text, so
    // `bundle_uri` must have the very form lilv reports, down to the trailing slash.
    if (!uri || bundle_uri != uri) continue;
    ++tally.plugins;
    tally.text_bytes += text_size(lilv_plugin_get_uri(plugin));
    // The name, author name and homepage come back as new nodes that the caller must free, hence
    // owned_text_size; the URI and class label stay lilv's.
    tally.text_bytes += owned_text_size(lilv_plugin_get_name(plugin));
    const LilvPluginClass* plugin_class = lilv_plugin_get_class(plugin);
    if (plugin_class) tally.text_bytes += text_size(lilv_plugin_class_get_label(plugin_class));
    tally.text_bytes += owned_text_size(lilv_plugin_get_author_name(plugin));
    tally.text_bytes += owned_text_size(lilv_plugin_get_author_homepage(plugin));
    count_ports(world.get(), plugin, tally);
    count_uis(plugin, tally);
    count_presets(world.get(), plugin, preset_class.get(), see_also.get(), tally);
  }
  return tally;
}

// Wall-clock and CPU time of one run; the CPU time is the steadier figure on a
// shared machine.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

// Counts the CPU time of all threads of the process, in seconds: 2 s and 500,000,000 ns give 2.5.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

template <typename Run>
Timing time_run(Run run) {
  const Clock::time_point wall_start = Clock::now();
  const double cpu_start = cpu_seconds();
  run();
  // Braces evaluate their members left to right, so the wall clock is read before the CPU clock,
  // in the same order as at the start.
  return {std::chrono::duration<double>(Clock::now() - wall_start).count(),
          cpu_seconds() - cpu_start};
}

// Sorts wall and CPU times separately, so the two results may come from different rounds. `runs`
// must not be empty. An even count gives the upper of the two middle values: of 1, 2, 3 and 4 it
// takes 3.
Timing median(std::vector<Timing> runs) {
  Timing result;
  std::vector<double> values;
  for (const Timing& run : runs) values.push_back(run.wall);
  std::sort(values.begin(), values.end());
  result.wall = values[values.size() / 2];
  values.clear();
  for (const Timing& run : runs) values.push_back(run.cpu);
  std::sort(values.begin(), values.end());
  result.cpu = values[values.size() / 2];
  return result;
}

int print_report(const char* bundle) {
  const std::string report = bundle_scan(bundle, 0, "");
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fputc('\n', stdout);
  return report.find("\"Error\":") == std::string::npos ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--report") == 0) return print_report(argv[2]);
  const std::string bundle = argc > 1 ? argv[1] : "/usr/lib/lv2/lsp-plugins.lv2";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  bare_lilv_scan(bundle);  // warms the file cache for both
  std::vector<Timing> bare_runs;
  std::vector<Timing> scan_runs;
  BareTally tally;
  std::string report;
  for (int round = 0; round < rounds; ++round) {
    bare_runs.push_back(time_run([&] { tally = bare_lilv_scan(bundle); }));
    scan_runs.push_back(time_run([&] { report = bundle_scan(bundle, 0, "bench"); }));
  }
  const std::size_t report_plugins = report.find("\"Plugins\":[]") != std::string::npos
                                         ? 0
                                         : 1 + std::count(report.begin(), report.end(), '\n');

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const Timing bare = median(bare_runs);
  const Timing scan = median(scan_runs);
  std::printf("bundle:        %s\n", bundle.c_str());
  std::printf(
      "bare lilv:     %zu plug-ins, %zu ports (%zu counted, %zu MIDI), %zu UI types, %zu presets\n",
      tally.plugins, tally.ports, tally.counted_ports, tally.midi_ports, tally.uis, tally.presets);
  std::printf("scan report:   %zu plug-ins, %zu bytes\n", report_plugins, report.size());
  std::printf("medians of %d: wall s / CPU s\n", rounds);
  std::printf("bare lilv:     %.3f / %.3f\n", bare.wall, bare.cpu);
  std::printf("bundle_scan:   %.3f / %.3f\n", scan.wall, scan.cpu);
  std::printf("ratio:         %.3f / %.3f (goal <= 1.15)\n", scan.wall / bare.wall,
              scan.cpu / bare.cpu);
  std::printf("peak RSS:      %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
  return report_plugins == tally.plugins ? 0 : 1;
}
