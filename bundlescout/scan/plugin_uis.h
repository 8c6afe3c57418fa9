#pragma once
// A walk over the UIs lilv lists for a plug-in.

#include <lilv/lilv.h>

#include "bundlescout/scan/lilv_handles.h"

// Calls `visit` with each UI lilv lists for `plugin`, in lilv's order,
// skipping null entries; the collection is freed afterwards.
template <typename Visit>
void plugin_uis_visit(const LilvPlugin* plugin, Visit&& visit) {
  UIsHandle uis(lilv_plugin_get_uis(plugin));
  if (!uis) return;
  for (LilvIter* i = lilv_uis_begin(uis.get()); !lilv_uis_is_end(uis.get(), i);
       i = lilv_uis_next(uis.get(), i)) {
    const LilvUI* ui = lilv_uis_get(uis.get(), i);
    if (ui) visit(ui);
  }
}
