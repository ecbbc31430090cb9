// Stopping the shell script that supervises the front panel, when the panel
// cannot work: only lcd's own parent, and only when it is that script.
#pragma once
#include <string>
#include <sys/types.h>

// The name the supervising script runs under.
inline constexpr const char* supervisor_script_name = "lc.sh";

// True when argv[0] or argv[1] of a /proc/<pid>/cmdline image (arguments
// ended by NUL bytes) has the script's name as its last path component.
bool names_supervisor_script(const std::string& cmdline);

// Sends SIGTERM to the parent when it is the script; true when it did.
// Runs no shell and no program.
bool stop_supervisor_script();
