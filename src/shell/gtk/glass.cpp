#include "shell/gtk/glass.h"

// No glass is drawn yet: every window shows its page without it, and the
// answers say so.
extern "C" bool QVSetDesktopMaterial(void*, bool, bool) { return false; }

extern "C" bool QVSetAuxiliaryMaterial(void*, const char*) { return false; }
