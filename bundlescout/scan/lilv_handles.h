#pragma once
// Owning handles for lilv's objects.

#include <lilv/lilv.h>

#include <memory>

// Owning handles for the lilv objects the scan creates, so that every path out
// of a scan (including an exception) frees them.
struct LilvWorldFree {
  void operator()(LilvWorld* world) const { lilv_world_free(world); }
};
struct LilvNodeFree {
  void operator()(LilvNode* node) const { lilv_node_free(node); }
};
struct LilvNodesFree {
  void operator()(LilvNodes* nodes) const { lilv_nodes_free(nodes); }
};
struct LilvUIsFree {
  void operator()(LilvUIs* uis) const { lilv_uis_free(uis); }
};

using WorldHandle = std::unique_ptr<LilvWorld, LilvWorldFree>;
using NodeHandle = std::unique_ptr<LilvNode, LilvNodeFree>;
using NodesHandle = std::unique_ptr<LilvNodes, LilvNodesFree>;
using UIsHandle = std::unique_ptr<LilvUIs, LilvUIsFree>;
