// Compiled as part of the services layer by the test layers.upward_include_fails, which expects
// the build to fail: the services layer must not reach the application's headers.
#include "app/setup.h"
