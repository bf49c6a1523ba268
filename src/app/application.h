#pragma once

namespace quillora {

// The program's start-up and event loop; returns the process's exit code.
int run_application(int argc, char** argv);

} // namespace quillora
