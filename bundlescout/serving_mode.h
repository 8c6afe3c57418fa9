#pragma once
// bundlescout's serving mode: loads once what every scan needs, then scans
// the bundles scanhost asks for on `fd`, each in a process of its own, with
// the report, status lines, deadline and exit of a scanner started for one
// bundle. Returns the status of the serving process.
int serving_mode_run(int fd);
