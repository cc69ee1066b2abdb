// The program of abi_file_deprecated.c, compiled as C++ (whose enums convert
// less freely than C's).
#include "abi_file_deprecated.c"
