/* The library of the dynamic-manifest fixture bundle. Whenever it is loaded it
 * creates the file named by VELMOR_SCAN_MARKER, so a test can tell whether any
 * bundle code ran. */
#include <lv2/dynmanifest/dynmanifest.h>

#include <stdio.h>
#include <stdlib.h>

static void leave_marker(void) {
  const char* path = getenv("VELMOR_SCAN_MARKER");
  if (!path) return;
  FILE* marker = fopen(path, "w");
  if (marker) {
    fputs("bundle code ran\n", marker);
    fclose(marker);
  }
}

__attribute__((constructor)) static void on_load(void) {
  leave_marker();
}

int lv2_dyn_manifest_open(LV2_Dyn_Manifest_Handle* handle, const LV2_Feature* const* features) {
  (void)features;
  leave_marker();
  *handle = NULL;
  return 0;
}

int lv2_dyn_manifest_get_subjects(LV2_Dyn_Manifest_Handle handle, FILE* fp) {
  (void)handle;
  fputs("<http://velmor.example/plugins/dynamic> a <http://lv2plug.in/ns/lv2core#Plugin> .\n", fp);
  return 0;
}

int lv2_dyn_manifest_get_data(LV2_Dyn_Manifest_Handle handle, FILE* fp, const char* uri) {
  (void)handle;
  fprintf(fp, "<%s> <http://usefulinc.com/ns/doap#name> \"Dynamic\" .\n", uri);
  return 0;
}

void lv2_dyn_manifest_close(LV2_Dyn_Manifest_Handle handle) {
  (void)handle;
}
