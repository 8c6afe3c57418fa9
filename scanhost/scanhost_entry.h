#pragma once
// The program entry of scanhost; returns the exit status.

int scanhost_main(int argc, char** argv);
