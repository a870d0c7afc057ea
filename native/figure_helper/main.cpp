// corvane-figure: draws one figure for the application (exports/figure_helper.h)
// and ends. A failure of the renderer ends this process only.
#include "exports/figure_helper.h"

int main() { return corvane::exports::figure_helper_main(0, 1); }
