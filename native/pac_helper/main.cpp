// corvane-pac: evaluates one proxy auto-configuration script for the
// application (platform/pac_script.h) and ends. Whatever the script takes
// ends with this process.
#include "platform/pac_script.h"

int main() { return corvane::platform::pac_runner_main(0, 1); }
