// Exported entry points that report the library's version.
#include "file/common/file_prelude.hpp"

extern "C" {

VORNFILE_API unsigned vornfile_version_number(void) { return VORNFILE_VERSION_NUMBER; }

VORNFILE_API const char *vornfile_version_string(void) { return VORNFILE_VERSION_STRING; }

}  // extern "C"
